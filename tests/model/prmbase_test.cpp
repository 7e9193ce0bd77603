/*
 * Tests PrmBase as a set of twelve command records plus the group, relay and remote-unit
 * registration lists. A new set gets fresh records with default items. CopyTo, the copy
 * constructor and assignment must copy every record and list deeply, so later edits on one side
 * never show on the other. SetBaseSerial writes the SER item as eight hex digits. The
 * parameterised suite runs sequences of AddGroup, AddRelay and AddRemoteUnit, then checks the sort
 * order they keep and the logic_error thrown on a mismatched group identifier or channel. A
 * rejected add must leave all three lists unchanged.
 */
#include "model/prmbase.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qz {
namespace {

// Copies the characters without a terminator, so B("base") is four bytes.
Bytes B(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// Every record starts with link and retries 0. All except QZ800Prm have an empty paramMap, and
// LookupItem of SER returns 1 on it. QZ800Prm alone starts with twelve default items, including
// MonitorInterval 600.
TEST(PrmBase, NewSetHasTwelveFreshRecords) {
  PrmBase p;
  const std::vector<std::pair<CmdPtr, std::string>> records = {
      {p.GetUINF(), "RUINF"}, {p.GetNETP(), "RNETP"}, {p.GetNSRV(), "RNSRV"},
      {p.GetWLAN(), "RWLAN"}, {p.GetWARP(), "RWARP"}, {p.GetCURP(), "RCURP"},
      {p.GetSUCP(), "RSUCP"}, {p.GetDTIM(), "RDTIM"}, {p.GetEBSTS(), "EBSTS"},
      {p.GetSETF(), "RSETF"}, {p.GetGSMP(), "RGSMP"}, {p.GetQZ800Prm(), "QZ800Prm"}};
  for (const auto &[cmd, name] : records) {
    ASSERT_TRUE(cmd) << name;
    EXPECT_EQ(cmd->Name(), name);
    EXPECT_EQ(cmd->link, 0);
    EXPECT_EQ(cmd->retries, 0);
    if (name != "QZ800Prm") {
      Bytes v;
      EXPECT_TRUE(cmd->paramMap.empty()) << name;
      EXPECT_EQ(LookupItem("SER", cmd.get(), v), 1);
    }
  }
  EXPECT_TRUE(std::dynamic_pointer_cast<CmdRUINF>(CmdPtr(p.GetUINF())));
  EXPECT_TRUE(std::dynamic_pointer_cast<CmdRSUCP>(CmdPtr(p.GetSUCP())));
  EXPECT_TRUE(std::dynamic_pointer_cast<CmdRGSMP>(CmdPtr(p.GetGSMP())));
  EXPECT_EQ(p.GetQZ800Prm()->paramMap.size(), 12u);
  int interval = 0;
  EXPECT_EQ(GetItemInt("MonitorInterval", p.GetQZ800Prm().get(), interval), 0);
  EXPECT_EQ(interval, 600);
  EXPECT_TRUE(p.groups.empty());
  EXPECT_TRUE(p.relays.empty());
  EXPECT_TRUE(p.remoteUnits.empty());
}

// The defaults (idLow 1, channel 3, idHigh 0xABCD) match those of Relay and Unit, so the helpers
// produce members of one consistent group unless told otherwise.
RegGroup Group(const char *name, std::uint32_t idLow = 1, std::uint8_t channel = 3,
               std::uint32_t idHigh = 0xABCD) {
  RegGroup g;
  g.groupIdLow = idLow;
  g.groupIdHigh = idHigh;
  g.name = QString::fromUtf8(name);
  g.channel = channel;
  return g;
}

RegRelay Relay(const char *group, std::uint8_t number, std::uint32_t serial,
               std::uint32_t idLow = 1, std::uint8_t channel = 3) {
  RegRelay r;
  r.serial = serial;
  r.group = Group(group, idLow, channel);
  r.number = number;
  return r;
}

RegRemoteUnit Unit(const char *group, std::int32_t number, std::uint32_t serial,
                   std::uint32_t idLow = 1, std::uint8_t channel = 3) {
  RegRemoteUnit u;
  u.serial = serial;
  u.groupIdLow = idLow;
  u.groupIdHigh = 0xABCD;
  u.groupName = QString::fromUtf8(group);
  u.number = number;
  u.channel = channel;
  return u;
}

// AddRelay also registers G1, so the set holds one group, one relay and one unit. These are filled
// with values that the copy tests then change.
PrmBase FilledSet() {
  PrmBase p;
  p.AddRelay(Relay("G1", 1, 0x100));
  RegRemoteUnit u = Unit("G1", 2, 0x200);
  u.name = "unit";
  u.limits[0].upper = 500;
  u.channels[0].unitText = "mA";
  p.AddRemoteUnit(u);
  p.GetUINF()->paramMap["NAME"] = B("base");
  p.GetSUCP()->paramMap["EVT1"] = B("1,0,3,0");
  return p;
}

// Compares pointers. Equal maps are allowed, but a shared record would let a change on one side
// show on the other.
void ExpectNoSharedCommands(const PrmBase &a, const PrmBase &b) {
  EXPECT_NE(a.GetUINF(), b.GetUINF());
  EXPECT_NE(a.GetNETP(), b.GetNETP());
  EXPECT_NE(a.GetNSRV(), b.GetNSRV());
  EXPECT_NE(a.GetWLAN(), b.GetWLAN());
  EXPECT_NE(a.GetWARP(), b.GetWARP());
  EXPECT_NE(a.GetCURP(), b.GetCURP());
  EXPECT_NE(a.GetSUCP(), b.GetSUCP());
  EXPECT_NE(a.GetDTIM(), b.GetDTIM());
  EXPECT_NE(a.GetEBSTS(), b.GetEBSTS());
  EXPECT_NE(a.GetSETF(), b.GetSETF());
  EXPECT_NE(a.GetGSMP(), b.GetGSMP());
  EXPECT_NE(a.GetQZ800Prm(), b.GetQZ800Prm());
}

// CopyTo returns the source. Every change made to dst afterwards, including clearing relays and
// SetBaseSerial, must leave src as it was.
TEST(PrmBase, CopyToIsDeep) {
  PrmBase src = FilledSet();
  PrmBase dst;
  EXPECT_EQ(&src.CopyTo(dst), &src);
  ExpectNoSharedCommands(src, dst);
  EXPECT_EQ(dst.GetUINF()->paramMap, src.GetUINF()->paramMap);
  EXPECT_EQ(dst.GetSUCP()->paramMap, src.GetSUCP()->paramMap);
  EXPECT_EQ(dst.GetQZ800Prm()->paramMap, src.GetQZ800Prm()->paramMap);
  EXPECT_TRUE(std::dynamic_pointer_cast<CmdRUINF>(CmdPtr(dst.GetUINF())));
  ASSERT_EQ(dst.groups.size(), 1u);
  ASSERT_EQ(dst.relays.size(), 1u);
  ASSERT_EQ(dst.remoteUnits.size(), 1u);
  EXPECT_EQ(dst.remoteUnits[0].name, QString("unit"));
  EXPECT_EQ(dst.remoteUnits[0].limits[0].upper, 500);
  EXPECT_EQ(dst.remoteUnits[0].channels[0].unitText, QString("mA"));

  dst.GetUINF()->paramMap["NAME"] = B("other");
  dst.GetQZ800Prm()->paramMap["MonitorInterval"] = B("60");
  dst.remoteUnits[0].name = "changed";
  dst.remoteUnits[0].channels[0].unitText = "V";
  dst.groups[0].name = "G9";
  dst.relays.clear();
  dst.SetBaseSerial(0x1234);

  EXPECT_EQ(src.GetUINF()->paramMap, (ItemMap{{"NAME", B("base")}}));
  EXPECT_EQ(src.GetQZ800Prm()->paramMap["MonitorInterval"], B("600"));
  EXPECT_EQ(src.remoteUnits[0].name, QString("unit"));
  EXPECT_EQ(src.remoteUnits[0].channels[0].unitText, QString("mA"));
  EXPECT_EQ(src.groups[0].name, QString("G1"));
  EXPECT_EQ(src.relays.size(), 1u);
}

// Assignment replaces the destination's existing groups instead of merging them. Self-assignment
// must not empty the lists or the records.
TEST(PrmBase, CopyConstructorAndAssignmentAreDeep) {
  PrmBase src = FilledSet();
  PrmBase copied(src);
  ExpectNoSharedCommands(src, copied);
  copied.GetSUCP()->paramMap["EVT1"] = B("x");
  EXPECT_EQ(src.GetSUCP()->paramMap["EVT1"], B("1,0,3,0"));

  PrmBase assigned;
  assigned.AddGroup(Group("old"));
  assigned = src;
  ExpectNoSharedCommands(src, assigned);
  ASSERT_EQ(assigned.groups.size(), 1u);
  EXPECT_EQ(assigned.groups[0].name, QString("G1"));
  assigned.GetUINF()->paramMap.clear();
  EXPECT_EQ(src.GetUINF()->paramMap.size(), 1u);

  PrmBase &self = assigned;
  assigned = self;  // self-assignment keeps everything
  EXPECT_EQ(assigned.groups.size(), 1u);
  EXPECT_TRUE(assigned.GetUINF());
}

// The serial is written as eight upper-case hex digits with zero padding, so 0x1F becomes
// "0000001F". GetItemSerial reads it back.
TEST(PrmBase, SetBaseSerial) {
  PrmBase p;
  p.SetBaseSerial(0x9A0B1C2D);
  EXPECT_EQ(p.GetUINF()->paramMap["SER"], B("9A0B1C2D"));
  std::uint32_t serial = 0;
  EXPECT_EQ(GetItemSerial(p.GetUINF().get(), serial), 0);
  EXPECT_EQ(serial, 0x9A0B1C2Du);
  p.SetBaseSerial(0x1F);
  EXPECT_EQ(p.GetUINF()->paramMap["SER"], B("0000001F"));
}

// ---------------------------------------------------------------------------------------------
// Registration order and consistency rules

struct Op {
  char kind;  // 'g' group, 'r' relay, 'u' remote unit
  const char *group;
  std::uint32_t idLow;
  std::uint8_t channel;
  std::int32_t number;
  std::uint32_t serial;
  // When set, the operation must throw logic_error with exactly this text, and leave the lists
  // unchanged.
  const char *error;  // expected logic_error text, or null
};

struct RegCase {
  const char *label;
  std::vector<Op> ops;
  // Expected lists after all operations: groups as name/idLow, relays and units by serial.
  std::vector<std::pair<const char *, std::uint32_t>> groups;
  std::vector<std::uint32_t> relays;
  std::vector<std::uint32_t> units;
};

constexpr const char *kRelayError = "中継機を登録するときの設定エラー";
constexpr const char *kUnitError = "子機を登録するときの設定エラー";

// Makes gtest print a failing parameter by its label rather than its raw bytes.
void PrintTo(const RegCase &c, std::ostream *os) {
  *os << c.label;
}

class RegistrationTest : public ::testing::TestWithParam<RegCase> {};

// Sizes are taken before each operation so that a throw can be checked to leave every list as it
// was. After all operations, the order of the three lists is compared with the expected one.
TEST_P(RegistrationTest, OrderAndErrors) {
  const RegCase &c = GetParam();
  PrmBase p;
  for (const Op &op : c.ops) {
    const std::size_t g = p.groups.size(), r = p.relays.size(), u = p.remoteUnits.size();
    try {
      switch (op.kind) {
        case 'g': {
          RegGroup in = Group(op.group, op.idLow, op.channel);
          RegGroup out = p.AddGroup(in);
          EXPECT_EQ(out.name, in.name);
          EXPECT_EQ(out.groupIdLow, in.groupIdLow);
          break;
        }
        case 'r': {
          // The relay number is narrowed to 8 bits, so the case with number 200 still fits.
          RegRelay out = p.AddRelay(Relay(op.group, static_cast<std::uint8_t>(op.number), op.serial,
                                          op.idLow, op.channel));
          EXPECT_EQ(out.serial, op.serial);
          break;
        }
        default: {
          RegRemoteUnit out =
              p.AddRemoteUnit(Unit(op.group, op.number, op.serial, op.idLow, op.channel));
          EXPECT_EQ(out.serial, op.serial);
          break;
        }
      }
      EXPECT_EQ(op.error, nullptr) << "no error for serial " << op.serial;
    } catch (const std::logic_error &e) {
      ASSERT_NE(op.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), op.error);
      EXPECT_EQ(p.groups.size(), g);
      EXPECT_EQ(p.relays.size(), r);
      EXPECT_EQ(p.remoteUnits.size(), u);
    }
  }
  ASSERT_EQ(p.groups.size(), c.groups.size());
  for (std::size_t i = 0; i < c.groups.size(); ++i) {
    EXPECT_EQ(p.groups[i].name, QString::fromUtf8(c.groups[i].first)) << i;
    EXPECT_EQ(p.groups[i].groupIdLow, c.groups[i].second) << i;
  }
  std::vector<std::uint32_t> relays, units;
  for (const RegRelay &r : p.relays) relays.push_back(r.serial);
  for (const RegRemoteUnit &u : p.remoteUnits) units.push_back(u.serial);
  EXPECT_EQ(relays, c.relays);
  EXPECT_EQ(units, c.units);
}

// Groups sort by name in UTF-16 code-unit order, with a newer group placed before an older one of
// the same name. Relays sort by group, then number, keeping insertion order on ties. Units sort by
// group, then the low byte of their number, so 2 + 256*3 sorts as 2. A member whose group name
// exists with another identifier or channel throws.
INSTANTIATE_TEST_SUITE_P(
    PrmBase, RegistrationTest,
    ::testing::Values(
        RegCase{"GroupsByName",
                {{'g', "B", 1, 3, 0, 0, nullptr}, {'g', "A", 2, 3, 0, 0, nullptr}},
                {{"A", 2}, {"B", 1}},
                {},
                {}},
        RegCase{"SameNameNewestFirst",
                {{'g', "A", 1, 3, 0, 0, nullptr},
                 {'g', "B", 2, 3, 0, 0, nullptr},
                 {'g', "A", 3, 3, 0, 0, nullptr}},
                {{"A", 3}, {"A", 1}, {"B", 2}},
                {},
                {}},
        RegCase{"OrdinalUtf16Order",
                {{'g', "a", 1, 3, 0, 0, nullptr},
                 {'g', "AB", 2, 3, 0, 0, nullptr},
                 {'g', "ＡＢ", 3, 3, 0, 0, nullptr},
                 {'g', "😀", 4, 3, 0, 0, nullptr},
                 {'g', "A", 5, 3, 0, 0, nullptr},
                 {'g', "B", 6, 3, 0, 0, nullptr}},
                // UTF-16 code units: surrogates (0xD83D) sort before full-width letters (0xFF21).
                {{"A", 5}, {"AB", 2}, {"B", 6}, {"a", 1}, {"😀", 4}, {"ＡＢ", 3}},
                {},
                {}},
        RegCase{
            "RelayRegistersItsGroup", {{'r', "G", 7, 2, 1, 0x10, nullptr}}, {{"G", 7}}, {0x10}, {}},
        RegCase{"RelaysByNumber",
                {{'r', "G", 1, 3, 3, 0x13, nullptr},
                 {'r', "G", 1, 3, 1, 0x11, nullptr},
                 {'r', "G", 1, 3, 2, 0x12, nullptr}},
                {{"G", 1}},
                {0x11, 0x12, 0x13},
                {}},
        RegCase{"RelaysByGroupThenNumber",
                {{'r', "H", 2, 3, 1, 0x21, nullptr},
                 {'r', "G", 1, 3, 5, 0x15, nullptr},
                 {'r', "G", 1, 3, 200, 0x1C8, nullptr},
                 {'r', "H", 2, 3, 0, 0x20, nullptr}},
                {{"G", 1}, {"H", 2}},
                {0x15, 0x1C8, 0x20, 0x21},
                {}},
        // Equal numbers keep the order they were added in, so registration data read and
        // written again keeps its order.
        RegCase{"EqualRelayPairInTheOrderAdded",
                {{'r', "G", 1, 3, 4, 0xA, nullptr}, {'r', "G", 1, 3, 4, 0xB, nullptr}},
                {{"G", 1}},
                {0xA, 0xB},
                {}},
        RegCase{"RelayWithOtherIdentifier",
                {{'r', "G", 1, 3, 1, 0x11, nullptr}, {'r', "G", 9, 3, 2, 0x12, kRelayError}},
                {{"G", 1}},
                {0x11},
                {}},
        RegCase{"RelayWithOtherChannel",
                {{'g', "G", 1, 3, 0, 0, nullptr}, {'r', "G", 1, 4, 2, 0x12, kRelayError}},
                {{"G", 1}},
                {},
                {}},
        RegCase{
            "UnitRegistersItsGroup", {{'u', "K", 8, 5, 1, 0x31, nullptr}}, {{"K", 8}}, {}, {0x31}},
        RegCase{"UnitsByLowByteOfNumber",
                {{'u', "K", 8, 5, 7, 0x37, nullptr},
                 {'u', "K", 8, 5, 2 + 256 * 3, 0x32, nullptr},
                 {'u', "K", 8, 5, 5, 0x35, nullptr},
                 {'u', "J", 9, 5, 9, 0x49, nullptr}},
                {{"J", 9}, {"K", 8}},
                {},
                {0x49, 0x32, 0x35, 0x37}},
        RegCase{"UnitWithOtherIdentifier",
                {{'r', "K", 8, 5, 1, 0x11, nullptr}, {'u', "K", 6, 5, 1, 0x31, kUnitError}},
                {{"K", 8}},
                {0x11},
                {}},
        RegCase{"UnitWithOtherChannel",
                {{'u', "K", 8, 5, 1, 0x31, nullptr}, {'u', "K", 8, 6, 2, 0x32, kUnitError}},
                {{"K", 8}},
                {},
                {0x31}},
        RegCase{"UnitJoinsRelayGroup",
                {{'r', "K", 8, 5, 1, 0x11, nullptr}, {'u', "K", 8, 5, 1, 0x31, nullptr}},
                {{"K", 8}},
                {0x11},
                {0x31}}),
    [](const auto &info) { return std::string(info.param.label); });

// Equal low words are not enough: a different high word on a relay or unit is rejected, and
// neither list grows.
TEST(PrmBase, GroupIdentifierComparesBothHalves) {
  PrmBase p;
  p.AddGroup(Group("G", 1, 3, 0xABCD));
  RegRelay r = Relay("G", 1, 0x11);
  r.group.groupIdHigh = 0xABCE;
  EXPECT_THROW(p.AddRelay(r), std::logic_error);
  RegRemoteUnit u = Unit("G", 1, 0x31);
  u.groupIdHigh = 0;
  EXPECT_THROW(p.AddRemoteUnit(u), std::logic_error);
  EXPECT_TRUE(p.relays.empty());
  EXPECT_TRUE(p.remoteUnits.empty());
}

// A new unit has zeroed fields and two channels. Each channel has entryMode 1, is not in use, has
// 9 digits and an identity scale of slope 1 and offset 0.
TEST(PrmBase, RemoteUnitDefaults) {
  RegRemoteUnit u;
  EXPECT_EQ(u.serial, 0u);
  EXPECT_EQ(u.number, 0);
  EXPECT_EQ(u.flag80, 0);
  EXPECT_EQ(u.limits[5].judgeTime, 0);
  EXPECT_EQ(u.kinds[5], 0);
  ASSERT_EQ(u.channels.size(), 2u);
  const RegChannel &ch = u.channels[1];
  EXPECT_EQ(ch.entryMode, 1);
  EXPECT_EQ(ch.inUse, 0);
  EXPECT_TRUE(ch.unitText.isEmpty());
  EXPECT_EQ(ch.scale.digits, 9);
  EXPECT_EQ(ch.scale.slope.value, 1.0);
  EXPECT_EQ(ch.scale.offset.value, 0.0);
}

}  // namespace
}  // namespace qz
