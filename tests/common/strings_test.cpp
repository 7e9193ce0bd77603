#include "common/resstring.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace qz {
namespace {

struct Known {
  unsigned id;
  const char *text;
};

TEST(StringTable, HoldsTheProgramTexts) {
  const Known known[] = {
      {57344, "QZ-800C for Windows"},
      {1094, "jpn"},
      {1141, "Quorvel Corp"},
      {1142, "QZ-800C for Windows"},
      {1300, "QZ-800C"},
      {2036, "通信処理が動作しています。しばらく待ってから終了してください。"},
      {2142, "JAPANESE"},
      {2143, "QUORVEL CORPORATION"},
      {2029, "0"},
      {2150, "Jan"},
      {2161, "Dec"},
      {1135, "次回: "},
      {1260, "  自動吸い上げログ "},
      {1003, "自動吸い上げダイアログの作成に失敗しました。\n\n自動吸い上げ処理は行えません。"},
      {2195,
       "Channel Busy\r\n (無線周波数CHが混雑しています。\r\n "
       "このメッセージが頻繁に表示されるようなら無線周波数CHを変更して下さい。)\r\n"},
  };
  for (const Known &k : known) {
    EXPECT_EQ(LoadResString(k.id), QString::fromUtf8(k.text)) << "string " << k.id;
  }
}

// Every line of the table is a comment or "id<TAB>text" with ascending ids and known escapes.
TEST(StringTable, EveryLineIsWellFormed) {
  std::ifstream in(QZ_SOURCE_DIR "/res/strings.txt", std::ios::binary);
  ASSERT_TRUE(in.is_open());
  std::string line;
  int lineNo = 0;
  long previous = -1;
  int entries = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    SCOPED_TRACE("line " + std::to_string(lineNo) + ": " + line);
    ASSERT_FALSE(line.empty());
    ASSERT_NE(line.back(), '\r');
    if (line.front() == '#') continue;
    std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    ASSERT_GT(tab, 0u);
    ASSERT_LE(tab, 5u);
    long id = 0;
    for (std::size_t i = 0; i < tab; ++i) {
      ASSERT_TRUE(line[i] >= '0' && line[i] <= '9');
      id = id * 10 + (line[i] - '0');
    }
    ASSERT_LE(id, 65535);
    ASSERT_GT(id, previous) << "ids must ascend without repeats";
    previous = id;
    std::string text = line.substr(tab + 1);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\t'), std::string::npos);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\') continue;
      ASSERT_LT(i + 1, text.size()) << "dangling backslash";
      char n = text[++i];
      EXPECT_TRUE(n == 'n' || n == 't' || n == 'r' || n == '\\') << "unknown escape \\" << n;
    }
    EXPECT_FALSE(LoadResString(static_cast<unsigned>(id)).isEmpty());
    ++entries;
  }
  EXPECT_GT(entries, 0);
}

}  // namespace
}  // namespace qz
