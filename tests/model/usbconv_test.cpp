/*
 * Checks the USB conversions that turn 16-bit raw readings of illuminance, UV, their integrated
 * forms and CO2 into values and texts. Each conversion is compared over all 65536 raws with the
 * channel kind's own RawToInt or RawToDouble, and each inverse such as IllumiToRaw must give back
 * every normalised raw. The texts are checked for exact values, for writes past the buffer, and
 * for independence from a comma-decimal locale. The last test installs fake library objects
 * through the testing hooks and restores the defaults by passing nullptr.
 */
#include "platform/usbconv.h"

#include "model/chtype.h"

#include <gtest/gtest.h>

#include "tests/model/numeric_locale.h"

#include <cmath>
#include <cstring>
#include <string>

namespace qz::usbconv_test {
namespace {

// Text buffers with a guard area behind the 16 bytes the conversions may write.
struct Texts {
  char one[kUsbValueTextSize + 8];
  char two[kUsbValueTextSize + 8];
  // Filling both buffers with 'x' lets a test tell that a buffer was never written, because its
  // first byte is still 'x'.
  Texts() {
    std::memset(one, 'x', sizeof one);
    std::memset(two, 'x', sizeof two);
  }
  // Only the bytes from kUsbValueTextSize onward are checked, so any write inside the usable size
  // passes.
  bool GuardsIntact() const {
    for (std::size_t i = kUsbValueTextSize; i < sizeof one; ++i)
      if (one[i] != 'x' || two[i] != 'x') return false;
    return true;
  }
};

// The mantissa-and-exponent raws that IntToRaw makes.
bool Normalised(int raw) {
  // The top four bits are the exponent and the low twelve the mantissa. For example, 0x1000|2501
  // has exponent 1 and mantissa 0x9C5, which is at least 0x800, so it is normalised and stands for
  // 2501×2 = 5002.
  return (raw >> 12) == 0 || (raw & 0xFFF) >= 0x800;
}

// The convert lambdas wrap the free functions so that all four share one signature; maxRaw is the
// highest raw that converts to a value.
struct IlluminanceFamily {
  const char *name;
  int kindCode;
  int maxRaw;
  double valuePerInteger;  // the conversion's unit per integer unit of the kind
  bool hasSecondText;
  double (*convert)(std::uint16_t, Texts &);
  std::uint16_t (*inverse)(double);
};

const IlluminanceFamily kFamily[] = {
    {"illuminance", 73, 55885, 0.01, true,
     [](std::uint16_t raw, Texts &t) { return QvQZ852Com_ConvertIllumiToData(raw, t.one, t.two); },
     IllumiToRaw},
    {"UV", 85, 39399, 0.001, false,
     [](std::uint16_t raw, Texts &t) { return QvQZ852Com_ConvertUvToData(raw, t.one); }, UvToRaw},
    {"integrated illuminance", 329, 64190, 1, true,
     [](std::uint16_t raw, Texts &t) {
       return QvQZ852Com_ConvertIntegIlmToData(raw, t.one, t.two);
     },
     IntegIlmToRaw},
    {"integrated UV", 341, 0xEEED, 0.001, true,
     [](std::uint16_t raw, Texts &t) { return QvQZ852Com_ConvertIntegUvToData(raw, t.one, t.two); },
     IntegUvToRaw},
};

// Raws above maxRaw must give 0 and empty texts, and must leave the second buffer untouched for
// UV. Raws in range must match RawToInt × valuePerInteger within a relative 1e-9, with the
// tolerance floored at 1.
TEST(UsbConversions, FollowTheChannelKindsOverEveryRawValue) {
  for (const IlluminanceFamily &f : kFamily) {
    SCOPED_TRACE(f.name);
    const QvChTypeBase &kind = ChannelKindFor(f.kindCode);
    EXPECT_EQ(kind.MaxRaw(), f.maxRaw);
    for (int raw = 0; raw <= 0xFFFF; ++raw) {
      Texts t;
      const double value = f.convert(static_cast<std::uint16_t>(raw), t);
      if (!t.GuardsIntact()) ADD_FAILURE() << "text overrun, raw " << raw;
      if (raw > f.maxRaw) {
        if (value != 0 || t.one[0] != '\0' || t.two[0] != (f.hasSecondText ? '\0' : 'x'))
          ADD_FAILURE() << "out of range raw " << raw;
        continue;
      }
      const double expected = kind.RawToInt(raw) * f.valuePerInteger;
      if (std::abs(value - expected) > 1e-9 * std::max(1.0, expected))
        ADD_FAILURE() << "raw " << raw << ": " << value << " != " << expected;
      // The first text is the value itself, exactly.
      if (std::abs(std::strtod(t.one, nullptr) - value) > 1e-9 * std::max(1.0, value))
        ADD_FAILURE() << "text1 " << t.one << ", raw " << raw;
      if (f.hasSecondText) {
        // The second text is the value in thousands, rounded to its last decimal.
        const std::string two = t.two;
        const std::size_t point = two.find('.');
        // The decimals are counted after the point. For example, "0.08" has 2 decimals, so the
        // step is 0.01, and 81.9/1000 = 0.0819 lies within 0.005 of it.
        const int decimals = point == std::string::npos ? 0 : int(two.size() - point - 1);
        const double step = std::pow(10.0, -decimals);
        if (decimals < 2 || std::abs(std::strtod(t.two, nullptr) - value / 1000) > step / 2 + 1e-12)
          ADD_FAILURE() << "text2 " << two << ", raw " << raw;
      } else if (t.two[0] != 'x') {
        ADD_FAILURE() << "second text written";
      }
      // The simulator's inverse gives back every normalised raw value.
      if (Normalised(raw) && f.inverse(value) != raw)
        ADD_FAILURE() << "inverse of raw " << raw << " is " << f.inverse(value);
    }
  }
}

// Negative and NaN inputs clamp to 0 and anything above the top value clamps to maxRaw. The sweep
// grows x by 1.37 each step from 0.0005 up to the top value.
TEST(UsbConversions, InversesRoundToTheNearestStoredValue) {
  for (const IlluminanceFamily &f : kFamily) {
    SCOPED_TRACE(f.name);
    Texts t;
    const double top = f.convert(static_cast<std::uint16_t>(f.maxRaw), t);
    EXPECT_EQ(f.inverse(-5), 0);
    EXPECT_EQ(f.inverse(std::nan("")), 0);
    EXPECT_EQ(f.inverse(top * 10), f.maxRaw);
    EXPECT_EQ(f.inverse(1e300), f.maxRaw);
    for (double x = 0.0005; x < top; x *= 1.37) {
      const std::uint16_t raw = f.inverse(x);
      ASSERT_LE(raw, f.maxRaw);
      const double back = f.convert(raw, t);
      // Off by at most half a step of the 12-bit mantissa (and half an integer unit).
      const double tolerance = x / 4096 + f.valuePerInteger / 2 + 1e-12;
      EXPECT_LE(std::abs(back - x), tolerance) << x;
    }
  }
}

// 0xEEEE is above the illuminance maxRaw, so it gives 0 and empty texts; the integrated UV call at
// raw 0 shows that null text buffers are accepted there.
TEST(UsbConversions, Texts) {
  Texts t;
  EXPECT_EQ(QvQZ852Com_ConvertIllumiToData(0x1FFF, t.one, t.two), 81.9);
  EXPECT_STREQ(t.one, "81.90");
  EXPECT_STREQ(t.two, "0.08");
  EXPECT_EQ(QvQZ852Com_ConvertIllumiToData(55885, t.one, t.two), 216023.04);
  EXPECT_STREQ(t.one, "216023.04");
  EXPECT_STREQ(t.two, "216.02");
  EXPECT_EQ(QvQZ852Com_ConvertIllumiToData(0xEEEE, t.one, t.two), 0);
  EXPECT_STREQ(t.one, "");
  EXPECT_STREQ(t.two, "");
  EXPECT_EQ(QvQZ852Com_ConvertUvToData(16038, t.one), 30.0);
  EXPECT_STREQ(t.one, "30.000");
  EXPECT_EQ(QvQZ852Com_ConvertUvToData(5, t.one), 0.005);
  EXPECT_STREQ(t.one, "0.005");
  EXPECT_EQ(QvQZ852Com_ConvertIntegIlmToData(0x9800, t.one, t.two), 1048576);
  EXPECT_STREQ(t.one, "1048576");
  EXPECT_STREQ(t.two, "1048.58");
  EXPECT_EQ(QvQZ852Com_ConvertIntegUvToData(0xEEED, t.one, t.two), 62603.264);
  EXPECT_STREQ(t.one, "62603.264");
  EXPECT_STREQ(t.two, "62.603");
  EXPECT_EQ(QvQZ852Com_ConvertIntegUvToData(0, nullptr, nullptr), 0);
}

TEST(UsbConversions, TextsIgnoreTheLocale) {
  const test::CommaDecimalLocale comma;
  ASSERT_TRUE(comma.Active()) << test::kNoCommaDecimalLocale;
  Texts t;
  QvQZ852Com_ConvertIllumiToData(0x1FFF, t.one, t.two);
  EXPECT_STREQ(t.one, "81.90");
  EXPECT_STREQ(t.two, "0.08");
  QvQZ852Com_ConvertIntegUvToData(0xEEED, t.one, t.two);
  EXPECT_STREQ(t.one, "62603.264");
}

// Error raws must give 0 and all other raws exactly RawToDouble. Inputs above the range clamp to
// 0x7FFF, and 8191.4 rounds to the nearest stored value, 8192.
TEST(UsbConversions, Co2FollowsTheFloatingFormatOverEveryRawValue) {
  const QvChTypeBase &kind = ChannelKindFor(66);
  for (int raw = 0; raw <= 0xFFFF; ++raw) {
    const double value = QvQZ857Com_ConvertCO2ToData(static_cast<std::uint16_t>(raw));
    const double expected = kind.IsError(raw) ? 0 : kind.RawToDouble(raw);
    if (value != expected) ADD_FAILURE() << "raw " << raw;
    // Concentrations are never negative: the inverse covers the positive raws.
    if (raw < 0x8000 && Normalised(raw) && CO2ToRaw(value) != raw)
      ADD_FAILURE() << "inverse of raw " << raw;
  }
  EXPECT_EQ(QvQZ857Com_ConvertCO2ToData(400), 400);
  EXPECT_EQ(QvQZ857Com_ConvertCO2ToData(0xF00F), 0);
  EXPECT_EQ(CO2ToRaw(-3), 0);
  EXPECT_EQ(CO2ToRaw(1e9), 0x7FFF);
  EXPECT_EQ(CO2ToRaw(5001), 0x1000 | 2501);  // 5000 and 5002 are stored; 5001 rounds up
  EXPECT_EQ(QvQZ857Com_ConvertCO2ToData(CO2ToRaw(8191.4)), 8192);
}

// Overrides all four virtual conversions with fixed results, so the free functions can be shown to
// forward to the installed object.
class FixedQz852 : public QvQZ852Com {
 public:
  double QvQZ852Com_ConvertIllumiToData(std::uint16_t, char *text1, char *) override {
    std::strcpy(text1, "fake");
    return 1.5;
  }
  double QvQZ852Com_ConvertUvToData(std::uint16_t, char *) override { return 2.5; }
  double QvQZ852Com_ConvertIntegIlmToData(std::uint16_t, char *, char *) override { return 3.5; }
  double QvQZ852Com_ConvertIntegUvToData(std::uint16_t, char *, char *) override { return 4.5; }
};

class FixedQz857 : public QvQZ857Com {
 public:
  double QvQZ857Com_ConvertCO2ToData(std::uint16_t) override { return 5.5; }
};

// After nullptr is passed the real conversions are back, so UV raw 1 gives 0.001 and CO2 raw 1
// gives 1.
TEST(UsbConversions, TestsCanPutOtherLibrariesInPlace) {
  FixedQz852 fake852;
  FixedQz857 fake857;
  SetQz852LibraryForTesting(&fake852);
  SetQz857LibraryForTesting(&fake857);
  Texts t;
  EXPECT_EQ(QvQZ852Com_ConvertIllumiToData(1, t.one, t.two), 1.5);
  EXPECT_STREQ(t.one, "fake");
  EXPECT_EQ(QvQZ852Com_ConvertUvToData(1, t.one), 2.5);
  EXPECT_EQ(QvQZ852Com_ConvertIntegIlmToData(1, t.one, t.two), 3.5);
  EXPECT_EQ(QvQZ852Com_ConvertIntegUvToData(1, t.one, t.two), 4.5);
  EXPECT_EQ(QvQZ857Com_ConvertCO2ToData(1), 5.5);
  SetQz852LibraryForTesting(nullptr);
  SetQz857LibraryForTesting(nullptr);
  EXPECT_EQ(QvQZ852Com_ConvertUvToData(1, t.one), 0.001);
  EXPECT_EQ(QvQZ857Com_ConvertCO2ToData(1), 1);
}

}  // namespace
}  // namespace qz::usbconv_test
