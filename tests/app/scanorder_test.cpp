// The scan order against the way it was first worked out (kept here as the reference: a walk
// that looks up each unit's record and relay route and then sorts the entries stably by key), on
// networks of many shapes: relays in chains, broken chains and circles, two-number units,
// serials the model does not know or holds twice, units before any group, trees past 65535
// items.

#include "app/scan.h"
#include "common/modelcode.h"
#include "common/parsers.h"
#include "model/netquery.h"
#include "model/radioaddr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <random>
#include <vector>

namespace qz {
namespace {

std::vector<ScanOrderEntry> ReferenceOrder(const PrmNetConfig &config,
                                           const std::vector<UnitTreeItem> &items) {
  std::vector<ScanOrderEntry> order;
  std::uint32_t groupPosition = kNoGroupPosition;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const UnitTreeItem &item = items[i];
    if (item.kind == QStringLiteral("grp")) groupPosition = static_cast<std::uint32_t>(i);
    if (!IsRemoteModelCode(item.kind)) continue;
    ScanOrderEntry entry;
    entry.serial = ParseHexText(item.key);
    entry.number = item.number.toInt();
    entry.name = item.name;
    entry.key = (groupPosition & 0xFFFF) << 16;
    GroupInfo group;
    RemoteUnitInfo unit;
    if (FindRemoteUnit(config, group, entry.serial, unit))
      entry.key |= static_cast<std::uint32_t>(BuildRelayRoute(unit, group).size()) & 0xFFFF;
    order.push_back(entry);
    const std::uint8_t model = ModelCodeOf(entry.serial);
    if (model == kModelQz852 || model == kModelQz857) {
      ++entry.number;
      order.push_back(entry);
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const ScanOrderEntry &a, const ScanOrderEntry &b) { return a.key < b.key; });
  return order;
}

struct Shape {
  const char *name;
  unsigned seed;
  int groups;
  int unitsPerGroup;
  int relaysPerGroup;
  int relayedPercent;   // units that hang on a relay
  int strayPercent;     // tree items whose serial the model lacks or which are no remote unit
  int loosePercent;     // remote items before the first group item
  int sharedIdPercent;  // groups that take the identifier of the group before
  int fillerItems;      // items before the network (a tree past 65535 items)
};

void PrintTo(const Shape &shape, std::ostream *out) {
  *out << shape.name;
}

class ScanOrderShapes : public ::testing::TestWithParam<Shape> {};

constexpr std::uint8_t kModels[] = {kModelQz821, kModelQz822, kModelQz826, kModelQz828,
                                    kModelQz831, kModelQz852, kModelQz857};
const char *const kKinds[] = {"821", "822", "826", "828", "831", "852", "857"};

TEST_P(ScanOrderShapes, OrderIsTheReferenceOrder) {
  const Shape &shape = GetParam();
  std::mt19937 random(shape.seed);
  const auto below = [&random](int n) {
    return n <= 0 ? 0 : static_cast<int>(random() % static_cast<unsigned>(n));
  };
  const auto percent = [&below](int p) { return below(100) < p; };

  // The model: its groups with relays (routes in chains, to missing relays and in circles) and
  // units; every serial is written down with the group it was made in.
  std::vector<GroupInfo> groups(static_cast<std::size_t>(shape.groups));
  std::vector<std::pair<std::uint32_t, std::uint8_t>> serials;  // serial, model index
  std::uint32_t next = 1;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    GroupInfo &group = groups[g];
    const bool shared = g > 0 && percent(shape.sharedIdPercent);
    group.id = shared ? groups[g - 1].id : MakeGroupId(static_cast<std::uint32_t>(g + 1), 9);
    for (int r = 1; r <= shape.relaysPerGroup; ++r) {
      RelayInfo relay;
      relay.number = static_cast<std::uint8_t>(r);
      // Mostly towards the base unit; some to a relay further out (a circle) or one that is
      // not there (a broken chain).
      relay.route =
          static_cast<std::uint8_t>(percent(70) ? below(r) : below(shape.relaysPerGroup + 3));
      group.relays.push_back(relay);
    }
    for (int u = 0; u < shape.unitsPerGroup; ++u) {
      RemoteUnitInfo unit;
      const int m = below(7);
      unit.model = kModels[m];
      // Now and then a serial that an earlier unit has already.
      const bool repeated = !serials.empty() && percent(3);
      unit.serial = repeated ? serials[static_cast<std::size_t>(below(int(serials.size())))].first
                             : (static_cast<std::uint32_t>(kModels[m]) << 17 | next++);
      unit.model = ModelCodeOf(unit.serial);
      unit.number = static_cast<std::uint8_t>(1 + u % 250);
      unit.route = static_cast<std::uint8_t>(
          percent(shape.relayedPercent) ? 1 + below(shape.relaysPerGroup + 1) : 0);
      group.units.push_back(unit);
      serials.emplace_back(
          unit.serial,
          static_cast<std::uint8_t>(std::find(std::begin(kModels), std::end(kModels), unit.model) -
                                    std::begin(kModels)));
    }
  }
  PrmNetConfig config;
  config.AssignGroupList(groups);

  // The tree: the base unit, filler, then each group's item followed by its units, relayed
  // units and strays mixed in, in an order of their own.
  std::vector<UnitTreeItem> items;
  // Mostly the plain digits the tree writes; now and then a number text of another form.
  const char *const oddNumbers[] = {"",    " 7",    "+12",        "-3",     "0042",
                                    "12a", "99999", "2147483648", "\u0663", "1 "};
  const auto add = [&](const char *kind, std::uint32_t serial, int number, int level) {
    UnitTreeItem item;
    item.level = static_cast<std::uint16_t>(level);
    item.kind = QString::fromLatin1(kind);
    item.key = QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper();
    item.number = percent(shape.strayPercent)
                      ? QString::fromUtf8(oddNumbers[below(std::size(oddNumbers))])
                      : QString::number(number);
    item.name = QStringLiteral("U%1").arg(items.size());
    items.push_back(item);
  };
  add("800", 0x009A0001, 0, 1);
  for (int f = 0; f < shape.fillerItems; ++f) add("80R", 0x00A00000u + f, f % 250, 3);
  std::size_t nextSerial = 0;
  const auto addUnit = [&](int level) {
    if (percent(shape.strayPercent)) {
      // A remote item of a unit the model lacks, or an item of another kind.
      if (percent(50)) {
        const int m = below(7);
        add(kKinds[m], static_cast<std::uint32_t>(kModels[m]) << 17 | (0xF000 + next++),
            1 + below(250), level);
      } else {
        const char *const others[] = {"80R", "XYZ", "GRP", "grp ", "gr", "82"};
        add(others[below(std::size(others))], 0x00A10000u + next++, below(250), level);
      }
      return;
    }
    if (nextSerial >= serials.size()) return;
    const auto &[serial, model] = serials[nextSerial++];
    add(kKinds[model], serial, 1 + below(250), level);
  };
  const int perGroup = shape.unitsPerGroup;
  for (int u = 0; u < perGroup && percent(shape.loosePercent); ++u) addUnit(3);
  for (int g = 0; g < shape.groups; ++g) {
    UnitTreeItem group;
    group.level = 2;
    group.kind = QStringLiteral("grp");
    group.name = QStringLiteral("G%1").arg(g);
    group.number = QStringLiteral("0");
    items.push_back(group);
    for (int u = 0; u < perGroup + perGroup / 5; ++u) addUnit(3 + below(3));
  }
  while (nextSerial < serials.size()) addUnit(3);
  // Some groups' units listed in an order of their own: swap a few neighbours.
  for (std::size_t i = 2; i + 1 < items.size(); i += 7 + static_cast<std::size_t>(below(11)))
    if (items[i].kind != QStringLiteral("grp") && items[i + 1].kind != QStringLiteral("grp"))
      std::swap(items[i], items[i + 1]);

  const std::vector<ScanOrderEntry> want = ReferenceOrder(config, items);
  ScanContext context{config, items};
  std::vector<ScanOrderEntry> got;
  BuildScanOrder(context, got);
  ASSERT_EQ(want.size(), got.size());
  ASSERT_FALSE(want.empty());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(want[i].serial, got[i].serial) << "entry " << i;
    ASSERT_EQ(want[i].number, got[i].number) << "entry " << i;
    ASSERT_EQ(want[i].key, got[i].key) << "entry " << i;
    ASSERT_EQ(want[i].name, got[i].name) << "entry " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Networks, ScanOrderShapes,
    ::testing::Values(
        // name, seed, groups, units per group, relays, relayed %, stray %, loose %, shared id %,
        // filler
        Shape{"OneGroupOnTheBaseUnit", 1, 1, 20, 0, 0, 0, 0, 0, 0},
        Shape{"ThousandUnitsInGroupsOfFifty", 2, 20, 50, 0, 0, 0, 0, 0, 0},
        Shape{"RelayChainsAndCircles", 3, 6, 40, 8, 60, 0, 0, 0, 0},
        Shape{"EveryUnitBehindARelay", 4, 4, 30, 5, 100, 0, 0, 0, 0},
        Shape{"StraysAndRepeatedSerials", 5, 8, 25, 3, 40, 25, 0, 0, 0},
        Shape{"UnitsBeforeAnyGroup", 6, 3, 30, 2, 30, 10, 100, 0, 0},
        Shape{"GroupsSharingAnIdentifier", 7, 10, 15, 4, 50, 5, 20, 50, 0},
        Shape{"TreePastSixtyFiveThousandItems", 8, 5, 30, 3, 50, 5, 30, 0, 65530},
        Shape{"ManySmallGroups", 9, 200, 5, 2, 50, 10, 10, 10, 0}),
    [](const ::testing::TestParamInfo<Shape> &info) { return std::string(info.param.name); });

// The tree's remote-unit items by serial: the first item of a serial answers (a tree may list a
// serial twice), items of other kinds are not remote units, and an unknown serial has none.
TEST(RemoteItemIndex, TheFirstRemoteItemOfASerialAnswers) {
  const auto item = [](const char *kind, const char *key) {
    UnitTreeItem i;
    i.kind = QString::fromLatin1(kind);
    i.key = QString::fromLatin1(key);
    return i;
  };
  const std::vector<UnitTreeItem> items = {
      item("800", "009A0001"), item("grp", "00000001_00000002"), item("80R", "00B80001"),
      item("821", "00B80001"), item("852", "00C00002"),          item("826", "00B80001"),
      item("857", "00C00002")};
  const RemoteItemIndex index(items);
  EXPECT_EQ(index.Find(0x00B80001), 3);
  EXPECT_EQ(index.Find(0x00C00002), 4);
  EXPECT_EQ(index.Find(0x009A0001), -1);
  EXPECT_EQ(index.Find(0x00B80002), -1);
}

}  // namespace
}  // namespace qz
