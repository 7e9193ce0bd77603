/*
 * Checks the significant-digit helpers against fixed tables: RoundSignificant rewrites a
 * SigNumber's value and both texts in place, FormatSignificant fills a string and returns the
 * value, and ToScaledShort packs a double into a 16-bit integer plus a decimal count. Each table
 * is run by its own Check function, so the same expectations can be replayed under a comma-decimal
 * C locale, which shows that the texts do not follow the locale. Separate tests cover default
 * members, NaN and infinity, and a digit count of zero.
 */
#include "model/signumber.h"

#include "tests/model/numeric_locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <cstdio>
#include <string>

namespace qz {
namespace {

// One RoundSignificant input (value, digits, strip) with its expected texts and rounded value;
// rows with strip 1 drop trailing zeros from the display text (100.0 shows "100"), while rows with
// strip 0 keep them (0.1 shows "0.10000").
struct RoundCase {
  double value;
  int digits;
  int strip;
  const char *display;
  const char *mantissa;
  double rounded;
};

const RoundCase kRoundCases[] = {
    {123.456, 5, 1, "123.45", "+1.2345e+02", 123.45},
    {100.0, 5, 1, "100", "+1.0000e+02", 100.0},
    {1.0, 5, 1, "1", "+1.0000e+00", 1.0},
    {0.0, 5, 1, "0", "+0.0000e+00", 0.0},
    {2.5, 3, 0, "2.50", "+2.50e+00", 2.5},
    {0.1, 5, 0, "0.10000", "+1.0000e-01", 0.1},
    {-0.012345678, 3, 1, "-0.0123", "-1.23e-02", -0.0123},
    // The digit after the last one is dropped after rounding to one digit more.
    {1.2349, 3, 1, "1.23", "+1.23e+00", 1.23},
    {1.23999, 3, 1, "1.24", "+1.24e+00", 1.24},
    {9.99996, 5, 1, "9.9999", "+9.9999e+00", 9.9999},
    {9.999996, 5, 1, "10", "+1.0000e+01", 10.0},
    {123456.0, 3, 1, "123000", "+1.23e+05", 123000.0},
    {5.67, 1, 1, "5", "+5e+00", 5.0},
    {-1500.0, 2, 0, "-1500", "-1.5e+03", -1500.0},
    {20.0, 9, 1, "20", "+2.00000000e+01", 20.0},
};

// Each row starts from a fresh SigNumber, so no text from an earlier row can leak in; the streamed
// value and digits name the failing row, and digits must come back unchanged.
void CheckRoundCases() {
  for (const RoundCase &c : kRoundCases) {
    SigNumber n;
    n.value = c.value;
    n.digits = c.digits;
    n.strip = c.strip;
    RoundSignificant(n);
    EXPECT_EQ(n.displayText, QString(c.display)) << c.value << " / " << c.digits;
    EXPECT_EQ(n.mantissaText, QString(c.mantissa)) << c.value << " / " << c.digits;
    EXPECT_DOUBLE_EQ(n.value, c.rounded) << c.value << " / " << c.digits;
    EXPECT_EQ(n.digits, c.digits);
  }
}

// Digit counts 17 and -1 expect empty text, and 0 expects six decimals; in all three the value
// comes back unrounded.
struct FormatCase {
  double x;
  int digits;
  const char *text;
  double result;
};

const FormatCase kFormatCases[] = {
    {2.5, 3, "2.50", 2.5},
    {123.456, 5, "123.45", 123.45},
    {100.0, 5, "100.00", 100.0},
    {2.5, 0, "2.500000", 2.5},
    {2.5, 17, "", 2.5},
    {2.5, -1, "", 2.5},
    {1.0 / 3.0, 16, "0.3333333333333333", 0.3333333333333333},
};

void CheckFormatCases() {
  for (const FormatCase &c : kFormatCases) {
    // The text starts as "old", so the empty expected texts show the function clears it rather
    // than leaving it as it was.
    QString text("old");
    const double r = FormatSignificant(c.x, text, c.digits);
    EXPECT_EQ(text, QString(c.text)) << c.x << " / " << c.digits;
    EXPECT_DOUBLE_EQ(r, c.result) << c.x << " / " << c.digits;
  }
}

// With fullRange false, zero and values too small to show fail; with fullRange true they succeed
// as 0. For example, 5000.5 at one decimal would be 50005, which is above 32767, so it is stored
// as 5001 with no decimals.
struct ScaledCase {
  bool fullRange;
  double x;
  bool ok;
  int out;
  int decimals;
};

const ScaledCase kScaledCases[] = {
    {false, 12.34, true, 1234, 2},     {false, 0.00005, false, 0, 0},
    {false, -0.00005, false, 0, 0},    {false, 0.0, false, 0, 0},
    {true, 0.0, true, 0, 0},           {true, 0.00004, true, 0, 0},
    {false, 0.1234, true, 1234, 4},    {false, 1.23456789, true, 12346, 4},
    {false, 1.5, true, 15, 1},         {false, -2.5, true, -25, 1},
    {false, 5000.5, true, 5001, 0},  // one more decimal would leave the 16-bit range
    {false, -5000.5, true, -5001, 0},  {false, 15000.25, true, 15000, 0},  // already above 10000
    {false, 100.0, true, 100, 0},      {false, 32767.0, true, 0x7FFF, 0},
    {false, 32766.6, true, 0x7FFF, 0}, {false, -32768.0, true, -32768, 0},
    {false, 32767.5, false, 0, 0},     {false, -32768.5, false, 0, 0},
    {true, 40000.0, false, 0, 0},
};

void CheckScaledCases() {
  for (const ScaledCase &c : kScaledCases) {
    std::int16_t out = 77;
    int decimals = 9;
    const bool ok = ToScaledShort(c.fullRange, out, c.x, decimals);
    EXPECT_EQ(ok, c.ok) << c.x;
    // After a failed call the outputs are not checked, so they may be left at 77 and 9 or changed.
    if (ok && c.ok) {
      EXPECT_EQ(out, c.out) << c.x;
      EXPECT_EQ(decimals, c.decimals) << c.x;
    }
  }
}

TEST(SigNumber, Defaults) {
  SigNumber n;
  EXPECT_EQ(n.value, 0.0);
  EXPECT_EQ(n.digits, 5);
  EXPECT_TRUE(n.mantissaText.isEmpty());
  EXPECT_TRUE(n.displayText.isEmpty());
  EXPECT_EQ(n.strip, 1);

  // A ChannelScale starts with its texts already filled for slope 1 and offset 0, as five-digit
  // rounding would make them.
  ChannelScale s;
  EXPECT_EQ(s.digits, 9);
  EXPECT_EQ(s.slope.value, 1.0);
  EXPECT_EQ(s.slope.displayText, QString("1"));
  EXPECT_EQ(s.slope.mantissaText, QString("+1.0000e+00"));
  EXPECT_EQ(s.offset.value, 0.0);
  EXPECT_EQ(s.offset.displayText, QString("0"));
}

TEST(SigNumber, RoundSignificant) {
  CheckRoundCases();
}
TEST(SigNumber, FormatSignificant) {
  CheckFormatCases();
}
TEST(SigNumber, ToScaledShort) {
  CheckScaledCases();
}

// Non-finite values keep their value and clear a stale mantissa text, yet still get a display
// text; NaN is tested with isnan because it never compares equal to itself.
TEST(SigNumber, NotANumberAndInfinityKeepTheirValue) {
  const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double v : values) {
    SigNumber n;
    n.value = v;
    n.digits = 3;
    n.mantissaText = QStringLiteral("stale");
    RoundSignificant(n);
    EXPECT_TRUE(n.mantissaText.isEmpty()) << v;
    EXPECT_FALSE(n.displayText.isEmpty()) << v;
    if (std::isnan(v)) {
      EXPECT_TRUE(std::isnan(n.value));
    } else {
      EXPECT_EQ(n.value, v);
    }
    QString text;
    const double formatted = FormatSignificant(v, text, 3);
    EXPECT_TRUE(std::isnan(v) ? std::isnan(formatted) : formatted == v) << v;
    EXPECT_FALSE(text.isEmpty()) << v;
  }
}

// Zero digits skips rounding and gives the same six-decimal text as the zero-digit format row.
TEST(SigNumber, NoDigitsKeepsValue) {
  SigNumber n;
  n.value = 2.25;
  n.digits = 0;
  RoundSignificant(n);
  EXPECT_EQ(n.value, 2.25);
  EXPECT_EQ(n.displayText, QString("2.250000"));
}

TEST(SigNumber, SameTextsUnderCommaDecimalLocale) {
  const test::CommaDecimalLocale comma;
  ASSERT_TRUE(comma.Active()) << test::kNoCommaDecimalLocale;
  char probe[16];
  // snprintf follows the C locale, so a comma here proves that the three table checks below really
  // run under it.
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");  // the locale is really in effect
  CheckRoundCases();
  CheckFormatCases();
  CheckScaledCases();
  ChannelScale s;
  EXPECT_EQ(s.slope.displayText, QString("1"));
}

}  // namespace
}  // namespace qz
