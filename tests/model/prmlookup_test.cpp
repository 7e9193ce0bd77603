/*
 * Tests lookups on a PrmBase filled by AddSampleNetwork. Groups are found by exact, case-sensitive
 * name, where the first match is the newest, or by the full two-word identifier. Relays and units
 * of a group are found as a half-open index range over the sorted lists. The highest member
 * numbers are taken from those ranges, and remote units are found by serial. The send routes
 * combine a switch in QZ800Prm with ROUTE in CURP or SUCP. Failed finds leave the out index
 * untouched.
 */
#include "model/prmbase.h"

#include "tests/model/netfixture.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

using namespace qz::test;

// The newer OFFICE sorts before the older one, so its position is 1 after LAB at 0. The identifier
// lookup finds the older one at 2, and swapping the two halves of an identifier matches nothing.
TEST(PrmBaseLookup, GroupsByNameAndIdentifier) {
  PrmBase base;
  AddSampleNetwork(base);
  RegGroup newer = Office();
  newer.groupIdLow = 0xAAAA;
  base.AddGroup(newer);  // same name: comes first, name lookups find it
  ASSERT_EQ(base.groups.size(), 3u);

  std::size_t pos = 99;
  EXPECT_TRUE(base.FindGroupByName(QStringLiteral("OFFICE"), pos));
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(base.groups[pos].groupIdLow, 0xAAAAu);
  EXPECT_TRUE(base.FindGroupByName(QStringLiteral("LAB"), pos));
  EXPECT_EQ(pos, 0u);
  pos = 99;
  EXPECT_FALSE(base.FindGroupByName(QStringLiteral("office"), pos));
  EXPECT_FALSE(base.FindGroupByName(QStringLiteral("OFFIC"), pos));
  EXPECT_EQ(pos, 99u);

  EXPECT_TRUE(base.FindGroupById(MakeGroupId(kOfficeLow, kOfficeHigh), pos));
  EXPECT_EQ(pos, 2u);
  EXPECT_TRUE(base.FindGroupById(MakeGroupId(kLabLow, kLabHigh), pos));
  EXPECT_EQ(pos, 0u);
  EXPECT_FALSE(base.FindGroupById(MakeGroupId(kLabHigh, kLabLow), pos));
}

// OFFIC and OFFICE2 sort on either side of OFFICE, so their members must not leak into its range.
// The range ends before the unit numbered 255, which is why kHidden sits at units.second.
TEST(PrmBaseLookup, MembersOfAGroupAreItsRunOfNumbersBelow255) {
  PrmBase base;
  AddSampleNetwork(base);
  // Neighbours whose names share a prefix with OFFICE, on both sides of it.
  RegGroup before = Office();
  before.name = QStringLiteral("OFFIC");
  RegGroup after = Office();
  after.name = QStringLiteral("OFFICE2");
  base.AddGroup(before);
  base.AddGroup(after);
  base.AddRelay(MakeRelay(before, 9, 0, 1));
  base.AddRelay(MakeRelay(after, 0, 0, 2));
  base.AddRemoteUnit(MakeUnit(before, 3, 200, 0, QString()));
  base.AddRemoteUnit(MakeUnit(after, 4, 0, 0, QString()));

  const RegRange relays = base.GetGroupRelays(QStringLiteral("OFFICE"));
  ASSERT_EQ(relays.second - relays.first, 3u);
  EXPECT_EQ(base.relays[relays.first].number, 1);
  EXPECT_EQ(base.relays[relays.second - 1].number, 3);
  EXPECT_EQ(base.GetMaxRelayNumber(QStringLiteral("OFFICE")), 3);

  const RegRange units = base.GetGroupRemoteUnits(QStringLiteral("OFFICE"));
  ASSERT_EQ(units.second - units.first, 4u);  // not the one numbered 255
  EXPECT_EQ(base.remoteUnits[units.first].serial, kRoom);
  EXPECT_EQ(base.remoteUnits[units.second - 1].serial, kScaled);
  EXPECT_EQ(base.remoteUnits[units.second].serial, kHidden);
  EXPECT_EQ(base.GetMaxRemoteNumber(QStringLiteral("OFFICE")), 7);

  // A group whose only relay is numbered 0 reports 0, the same as a group with no relays or a name
  // that is not registered.
  EXPECT_EQ(base.GetMaxRemoteNumber(QStringLiteral("OFFIC")), 200);
  EXPECT_EQ(base.GetMaxRelayNumber(QStringLiteral("OFFICE2")), 0);  // relay numbered 0
  const RegRange none = base.GetGroupRelays(QStringLiteral("LAB"));
  EXPECT_EQ(none.first, none.second);
  EXPECT_EQ(base.GetMaxRelayNumber(QStringLiteral("LAB")), 0);
  EXPECT_EQ(base.GetMaxRemoteNumber(QStringLiteral("NOWHERE")), 0);
}

// 5 + 256*6 sorts and counts by its low byte 5, so it follows the unit numbered 4 and sets the
// maximum to 5.
TEST(PrmBaseLookup, TwoNumberUnitsSortAndCountByTheirFirstNumber) {
  PrmBase base;
  base.AddRemoteUnit(MakeUnit(Office(), kCo2, 5 + 256 * 6, 0, QString()));
  base.AddRemoteUnit(MakeUnit(Office(), kRoom, 4, 0, QString()));
  EXPECT_EQ(base.remoteUnits[0].serial, kRoom);
  EXPECT_EQ(base.GetMaxRemoteNumber(QStringLiteral("OFFICE")), 5);
}

// kRelay1 is a relay serial, so it is not found among the remote units.
TEST(PrmBaseLookup, RemoteUnitBySerial) {
  PrmBase base;
  AddSampleNetwork(base);
  std::size_t pos = 99;
  EXPECT_TRUE(base.FindRemoteUnitBySerial(kLight, pos));
  EXPECT_EQ(base.remoteUnits[pos].name, QStringLiteral("LIGHT"));
  EXPECT_TRUE(base.FindRemoteUnitBySerial(kHidden, pos));
  EXPECT_EQ(pos, 4u);
  pos = 99;
  EXPECT_FALSE(base.FindRemoteUnitBySerial(kRelay1, pos));
  EXPECT_EQ(pos, 99u);
}

// With the switch on ("1", "2"), a route of 0, 1 or 2 is returned and an absent route gives 0.
// Route 3 or -1 gives 0xFF. A switch of "0", "x" or absent gives 0xFF whatever the route. " 2" is
// read as 2.
TEST(PrmBaseLookup, SendRoutes) {
  struct Case {
    const char *on;     // nullptr: item absent
    const char *route;  // nullptr: item absent
    int expected;
  };
  const Case cases[] = {
      {"1", "0", 0},     {"1", "1", 1},     {"1", "2", 2},    {"1", "3", 0xFF},
      {"1", "-1", 0xFF}, {"1", nullptr, 0}, {"0", "1", 0xFF}, {nullptr, "1", 0xFF},
      {"2", "1", 1},     {"1", " 2", 2},    {"x", "1", 0xFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.on ? c.on : "-") + "/" + (c.route ? c.route : "-"));
    PrmBase base;
    auto prm = base.GetQZ800Prm();
    prm->paramMap.erase("SendMonitoringFile");
    prm->paramMap.erase("SendDownloadFile");
    if (c.on) {
      prm->paramMap["SendMonitoringFile"] = TextToItemBytes(c.on);
      prm->paramMap["SendDownloadFile"] = TextToItemBytes(c.on);
    }
    if (c.route) {
      base.GetCURP()->paramMap["ROUTE"] = TextToItemBytes(c.route);
      base.GetSUCP()->paramMap["ROUTE"] = TextToItemBytes(c.route);
    }
    EXPECT_EQ(base.GetMonitoringSendRoute(), c.expected);
    EXPECT_EQ(base.GetDownloadSendRoute(), c.expected);
  }
  // Each route reads its own switch and its own record.
  PrmBase base;
  base.GetQZ800Prm()->paramMap["SendMonitoringFile"] = TextToItemBytes("1");
  base.GetCURP()->paramMap["ROUTE"] = TextToItemBytes("1");
  base.GetSUCP()->paramMap["ROUTE"] = TextToItemBytes("2");
  EXPECT_EQ(base.GetMonitoringSendRoute(), 1);
  EXPECT_EQ(base.GetDownloadSendRoute(), 0xFF);
  base.GetQZ800Prm()->paramMap["SendDownloadFile"] = TextToItemBytes("1");
  EXPECT_EQ(base.GetDownloadSendRoute(), 2);
}

TEST(PrmBaseLookup, DefaultSettingsSendNothing) {
  const PrmBase base;
  EXPECT_EQ(base.GetMonitoringSendRoute(), 0xFF);
  EXPECT_EQ(base.GetDownloadSendRoute(), 0xFF);
}

}  // namespace
}  // namespace qz
