/*
 * Tests the text conversion helpers. These are printf-style and integer formatting, decoding of
 * narrow text by code page into UTF-16 or QString, and encoding back. CodePageHolds and
 * CharactersMissingFromCodePage judge whether a text survives that round trip. The cases cover
 * ends at a zero unit, invalid bytes, characters the code page lacks, a decimal-comma locale and
 * threads converting at once. Without a code page argument, conversion here gives the same result
 * as kCp932.
 */
#include "common/textconv.h"

#include <gtest/gtest.h>

#include "tests/model/numeric_locale.h"

#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace qz {
namespace {

// 日本語①～表ｱ in CP932. ① and ～ exist only in the Windows flavour of Shift_JIS; 表 has the
// trail byte 0x5C; ｱ is a single-byte katakana.
const std::string kJapaneseCp932 = "\x93\xFA\x96\x7B\x8C\xEA\x87\x40\x81\x60\x95\x5C\xB1";
// The expected decoding of kJapaneseCp932; the tests use the pair in both directions.
const std::u16string kJapaneseWide = u"日本語①～表ｱ";

TEST(FormatNarrow, PrintsWithPrintfRules) {
  // 0x12AB pads to 000012AB, and 0xFFFFFFFFu prints as eight F's.
  EXPECT_EQ(FormatNarrow("%08X_%08X", 0x12AB, 0xFFFFFFFFu), "000012AB_FFFFFFFF");
  EXPECT_EQ(FormatNarrow("%s=%d", "NUM", -5), "NUM=-5");
  EXPECT_EQ(FormatNarrow("%s", ""), "");
}

TEST(FormatNarrow, HasNoLengthLimit) {
  const std::string longText(100000, 'x');
  // 100000 characters, far beyond a fixed buffer; the output must be exactly two longer.
  const std::string out = FormatNarrow("[%s]", longText.c_str());
  ASSERT_EQ(out.size(), longText.size() + 2);
  EXPECT_EQ(out.front(), '[');
  EXPECT_EQ(out.back(), ']');
}

TEST(IntToNarrowText, PrintsDecimal) {
  EXPECT_EQ(IntToNarrowText(0), "0");
  EXPECT_EQ(IntToNarrowText(-12), "-12");
  // INT_MIN has no positive counterpart in int; both extremes must print in full.
  EXPECT_EQ(IntToNarrowText(INT_MIN), "-2147483648");
  EXPECT_EQ(IntToNarrowText(INT_MAX), "2147483647");
}

TEST(NarrowToWide, DecodesCp932ForAnsiAnd932) {
  EXPECT_EQ(NarrowToWide(kJapaneseCp932), kJapaneseWide);
  EXPECT_EQ(NarrowToWide(kJapaneseCp932, kCp932), kJapaneseWide);
  EXPECT_EQ(NarrowToCString(kJapaneseCp932), QString::fromStdU16String(kJapaneseWide));
}

TEST(NarrowToWide, AsciiIsUnchanged) {
  // Backslash and tilde, which some Shift_JIS tables map to other characters, come back as
  // themselves.
  EXPECT_EQ(NarrowToWide("C:\\data\\a~b"), u"C:\\data\\a~b");
  EXPECT_EQ(NarrowToWide(""), u"");
}

TEST(NarrowToWide, DecodesUtf8) {
  EXPECT_EQ(NarrowToWide("\xE6\x97\xA5\xE2\x91\xA0", kCpUtf8), u"日①");
  // A four-byte UTF-8 sequence becomes a surrogate pair of two UTF-16 units.
  EXPECT_EQ(NarrowToWide("\xF0\x9F\x98\x80", kCpUtf8), u"\U0001F600");
}

TEST(NarrowToWide, StopsAtFirstZeroByte) {
  const std::string withZero("AB\0CD", 5);
  // Decoding stops at the first zero byte whatever the string's length, so "AB\0CD" gives "AB".
  EXPECT_EQ(NarrowToWide(withZero), u"AB");
  const std::string japaneseThenZero = kJapaneseCp932 + std::string("\0\0", 2);
  EXPECT_EQ(NarrowToWide(japaneseThenZero), kJapaneseWide);
  EXPECT_EQ(NarrowToCString(std::string("\0X", 2)), QString());
}

TEST(NarrowToWide, InvalidBytesBecomeReplacementCharacters) {
  // 0xFD is no Shift_JIS byte; 0x81 0x20 is a lead byte with a bad trail; a lead byte at the end
  // has no trail at all.
  EXPECT_EQ(NarrowToWide("A\xFD"
                         "B"),
            u"A\uFFFDB");
  EXPECT_EQ(NarrowToWide("\x81 x"), u"\uFFFD x");
  EXPECT_EQ(NarrowToWide("ab\x81"), u"ab\uFFFD");
  // Each invalid byte gives its own U+FFFD, while a sequence cut short at the end gives one.
  EXPECT_EQ(NarrowToWide("\xFF\xFE", kCpUtf8), u"\uFFFD\uFFFD");
  EXPECT_EQ(NarrowToWide("a\xE6\x97", kCpUtf8), u"a\uFFFD");
}

TEST(WideToNarrow, EncodesCp932AndRoundTrips) {
  const QString wide = QString::fromStdU16String(kJapaneseWide);
  EXPECT_EQ(WideToNarrow(wide), kJapaneseCp932);
  EXPECT_EQ(WideToAnsi(wide), kJapaneseCp932);
  EXPECT_EQ(NarrowToCString(WideToNarrow(wide, kCp932), kCp932), wide);
  EXPECT_EQ(WideToNarrow(QStringLiteral("abc~\\")), "abc~\\");
}

TEST(WideToNarrow, EncodesUtf8) {
  EXPECT_EQ(WideToNarrow(QString::fromStdU16String(u"日①"), kCpUtf8), "\xE6\x97\xA5\xE2\x91\xA0");
}

TEST(WideToNarrow, MissingCharactersBecomeQuestionMarks) {
  // Hangul, an emoji (one character of two code units) and a lone surrogate.
  EXPECT_EQ(WideToNarrow(QString::fromStdU16String(u"a한b")), "a?b");
  // The emoji's two code units become one '?', not two.
  EXPECT_EQ(WideToNarrow(QString::fromStdU16String(u"x\U0001F600y")), "x?y");
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(WideToNarrow(QString(reinterpret_cast<const QChar *>(lone), 3)), "a?b");
}

TEST(CodePageHolds, OnlyTextsThatComeBackUnchanged) {
  struct Case {
    QString text;
    bool held;
    QStringList missing;
  };
  // A '?' already in the text counts as held. Missing characters are listed once each in
  // first-seen order, so the repeated emoji appears once.
  const Case cases[] = {
      {QStringLiteral("/home/user/Documents/data"), true, {}},
      {QString::fromStdU16String(kJapaneseWide), true, {}},
      {QStringLiteral("a?b"), true, {}},  // a question mark of its own is held
      {QStringLiteral("/home/Ä/data"), false, {QStringLiteral("Ä")}},
      {QStringLiteral("😀/x/😀/Ä€"),
       false,
       {QStringLiteral("😀"), QStringLiteral("Ä"), QStringLiteral("€")}},
      {QString(), true, {}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CodePageHolds(c.text), c.held) << c.text.toStdString();
    EXPECT_EQ(CharactersMissingFromCodePage(c.text), c.missing) << c.text.toStdString();
  }
  // The text ends at its first U+0000, as its narrow form does.
  EXPECT_TRUE(CodePageHolds(QStringLiteral("ok") + QChar(0) + QStringLiteral("Ä")));
}

TEST(FormatNarrow, NumbersHaveADecimalPointUnderADecimalCommaLocale) {
  const test::CommaDecimalLocale comma;
  // Fails rather than skips when no decimal-comma locale is available.
  ASSERT_TRUE(comma.Active()) << test::kNoCommaDecimalLocale;
  // %.*f takes its precision, 2, from the arguments.
  EXPECT_EQ(FormatNarrow("%.1f|%5.1f|%.*f", 25.3, 20.0, 2, -0.5), "25.3| 20.0|-0.50");
  // 0.5 * 1e10 is 5000000000, ten digits filling the zero-padded width.
  EXPECT_EQ(FormatNarrow(".%010.0f", 0.5 * 1e10), ".5000000000");
  // The process locale itself is left as it was.
  EXPECT_TRUE(test::CommaLocaleActive());
}

TEST(WideToNarrow, StopsAtFirstZero) {
  const char16_t text[] = {u'日', 0, u'b'};
  // Only the first character's bytes are written; the zero and 'b' after it are dropped.
  EXPECT_EQ(WideToNarrow(QString(reinterpret_cast<const QChar *>(text), 3)), "\x93\xFA");
}

TEST(TextConversion, ThreadsConvertIndependently) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        // The (i + t) parity alternates the code page, so neighbouring threads tend to use
        // different ones at once.
        const unsigned cp = (i + t) % 2 ? kCp932 : kCpUtf8;
        const QString wide = QString::fromStdU16String(kJapaneseWide);
        // Each thread counts only in its own slot of failures, so the vector needs no lock.
        if (NarrowToCString(WideToNarrow(wide, cp), cp) != wide) ++failures[t];
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace qz
