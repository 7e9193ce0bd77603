#include "common/asciicase.h"

#include "common/notice.h"
#include "common/services.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace qz {
namespace {

// Keywords match across the case of ASCII letters only, the same under a Turkish locale (whose
// C library has no upper case "I" for "i") as under any other; letters that a Unicode fold or
// the Turkish rules would take for ASCII ones do not match.
TEST(AsciiCase, KeywordsMatchAcrossTheCaseOfAsciiLettersOnlyWhateverTheLocale) {
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "tr_TR.UTF-8"), nullptr)
      << "the locale tr_TR.UTF-8 is not installed (scripts/setup installs it)";
  const struct {
    const char *a;
    const char *b;
    bool equal;
  } cases[] = {
      {"Shift_JIS", "SHIFT_JIS", true},
      {"shift_jis", "Shift_JIS", true},
      {"windows-31j", "WINDOWS-31J", true},
      {"Shift_JIS", "Shift_JI", false},
      {"Shift_JIS", "Shift-JIS", false},
      {"", "", true},
      {"@[`{", "`{@[", false},  // the neighbours of the letters are not letters
      {"SH\xC4\xB0"
       "FT",
       "shift", false},  // capital I with a dot (Turkish)
      {"sh\xC4\xB1"
       "ft",
       "SHIFT", false},  // small dotless i (Turkish)
      {"\xE2\x84\xAA"
       "DW",
       "kdw", false},  // Kelvin sign
      {"\xC5\xBF"
       "jis",
       "sjis", false},  // long s
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(AsciiEqualsNoCase(std::string_view(c.a), std::string_view(c.b)), c.equal);
    EXPECT_EQ(AsciiEqualsNoCase(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.equal);
    EXPECT_EQ(AsciiEqualsNoCase(QByteArray(c.a), QByteArray(c.b)), c.equal);
    EXPECT_EQ(AsciiEndsWithNoCase(QStringLiteral("/data/x.") + QString::fromUtf8(c.a),
                                  QStringLiteral(".") + QString::fromUtf8(c.b)),
              c.equal);
  }
  // What the program compares this way.
  EXPECT_TRUE(IsWavFileName(QStringLiteral("/sounds/ALARM.WAV")));
  EXPECT_TRUE(IsJapaneseMarker(QStringLiteral("japanese")));
  EXPECT_FALSE(IsJapaneseMarker(QStringLiteral("JAPANE\u017FE")));
  EXPECT_EQ(ComPortNumbersFromNames({QStringLiteral("com3")}), std::vector<std::uint8_t>{2});
  std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(AsciiCase, SuffixLongerThanTheTextNeverMatches) {
  EXPECT_FALSE(AsciiEndsWithNoCase(u"wav", u".wav"));
  EXPECT_TRUE(AsciiEndsWithNoCase(u".WAV", u".wav"));
  EXPECT_TRUE(AsciiEndsWithNoCase(u"x", u""));
}

}  // namespace
}  // namespace qz
