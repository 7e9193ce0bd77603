// The network model built from the settings-file fixture, compared byte for byte.

#include "model/netconfig.h"
#include "model/netquery.h"
#include "model/radioaddr.h"
#include "model/regchannel.h"
#include "model/settingsfile.h"
#include "tests/model/regfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz {
namespace {

// Reads a fixed 17-slot text field up to its first zero, so the comparisons below see only the
// text and not the unused slots after it.
std::u16string Str16(const std::array<char16_t, 17> &text) {
  return std::u16string(text.data());
}

// Each test starts from the plain settings fixture. The file is loaded into a PrmBase, the group
// list is built from that loaded data, and then both the records and the list are moved into
// config_, so the list always matches the records it came from.
class SettingsFixtureModel : public ::testing::Test {
 protected:
  void SetUp() override {
    PrmBase loaded;
    // A fatal failure in SetUp skips the test body, so no test runs on a half-built config_.
    ASSERT_TRUE(LoadPrmFile(test::FixturePath("settings_plain.xml"), loaded, SettingsFileKeys{}));
    std::vector<GroupInfo> list;
    ASSERT_TRUE(BuildGroupInfoList(loaded, list));
    // The list is assigned after the copy, which leaves config_ holding both the registration
    // records and the group view built from them.
    loaded.CopyTo(config_);
    config_.AssignGroupList(list);
  }

  PrmNetConfig config_;
};

TEST_F(SettingsFixtureModel, GroupList) {
  // Index 0 is B-grp and index 1 is the store group; the other tests use Groups()[1] and rely on
  // this order.
  ASSERT_EQ(config_.Groups().size(), 2u);

  const GroupInfo &b = config_.Groups()[0];
  EXPECT_EQ(b.NameText(), "B-grp");
  EXPECT_EQ(GroupIdText(b.id), QStringLiteral("00000001_00000002"));
  EXPECT_EQ(b.channel, 9);
  EXPECT_EQ(b.relayCount, 0);
  EXPECT_EQ(b.remoteCount, 1);  // the unit of an unknown model is not registered
  ASSERT_EQ(b.units.size(), 1u);
  EXPECT_EQ(b.units[0].serial, 0x00B80505u);
  EXPECT_EQ(b.units[0].NameText(), "ABCDEFGH");

  const GroupInfo &store = config_.Groups()[1];
  // The name is compared as its raw CP932 bytes, with no conversion.
  EXPECT_EQ(store.NameText(), "\x91\x71\x8C\xC9\x87\x40");  // CP932
  // The eight id bytes are the low word 0x11223344 and then the high word 0x55667788, each
  // little-endian; the tree line below shows the same id as 11223344_55667788.
  EXPECT_EQ(store.id, (GroupId{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
  EXPECT_EQ(store.channel, 5);
  EXPECT_EQ(store.relayCount, 2);
  ASSERT_EQ(store.relays.size(), 2u);
  EXPECT_EQ(store.relays[0].number, 1);
  EXPECT_EQ(store.relays[0].route, 0);
  EXPECT_EQ(store.relays[0].serial, 0x00A00001u);
  EXPECT_EQ(store.relays[1].number, 2);
  EXPECT_EQ(store.relays[1].route, 1);
  EXPECT_EQ(store.relays[1].serial, 0x00A00002u);
  EXPECT_EQ(store.remoteCount, 4);
  ASSERT_EQ(store.units.size(), 4u);
  struct Unit {
    std::uint32_t serial;
    int number, route, model;
    const char *name;
  };
  // Columns are serial, number, route and model code, then the name, in the group's order. The
  // model is the serial shifted right by 17: 0x00BC0101 >> 17 = 94, and 0x00C00202 >> 17 = 96.
  const Unit units[] = {{0x00BC0101, 3, 0, 94, "RoomA"},
                        {0x00C00202, 5, 2, 96, "LUX\x87\x40"},
                        {0x00C20303, 7, 1, 97, "VOLT"},
                        {0x00C40404, 9, 0, 98, "CO2"}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(store.units[i].serial, units[i].serial);
    EXPECT_EQ(store.units[i].number, units[i].number);
    EXPECT_EQ(store.units[i].route, units[i].route);
    EXPECT_EQ(store.units[i].model, units[i].model);
    EXPECT_EQ(store.units[i].NameText(), units[i].name);
  }

  // The voltage unit's two channel scalings: the first in use, the second not.
  const RemoteUnitInfo &volt = store.units[2];
  // The scaling keeps slope and offset both as text and as numbers: "1.5" gives 1.5 and "-2" gives
  // -2.0. The unused second scaling still carries range 10.
  EXPECT_EQ(volt.scale1.inUse, 1);
  EXPECT_EQ(volt.scale1.range, 10u);
  EXPECT_EQ(Str16(volt.scale1.slopeText), u"1.5");
  EXPECT_EQ(Str16(volt.scale1.offsetText), u"-2");
  EXPECT_EQ(Str16(volt.scale1.unitText), u"V");
  EXPECT_EQ(volt.scale1.slope, 1.5);
  EXPECT_EQ(volt.scale1.offset, -2.0);
  EXPECT_EQ(volt.scale1.digits, 3u);
  EXPECT_EQ(volt.scale2.inUse, 0);
  EXPECT_EQ(volt.scale2.range, 10u);
}

TEST_F(SettingsFixtureModel, ChannelTextForms) {
  std::size_t pos = 0;
  ASSERT_TRUE(config_.FindRemoteUnitBySerial(0x00C20303, pos));
  const RegRemoteUnit &volt = config_.remoteUnits[pos];
  ASSERT_EQ(volt.channels.size(), 2u);
  // A channel record is slope, offset, digits and unit, each followed by a newline; an empty
  // channel gives four bare newlines.
  EXPECT_EQ(FormatChannelRecord(volt.channels[0]), "1.5\n-2\n3\nV\n");
  EXPECT_EQ(FormatChannelRecord(volt.channels[1]), "\n\n\n\n");
}

TEST_F(SettingsFixtureModel, TreeLines) {
  std::vector<QString> lines;
  ASSERT_TRUE(BuildTreeInfo(config_, lines));
  // Each line is depth, kind, name, number, serial as six hex digits and a key, ended by CRLF.
  // Depth follows the route: units on route 0 sit at 3 under their group, relay 2 (route 1) sits
  // at 4 under relay 1, and LUX (route 2) sits at 5 under relay 2. The tree is written depth
  // first.
  const std::vector<QString> expected = {
      QStringLiteral("1\\800\\本社①\\0\\9A1234\\qz9A1234\r\n"),
      QStringLiteral("2\\grp\\B-grp\\0\\00000001_00000002\\grp00000001_00000002\r\n"),
      QStringLiteral("3\\821\\ABCDEFGH\\1\\B80505\\\r\n"),
      QStringLiteral("2\\grp\\倉庫①\\0\\11223344_55667788\\grp11223344_55667788\r\n"),
      // Relays whose serials carry no known model code have an empty kind.
      QStringLiteral("3\\\\1\\1\\A00001\\\r\n"),
      QStringLiteral("4\\\\2\\2\\A00002\\\r\n"),
      QStringLiteral("5\\852\\LUX①\\5\\C00202\\\r\n"),
      QStringLiteral("4\\828\\VOLT\\7\\C20303\\\r\n"),
      QStringLiteral("3\\826\\RoomA\\3\\BC0101\\\r\n"),
      QStringLiteral("3\\857\\CO2\\9\\C40404\\\r\n"),
  };
  EXPECT_EQ(lines, expected);
  // This is checked after the tree is built, on the stored group list.
  EXPECT_EQ(config_.Groups()[1].relays[0].spare, 3u);
}

TEST_F(SettingsFixtureModel, QueriesAndRoutes) {
  const GroupId store{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
  // Five units: the four of the store group and the one of B-grp.
  EXPECT_EQ(CountRemoteUnits(config_), 5);
  // LUX (kind 852) numbered 5 also answers for 6, and CO2 (kind 857) numbered 9 also answers for
  // 10. VOLT (kind 828) numbered 7 takes only 7, so 8 finds nothing and the highest number is 10.
  EXPECT_EQ(FindSerialByUnitNumber(config_, store, 6), 0x00C00202u);
  EXPECT_EQ(FindSerialByUnitNumber(config_, store, 10), 0x00C40404u);
  EXPECT_EQ(FindSerialByUnitNumber(config_, store, 8), 0u);
  EXPECT_EQ(GetMaxUnitNumber(config_.Groups()[1].units), 10);
  EXPECT_TRUE(GroupHasQZ828Unit(config_, store));

  // One command is reused. Each call replaces relay, num, ch and id. LUX on route 2 gets the path
  // base (0), relay 1, relay 2. The B-grp unit on route 0 gets only the base, and its id is low
  // word 1 then high word 2, little-endian.
  auto cmd = MakeEWSUC(0x009A1234, 1);
  SetWirelessTarget(config_, 0x00C00202, true, cmd);
  EXPECT_EQ(cmd->relay, (Bytes{0, 1, 2}));
  EXPECT_EQ(cmd->num, 5);
  EXPECT_EQ(cmd->ch, 5);
  SetWirelessTarget(config_, 0x00B80505, true, cmd);
  EXPECT_EQ(cmd->relay, Bytes{0});
  EXPECT_EQ(cmd->id, (Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(cmd->ch, 9);
}

}  // namespace
}  // namespace qz
