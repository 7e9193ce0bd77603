/*
 * Tests the tree info file, which holds one backslash-separated line per tree item: level, kind,
 * name, number, key and extra. WriteTreeInfoFile turns the lines into code-page bytes with CR LF
 * and keeps the previous file as ".back" when it reads back whole. ReadTreeInfoFile parses the
 * file into UnitTreeItem fields and reports whether it reached the end cleanly. Further tests
 * cover line shortening, lookups by tree handle and the image index for each kind.
 */
#include "app/treefile.h"
#include "common/textconv.h"
#include "model/netconfig.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace qz {
namespace {

// On an open failure this records a non-fatal failure and returns empty bytes, so the comparison
// that follows fails visibly instead of stopping the test.
QByteArray ReadAll(const QString &path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

// ASSERT in a void helper returns only from the helper, so the calling test goes on. Truncate
// makes shorter contents fully replace longer ones.
void WriteAll(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

TEST(TreeFile, WritesTheCodePageWithCrLfAndKeepsTheOldFileAsBack) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("treeinfo"));
  const std::vector<QString> first = {QStringLiteral("1\\800\\BASE\\0\\9A0001\\qz9A0001\r\n"),
                                      QStringLiteral("3\\821\\倉庫\\5\\B80003\\\r\n")};
  ASSERT_TRUE(WriteTreeInfoFile(path, first));
  // The expected bytes of both lines, with the second name in the code page, are compared exactly.
  const QByteArray firstBytes =
      QByteArray("1\\800\\BASE\\0\\9A0001\\qz9A0001\r\n3\\821\\\x91\x71\x8c\xc9\\5\\B80003\\\r\n");
  EXPECT_EQ(ReadAll(path), firstBytes);
  // The first write finds no earlier file, so it creates no backup.
  EXPECT_FALSE(QFile::exists(path + QStringLiteral(".back")));

  ASSERT_TRUE(WriteTreeInfoFile(path, {QStringLiteral("1\\800\\X\\0\\0\\qz0\r\n")}));
  EXPECT_EQ(ReadAll(path), QByteArray("1\\800\\X\\0\\0\\qz0\r\n"));
  // The second write moves the first file's bytes to ".back" unchanged.
  EXPECT_EQ(ReadAll(path + QStringLiteral(".back")), firstBytes);
}

TEST(TreeFile, ABackslashInANameCannotShiftTheFields) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("treeinfo"));
  // "ソ" ends in the byte of a backslash in the code page; a real backslash becomes "_".
  ASSERT_TRUE(WriteTreeInfoFile(path, {QStringLiteral("1\\800\\B\\0\\1\\qz1\r\n"),
                                       QStringLiteral("3\\821\\a\\bソ\\5\\B80003\\\r\n")}));
  std::vector<UnitTreeItem> items;
  // If the code-page byte of "ソ" or the real backslash were taken as a separator, number would
  // become "bソ" and every later field would shift by one.
  ASSERT_TRUE(ReadTreeInfoFile(path, items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].name, QStringLiteral("a_bソ"));
  EXPECT_EQ(items[1].number, QStringLiteral("5"));
  EXPECT_EQ(items[1].key, QStringLiteral("B80003"));
  EXPECT_EQ(items[1].extra, QString());
}

// Names come from the settings file: control characters in them, a line feed above all, must
// not split a line, or every item after it would drop out of the tree.
TEST(TreeFile, ControlCharactersInNamesRoundTripThroughTheFile) {
  // A base unit named "H\nQ", two groups and two units in each, all with control characters in
  // their names, exercise every kind of line.
  PrmNetConfig config;
  config.SetBaseSerial(0x009A0001);
  config.GetUINF()->paramMap["NAME"] = TextToItemBytes("H\nQ");
  const char *groups[] = {"G\r\nA", "GB"};
  const char *units[][2] = {{"A\nB", "C\rD"}, {"E\001\037F", "G\177H"}};
  for (int g = 0; g < 2; ++g) {
    RegGroup group;
    group.name = QString::fromLatin1(groups[g]);
    group.channel = 1;
    // Each group gets its own low id, so the group keys differ, for example "01000000_02000000"
    // and "01000001_02000000".
    group.groupIdLow = 0x01000000u + static_cast<std::uint32_t>(g);
    group.groupIdHigh = 0x02000000u;
    config.AddGroup(group);
    for (int u = 0; u < 2; ++u) {
      RegRemoteUnit unit;
      // The serials run from 0xB80001 to 0xB80004, one per unit, and become the unit keys.
      unit.serial = 0x00B80001u + static_cast<std::uint32_t>(g * 2 + u);  // QZ-821
      unit.groupName = group.name;
      unit.groupIdLow = group.groupIdLow;
      unit.groupIdHigh = group.groupIdHigh;
      unit.channel = 1;
      unit.number = g * 2 + u + 1;
      unit.name = QString::fromLatin1(units[g][u]);
      config.AddRemoteUnit(unit);
    }
  }
  std::vector<GroupInfo> list;
  ASSERT_TRUE(BuildGroupInfoList(config, list));
  config.AssignGroupList(list);
  std::vector<QString> lines;
  ASSERT_TRUE(BuildTreeInfo(config, lines));
  // Seven lines: one base unit, two groups and four units.
  ASSERT_EQ(lines.size(), 7u);

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("treeinfo"));
  ASSERT_TRUE(WriteTreeInfoFile(path, lines));
  const QByteArray bytes = ReadAll(path);
  // Exactly one CR and one LF per line, so no name added a line break.
  EXPECT_EQ(bytes.count('\n'), 7);
  EXPECT_EQ(bytes.count('\r'), 7);
  for (char c = 0; c < 0x20; ++c) {
    if (c != '\r' && c != '\n') {
      EXPECT_FALSE(bytes.contains(c)) << int(c);
    }
  }
  EXPECT_FALSE(bytes.contains('\x7F'));

  std::vector<UnitTreeItem> items;
  ASSERT_TRUE(ReadTreeInfoFile(path, items));
  ASSERT_EQ(items.size(), 7u);
  // Each control character becomes one "_": "G\r\nA" gives "G__A" and "E\001\037F" gives "E__F".
  const char *names[] = {"H_Q", "G__A", "A_B", "C_D", "GB", "E__F", "G_H"};
  const char *kinds[] = {"800", "grp", "821", "821", "grp", "821", "821"};
  const char *keys[] = {
      "9A0001", "01000000_02000000", "B80001", "B80002", "01000001_02000000", "B80003", "B80004"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].name, QLatin1String(names[i]));
    EXPECT_EQ(items[i].kind, QLatin1String(kinds[i]));
    EXPECT_EQ(items[i].key, QLatin1String(keys[i]));
  }
  // Written again from what was read, the file is the same.
  std::vector<QString> again;
  // The lines are rebuilt in the field order the file uses. Identical bytes show that reading
  // undoes writing once the names have been sanitized.
  for (const UnitTreeItem &item : items)
    again.push_back(QStringLiteral("%1\\%2\\%3\\%4\\%5\\%6\r\n")
                        .arg(item.level)
                        .arg(item.kind, item.name, item.number, item.key, item.extra));
  ASSERT_TRUE(WriteTreeInfoFile(path, again));
  EXPECT_EQ(ReadAll(path), bytes);
}

// Only a tree file that reads back whole becomes the backup: a damaged one keeps the good backup.
TEST(TreeFile, ADamagedTreeFileIsNotCopiedOverTheBackup) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("treeinfo"));
  const QByteArray good = "1\\800\\BASE\\0\\9A0001\\qz9A0001\r\n";
  // The damaged cases are a cut-off last line, an empty line in the middle, garbage and an empty
  // file. ".back" is reset to the good bytes on each pass.
  for (const QByteArray &damaged :
       {good + "3\\821\\R\\1", good + "\r\n" + good, QByteArray("garbage\r\n"), QByteArray()}) {
    SCOPED_TRACE(damaged.toStdString());
    WriteAll(path + QStringLiteral(".back"), good);
    WriteAll(path, damaged);
    // The new write itself still succeeds. Only the copy to the backup is skipped.
    ASSERT_TRUE(WriteTreeInfoFile(path, {QStringLiteral("1\\800\\X\\0\\0\\qz0\r\n")}));
    EXPECT_EQ(ReadAll(path + QStringLiteral(".back")), good);
  }
}

TEST(TreeFile, WriteFailureIsReportedAndLeavesTheFile) {
  QTemporaryDir dir;
  // The parent folder does not exist, so the write must fail and create nothing.
  const QString path = dir.filePath(QStringLiteral("missing/treeinfo"));
  EXPECT_FALSE(WriteTreeInfoFile(path, {QStringLiteral("1\\800\\X\\0\\0\\qz0\r\n")}));
  EXPECT_FALSE(QFile::exists(path));
}

// A 200-character name makes the line too long. The expected ending shows the cut is taken from
// the name, so the fields after it and the CR LF survive.
TEST(TreeFile, OverLongLinesAreShortenedInTheName) {
  const QString longName(200, QLatin1Char('N'));
  const QString line = TreeFileLine(QStringLiteral("1\\800\\") + longName +
                                    QStringLiteral("\\0\\9A0001\\qz9A0001\r\n"));
  EXPECT_EQ(line.size(), kTreeLineMaxBytes);
  EXPECT_TRUE(line.endsWith(QStringLiteral("N\\0\\9A0001\\qz9A0001\r\n")));
}

TEST(TreeFile, ReaderTable) {
  struct Case {
    const char *name;
    QByteArray bytes;
    std::vector<std::vector<QString>> expected;  // level, kind, name, number, key, extra
    // The expected "whole" flag; it is false when the reading stops early or the last line has no
    // line end.
    bool whole;                                  // read back whole
  };
  const QByteArray good = "1\\800\\BASE\\0\\9A0001\\qz9A0001\r\n";
  const std::vector<QString> base = {"1", "800", "BASE", "0", "9A0001", "qz9A0001"};
  const Case cases[] = {
      {"two lines",
       good + "2\\grp\\OFF\\0\\01_02\\grp01_02\r\n",
       {base, {"2", "grp", "OFF", "0", "01_02", "grp01_02"}},
       true},
      {"missing final line end keeps the last character",
       good + "3\\821\\R\\1\\B8\\xyz",
       {base, {"3", "821", "R", "1", "B8", "xyz"}},
       false},
      {"LF only", "1\\800\\BASE\\0\\9A0001\\qz9A0001\n", {base}, true},
      {"kind longer than 3 bytes",
       good + "3\\8211\\R\\1\\B8\\\r\n",
       {base, {"3", "821", "R", "1", "B8", ""}},
       true},
      {"level without digits",
       good + "x\\821\\R\\1\\B8\\\r\n",
       {base, {"0", "821", "R", "1", "B8", ""}},
       true},
      {"missing backslash ends the reading", good + "3\\821\\R\\1\\B8\r\n" + good, {base}, false},
      {"empty line ends the reading", good + "\r\n" + good, {base}, false},
      {"over-long line ends the reading",
       good + "3\\821\\" + QByteArray(600, 'n') + "\\1\\B8\\\r\n" + good,
       {base},
       false},
      {"empty file", QByteArray(), {}, false},
  };
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("treeinfo"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(path, c.bytes);
    // The list starts with one stale item and the flag starts opposite to the expected value, so
    // the checks prove the reader clears the list and always sets the flag.
    std::vector<UnitTreeItem> items = {UnitTreeItem{}};
    bool whole = !c.whole;
    // Even a partial read returns true. Only a file that cannot be opened returns false, as the
    // last check shows.
    ASSERT_TRUE(ReadTreeInfoFile(path, items, &whole));
    EXPECT_EQ(whole, c.whole);
    ASSERT_EQ(items.size(), c.expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::vector<QString> &e = c.expected[i];
      EXPECT_EQ(QString::number(items[i].level), e[0]);
      EXPECT_EQ(items[i].kind, e[1]);
      EXPECT_EQ(items[i].name, e[2]);
      EXPECT_EQ(items[i].number, e[3]);
      EXPECT_EQ(items[i].key, e[4]);
      EXPECT_EQ(items[i].extra, e[5]);
    }
  }
  std::vector<UnitTreeItem> items;
  EXPECT_FALSE(ReadTreeInfoFile(dir.filePath(QStringLiteral("none")), items));
}

TEST(TreeFile, LookupsAndImages) {
  // The handles are the fake pointer values 100 to 105. They are only compared, never
  // dereferenced.
  std::vector<UnitTreeItem> list(6);
  const char *kinds[] = {"800", "grp", "80R", "821", "852", "grp"};
  const int levels[] = {1, 2, 3, 4, 3, 2};
  for (int i = 0; i < 6; ++i) {
    list[i].kind = QLatin1String(kinds[i]);
    list[i].level = static_cast<std::uint16_t>(levels[i]);
    list[i].treeHandle = reinterpret_cast<void *>(static_cast<std::uintptr_t>(100 + i));
  }
  const auto h = [&](int i) { return list[i].treeHandle; };
  EXPECT_EQ(FindTreeItemByHandle(list, h(4)), 4);
  EXPECT_EQ(FindTreeItemByHandle(list, reinterpret_cast<void *>(1)), -1);
  // Item 3 (level 4) reaches group item 1 through relay item 2.
  EXPECT_EQ(FindGroupOfTreeItem(list, h(3)), 1);  // through the relay
  EXPECT_EQ(FindGroupOfTreeItem(list, h(4)), 1);
  EXPECT_EQ(FindGroupOfTreeItem(list, h(1)), -1);  // a group
  EXPECT_EQ(FindGroupOfTreeItem(list, h(2)), -1);  // a relay
  // The results match a backward search from the given index for the nearest earlier item one
  // level above the given level. Level 4 at index 3 gives item 2, level 2 at index 5 gives item 0,
  // and level 0 finds nothing.
  EXPECT_EQ(FindParentTreeHandle(4, 3, list), h(2));
  EXPECT_EQ(FindParentTreeHandle(2, 5, list), h(0));
  EXPECT_EQ(FindParentTreeHandle(0, 1, list), nullptr);
  // An unknown kind maps to image 0. Each listed kind maps to its position in this array.
  const char *imageKinds[] = {"xyz", "80W", "800", "grp", "80R", "821",
                              "822", "826", "852", "828", "857", "831"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(TreeImageOfKind(QLatin1String(imageKinds[i])), i);
}

}  // namespace
}  // namespace qz
