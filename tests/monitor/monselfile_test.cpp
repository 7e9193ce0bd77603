/*
 * Tests the 16-byte selection record layout, the decoding of a whole file of such records, and the
 * per-group selection file. Sel builds the records; the file tests run on the MonTest fixture,
 * whose Root() holds the reginf folder.
 */
#include "monitor/monselfile.h"

#include "model/netconfig.h"
#include "tests/monitor/monfixture.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cstring>

namespace qz {
namespace {

MonitorSelection Sel(std::uint16_t number, const char *name, std::uint32_t serial) {
  MonitorSelection s;
  s.number = number;
  // Names longer than eight characters are cut to eight bytes.
  std::memcpy(s.name.data(), name, std::min<std::size_t>(std::strlen(name), 8));
  s.serial = serial;
  return s;
}

TEST(SelectionRecord, EncodesSixteenBytes) {
  const auto bytes = EncodeSelectionRecord(Sel(0x0102, "ROOM1", 0xA1B2C3D4));
  // Number 0x0102 is stored low byte first as 02 01, the name fills bytes 2 to 9, byte 10 is zero,
  // serial 0xA1B2C3D4 becomes D4 C3 B2 A1 in bytes 11 to 14, and byte 15 is zero.
  const std::array<std::uint8_t, 16> expected = {0x02, 0x01, 'R', 'O',  'O',  'M',  '1',  0,
                                                 0,    0,    0,   0xD4, 0xC3, 0xB2, 0xA1, 0};
  EXPECT_EQ(bytes, expected);

  // Eight name bytes fill the field; byte 10 stays the terminator.
  const auto full = EncodeSelectionRecord(Sel(7, "ABCDEFGH", 1));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(full.data()) + 2, 9),
            std::string("ABCDEFGH\0", 9));
  const MonitorSelection back = DecodeSelectionRecord(full.data());
  EXPECT_EQ(back.NameText(), "ABCDEFGH");
  EXPECT_EQ(back.number, 7);
  EXPECT_EQ(back.serial, 1u);
}

TEST(SelectionRecord, DecodesWholeRecordsOnly) {
  QByteArray data = EncodeSelectionFile({Sel(1, "A", 0x11), Sel(2, "B", 0x22)});
  // Two records of 16 bytes plus five extra bytes make 37; the trailing five bytes are dropped.
  data.append("12345", 5);  // 37 bytes
  ASSERT_EQ(data.size(), 37);
  const auto list = DecodeSelectionFile(data);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].NameText(), "B");
  EXPECT_EQ(list[1].serial, 0x22u);
  // Fifteen bytes are less than one record, so the result is empty.
  EXPECT_TRUE(DecodeSelectionFile(QByteArray(15, 'x')).empty());
}

class SelectionFileTest : public test::MonTest {};

TEST_F(SelectionFileTest, SavesLoadsAndNamesTheFileAfterTheGroup) {
  const GroupId id = MakeGroupId(0x12AB, 0x0C);
  const MonitorSelectionFile file(id);
  // Each part of the group id becomes eight hex digits: 0x12AB gives 000012AB and 0x0C gives
  // 0000000C.
  EXPECT_EQ(file.Path(), Root() + QStringLiteral("/reginf/smw000012AB_0000000C"));
  EXPECT_FALSE(file.Exists());
  EXPECT_FALSE(MonitorSelectionExists(id));
  std::vector<MonitorSelection> list;
  EXPECT_FALSE(file.Load(list));

  ASSERT_TRUE(file.Save({Sel(3, "ROOM1", 0xC00101), Sel(5, "LUX", 0xC00102)}));
  EXPECT_TRUE(MonitorSelectionExists(id));
  QFile raw(file.Path());
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  // Two records of 16 bytes each make 32 bytes.
  EXPECT_EQ(raw.size(), 32);
  ASSERT_TRUE(file.Load(list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].NameText(), "ROOM1");
  EXPECT_EQ(list[1].number, 5);

  // An empty selection writes an empty file.
  ASSERT_TRUE(file.Save({}));
  ASSERT_TRUE(file.Load(list));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(file.Exists());
}

TEST_F(SelectionFileTest, AFolderOfThatNameIsNoSelectionFile) {
  const GroupId id = MakeGroupId(1, 2);
  // A directory takes the file's path, and it must not count as a selection.
  ASSERT_TRUE(QDir().mkpath(MonitorSelectionPath(id)));
  EXPECT_FALSE(MonitorSelectionExists(id));
  std::vector<MonitorSelection> list;
  EXPECT_FALSE(MonitorSelectionFile(id).Load(list));
}

}  // namespace
}  // namespace qz
