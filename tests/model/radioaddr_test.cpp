/*
 * Tests radio addressing. BuildRelayRoute turns a unit's route and its group's relay list into the
 * relay byte path, walking from the unit's relay back toward the base unit. SetWirelessTarget
 * looks a unit up by serial in a PrmNetConfig and writes the channel, group id, relay path and,
 * when asked, the unit number into a command. BuildRequest then copies those into its NUM, CH and
 * RELAY items. Chain and On build the minimum group and unit these functions read.
 */
#include "model/radioaddr.h"

#include "tests/model/netfixture.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

using namespace qz::test;

GroupInfo Chain(std::vector<RelayInfo> relays) {
  GroupInfo g;
  g.relays = std::move(relays);
  return g;
}

RemoteUnitInfo On(int route) {
  RemoteUnitInfo u;
  u.route = static_cast<std::uint8_t>(route);
  return u;
}

TEST(BuildRelayRoute, FromTheBaseUnitOutward) {
  struct Case {
    const char *name;
    std::vector<RelayInfo> relays;
    int route;
    Bytes expected;
  };
  // Read by the cases, the first value of a RelayInfo is the relay and the second is the relay it
  // hangs on, where 0 is the base unit. In "three relays", 7 hangs on 2, 2 on 5 and 5 on 0, giving
  // {0, 5, 2, 7}. A missing relay or a repeated relay ends the walk without the leading 0: in the
  // circle, 4, 1, 2 are visited and 1 repeats, giving {2, 1, 4}.
  const Case cases[] = {
      {"on the base unit", {{1, 0, 1, 0}}, 0, {0}},
      {"relay 3 on relay 1", {{1, 0, 1, 0}, {3, 1, 3, 0}}, 3, {0, 1, 3}},
      {"three relays", {{7, 2, 7, 0}, {2, 5, 2, 0}, {5, 0, 5, 0}}, 7, {0, 5, 2, 7}},
      {"relay missing", {{3, 1, 3, 0}}, 3, {1, 3}},
      {"relay on itself", {{3, 3, 3, 0}}, 3, {3}},
      {"two relays on each other", {{1, 2, 1, 0}, {2, 1, 2, 0}}, 2, {1, 2}},
      {"circle behind the unit's relay", {{4, 1, 4, 0}, {1, 2, 1, 0}, {2, 1, 2, 0}}, 4, {2, 1, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildRelayRoute(On(c.route), Chain(c.relays)), c.expected);
  }
}

TEST(SetWirelessTarget, AddressesTheUnitThroughItsRelays) {
  const PrmNetConfig config = SampleConfig();
  auto cmd = MakeEWRSC(0x009A1234, 1);
  // With true, the unit number is set as well. The relay path {0, 1, 3} shows that the sample unit
  // sits behind relays 1 and 3.
  SetWirelessTarget(config, kLight, true, cmd);
  EXPECT_EQ(cmd->num, 2);
  EXPECT_EQ(cmd->ch, 5);
  EXPECT_EQ(cmd->id, (Bytes{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
  EXPECT_EQ(cmd->relay, (Bytes{0, 1, 3}));

  // The request carries the addressing.
  Bytes frame;
  // NUM and CH become text items with the usual terminator, while RELAY keeps the raw path bytes.
  ASSERT_EQ(cmd->BuildRequest(kPhaseSend, frame), 0);
  EXPECT_EQ(cmd->paramMap["NUM"], TextToItemBytes("2"));
  EXPECT_EQ(cmd->paramMap["CH"], TextToItemBytes("5"));
  EXPECT_EQ(cmd->paramMap["RELAY"], (Bytes{0, 1, 3}));
}

TEST(SetWirelessTarget, UnitOnTheBaseUnitGetsRelayZero) {
  const PrmNetConfig config = SampleConfig();
  auto cmd = MakeEWSUC(0x009A1234, 1);
  cmd->num = 42;
  // With false, num keeps whatever the caller set, while the channel and relay are still filled
  // in.
  SetWirelessTarget(config, kRoom, false, cmd);
  EXPECT_EQ(cmd->num, 42);  // left as it was
  EXPECT_EQ(cmd->relay, Bytes{0});
  EXPECT_EQ(cmd->ch, 5);
}

TEST(SetWirelessTarget, RemoteNumberGoesIntoTheNextRequest) {
  PrmNetConfig config;
  config.AddRemoteUnit(MakeUnit(Lab(), kRoom, 5, 0, QString()));
  std::vector<GroupInfo> list;
  BuildGroupInfoList(config, list);
  config.AssignGroupList(list);
  auto cmd = MakeEWRSC(1, 1);
  Bytes frame;
  ASSERT_EQ(cmd->BuildRequest(kPhaseSend, frame), 0);
  // While num is at its default, BuildRequest writes no NUM item at all.
  EXPECT_EQ(cmd->paramMap.count("NUM"), 0u);
  SetWirelessTarget(config, kRoom, true, cmd);
  ASSERT_EQ(cmd->BuildRequest(kPhaseSend, frame), 0);
  EXPECT_EQ(cmd->paramMap["NUM"], TextToItemBytes("5"));
  EXPECT_EQ(cmd->paramMap["CH"], TextToItemBytes("2"));
}

TEST(SetWirelessTarget, UnknownSerialKeepsTheDefaults) {
  const PrmNetConfig config = SampleConfig();
  auto cmd = MakeEWSUC(1, 1);
  // An unknown serial leaves every default: channel 0, eight zero id bytes, relay {0} and num -1.
  // A null command is simply ignored.
  SetWirelessTarget(config, 0xDEADBEEF, true, cmd);
  EXPECT_EQ(cmd->ch, 0);
  EXPECT_EQ(cmd->id, Bytes(8, 0));
  EXPECT_EQ(cmd->relay, Bytes{0});
  EXPECT_EQ(cmd->num, -1);
  SetWirelessTarget(config, kRoom, true, nullptr);  // no command: nothing to do
}

TEST(SetWirelessTarget, CircularChainDoesNotHang) {
  GroupInfo g;
  g.channel = 3;
  g.relays = {RelayInfo{1, 2, 1, 0}, RelayInfo{2, 1, 2, 0}};
  RemoteUnitInfo u;
  u.number = 4;
  u.route = 1;
  u.serial = kRoom;
  g.units = {u};
  PrmNetConfig config;
  // Relays 1 and 2 hang on each other, so the walk stops when 1 repeats. SetWirelessTarget still
  // fills the number.
  config.AssignGroupList({g});
  auto cmd = MakeEWRSC(1, 1);
  SetWirelessTarget(config, kRoom, true, cmd);
  EXPECT_EQ(cmd->relay, (Bytes{2, 1}));  // no leading 0: the chain never reaches the base unit
  EXPECT_EQ(cmd->num, 4);
}

}  // namespace
}  // namespace qz
