#include "common/ansitext.h"
#include "common/restext.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qz {
namespace {

// "あ" in the ANSI code page.
const std::string kA = "\x82\xa0";

TEST(TruncateAnsi8, KeepsDoubleByteCharactersWhole) {
  EXPECT_EQ(TruncateAnsi8("0123456789"), "01234567");
  EXPECT_EQ(TruncateAnsi8("0123456"), "0123456");
  EXPECT_EQ(TruncateAnsi8("1234567" + kA + "x"), "1234567");
  EXPECT_EQ(TruncateAnsi8("123456" + kA + "xy"), "123456" + kA);
  EXPECT_EQ(TruncateAnsi8(kA + kA + kA + kA + kA), kA + kA + kA + kA);
  EXPECT_EQ(TruncateAnsi8("1234567\x82"), "1234567\x82");
}

TEST(AnsiConversions, RoundTripThroughTheAnsiCodePage) {
  QString wide;
  EXPECT_EQ(AnsiToWide("x" + kA, wide), 2);
  EXPECT_EQ(wide, QStringLiteral("xあ"));
  EXPECT_EQ(AnsiToWideString(std::string("ab\0cd", 5)), QStringLiteral("ab"));
  EXPECT_TRUE(AnsiToWideString("").isEmpty());

  char buffer[8];
  EXPECT_EQ(WideToMultiByte(sizeof buffer, 0, QStringLiteral("xあ"), buffer), 3);
  EXPECT_EQ(std::string(buffer), "x" + kA);
  EXPECT_EQ(WideToMultiByte(sizeof buffer, 0, QString(), buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(WideToMultiByte(3, 0, QStringLiteral("xあ"), buffer), -1);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(WideToMultiByte(sizeof buffer, 65001, QStringLiteral("あ"), buffer), 3);
}

TEST(AnsiConversions, CompareAndUtf8) {
  EXPECT_EQ(CompareWideAnsi("abc", QStringLiteral("abc")), 0);
  EXPECT_EQ(CompareWideAnsi("abd", QStringLiteral("abc")), -1);
  EXPECT_EQ(CompareWideAnsi("ab", QStringLiteral("abc")), 1);
  EXPECT_EQ(CompareWideAnsi(kA, QStringLiteral("a")), -1);

  std::size_t size = 0;
  EXPECT_TRUE(AnsiToUtf8("x" + kA, nullptr, size));
  EXPECT_EQ(size, 5u);
  std::string out(size + 1, '\0');
  EXPECT_TRUE(AnsiToUtf8("x" + kA, out.data(), size));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(out.substr(0, size), "xあ");
}

TEST(ResourceTextBuffers, CopyOnlyWhatFits) {
  char16_t wide[4];
  EXPECT_EQ(LoadResStringToBuf(4, wide, 1094), 3u);
  EXPECT_EQ(std::u16string(wide), u"jpn");
  EXPECT_EQ(LoadResStringToBuf(3, wide, 1094), 0u);
  EXPECT_EQ(wide[0], u'\0');

  char narrow[32];
  EXPECT_EQ(LoadResStringAnsi(4, 1094, narrow), 3u);
  EXPECT_STREQ(narrow, "jpn");
  EXPECT_EQ(LoadResStringAnsi(3, 1094, narrow), 0u);
  EXPECT_STREQ(narrow, "");
  // "成功": two double-byte characters.
  EXPECT_EQ(LoadResStringAnsi(5, 1066, narrow), 4u);
  EXPECT_EQ(std::string(narrow), "\x90\xac\x8c\xf7");
  EXPECT_EQ(LoadResStringAnsi(sizeof narrow, 1, narrow), 0u);
}

}  // namespace
}  // namespace qz
