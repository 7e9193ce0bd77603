/*
 * Tests the lookups over a network model: a unit and its group by serial, a group by id, a relay
 * by number, a serial by unit number, the highest unit number, model presence, download modes and
 * program settings. Most tests start from SampleConfig, whose group list puts LAB at index 0 and
 * OFFICE at index 1. QZ-852 and QZ-857 units take two numbers, their own and the next one; the
 * fixture passes the second number in the high byte, as in 5 + 256 * 6. The index kept with the
 * group list is compared against a plain walk while the list is assigned, edited and copied.
 */
#include "model/netquery.h"
#include "common/modelcode.h"

#include "tests/model/netfixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qz {
namespace {

using namespace qz::test;

const GroupId kOffice = MakeGroupId(kOfficeLow, kOfficeHigh);
const GroupId kLab = MakeGroupId(kLabLow, kLabHigh);

// Covers the fields that a failed FindRemoteUnit must clear. It checks a sample of fields, not
// every one.
bool AllZero(const RemoteUnitInfo &u) {
  return u.number == 0 && u.route == 0 && u.flags == 0 && u.serial == 0 && u.model == 0 &&
         u.name[0] == 0 && u.kinds == std::array<std::uint8_t, 4>{} &&
         u.upper == std::array<std::int16_t, 6>{} && u.scale1.digits == 0 &&
         u.scale1.slope == 0.0 && u.co2Word30 == 0;
}

// On a match the out group receives the whole OFFICE group, lists included. It has four units
// because the unit numbered 255 is not in the group list.
TEST(FindRemoteUnit, CopiesTheUnitAndItsWholeGroup) {
  const PrmNetConfig config = SampleConfig();
  GroupInfo group;
  RemoteUnitInfo unit;
  ASSERT_TRUE(FindRemoteUnit(config, group, kCo2, unit));
  EXPECT_EQ(unit.serial, kCo2);
  EXPECT_EQ(unit.number, 5);
  EXPECT_EQ(unit.route, 2);
  EXPECT_EQ(group.id, kOffice);
  EXPECT_EQ(group.NameText(), "OFFICE");
  EXPECT_EQ(group.relayCount, 3);
  EXPECT_EQ(group.relays.size(), 3u);
  EXPECT_EQ(group.units.size(), 4u);
}

TEST(FindRemoteUnit, UnknownSerialZeroesTheUnitAndTheGroupHeader) {
  const PrmNetConfig config = SampleConfig();
  // The outputs start filled with real data, so the clearing can be seen.
  GroupInfo group = config.Groups()[1];
  RemoteUnitInfo unit = group.units[0];
  // Relays and the unit numbered 255 are not registered remote units of the model.
  for (std::uint32_t serial : {0x12345678u, kRelay1, kHidden, 0u}) {
    SCOPED_TRACE(serial);
    EXPECT_FALSE(FindRemoteUnit(config, group, serial, unit));
    EXPECT_TRUE(AllZero(unit));
    EXPECT_EQ(group.relayCount, 0);
    EXPECT_EQ(group.remoteCount, 0);
    EXPECT_EQ(group.channel, 0);
    EXPECT_EQ(group.id, GroupId{});
    // The name is cleared along with the id, channel and counts.
    EXPECT_EQ(group.name[0], 0);
    // The lists are left as they were.
    EXPECT_EQ(group.relays.size(), 3u);
    // Only the header is reset; the lists keep their earlier three relays and four units.
    EXPECT_EQ(group.units.size(), 4u);
  }
}

// The unit of a serial as a walk over the whole list finds it: the first one, groups in order.
const RemoteUnitInfo *WalkFor(const PrmNetConfig &config, std::uint32_t serial,
                              const GroupInfo **group) {
  // The reference answer: a plain search in list order that returns the first match.
  for (const GroupInfo &g : config.Groups())
    for (const RemoteUnitInfo &u : g.units)
      if (u.serial == serial) {
        *group = &g;
        return &u;
      }
  return nullptr;
}

// The index kept with the group list answers as the walk does after every way the list changes:
// assigned, edited, copied, assigned over, with serials repeated in and across groups.
TEST(FindRemoteUnitRecord, TheIndexFollowsEveryChangeOfTheGroupList) {
  // A fixed seed gives the same pseudo-random lists on every run, so any failure can be
  // reproduced.
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // Uses the upper bits of the state, which vary more than the low ones.
    return (seed >> 16) % n;
  };
  // Serials from a small range, so that some repeat.
  const auto makeGroups = [&](std::size_t count) {
    std::vector<GroupInfo> groups(count);
    for (std::size_t g = 0; g < count; ++g) {
      groups[g].id = MakeGroupId(static_cast<std::uint32_t>(g), 7);
      // Zero to 19 units per group, so empty groups occur too.
      for (std::uint32_t u = next(20); u > 0; --u) {
        RemoteUnitInfo unit;
        // Only 60 serial values are drawn, so serials repeat within a group and across groups.
        unit.serial = 0x00B80000u + next(60);
        unit.number = static_cast<std::uint8_t>(u);
        groups[g].units.push_back(unit);
      }
    }
    return groups;
  };
  const auto check = [](const PrmNetConfig &config, const char *step) {
    SCOPED_TRACE(step);
    // The range runs from 2 below to 2 above the drawn range, so lookups that miss are checked as
    // well.
    for (std::uint32_t serial = 0x00B80000u - 2; serial < 0x00B80000u + 62; ++serial) {
      const GroupInfo *walked = nullptr;
      const GroupInfo *found = nullptr;
      const RemoteUnitInfo *expected = WalkFor(config, serial, &walked);
      // The pointers must be equal, so the index has to return the record inside this config and
      // not a copy of it.
      ASSERT_EQ(FindRemoteUnitRecord(config, serial, &found), expected) << serial;
      if (expected) {
        EXPECT_EQ(found, walked);
      }
    }
  };
  for (int round = 0; round < 20; ++round) {
    PrmNetConfig config;
    check(config, "empty");
    config.AssignGroupList(makeGroups(1 + next(6)));
    check(config, "assigned");
    // Inserting, erasing and swapping move records to new places, so an index that was not rebuilt
    // would point at the wrong ones.
    config.EditGroups([&](std::vector<GroupInfo> &groups) {
      // front() is always valid here because makeGroups makes at least one group.
      groups.front().units.insert(groups.front().units.begin(), RemoteUnitInfo{});
      groups.front().units.front().serial = 0x00B80000u + next(60);
      if (groups.size() > 1) groups.erase(groups.begin() + 1);
      std::swap(groups.front(), groups.back());
    });
    check(config, "edited");
    PrmNetConfig copy = config;
    copy.EditGroups([](std::vector<GroupInfo> &groups) { groups.back().units.clear(); });
    // Editing the copy must not change what the original answers.
    check(config, "original of an edited copy");
    check(copy, "edited copy");
    copy = config;
    // Assigning over the copy must bring in the source's answers.
    check(copy, "assigned over");
    config.AssignGroupList({});
    check(config, "emptied");
  }
}

TEST(FindGroupInfo, ByIdentifier) {
  const PrmNetConfig config = SampleConfig();
  GroupInfo out;
  ASSERT_TRUE(FindGroupInfo(config, out, kLab));
  EXPECT_EQ(out.NameText(), "LAB");
  ASSERT_TRUE(FindGroupInfo(config, out, kOffice));
  EXPECT_EQ(out.NameText(), "OFFICE");
  EXPECT_EQ(out.units.size(), 4u);
  // Swapping the two words gives a different id, so nothing matches; unlike FindRemoteUnit, a miss
  // leaves the output untouched.
  EXPECT_FALSE(FindGroupInfo(config, out, MakeGroupId(kOfficeHigh, kOfficeLow)));
  EXPECT_EQ(out.NameText(), "OFFICE");  // unchanged
}

TEST(FindRelayInfo, ByNumber) {
  const PrmNetConfig config = SampleConfig();
  const GroupInfo &office = config.Groups()[1];
  RelayInfo r;
  ASSERT_TRUE(FindRelayInfo(office, 3, r));
  EXPECT_EQ(r.serial, kRelay3);
  EXPECT_EQ(r.route, 1);
  RelayInfo untouched{9, 9, 9, 9};
  // OFFICE has relays 1 to 3, so 4 and 0 miss and the output keeps its value of 9.
  EXPECT_FALSE(FindRelayInfo(office, 4, untouched));
  EXPECT_FALSE(FindRelayInfo(office, 0, untouched));
  EXPECT_EQ(untouched.serial, 9u);
}

TEST(FindSerialByUnitNumber, TwoNumberUnitsAnswerForBothNumbers) {
  const PrmNetConfig config = SampleConfig();
  // In the sample, 4 and 8 are free. 255 is the number of the unregistered unit and 0 belongs to
  // no unit, so all of them answer 0.
  const std::pair<int, std::uint32_t> cases[] = {{1, kRoom}, {2, kLight}, {3, kLight},  {4, 0},
                                                 {5, kCo2},  {6, kCo2},   {7, kScaled}, {8, 0},
                                                 {255, 0},   {0, 0}};
  for (const auto &[number, serial] : cases) {
    EXPECT_EQ(FindSerialByUnitNumber(config, kOffice, static_cast<std::uint8_t>(number)), serial)
        << number;
  }
  EXPECT_EQ(FindSerialByUnitNumber(config, kLab, 1), 0u);
  EXPECT_EQ(FindSerialByUnitNumber(config, MakeGroupId(1, 2), 1), 0u);

  // A QZ-852 numbered 7 answers for 8; a QZ-821 numbered 7 does not.
  PrmNetConfig two;
  // The QZ-852 takes its second number 8 from the high byte. The QZ-821 numbered 7 does not take
  // 8.
  two.AddRemoteUnit(MakeUnit(Office(), Serial(kModelQz852, 1), 7 + 256 * 8, 0, QString()));
  two.AddRemoteUnit(MakeUnit(Lab(), Serial(kModelQz821, 2), 7, 0, QString()));
  std::vector<GroupInfo> list;
  BuildGroupInfoList(two, list);
  two.AssignGroupList(list);
  EXPECT_EQ(FindSerialByUnitNumber(two, kOffice, 8), Serial(kModelQz852, 1));
  EXPECT_EQ(FindSerialByUnitNumber(two, kLab, 8), 0u);
  EXPECT_EQ(FindSerialByUnitNumber(two, kLab, 7), Serial(kModelQz821, 2));
}

TEST(FindSerialByUnitNumber, ALaterGroupWithTheSameIdentifierDecides) {
  GroupInfo first;
  first.id = kOffice;
  RemoteUnitInfo u;
  u.number = 1;
  u.serial = 0x111;
  first.units = {u};
  GroupInfo second = first;
  second.units[0].serial = 0x222;
  GroupInfo third = first;
  third.units[0].number = 2;
  PrmNetConfig config;
  config.AssignGroupList({first, second, third});
  // Number 1 is in first (0x111) and second (0x222), and the later group answers. Number 2 is only
  // in third, which is a copy of first, so it gives 0x111.
  EXPECT_EQ(FindSerialByUnitNumber(config, kOffice, 1), 0x222u);
  EXPECT_EQ(FindSerialByUnitNumber(config, kOffice, 2), 0x111u);

  // Within a group the first unit of a number answers; an edited list is looked up anew.
  GroupInfo twice = first;
  RemoteUnitInfo other = u;
  other.serial = 0x333;
  twice.units = {other, u};
  config.AssignGroupList({twice});
  // Both units are numbered 1 and the first one in the list, 0x333, answers.
  EXPECT_EQ(FindSerialByUnitNumber(config, kOffice, 1), 0x333u);
  config.EditGroups([](std::vector<GroupInfo> &groups) { groups[0].units[0].number = 3; });
  // After the edit, 0x333 holds number 3, so number 1 falls to 0x111. The edit and the copy are
  // both looked up anew.
  EXPECT_EQ(FindSerialByUnitNumber(config, kOffice, 1), 0x111u);
  EXPECT_EQ(FindSerialByUnitNumber(config, kOffice, 3), 0x333u);
  const PrmNetConfig copy = config;
  EXPECT_EQ(FindSerialByUnitNumber(copy, kOffice, 3), 0x333u);
}

// At the top of the number range: a two-number unit numbered 254 answers for 255 as well, one
// numbered 255 for 255 alone (its second number does not wrap round to 0).
TEST(FindSerialByUnitNumber, TheLastNumbersOfTheRange) {
  const auto unit = [](std::uint8_t number, std::uint8_t model, std::uint32_t serial) {
    RemoteUnitInfo u;
    u.number = number;
    u.model = model;
    u.serial = serial;
    return u;
  };
  GroupInfo group;
  group.id = kOffice;
  group.units = {unit(254, kModelQz857, 0x444)};
  GroupInfo lab;
  lab.id = kLab;
  lab.units = {unit(255, kModelQz852, 0x555)};
  PrmNetConfig config;
  config.AssignGroupList({group, lab});
  EXPECT_EQ(FindSerialByUnitNumber(config, kOffice, 254), 0x444u);
  EXPECT_EQ(FindSerialByUnitNumber(config, kOffice, 255), 0x444u);
  EXPECT_EQ(FindSerialByUnitNumber(config, kLab, 255), 0x555u);
  // The QZ-852 numbered 255 does not also answer for 0.
  EXPECT_EQ(FindSerialByUnitNumber(config, kLab, 0), 0u);
}

TEST(GetMaxUnitNumber, CountsTheSecondNumberOfTwoNumberUnits) {
  auto unit = [](int number, int model) {
    RemoteUnitInfo u;
    u.number = static_cast<std::uint8_t>(number);
    u.model = static_cast<std::uint8_t>(model);
    return u;
  };
  // An empty list gives 0.
  EXPECT_EQ(GetMaxUnitNumber({}), 0);
  // A two-number unit counts as number + 1: 5 gives 6, which is above 3. A QZ-828 counts only its
  // own number.
  EXPECT_EQ(GetMaxUnitNumber({unit(5, kModelQz857), unit(3, kModelQz821)}), 6);
  EXPECT_EQ(GetMaxUnitNumber({unit(3, kModelQz821), unit(5, kModelQz852)}), 6);
  EXPECT_EQ(GetMaxUnitNumber({unit(5, kModelQz828), unit(3, kModelQz821)}), 5);
  // A unit numbered like the running value does not raise it.
  EXPECT_EQ(GetMaxUnitNumber({unit(5, kModelQz857), unit(6, kModelQz857)}), 6);
  // 254 + 1 = 255, the top of the range.
  EXPECT_EQ(GetMaxUnitNumber({unit(254, kModelQz852)}), 255);
  const PrmNetConfig config = SampleConfig();
  // OFFICE: kScaled numbered 7 is above kCo2's 5 + 1 = 6.
  EXPECT_EQ(GetMaxUnitNumber(config.Groups()[1].units), 7);
}

TEST(NetQueries, CountsAndModelsPresent) {
  const PrmNetConfig config = SampleConfig();
  // Four units, because the unit numbered 255 is not counted.
  EXPECT_EQ(CountRemoteUnits(config), 4);
  EXPECT_EQ(CountRemoteUnits(PrmNetConfig()), 0);
  EXPECT_TRUE(HasQZ852Unit(config));
  EXPECT_TRUE(HasQZ857Unit(config));
  EXPECT_TRUE(GroupHasQZ852Unit(config, kOffice));
  EXPECT_TRUE(GroupHasQZ828Unit(config, kOffice));
  EXPECT_TRUE(GroupHasQZ857Unit(config, kOffice));
  EXPECT_FALSE(GroupHasQZ852Unit(config, kLab));
  EXPECT_FALSE(GroupHasQZ828Unit(config, MakeGroupId(3, 4)));

  // A network with only a QZ-821 has none of the other models.
  PrmNetConfig plain;
  plain.AddRemoteUnit(MakeUnit(Lab(), kRoom, 1, 0, QString()));
  std::vector<GroupInfo> list;
  BuildGroupInfoList(plain, list);
  plain.AssignGroupList(list);
  EXPECT_FALSE(HasQZ852Unit(plain));
  EXPECT_FALSE(HasQZ857Unit(plain));
  EXPECT_FALSE(GroupHasQZ857Unit(plain, kLab));
}

TEST(NetQueries, DownloadModes) {
  struct Case {
    std::uint8_t flags;
    std::uint8_t mask;
    int mode;
  };
  // From the table, with flags bit 1 set and bit 2 clear the mode is 3 whatever the mask. With bit
  // 2 set, mask bit 0 alone gives 1, bit 2 alone gives 2, and both or neither give 0; bits 1 and 3
  // change nothing.
  const Case cases[] = {{0b010, 0x01, 3}, {0b011, 0x05, 3}, {0b110, 0x01, 1},
                        {0b110, 0x03, 1}, {0b110, 0x04, 2}, {0b110, 0x0C, 2},
                        {0b110, 0x05, 0}, {0b110, 0x00, 0}, {0b110, 0x02, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.flags) << "/" << int(c.mask));
    RemoteUnitInfo u;
    u.flags = c.flags;
    u.luxDownloadMask = c.mask;
    EXPECT_EQ(GetDownloadModeQZ852(u), c.mode);
    EXPECT_EQ(GetDownloadModeQZ857(u), c.flags & 0b100 ? 0 : 3);  // its own byte is 0
    // The swap puts the mask into the QZ-857's own byte and 0 into the QZ-852's byte.
    std::swap(u.luxDownloadMask, u.co2DownloadMask);
    EXPECT_EQ(GetDownloadModeQZ857(u), c.mode);
  }
}

TEST(NetQueries, ProgramSettings) {
  PrmNetConfig config;
  // The default applies both to a fresh config and after the key is removed.
  EXPECT_EQ(GetDateTimeFormatOrDefault(config), QStringLiteral("*Y-*m-*d *H:*i:*s"));
  config.GetQZ800Prm()->paramMap.erase("DateTimeFormat");
  EXPECT_EQ(GetDateTimeFormatOrDefault(config), QStringLiteral("*Y-*m-*d *H:*i:*s"));
  config.GetQZ800Prm()->paramMap["DateTimeFormat"] = TextToItemBytes("*Y/*m/*d");
  EXPECT_EQ(GetDateTimeFormatOrDefault(config), QStringLiteral("*Y/*m/*d"));

  EXPECT_TRUE(IsOldDownloadFormat(config));
  // Only texts that read as 1 ("1", "01") select the new format; an empty text, other numbers and
  // a missing key all mean the old one.
  const std::pair<const char *, bool> formats[] = {
      {"1", false}, {"0", true}, {"2", true}, {"", true}, {"01", false}};
  for (const auto &[text, old] : formats) {
    config.GetQZ800Prm()->paramMap["DownloadFormat"] = TextToItemBytes(text);
    EXPECT_EQ(IsOldDownloadFormat(config), old) << text;
  }
  config.GetQZ800Prm()->paramMap.erase("DownloadFormat");
  EXPECT_TRUE(IsOldDownloadFormat(config));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(Settings, UnitsSettingAndFolderItemsComeFromTheConfiguration) {
  PrmNetConfig config = test::SampleConfig();
  config.GetUINF()->paramMap.erase("UNITS");
  // A missing UNITS gives 0, and "7x" gives 7 from its leading digits.
  EXPECT_EQ(GetUnitsSetting(config), 0);
  config.GetUINF()->paramMap["UNITS"] = IntToItemBytes(1);
  EXPECT_EQ(GetUnitsSetting(config), 1);
  config.GetUINF()->paramMap["UNITS"] = TextToItemBytes("7x");
  EXPECT_EQ(GetUnitsSetting(config), 7);

  auto prm = config.GetQZ800Prm();
  prm->paramMap["DownloadSaveDir"] = TextToItemBytes("/d/down");
  prm->paramMap["DownloadSaveTextDir"] = TextToItemBytes("/d/text");
  prm->paramMap["MonitoringSaveDir"] = TextToItemBytes("/d/mon");
  const FolderItems items = FolderItemsOf(config);
  EXPECT_EQ(items.downloadSaveDir, QStringLiteral("/d/down"));
  EXPECT_EQ(items.downloadSaveTextDir, QStringLiteral("/d/text"));
  EXPECT_EQ(items.monitoringSaveDir, QStringLiteral("/d/mon"));
  // The data folder is the download folder joined with the group name by "/".
  EXPECT_EQ(GetDataFolder(items, "G"), QStringLiteral("/d/down/G"));
  EXPECT_TRUE(FolderItemsOf(PrmNetConfig()).downloadSaveDir.isEmpty());
}

}  // namespace
}  // namespace qz
