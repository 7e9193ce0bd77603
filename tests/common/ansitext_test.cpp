/*
 * Checks the ANSI-text helpers: cutting byte strings to a limit without splitting a double-byte
 * character, converting between wide and ANSI text, comparing them, converting to UTF-8, and
 * copying resource strings into fixed buffers. Each test builds short literal texts from kA and
 * compares results exactly, so every expected value is a trace of the cutting or sizing rule at
 * hand.
 */
#include "common/ansitext.h"
#include "common/restext.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qz {
namespace {

// "あ" in the ANSI code page.
const std::string kA = "\x82\xa0";

// TruncateAnsi8 keeps at most eight bytes: "1234567" plus kA would need nine, so the lead byte at
// position eight goes with its pair and seven bytes remain; five pairs make ten bytes, cut back to
// four whole pairs. A lone lead byte at the end stays as a character of its own.
TEST(TruncateAnsi8, KeepsDoubleByteCharactersWhole) {
  EXPECT_EQ(TruncateAnsi8("0123456789"), "01234567");
  EXPECT_EQ(TruncateAnsi8("0123456"), "0123456");
  EXPECT_EQ(TruncateAnsi8("1234567" + kA + "x"), "1234567");
  EXPECT_EQ(TruncateAnsi8("123456" + kA + "xy"), "123456" + kA);
  EXPECT_EQ(TruncateAnsi8(kA + kA + kA + kA + kA), kA + kA + kA + kA);
  EXPECT_EQ(TruncateAnsi8("1234567\x82"), "1234567\x82");
}

// The one rule for cutting ANSI text: a double-byte character is never split, a lead byte that
// is not followed by a valid trail byte is a character of its own.
TEST(CutAnsiBytes, KeepsDoubleByteCharactersWholeAtEveryLimit) {
  // A byte outside the lead-byte range counts as one character, so nine of them cut to exactly
  // eight.
  const std::string kKana = "\xb1";  // a half-width katakana: one byte, not a lead byte
  struct Case {
    const char *name;
    std::string text;
    std::size_t limit;
    std::string cut;
  };
  // With an odd limit of seven, only three whole pairs (six bytes) fit, because the fourth pair
  // would end on byte eight.
  const Case cases[] = {
      {"empty", "", 8, ""},
      {"nothing allowed", "abc", 0, ""},
      {"an exact fit", "12345678", 8, "12345678"},
      {"an exact fit ending in a pair", "123456" + kA, 8, "123456" + kA},
      {"shorter than the limit", "abc" + kA, 8, "abc" + kA},
      {"single bytes over the limit", "0123456789", 8, "01234567"},
      {"a lead byte at the limit", "1234567" + kA + "x", 8, "1234567"},
      {"a pair ending at the limit", "123456" + kA + "xy", 8, "123456" + kA},
      {"only pairs, even limit", kA + kA + kA + kA + kA, 8, kA + kA + kA + kA},
      {"only pairs, odd limit", kA + kA + kA + kA + kA, 7, kA + kA + kA},
      {"a lone lead byte at the end", "1234567\x82", 8, "1234567\x82"},
      {"a lone lead byte at the end, cut before it", "abc\x82", 3, "abc"},
      {"an invalid trail byte at the limit",
       "1234567\x82"
       "1x",
       8, "1234567\x82"},
      {"an invalid trail byte inside",
       "\x82"
       "1234567x",
       8,
       "\x82"
       "1234567"},
      {"single-byte katakana", std::string(9, kKana[0]), 8, std::string(8, kKana[0])},
      {"a zero byte counts", std::string("ab\0cd", 5), 4, std::string("ab\0c", 4)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutAnsiBytes(c.text, c.limit), c.cut);
  }
}

TEST(CutAnsiBytes, WideTextsAreConvertedThenCut) {
  // "x" and three double-byte characters make seven bytes; a limit of six keeps "x" and two pairs
  // (five bytes), since the third would need bytes six and seven, and a limit of four keeps only
  // one pair.
  EXPECT_EQ(AnsiCut(QStringLiteral("xあいう"), 6), "x" + kA + "\x82\xa2");
  EXPECT_EQ(AnsiCut(QStringLiteral("xあいう"), 4), "x" + kA);
  EXPECT_EQ(AnsiCut(QString(), 4), "");
  // The 8-byte name fields stop at the first zero byte before cutting.
  EXPECT_EQ(TruncateAnsi8(std::string("abc\0defghij", 11)), "abc");
}

TEST(AnsiConversions, RoundTripThroughTheAnsiCodePage) {
  QString wide;
  // AnsiToWide returns the count of wide characters produced, so three bytes holding "x" and one
  // pair give 2; AnsiToWideString stops at an embedded zero byte.
  EXPECT_EQ(AnsiToWide("x" + kA, wide), 2);
  EXPECT_EQ(wide, QStringLiteral("xあ"));
  EXPECT_EQ(AnsiToWideString(std::string("ab\0cd", 5)), QStringLiteral("ab"));
  EXPECT_TRUE(AnsiToWideString("").isEmpty());

  char buffer[8];
  // With code page 0 the result is the bytes written without the terminator: one for "x" plus two
  // for the pair gives 3.
  EXPECT_EQ(WideToMultiByte(sizeof buffer, 0, QStringLiteral("xあ"), buffer), 3);
  EXPECT_EQ(std::string(buffer), "x" + kA);
  EXPECT_EQ(WideToMultiByte(sizeof buffer, 0, QString(), buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
  // A buffer of three cannot hold those three bytes and the terminator, so the call returns -1 and
  // leaves an empty string.
  EXPECT_EQ(WideToMultiByte(3, 0, QStringLiteral("xあ"), buffer), -1);
  EXPECT_EQ(buffer[0], '\0');
  // Code page 65001 is UTF-8, where this character takes three bytes.
  EXPECT_EQ(WideToMultiByte(sizeof buffer, 65001, QStringLiteral("あ"), buffer), 3);
}

TEST(AnsiConversions, CompareAndUtf8) {
  // The result orders the wide text against the ANSI one: "abc" before "abd" gives -1, and "abc"
  // after "ab" gives 1.
  EXPECT_EQ(CompareWideAnsi("abc", QStringLiteral("abc")), 0);
  EXPECT_EQ(CompareWideAnsi("abd", QStringLiteral("abc")), -1);
  EXPECT_EQ(CompareWideAnsi("ab", QStringLiteral("abc")), 1);
  EXPECT_EQ(CompareWideAnsi(kA, QStringLiteral("a")), -1);

  std::size_t size = 0;
  // With a null output, size reports the room needed, 5; with a buffer, it is set to the bytes
  // written, 4 for "x" plus the three-byte character.
  EXPECT_TRUE(AnsiToUtf8("x" + kA, nullptr, size));
  EXPECT_EQ(size, 5u);
  std::string out(size + 1, '\0');
  EXPECT_TRUE(AnsiToUtf8("x" + kA, out.data(), size));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(out.substr(0, size), "xあ");
}

TEST(ResourceTextBuffers, CopyOnlyWhatFits) {
  char16_t wide[4];
  // The copy happens only when the text and its terminator fit: "jpn" needs four units, so a size
  // of three returns 0 and leaves an empty buffer.
  EXPECT_EQ(LoadResStringToBuf(4, wide, StrId::kLocaleName), 3u);
  EXPECT_EQ(std::u16string(wide), u"jpn");
  EXPECT_EQ(LoadResStringToBuf(3, wide, StrId::kLocaleName), 0u);
  EXPECT_EQ(wide[0], u'\0');

  char narrow[32];
  EXPECT_EQ(LoadResStringAnsi(4, StrId::kLocaleName, narrow), 3u);
  EXPECT_STREQ(narrow, "jpn");
  EXPECT_EQ(LoadResStringAnsi(3, StrId::kLocaleName, narrow), 0u);
  EXPECT_STREQ(narrow, "");
  // "成功": two double-byte characters.
  EXPECT_EQ(LoadResStringAnsi(5, StrId::kSuccess, narrow), 4u);
  EXPECT_EQ(std::string(narrow), "\x90\xac\x8c\xf7");
}

}  // namespace
}  // namespace qz
