/*
 * Table-driven checks of three text parsers: decimal text with outer blanks and a length limit,
 * hex serial text read up to its first non-hex character, and splitting narrow strings at any of
 * several delimiter characters. Each integer case runs in both modes of the multibyte flag and
 * must give the same result in each.
 */
#include "common/parsers.h"

#include <gtest/gtest.h>

#include <climits>

namespace qz {
namespace {

struct IntegerCase {
  const char *text;
  bool ok;
  int value;
};

TEST(ParseIntegerText, AcceptsDigitsWithOuterBlanksOnly) {
  const IntegerCase cases[] = {
      {" 12 ", true, 12},     {"007", true, 7},
      {"65535", true, 65535}, {"99999999999", true, INT_MAX},
      {"1 2", false, 0},      {"", false, 0},
      {"   ", false, 0},      {"-1", false, 0},
      {"12a", false, 0},      {"１２", false, 0},
      {"1\t", false, 0},      {"1あ", false, 0},
  };
  for (const IntegerCase &c : cases) {
    for (bool multibyte : {false, true}) {
      // The sentinel -77 shows that a failed parse leaves the output untouched.
      int value = -77;
      EXPECT_EQ(ParseIntegerText(value, QString::fromUtf8(c.text), multibyte), c.ok)
          << "'" << c.text << "'";
      EXPECT_EQ(value, c.ok ? c.value : -77) << "'" << c.text << "'";
    }
  }
}

TEST(ParseIntegerText, RefusesTextsBeyondSixtyThreeBytes) {
  int value = 0;
  // 62 blanks and a digit make 63 characters, which is accepted; one more blank makes 64, which is
  // refused.
  EXPECT_TRUE(ParseIntegerText(value, QString(62, QLatin1Char(' ')) + QLatin1Char('1'), false));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(ParseIntegerText(value, QString(63, QLatin1Char(' ')) + QLatin1Char('1'), false));
}

TEST(ParseHexText, ReadsSerialsAndRefusesGroupKeys) {
  // Reading stops at the first non-hex character ("12G4" gives 0x12), an optional 0x is skipped,
  // nine digits or "-1" cap at 0xFFFFFFFF, and "ABC_1" gives 0xABC while a longer key before the
  // underscore gives 0.
  const struct {
    const char *text;
    std::uint32_t value;
  } cases[] = {
      {"00BC1234", 0x00BC1234u},
      {"bc1234", 0xBC1234u},
      {"0x1F", 0x1Fu},
      {"  1f", 0x1Fu},
      {"12G4", 0x12u},
      {"GHIJ", 0u},
      {"", 0u},
      {"0x", 0u},
      {"123456789", 0xFFFFFFFFu},
      {"-1", 0xFFFFFFFFu},
      {"0000ABCD_12345678", 0u},
      {"ABC_1", 0xABCu},
      {"00000000000000001", 0u},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ParseHexText(QString::fromLatin1(c.text)), c.value) << c.text;
  }
}

TEST(SplitNarrow, CutsAtEveryDelimiterAndKeepsEmptyPieces) {
  using V = std::vector<std::string>;
  // Empty input gives no pieces, but a lone delimiter gives two empty ones; each character of the
  // delimiter string separates, so "a,b," with ",;" gives a, b and an empty last piece.
  EXPECT_EQ(SplitNarrow("", ","), V{});
  EXPECT_EQ(SplitNarrow(",", ","), (V{"", ""}));
  EXPECT_EQ(SplitNarrow("a,,b", ","), (V{"a", "", "b"}));
  EXPECT_EQ(SplitNarrow("a,b,", ",;"), (V{"a", "b", ""}));
  EXPECT_EQ(SplitNarrow("abc", ","), (V{"abc"}));
}

}  // namespace
}  // namespace qz
