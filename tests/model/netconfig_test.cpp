/*
 * Tests how registration data becomes network configuration. BuildGroupInfoList turns a PrmBase
 * into GroupInfo records, and BuildTreeInfo turns a PrmNetConfig into tree text lines. Most cases
 * start from SampleConfig or the Office and Lab groups of the shared fixture. Each tree line is
 * backslash-separated fields, led by a nesting level and ending in CRLF. Further tests cover the
 * single-line formatters, group-id text, model-code predicates, and the independence of copied
 * PrmNetConfig objects.
 */
#include "model/netconfig.h"

#include "tests/model/netfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz {
namespace {

using namespace qz::test;

// Reads up to the first NUL. The nine-char array holds at most eight name bytes plus the
// terminator at index 8.
std::string Str(const std::array<char, 9> &name) {
  return std::string(name.data());
}

// Seventeen code units hold at most sixteen characters plus a terminator; longer unit texts are
// cut to sixteen.
std::u16string Str16(const std::array<char16_t, 17> &text) {
  return std::u16string(text.data());
}

TEST(GroupInfo, DefaultHasEveryFieldZero) {
  const GroupInfo g;
  EXPECT_EQ(g.relayCount, 0);
  EXPECT_EQ(g.remoteCount, 0);
  EXPECT_EQ(g.channel, 0);
  EXPECT_EQ(g.id, GroupId{});
  EXPECT_EQ(Str(g.name), "");
  EXPECT_EQ(g.name[8], 0);
  EXPECT_TRUE(g.relays.empty());
  EXPECT_TRUE(g.units.empty());
}

// Changing a copied record's relay and unit vectors leaves the configuration's own records
// unchanged.
TEST(GroupInfo, CopyIsDeep) {
  const PrmNetConfig config = SampleConfig();
  GroupInfo copy = config.Groups()[1];
  copy.relays[0].serial = 1;
  copy.units[0].name[0] = 'X';
  EXPECT_EQ(config.Groups()[1].relays[0].serial, kRelay1);
  EXPECT_EQ(config.Groups()[1].units[0].name[0], 'R');
}

TEST(BuildGroupInfoList, OneRecordPerGroupWithMembersInListOrder) {
  const PrmNetConfig config = SampleConfig();
  ASSERT_EQ(config.Groups().size(), 2u);

  const GroupInfo &lab = config.Groups()[0];
  EXPECT_EQ(Str(lab.name), "LAB");
  EXPECT_EQ(lab.relayCount, 0);
  EXPECT_EQ(lab.remoteCount, 0);
  EXPECT_TRUE(lab.relays.empty());
  EXPECT_TRUE(lab.units.empty());
  EXPECT_EQ(lab.channel, 2);
  // The id holds the low word then the high word, each little-endian: 0x0000ABCD and 0x12345678,
  // which the tree prints as 0000ABCD_12345678.
  EXPECT_EQ(lab.id, (GroupId{0xCD, 0xAB, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}));

  const GroupInfo &office = config.Groups()[1];
  EXPECT_EQ(Str(office.name), "OFFICE");
  EXPECT_EQ(office.channel, 5);
  EXPECT_EQ(office.relayCount, 3);
  ASSERT_EQ(office.relays.size(), 3u);
  const std::vector<std::tuple<int, int, std::uint32_t>> relays = {
      {1, 0, kRelay1}, {2, 1, kRelay2}, {3, 1, kRelay3}};
  for (std::size_t i = 0; i < relays.size(); ++i) {
    EXPECT_EQ(office.relays[i].number, std::get<0>(relays[i]));
    EXPECT_EQ(office.relays[i].route, std::get<1>(relays[i]));
    EXPECT_EQ(office.relays[i].serial, std::get<2>(relays[i]));
    // BuildGroupInfoList leaves spare at zero; BuildTreeInfo writes the relay level there later.
    EXPECT_EQ(office.relays[i].spare, 0u);
  }
  // The unit numbered 255 is neither counted nor copied.
  EXPECT_EQ(office.remoteCount, 4);
  ASSERT_EQ(office.units.size(), 4u);
  // Units keep list order. The CO2 unit has an empty name, and ABCDEFGH fills all eight bytes.
  const std::vector<std::tuple<int, int, std::uint32_t, std::string, int>> units = {
      {1, 0, kRoom, "ROOM1", 92},
      {2, 3, kLight, "LIGHT", 96},
      {5, 2, kCo2, "", 98},
      {7, 0, kScaled, "ABCDEFGH", 97}};
  for (std::size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(office.units[i].number, std::get<0>(units[i]));
    EXPECT_EQ(office.units[i].route, std::get<1>(units[i]));
    EXPECT_EQ(office.units[i].serial, std::get<2>(units[i]));
    EXPECT_EQ(Str(office.units[i].name), std::get<3>(units[i]));
    EXPECT_EQ(office.units[i].model, std::get<4>(units[i]));
  }
}

TEST(BuildGroupInfoList, NamesAreCutAtEightAnsiBytes) {
  PrmBase base;
  RegGroup g = Office();
  g.name = QStringLiteral("倉庫倉庫倉庫");  // 12 bytes in CP932
  base.AddRemoteUnit(MakeUnit(g, kRoom, 1, 0, QStringLiteral("A倉庫倉庫")));
  std::vector<GroupInfo> list;
  EXPECT_TRUE(BuildGroupInfoList(base, list));
  ASSERT_EQ(list.size(), 1u);
  // The first eight of the name's twelve CP932 bytes are kept.
  EXPECT_EQ(Str(list[0].name), "\x91\x71\x8C\xC9\x91\x71\x8C\xC9");
  // Cut inside the last double-byte character.
  EXPECT_EQ(Str(list[0].units[0].name), "A\x91\x71\x8C\xC9\x91\x71\x8C");
  // The terminator slot stays zero even when the name fills all eight bytes.
  EXPECT_EQ(list[0].units[0].name[8], 0);
}

TEST(BuildGroupInfoList, AppendsToTheGivenList) {
  PrmBase base;
  base.AddGroup(Lab());
  std::vector<GroupInfo> list(1);
  // The list is not cleared first: one existing record plus one group gives two.
  BuildGroupInfoList(base, list);
  EXPECT_EQ(list.size(), 2u);
}

TEST(BuildGroupInfoList, UnitRecordFields) {
  PrmBase base;
  const RegGroup g = Office();
  // Only the low byte of the number survives, so 2 + 256 * 3 becomes 2.
  RegRemoteUnit u = MakeUnit(g, kLight, 2 + 256 * 3, 3, QStringLiteral("LIGHT"));
  u.recordInterval = 600;
  u.interval2 = -7;
  u.warningsOn = 1;
  u.autoDownloadOn = 1;
  // Only the first four kinds are copied, each cut to a byte, so 0x149 becomes 0x49.
  u.kinds = {0x149, 85, 80, 86, 13, 208};
  // The expectations below read these fields as upper switch, lower switch, judge time, upper and
  // lower.
  u.limits[0] = RegLimit{1, 0, 30, 0x1234, 0xFFF0};
  u.limits[1] = RegLimit{0, 1, 60, 10, 20};
  u.limits[5] = RegLimit{1, 1, 90, 5, 6};
  u.luxByte39 = 0x39;
  u.luxDownloadMask = 0x0C;
  u.luxByte3A = 0x3A;
  u.co2Word30 = 0x3030;
  u.sensorType = 0xA4;
  u.modelWord28 = 0x2828;
  base.AddRemoteUnit(u);
  RegRemoteUnit quiet = MakeUnit(g, kRoom, 1, 0, QStringLiteral("ROOM1"));
  quiet.limits[0] = RegLimit{1, 1, 30, 1, 2};
  base.AddRemoteUnit(quiet);

  std::vector<GroupInfo> list;
  BuildGroupInfoList(base, list);
  ASSERT_EQ(list[0].units.size(), 2u);
  const RemoteUnitInfo &off = list[0].units[0];
  // With warnings off, both limit switches are zeroed, but the judge time is still copied.
  EXPECT_EQ(off.flags, 0b010);
  EXPECT_EQ(off.upperOn[0], 0);  // the unit's warning switch is off
  EXPECT_EQ(off.lowerOn[0], 0);
  EXPECT_EQ(off.judgeTime[0], 30);

  const RemoteUnitInfo &r = list[0].units[1];
  EXPECT_EQ(r.number, 2);
  EXPECT_EQ(r.flags, 0b111);
  EXPECT_EQ(r.recordInterval, 600);
  EXPECT_EQ(r.interval2, -7);
  EXPECT_EQ(r.kinds, (std::array<std::uint8_t, 4>{0x49, 85, 80, 86}));
  EXPECT_EQ(r.upper[0], 0x1234);
  // 0xFFF0 is read as a signed 16-bit value, giving -16.
  EXPECT_EQ(r.lower[0], -16);
  EXPECT_EQ(r.upperOn[0], 1);
  EXPECT_EQ(r.lowerOn[0], 0);
  EXPECT_EQ(r.upperOn[1], 0);
  EXPECT_EQ(r.lowerOn[1], 1);
  EXPECT_EQ(r.judgeTime[1], 60);
  EXPECT_EQ(r.upperOn[5], 1);
  EXPECT_EQ(r.lowerOn[5], 1);
  EXPECT_EQ(r.upperOn[2], 0);
  EXPECT_EQ(r.luxByte39, 0x39);
  EXPECT_EQ(r.luxDownloadMask, 0x0C);
  EXPECT_EQ(r.luxByte3A, 0x3A);
  EXPECT_EQ(r.co2Word30, 0x3030);
  EXPECT_EQ(r.sensorType, 0xA4);
  EXPECT_EQ(r.modelWord28, 0x2828);
  // 0x60 is model code 96, which ModelCodeText shows as 852.
  EXPECT_EQ(r.model, 0x60);
  // Scale blocks belong to the QZ-828 only.
  EXPECT_EQ(r.scale1.inUse, 0);
  EXPECT_EQ(r.scale1.digits, 0u);
  EXPECT_EQ(r.scale1.slope, 0.0);
}

TEST(BuildGroupInfoList, Qz828ScaleBlocksComeFromItsTwoChannels) {
  PrmBase base;
  RegRemoteUnit u = MakeUnit(Office(), kScaled, 7, 0, QStringLiteral("VOLT"));
  // The unit's tempUnit of 10 becomes the range of both scale blocks.
  u.tempUnit = 10;
  u.channels[0].inUse = 1;
  u.channels[0].slopeText = QStringLiteral("1.5");
  u.channels[0].offsetText = QStringLiteral("-2");
  u.channels[0].unitText = QStringLiteral("kPa");
  u.channels[0].scale.digits = 3;
  u.channels[0].scale.slope.value = 1.5;
  u.channels[0].scale.offset.value = -2.0;
  // Twenty characters are cut to the sixteen a block holds.
  u.channels[1].unitText = QStringLiteral("12345678901234567890");  // longer than a block holds
  base.AddRemoteUnit(u);
  std::vector<GroupInfo> list;
  BuildGroupInfoList(base, list);
  const RemoteUnitInfo &r = list[0].units[0];
  EXPECT_EQ(r.scale1.inUse, 1);
  EXPECT_EQ(r.scale1.range, 10u);
  EXPECT_EQ(Str16(r.scale1.slopeText), u"1.5");
  EXPECT_EQ(Str16(r.scale1.offsetText), u"-2");
  EXPECT_EQ(Str16(r.scale1.unitText), u"kPa");
  EXPECT_EQ(r.scale1.slope, 1.5);
  EXPECT_EQ(r.scale1.offset, -2.0);
  EXPECT_EQ(r.scale1.digits, 3u);
  EXPECT_EQ(r.scale2.inUse, 0);
  EXPECT_EQ(r.scale2.range, 10u);
  EXPECT_EQ(r.scale2.slope, 1.0);  // the default scale
  // An unset channel gets nine digits and a slope of 1.
  EXPECT_EQ(r.scale2.digits, 9u);
  EXPECT_EQ(Str16(r.scale2.unitText), u"1234567890123456");
}

TEST(BuildTreeInfo, LinesOfTheSampleNetwork) {
  PrmNetConfig config = SampleConfig();
  std::vector<QString> lines;
  EXPECT_TRUE(BuildTreeInfo(config, lines));
  // Relays come first, each followed by what hangs on it, depth first. Units on the base unit come
  // last, at level 3. An unnamed unit shows its number in the name field.
  const std::vector<QString> expected = {
      "1\\800\\HQ\\0\\9A1234\\qz9A1234\r\n",
      "2\\grp\\LAB\\0\\0000ABCD_12345678\\grp0000ABCD_12345678\r\n",
      "2\\grp\\OFFICE\\0\\11223344_55667788\\grp11223344_55667788\r\n",
      "3\\80R\\1\\1\\9A1001\\\r\n",
      "4\\80R\\2\\2\\9A1002\\\r\n",
      "5\\857\\5\\5\\C40005\\\r\n",
      "4\\80R\\3\\3\\9A1003\\\r\n",
      "5\\852\\LIGHT\\2\\C00002\\\r\n",
      "3\\821\\ROOM1\\1\\B80001\\\r\n",
      "3\\828\\ABCDEFGH\\7\\C20007\\\r\n",
  };
  EXPECT_EQ(lines, expected);
  // The level of the relay on the base unit is kept in its spare word.
  EXPECT_EQ(config.Groups()[1].relays[0].spare, 3u);
  EXPECT_EQ(config.Groups()[1].relays[1].spare, 0u);
}

TEST(BuildTreeInfo, BaseLineWithoutNameAndSerial) {
  PrmNetConfig config;
  std::vector<QString> lines;
  BuildTreeInfo(config, lines);
  // An empty configuration still yields a base line, with serial 0 written as 0 and qz0.
  EXPECT_EQ(lines, std::vector<QString>{"1\\800\\\\0\\0\\qz0\r\n"});
}

// Registration data whose relays hang on one another in a circle, on themselves, or repeat a
// number: the walk ends and lists only what a chain from the base unit reaches.
TEST(BuildTreeInfo, CircularRelayChainsEnd) {
  GroupInfo g;
  g.name = {'G'};
  // Relay 1 is on the base, a second relay 1 routes to relay 1, relays 4 and 5 point at each
  // other, relay 6 points at itself, and relay 0 sits on route 0.
  g.relays = {RelayInfo{1, 0, kRelay1, 0},     RelayInfo{1, 1, kRelay2, 0},
              RelayInfo{4, 5, kRelay3, 0},     RelayInfo{5, 4, kRelay3 + 1, 0},
              RelayInfo{6, 6, kRelay3 + 2, 0}, RelayInfo{0, 0, kRelay3 + 3, 0}};
  RemoteUnitInfo onOne;
  onOne.number = 9;
  onOne.route = 1;
  onOne.serial = kRoom;
  RemoteUnitInfo onFour = onOne;
  onFour.route = 4;
  g.units = {onOne, onFour};
  PrmNetConfig config;
  config.AssignGroupList({g});
  std::vector<QString> lines;
  BuildTreeInfo(config, lines);
  const std::vector<QString> expected = {
      "1\\800\\\\0\\0\\qz0\r\n",    "2\\grp\\G\\0\\00000000_00000000\\grp00000000_00000000\r\n",
      "3\\80R\\1\\1\\9A1001\\\r\n", "4\\80R\\1\\1\\9A1002\\\r\n",
      "4\\821\\9\\9\\B80001\\\r\n", "3\\80R\\0\\0\\9A1006\\\r\n",
  };
  // The second relay 1 is listed under relay 1 but not expanded again, and unit 9 appears once.
  // Relays 4, 5 and 6 and the unit on route 4 are absent.
  EXPECT_EQ(lines, expected);
}

TEST(TreeLines, SingleLineFormats) {
  EXPECT_EQ(FormatBaseTreeLine(QStringLiteral("本社"), 0x9A0001),
            QStringLiteral("1\\800\\本社\\0\\9A0001\\qz9A0001\r\n"));
  EXPECT_EQ(FormatGroupTreeLine(2, "\x91\x71\x8C\xC9", MakeGroupId(0xABC, 0x1)),
            QStringLiteral("2\\grp\\倉庫\\0\\00000ABC_00000001\\grp00000ABC_00000001\r\n"));
  EXPECT_EQ(FormatUnitTreeLine(kRoom, 12, 4, "\x91\x71"),
            QStringLiteral("4\\821\\倉\\12\\B80001\\\r\n"));
  // With an empty name, the unit's number fills the name field.
  EXPECT_EQ(FormatUnitTreeLine(kRoom, 12, 4, ""), QStringLiteral("4\\821\\12\\12\\B80001\\\r\n"));
  // Unknown model codes give an empty kind.
  EXPECT_EQ(FormatUnitTreeLine(0x1, 3, 3, "X"), QStringLiteral("3\\\\X\\3\\1\\\r\n"));
}

TEST(TreeLines, AppendRelaySubtreeListsDepthFirst) {
  PrmNetConfig config = SampleConfig();
  std::vector<QString> lines;
  GroupInfo group = config.Groups()[1];
  // Lists what hangs on relay 1, one level below the given level 6, so at level 7. Each relay is
  // followed by its units at level 8.
  AppendRelaySubtree(1, 6, group, lines);
  const std::vector<QString> expected = {
      "7\\80R\\2\\2\\9A1002\\\r\n",
      "8\\857\\5\\5\\C40005\\\r\n",
      "7\\80R\\3\\3\\9A1003\\\r\n",
      "8\\852\\LIGHT\\2\\C00002\\\r\n",
  };
  EXPECT_EQ(lines, expected);
}

TEST(GroupIdText, FormatsAndParses) {
  // HexText prints uppercase without padding; GroupIdText pads both words to eight digits.
  EXPECT_EQ(HexText(0), QStringLiteral("0"));
  EXPECT_EQ(HexText(0xABCDEF01), QStringLiteral("ABCDEF01"));
  EXPECT_EQ(GroupIdText(MakeGroupId(0x0000ABCD, 0x12345678)), QStringLiteral("0000ABCD_12345678"));

  struct Case {
    const char *text;
    bool ok;
    std::uint32_t low, high;
  };
  const Case cases[] = {
      {"0000ABCD_12345678", true, 0x0000ABCD, 0x12345678},
      {"abcd_1", true, 0xABCD, 1},
      {"_", true, 0, 0},
      {"12345678_9ABCDEF0_1", true, 0x12345678, 0},  // second part longer than 8 with a '_'
      {"0000ABCD12345678", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // A failed parse must leave the id exactly as it was.
    const GroupId untouched = MakeGroupId(0xEEEEEEEE, 0xDDDDDDDD);
    GroupId id = untouched;
    EXPECT_EQ(ParseGroupIdText(QString::fromUtf8(c.text), id), c.ok);
    EXPECT_EQ(id, c.ok ? MakeGroupId(c.low, c.high) : untouched);
  }
  GroupId back{};
  ASSERT_TRUE(ParseGroupIdText(GroupIdText(MakeGroupId(0xFEDCBA98, 0x01234567)), back));
  EXPECT_EQ(back, MakeGroupId(0xFEDCBA98, 0x01234567));
}

TEST(ModelCodes, TextsAndPredicates) {
  const std::pair<int, const char *> texts[] = {{77, "80R"}, {78, "80W"}, {92, "821"}, {93, "822"},
                                                {94, "826"}, {96, "852"}, {97, "828"}, {98, "857"},
                                                {99, "831"}, {95, ""},    {0, ""},     {127, ""}};
  for (const auto &[code, text] : texts) {
    // The model code is taken from the serial built by Serial. Codes 95, 0 and 127 map to no text.
    EXPECT_EQ(ModelCodeText(Serial(code, 0x1FFFF)), QString::fromLatin1(text)) << code;
  }
  struct Case {
    const char *text;
    bool remote, base, multi;
  };
  // Matching is exact and case-sensitive. 80W and 800 are base codes, 80R is neither, and only
  // 826, 852, 857 and 831 count as multi-channel.
  const Case cases[] = {
      {"821", true, false, false},  {"822", true, false, false},   {"826", true, false, true},
      {"852", true, false, true},   {"828", true, false, false},   {"857", true, false, true},
      {"831", true, false, true},   {"80W", false, true, false},   {"800", false, true, false},
      {"80R", false, false, false}, {"grp", false, false, false},  {"80w", false, false, false},
      {"", false, false, false},    {"8210", false, false, false}, {"82", false, false, false},
      {"823", false, false, false}, {"827", false, false, false},  {"829", false, false, false},
      {"830", false, false, false}, {"832", false, false, false},  {"851", false, false, false},
      {"853", false, false, false}, {"858", false, false, false},  {"841", false, false, false},
      {"721", false, false, false}, {"921", false, false, false}};
  for (const Case &c : cases) {
    const QString t = QString::fromLatin1(c.text);
    EXPECT_EQ(IsRemoteModelCode(t), c.remote) << c.text;
    EXPECT_EQ(IsBaseModelCode(t), c.base) << c.text;
    EXPECT_EQ(IsMultiChModel(t), c.multi) << c.text;
  }
}

TEST(PrmNetConfig, CopiesAreIndependent) {
  PrmNetConfig a = SampleConfig();
  PrmNetConfig b = a;
  // The copy owns its own UINF object, so changing b's base serial leaves a's at 0x009A1234.
  EXPECT_NE(a.GetUINF().get(), b.GetUINF().get());
  b.SetBaseSerial(0x1F);
  b.EditGroups([](std::vector<GroupInfo> &groups) { groups[1].units[0].number = 99; });
  std::uint32_t serial = 0;
  GetItemSerial(a.GetUINF().get(), serial);
  EXPECT_EQ(serial, 0x009A1234u);
  EXPECT_EQ(a.Groups()[1].units[0].number, 1);
  // The public relays member is copied along with the rest.
  EXPECT_EQ(b.relays.size(), a.relays.size());

  PrmNetConfig empty;
  EXPECT_TRUE(empty.Groups().empty());
  EXPECT_TRUE(empty.groups.empty());
  // AssignGroupList fills an empty configuration, including each group's unit records.
  empty.AssignGroupList(a.Groups());
  ASSERT_EQ(empty.Groups().size(), 2u);
  EXPECT_EQ(empty.Groups()[1].units.size(), 4u);
}

}  // namespace
}  // namespace qz
