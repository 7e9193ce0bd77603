// A small network and unit tree for the monitor model tests, and readings for it.
#pragma once

#include "common/clock.h"
#include "common/modelcode.h"
#include "common/profile.h"
#include "model/netconfig.h"
#include "model/readings.h"
#include "model/regcodec.h"
#include "model/unittree.h"
#include "monitor/monmodel.h"
#include "tests/common/home_fixture.h"
#include "tests/common/scoped_tz.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qz::test {

// 2024-01-15 09:30:00 in Japan.
constexpr std::int64_t kJan15_0930 = 1705278600;
constexpr int kJapanBias = -32400;

// Descriptor bytes of the readings used here.
constexpr std::uint8_t kDescTemp = 0x10;     // temperature (and humidity 208)
constexpr std::uint8_t kDescLight = 0x28;    // illuminance and UV
constexpr std::uint8_t kDescTempHum = 0x18;  // temperature and humidity 209
constexpr std::uint8_t kDescCo2 = 0x70;      // CO2
constexpr std::uint8_t kDescPulse = 0x04;    // pulse 77

inline std::uint32_t SerialOf(int modelCode, std::uint32_t low) {
  return (static_cast<std::uint32_t>(modelCode) << 17) | low;
}

inline int ModelCodeOfText(const std::string &kind) {
  if (kind == "821") return kModelQz821;
  if (kind == "822") return kModelQz822;
  if (kind == "826") return kModelQz826;
  if (kind == "852") return kModelQz852;
  if (kind == "828") return kModelQz828;
  if (kind == "857") return kModelQz857;
  return kModelQz831;
}

// The network model and the unit tree together: a base unit, then groups and their units.
struct MonNet {
  PrmNetConfig config;
  std::vector<UnitTreeItem> tree;
  std::uint32_t nextSerial = 0x100;

  MonNet() {
    UnitTreeItem base;
    base.level = 1;
    base.kind = QStringLiteral("800");
    base.name = QStringLiteral("BASE");
    base.key = QStringLiteral("1ABCDEF");
    tree.push_back(base);
  }

  // Returns the group's tree index.
  int AddGroup(const std::string &name, std::uint32_t low, std::uint32_t high) {
    GroupInfo g;
    g.id = MakeGroupId(low, high);
    std::strncpy(g.name.data(), name.c_str(), 8);
    config.EditGroups([&g](std::vector<GroupInfo> &groups) { groups.push_back(g); });
    UnitTreeItem item;
    item.level = 2;
    item.kind = QStringLiteral("grp");
    item.name = QString::fromStdString(name);
    item.number = QStringLiteral("0");
    item.key = GroupIdText(g.id);
    tree.push_back(item);
    return static_cast<int>(tree.size()) - 1;
  }

  // Adds a remote unit to the last group; returns its tree index.
  int AddUnit(const std::string &kind, const std::string &name, int number,
              RemoteUnitInfo unit = {}) {
    const int code = ModelCodeOfText(kind);
    unit.serial = SerialOf(code, nextSerial++);
    unit.model = static_cast<std::uint8_t>(code);
    unit.number = static_cast<std::uint8_t>(number);
    std::memset(unit.name.data(), 0, unit.name.size());
    std::strncpy(unit.name.data(), name.c_str(), 8);
    config.EditGroups([&unit](std::vector<GroupInfo> &groups) {
      GroupInfo &g = groups.back();
      g.units.push_back(unit);
      g.remoteCount = static_cast<std::uint8_t>(g.units.size());
    });
    UnitTreeItem item;
    item.level = 3;
    item.kind = QString::fromStdString(kind);
    item.name = QString::fromStdString(name);
    item.number = QString::number(number);
    item.key = HexText(unit.serial);
    tree.push_back(item);
    return static_cast<int>(tree.size()) - 1;
  }

  void AddRelay(const std::string &name) {
    UnitTreeItem item;
    item.level = 3;
    item.kind = QStringLiteral("80R");
    item.name = QString::fromStdString(name);
    item.number = QStringLiteral("1");
    item.key = QStringLiteral("1F00001");
    tree.push_back(item);
  }

  std::uint32_t Serial(int treeIndex) const {
    return tree[static_cast<std::size_t>(treeIndex)].key.toUInt(nullptr, 16);
  }

  // A copy of the network as the main view hands it to the windows it makes.
  std::shared_ptr<const MonitorNetwork> Shared() const {
    return std::make_shared<const MonitorNetwork>(MonitorNetwork{config, tree});
  }

  // A valid reading of the unit at `treeIndex`, received at `time` with no age and no delay.
  CurrentReading Reading(int treeIndex, std::uint16_t raw1, std::uint16_t raw2, std::int64_t time,
                         std::uint8_t descriptor, int remoteNumber = -1, std::uint8_t part852 = 0,
                         std::uint8_t part857 = 0) const {
    const UnitTreeItem &item = tree[static_cast<std::size_t>(treeIndex)];
    CurrentReading r;
    r.mode = 1;
    r.raw1 = raw1;
    r.raw2 = raw2;
    r.time = time;
    r.treeIndex = static_cast<std::int16_t>(treeIndex);
    r.serial = Serial(treeIndex);
    r.descriptor = descriptor;
    r.received = 1;
    r.number = static_cast<std::uint8_t>(remoteNumber >= 0 ? remoteNumber : item.number.toInt());
    r.modelText = item.kind;
    r.last = -1000;  // no delay: (last + 1000) / 1000 is 0
    r.qz852Number = part852;
    r.qz857Number = part857;
    r.format1.descriptor = descriptor;
    return r;
  }
};

// A fresh home, profile and data folders, the time zone of Japan and a test clock at
// `kJan15_0930`.
class MonTest : public qz::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    zone_ = std::make_unique<qz::testing::ScopedTimeZone>("Asia/Tokyo");
    clock_ = std::make_unique<TestClock>(kJan15_0930);
    scoped_ = std::make_unique<ScopedClock>(clock_.get());
    root_ = Tmp() + QStringLiteral("/root");
    ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/reginf")));
    ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/csv")));
    ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath), root_);
  }
  void TearDown() override {
    scoped_.reset();
    zone_.reset();
    TempHome::TearDown();
  }

  std::unique_ptr<MonitorModel> Model(const MonNet &net, int group, int interval = 600,
                                      std::int64_t next = 0) {
    return std::make_unique<MonitorModel>(net.Shared(), group, interval, next);
  }

  QString Root() const { return root_; }
  QString CsvFolder() const { return root_ + QStringLiteral("/csv"); }
  TestClock &Clock() { return *clock_; }

 private:
  std::unique_ptr<qz::testing::ScopedTimeZone> zone_;
  std::unique_ptr<TestClock> clock_;
  std::unique_ptr<ScopedClock> scoped_;
  QString root_;
};

}  // namespace qz::test
