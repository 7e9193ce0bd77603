/*
 * Tests the unit-tree and display helpers: battery codes, dual-number models and their slots in a
 * tree, lookup by serial, text edits, model names, file deletion, tree item equality and the
 * channel-busy notice. The tree helpers take a flat vector of UnitTreeItem and parse each item's
 * number and key texts on every call. The notice test captures posted texts by installing a
 * RecordingNoticeSink for the scope of the test.
 */
#include "model/unitutil.h"
#include "common/modelcode.h"

#include "common/notice.h"
#include "model/netquery.h"
#include "model/optdl.h"
#include "tests/model/netfixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qz {
namespace {

// Sets only level, kind, number and key; every other member keeps its default, which the equality
// test relies on.
UnitTreeItem Item(int level, const char *kind, const char *number, const char *key) {
  UnitTreeItem item;
  item.level = static_cast<std::uint16_t>(level);
  item.kind = QString::fromLatin1(kind);
  item.number = QString::fromLatin1(number);
  item.key = QString::fromLatin1(key);
  return item;
}

// Base unit, group, a relay, a QZ-821 numbered 3, a QZ-852 numbered 7, a QZ-857 numbered 12.
std::vector<UnitTreeItem> SampleTree() {
  // The keys are hex serial texts, so SlotsBySerial finds "C00007" as 0xC00007.
  return {Item(1, "800", "0", "9A1234"), Item(2, "grp", "0", "11223344_55667788"),
          Item(3, "80R", "1", "9A1001"), Item(3, "821", "3", "B80003"),
          Item(3, "852", "7", "C00007"), Item(4, "857", "12", "C4000C")};
}

// Codes 0 to 2 give level 5, the level drops step by step to 0 at code 10 and stays there through
// 15, and both 16 and 0xFF give -1.
TEST(UnitUtil, BatteryLevels) {
  const int expected[] = {5, 5, 5, 4, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, -1};
  for (int code = 0; code <= 16; ++code) {
    EXPECT_EQ(BatteryLevel(static_cast<std::uint8_t>(code)), expected[code]) << code;
  }
  EXPECT_EQ(BatteryLevel(0xFF), -1);
}

// Only index 2 of the two dual-number models counts as the second number. The model text must
// match exactly, so "8520" and empty text are rejected.
TEST(UnitUtil, DualNumberModels) {
  struct Case {
    int model;
    int index;
    bool second;
  } cases[] = {{kModelQz852, 2, true},  {kModelQz857, 2, true},  {kModelQz852, 1, false},
               {kModelQz857, 0, false}, {kModelQz828, 2, false}, {kModelQz821, 2, false}};
  for (const Case &c : cases) {
    EXPECT_EQ(IsSecondNumberOfDualUnit(c.model, c.index), c.second) << c.model << " " << c.index;
  }
  for (const char *text : {"852", "857"}) EXPECT_TRUE(IsDualNumberModelText(text)) << text;
  for (const char *text : {"821", "828", "800", "grp", "", "8520"}) {
    EXPECT_FALSE(IsDualNumberModelText(text)) << text;
  }
}

// The return codes are 1 for the item's own number, 2 for that number plus one, -3 for any other
// number on a dual-number item, -2 for items of every other kind, and -1 for an index outside the
// vector. For the item numbered 7: 7 gives 1, 8 gives 2, and both 6 and 9 give -3.
TEST(UnitUtil, TreeItemSlots) {
  const std::vector<UnitTreeItem> tree = SampleTree();
  struct Case {
    int index;
    int number;
    int slot;
  } cases[] = {
      {4, 7, 1},  {4, 8, 2},    {4, 9, -3},  {4, 6, -3},  // QZ-852 numbered 7
      {5, 12, 1}, {5, 13, 2},   {5, 11, -3},              // QZ-857 numbered 12
      {3, 3, -2}, {3, 4, -2},                             // QZ-821
      {0, 0, -2}, {1, 0, -2},   {2, 1, -2},               // base unit, group, relay
      {6, 7, -1}, {100, 7, -1}, {-1, 7, -1},              // outside the list
  };
  for (const Case &c : cases) {
    EXPECT_EQ(GetTreeItemSlot(c.index, tree, c.number), c.slot) << c.index << " " << c.number;
  }
  EXPECT_EQ(GetTreeItemSlot(0, {}, 0), -1);
}

// The number text is read up to its first non-digit after a leading blank, so " 20x" reads as 20
// and "abc" reads as 0.
TEST(UnitUtil, NumberTextReadsLikeTheCLibrary) {
  std::vector<UnitTreeItem> tree = {Item(3, "852", " 20x", "C00014"), Item(3, "857", "abc", "1")};
  EXPECT_EQ(GetTreeItemSlot(0, tree, 20), 1);
  EXPECT_EQ(GetTreeItemSlot(0, tree, 21), 2);
  EXPECT_EQ(GetTreeItemSlot(1, tree, 0), 1);  // no digits read as 0
  EXPECT_EQ(GetTreeItemSlot(1, tree, 1), 2);
}

// The item is found by matching its hex key to the serial, and then it yields the same 1, 2, -3
// and -2 codes as GetTreeItemSlot. An unknown serial gives -4, and so do the relay, the base unit
// and the group.
TEST(UnitUtil, SlotsBySerial) {
  std::vector<UnitTreeItem> tree = SampleTree();
  struct Case {
    std::uint32_t serial;
    int number;
    int slot;
  } cases[] = {
      {0xC00007, 7, 1},  {0xC00007, 8, 2},  {0xC00007, 9, -3}, {0xC4000C, 13, 2},
      {0xB80003, 3, -2}, {0x123456, 1, -4}, {0x9A1001, 1, -4},  // the relay is not a remote unit
      {0x9A1234, 0, -4},                                        // nor is the base unit
      {0, 0, -4},  // the group key reads as 0 but is no remote unit
  };
  for (const Case &c : cases) {
    EXPECT_EQ(GetUnitSlotBySerial(tree, c.serial, c.number), c.slot)
        << std::hex << c.serial << " " << c.number;
  }
  // The first item with the serial decides.
  tree.push_back(Item(3, "852", "30", "C00007"));
  // The duplicate is numbered 30, so number 8 still giving 2 shows that the earlier item, numbered
  // 7, answered.
  EXPECT_EQ(GetUnitSlotBySerial(tree, 0xC00007, 8), 2);
  EXPECT_EQ(GetUnitSlotBySerial({}, 0xC00007, 7), -4);
}

// Both flags start true, so each false result shows that the call cleared them. Only a kModelQz852
// serial with kind 1 selects a series: sub 0 selects the first and sub 1 the second.
TEST(UnitUtil, QZ852Series) {
  const std::uint32_t qz852 = test::Serial(kModelQz852, 9);
  const std::uint32_t qz828 = test::Serial(kModelQz828, 9);
  struct Case {
    std::uint32_t serial;
    int sub;
    std::uint8_t kind;
    bool first;
    bool second;
  } cases[] = {{qz852, 0, 1, true, false},  {qz852, 1, 1, false, true},
               {qz852, 2, 1, false, false}, {qz852, 0, 2, false, false},
               {qz852, 1, 0, false, false}, {qz828, 0, 1, false, false}};
  for (const Case &c : cases) {
    bool first = true;
    bool second = true;
    SelectQZ852Series(first, second, c.sub, c.serial, c.kind);
    EXPECT_EQ(first, c.first) << c.sub << " " << int(c.kind);
    EXPECT_EQ(second, c.second) << c.sub << " " << int(c.kind);
  }
}

// When old is true the text is replaced by a fixed phrase whatever it held; otherwise a bracketed
// suffix is appended, even to empty text.
TEST(UnitUtil, MarkPastText) {
  struct Case {
    bool old;
    const char *in;
    const char *out;
  } cases[] = {{true, "2026/12/01 10:00:00", "7日以上前"},
               {true, "", "7日以上前"},
               {false, "2026/12/13 10:00:00", "2026/12/13 10:00:00(以前)"},
               {false, "", "(以前)"}};
  for (const Case &c : cases) {
    QString text = QString::fromUtf8(c.in);
    MarkPastText(c.old, text);
    EXPECT_EQ(text, QString::fromUtf8(c.out)) << c.in;
  }
}

// The text is cut before its first blank, except when that blank is the first character, in which
// case the whole text is kept.
TEST(UnitUtil, CutAtFirstBlank) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {{"12.5 ℃", "12.5"},
               {"2026/12/13 10:00:00", "2026/12/13"},
               {"1 2 3", "1"},
               {" 5.0", " 5.0"},
               {" 5.0 ℃", " 5.0 ℃"},  // only the first blank counts
               {"12.5", "12.5"},
               {"", ""},
               {" ", " "}};
  for (const Case &c : cases) {
    QString text = QString::fromUtf8(c.in);
    CutAtFirstBlank(text);
    EXPECT_EQ(text, QString::fromUtf8(c.out)) << c.in;
  }
}

// The same name is both written into text and returned. Sensor codes 0xA1 to 0xA5 add a suffix to
// the 828 model only, and an unknown model code gives empty text.
TEST(UnitUtil, ModelNameWithSensorSuffix) {
  const std::uint32_t qz828 = test::Serial(kModelQz828, 0x1234);
  const std::uint32_t qz821 = test::Serial(kModelQz821, 0x1234);
  struct Case {
    std::uint32_t serial;
    std::uint8_t sensor;
    const char *name;
  } cases[] = {{qz828, 0xA1, "QZ-828-TC"}, {qz828, 0xA2, "QZ-828-Pt"},
               {qz828, 0xA3, "QZ-828-mA"}, {qz828, 0xA4, "QZ-828-V"},
               {qz828, 0xA5, "QZ-828-P"},  {qz828, 0xA0, "QZ-828"},
               {qz828, 0xA6, "QZ-828"},    {qz828, 0, "QZ-828"},
               {qz821, 0xA3, "QZ-821"},    {test::Serial(95, 1), 0xA3, ""}};
  for (const Case &c : cases) {
    QString text = QStringLiteral("old");
    EXPECT_EQ(GetModelNameText(c.serial, text, c.sensor), QString::fromLatin1(c.name));
    EXPECT_EQ(text, QString::fromLatin1(c.name)) << std::hex << c.serial << " " << int(c.sensor);
  }
}

// The second call and the call on a directory must leave things as they are, without removing the
// folder.
TEST(UnitUtil, DeleteFileIfExists) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("old.tmp"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();
  DeleteFileIfExists(file);
  EXPECT_FALSE(QFile::exists(file));
  DeleteFileIfExists(file);  // already gone: nothing happens
  const QString sub = dir.filePath(QStringLiteral("sub"));
  ASSERT_TRUE(QDir().mkdir(sub));
  DeleteFileIfExists(sub);  // a folder is no file
  EXPECT_TRUE(QFileInfo(sub).isDir());
}

// Equality ignores extra, autoDownload, nextAutoDownload and retryCount but compares name; vectors
// of items compare by length and then element by element.
TEST(UnitUtil, TreeItemEquality) {
  UnitTreeItem a = Item(3, "852", "7", "C00007");
  a.name = QStringLiteral("LIGHT");
  UnitTreeItem b = a;
  b.extra = QStringLiteral("x");
  b.autoDownload = 1;
  b.nextAutoDownload = 123;
  b.retryCount = 2;
  EXPECT_EQ(a, b);
  b.name = QStringLiteral("OTHER");
  EXPECT_NE(a, b);
  const UnitTreeItem fresh;
  EXPECT_EQ(fresh.level, 0);
  EXPECT_EQ(fresh.treeHandle, nullptr);
  EXPECT_EQ(fresh.nextAutoDownload, 0);
  EXPECT_EQ(std::vector<UnitTreeItem>{a}, std::vector<UnitTreeItem>{a});
  EXPECT_NE(std::vector<UnitTreeItem>{a}, (std::vector<UnitTreeItem>{a, a}));
}

// Stores the serial little-endian in bytes 36 to 39 and leaves every other header byte at its
// default.
RecordHeader HeaderFor(std::uint32_t serial) {
  RecordHeader header;
  header.bytes[36] = static_cast<std::uint8_t>(serial);
  header.bytes[37] = static_cast<std::uint8_t>(serial >> 8);
  header.bytes[38] = static_cast<std::uint8_t>(serial >> 16);
  header.bytes[39] = static_cast<std::uint8_t>(serial >> 24);
  return header;
}

// Of the four calls, only a registered serial with 40021 posts a notice. Changing only the number
// to 40020, using an unregistered serial, or passing a null header each post nothing.
TEST(UnitUtil, ChannelBusyForRegisteredUnit) {
  const PrmNetConfig config = test::SampleConfig();
  RecordingNoticeSink sink;
  ScopedNoticeSink installed(&sink);
  const RecordHeader scaled = HeaderFor(test::kScaled);
  const RecordHeader unknown = HeaderFor(0x00C2FFFF);
  ShowChannelBusyForUnit(config, &scaled, 40021);
  ShowChannelBusyForUnit(config, &scaled, 40020);
  ShowChannelBusyForUnit(config, &unknown, 40021);
  ShowChannelBusyForUnit(config, nullptr, 40021);
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_TRUE(sink.texts[0].startsWith(QStringLiteral("Channel Busy\r\n")));
  EXPECT_TRUE(
      sink.texts[0].endsWith(QStringLiteral("  [OFFICE] - [ABCDEFGH] (Serial No.00C20007) ")))
      << sink.texts[0].toStdString();
}

}  // namespace
}  // namespace qz
