/*
 * Checks the string table from four sides. LoadResString is compared against a sample of ids, and
 * the source table res/strings.txt is parsed line by line with the rules the generator enforces.
 * The build-made header must hold one enumerator per table line, and the generator script itself
 * is run through cmake on small tables of the test's own. Tables are read in binary, so a CR line
 * ending is seen.
 */
#include "common/resstring.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace qz {
namespace {

// One expected entry: an id and its runtime text as UTF-8 source bytes.
struct Known {
  StrId id;
  const char *text;
};

TEST(StringTable, HoldsTheProgramTexts) {
  // A table line can hold no newline, so the \n and \r\n in these expected texts come from the
  // table's escapes, turned into characters by the time LoadResString returns them.
  const Known known[] = {
      {StrId::kProductTitle, "QZ-800C for Windows"},
      {StrId::kLocaleName, "jpn"},
      {StrId::kCompanyFolder, "Quorvel Corp"},
      {StrId::kProductFolder, "QZ-800C for Windows"},
      {StrId::kModelNameQz800c, "QZ-800C"},
      {StrId::kCloseWhileBusy, "通信処理が動作しています。しばらく待ってから終了してください。"},
      {StrId::kLanguageMarker, "JAPANESE"},
      {StrId::kCompanyName, "QUORVEL CORPORATION"},
      {StrId::kParamEncoding, "0"},
      {StrId::kJan, "Jan"},
      {StrId::kDec, "Dec"},
      {StrId::kNextLabel, "次回: "},
      {StrId::kAutoDlLogTab, "  自動吸い上げログ "},
      {StrId::kAutoDlDialogFailed,
       "自動吸い上げダイアログの作成に失敗しました。\n\n自動吸い上げ処理は行えません。"},
      {StrId::kChannelBusy,
       "Channel Busy\r\n (無線周波数CHが混雑しています。\r\n "
       "このメッセージが頻繁に表示されるようなら無線周波数CHを変更して下さい。)\r\n"},
  };
  for (const Known &k : known) {
    EXPECT_EQ(LoadResString(k.id), QString::fromUtf8(k.text))
        << "string " << static_cast<unsigned>(k.id);
  }
}

// Every line of the table is a comment or "id<TAB>name<TAB>text" with ascending ids, names of the
// form kName given once, and known escapes.
TEST(StringTable, EveryLineIsWellFormed) {
  // Binary mode keeps a CRLF ending visible as a trailing '\r', which the checks below reject.
  std::ifstream in(QZ_SOURCE_DIR "/res/strings.txt", std::ios::binary);
  ASSERT_TRUE(in.is_open());
  std::string line;
  int lineNo = 0;
  long previous = -1;
  int entries = 0;
  std::set<std::string> names;
  while (std::getline(in, line)) {
    ++lineNo;
    SCOPED_TRACE("line " + std::to_string(lineNo) + ": " + line);
    // Blank lines are refused here, even as separators; only '#' lines carry no entry.
    ASSERT_FALSE(line.empty());
    ASSERT_NE(line.back(), '\r');
    if (line.front() == '#') continue;
    std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    ASSERT_GT(tab, 0u);
    // One to five characters, all digits, so "65536" passes this and is stopped by the bound
    // below.
    ASSERT_LE(tab, 5u);
    long id = 0;
    for (std::size_t i = 0; i < tab; ++i) {
      ASSERT_TRUE(line[i] >= '0' && line[i] <= '9');
      // Decimal accumulation, e.g. "120" gives 1, 12, 120; five digits at most, so no overflow.
      id = id * 10 + (line[i] - '0');
    }
    ASSERT_LE(id, 65535);
    // With previous starting at -1, id 0 may come first; strict greater refuses both repeats and
    // ids out of order.
    ASSERT_GT(id, previous) << "ids must ascend without repeats";
    previous = id;
    const std::size_t nameEnd = line.find('\t', tab + 1);
    ASSERT_NE(nameEnd, std::string::npos);
    const std::string name = line.substr(tab + 1, nameEnd - tab - 1);
    ASSERT_GE(name.size(), 2u);
    EXPECT_EQ(name[0], 'k');
    EXPECT_TRUE(name[1] >= 'A' && name[1] <= 'Z') << name;
    // With 'k' and an uppercase second letter, every name is a usable C++ enumerator.
    for (char c : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    // insert reports false when the name is already in the set.
    EXPECT_TRUE(names.insert(name).second) << "name given twice: " << name;
    std::string text = line.substr(nameEnd + 1);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\t'), std::string::npos);
    // An escaped character is skipped over, so "\\\\n" is one backslash escape followed by a plain
    // 'n'.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\') continue;
      ASSERT_LT(i + 1, text.size()) << "dangling backslash";
      char n = text[++i];
      EXPECT_TRUE(n == 'n' || n == 't' || n == 'r' || n == '\\') << "unknown escape \\" << n;
    }
    EXPECT_FALSE(LoadResString(static_cast<StrId>(id)).isEmpty());
    ++entries;
  }
  // Keeps an empty or all-comment table from passing.
  EXPECT_GT(entries, 0);
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The header the build made from the table names every line of it, and nothing else.
TEST(StringTable, HeaderNamesEveryLine) {
  const std::string header = ReadAll(QZ_BINARY_DIR "/res/include/res/strid.h");
  ASSERT_FALSE(header.empty());
  std::ifstream in(QZ_SOURCE_DIR "/res/strings.txt", std::ios::binary);
  std::string line;
  int entries = 0;
  while (std::getline(in, line)) {
    // Line format is taken as already checked by the test above.
    if (line.empty() || line.front() == '#') continue;
    const std::size_t tab = line.find('\t');
    const std::size_t nameEnd = line.find('\t', tab + 1);
    const std::string name = line.substr(tab + 1, nameEnd - tab - 1);
    // E.g. "5\tkFive\tfive" must appear as "  kFive = 5,\n", the id spelled exactly as in the
    // table.
    EXPECT_NE(header.find("  " + name + " = " + line.substr(0, tab) + ",\n"), std::string::npos)
        << line;
    ++entries;
  }
  int enumerators = 0;
  // Each " = " counts as one enumerator; equal counts mean the header names nothing beyond the
  // table.
  for (std::size_t at = header.find(" = "); at != std::string::npos;
       at = header.find(" = ", at + 1))
    ++enumerators;
  EXPECT_EQ(enumerators, entries);
}

// The generator run on a table of our own: the header and the runtime text it writes, or the
// build stopped on a table it cannot read.
TEST(StringTable, GeneratorRefusesWhatItCannotName) {
  struct Case {
    const char *what;
    const char *table;
    bool ok;
  };
  const Case cases[] = {
      {"well formed", "# comment\n5\tkFive\tfive\n70\tkSeventy\tseventy\\n\n", true},
      {"no name", "5\tfive\n", false},
      {"name not kName", "5\tfive\tfive\n", false},
      {"empty text", "5\tkFive\t\n", false},
      {"id given twice", "5\tkFive\tfive\n5\tkOther\tother\n", false},
      {"name given twice", "5\tkFive\tfive\n6\tkFive\tsix\n", false},
      {"id above 65535", "65536\tkBig\tbig\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case, so a header left by an earlier case cannot satisfy the existence
    // check.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString src = dir.filePath(QStringLiteral("strings.txt"));
    const QString header = dir.filePath(QStringLiteral("strid.h"));
    const QString table = dir.filePath(QStringLiteral("table.cpp"));
    QFile file(src);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.table);
    file.close();
    QProcess cmake;
    // Runs the generator in cmake script mode, passing the three paths as -D variables.
    cmake.start(QStringLiteral(QZ_CMAKE_COMMAND),
                {QStringLiteral("-DSRC=") + src, QStringLiteral("-DHEADER=") + header,
                 QStringLiteral("-DTABLE=") + table, QStringLiteral("-P"),
                 QStringLiteral(QZ_SOURCE_DIR "/res/strgen.cmake")});
    ASSERT_TRUE(cmake.waitForFinished(60000));
    // Success means a normal exit with code 0; stderr is shown on a mismatch.
    EXPECT_EQ(cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0, c.ok)
        << cmake.readAllStandardError().toStdString();
    // A refused table must leave no header behind.
    EXPECT_EQ(QFile::exists(header), c.ok);
    if (!c.ok) continue;
    const std::string h = ReadAll(header.toStdString());
    EXPECT_NE(h.find("enum class StrId : unsigned {\n  kFive = 5,\n  kSeventy = 70,\n};"),
              std::string::npos)
        << h;
    const std::string t = ReadAll(table.toStdString());
    // The runtime text keeps comments and escapes as written and drops the names, inside a
    // qzstrings raw string.
    EXPECT_NE(t.find("R\"qzstrings(# comment\n5\tfive\n70\tseventy\\n\n)qzstrings\""),
              std::string::npos)
        << t;
  }
}

}  // namespace
}  // namespace qz
