/*
 * Builds the sample network and its readings the way a monitoring pass would. MakeUnit and
 * MakeNetwork register units in a PrmNetConfig. Network::Finish then derives the group list and
 * the unit tree. Format1Reading searches that tree to set a reading's tree index and paired-number
 * slot, so readings must be made from the same finished Network they are written with. kNow and
 * kBaseSerial fix the times and serials that the tests expect.
 */
#pragma once
// A small network and readings made as a monitoring pass makes them, for current-values tests.

#include "app/currvalues.h"
#include "app/treefile.h"
#include "common/modelcode.h"
#include "common/parsers.h"
#include "common/textconv.h"
#include "model/chkindvalue.h"
#include "model/netconfig.h"
#include "model/unitutil.h"
#include "protocol/cmdbase.h"

#include <QFile>
#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::test {

// 2026-04-01 09:00:00 in Japan.
constexpr std::int64_t kNow = 1775001600;
// Written into documents as "009A0001".
constexpr std::uint32_t kBaseSerial = 0x009A0001;

// Serials by model code (bits 17-23).
constexpr std::uint32_t Serial(int modelCode, std::uint32_t low) {
  // The model code is shifted left by 17 and or-ed with the low part, for example the kQz852 code
  // with 0x101. Documents show the result as a hex serial.
  return (static_cast<std::uint32_t>(modelCode) << 17) | low;
}
constexpr std::uint32_t kQz852 = Serial(kModelQz852, 0x101);
constexpr std::uint32_t kQz857 = Serial(kModelQz857, 0x201);
constexpr std::uint32_t kQz826 = Serial(kModelQz826, 0x301);
constexpr std::uint32_t kQz828 = Serial(kModelQz828, 0x401);
constexpr std::uint32_t kQz821 = Serial(kModelQz821, 0x501);

inline void SetText(CmdBase *cmd, const char *key, const QString &text) {
  // The text is converted to the ANSI code page before it is stored as a parameter item in the
  // command's map.
  cmd->paramMap[key] = TextToItemBytes(WideToAnsi(text));
}

struct UnitDef {
  QString group;
  std::uint32_t groupLow;
  std::uint32_t serial;
  int number;  // the first remote number
  QString name;
  // Four channel kind codes, copied into the unit unchanged.
  std::array<int, 4> kinds;
};

inline RegRemoteUnit MakeUnit(const UnitDef &d) {
  RegRemoteUnit u;
  u.serial = d.serial;
  u.groupName = d.group;
  u.groupIdLow = d.groupLow;
  u.groupIdHigh = 0x20260401;
  u.channel = 3;
  const int model = ModelCodeOf(d.serial);
  // Models 96 and 98 hold two remote numbers in one value, the first in the low byte and the next
  // in the high byte: number 1 gives 1 + 256 × 2 = 513.
  u.number = (model == 96 || model == 98) ? d.number + 256 * (d.number + 1) : d.number;
  u.name = d.name;
  // 600 s is the interval and record-time step that the tests expect.
  u.recordInterval = 600;
  u.interval2 = 600;
  for (int i = 0; i < 4; ++i) u.kinds[i] = d.kinds[i];
  return u;
}

// A network model with the given units and its unit tree list, as the main view holds them.
struct Network {
  PrmNetConfig config;
  std::vector<UnitTreeItem> tree;

  // Must run after all units are added. It builds and assigns the group list, sets the base
  // serial, then parses the tree lines.
  void Finish() {
    std::vector<GroupInfo> groups;
    BuildGroupInfoList(config, groups);
    config.AssignGroupList(groups);
    config.SetBaseSerial(kBaseSerial);
    // BuildTreeInfo works on a copy, so whatever it does to its argument leaves config as built.
    PrmNetConfig lineSource = config;
    std::vector<QString> lines;
    BuildTreeInfo(lineSource, lines);
    tree.clear();
    for (QString line : lines) {
      line.chop(2);  // CR LF
      UnitTreeItem item;
      // Lines that do not parse are dropped, so tree can be shorter than lines.
      if (ParseTreeLine(QByteArray::fromStdString(WideToAnsi(line)), item)) tree.push_back(item);
    }
  }
};

inline Network MakeNetwork(const std::vector<RegRemoteUnit> &units,
                           const QString &baseName = QStringLiteral("本社")) {
  Network n;
  // The base name set here becomes the document's base name.
  SetText(n.config.GetUINF().get(), "NAME", baseName);
  for (const RegRemoteUnit &u : units) n.config.AddRemoteUnit(u);
  n.Finish();
  return n;
}

// The four units of the documents: a QZ-852 (numbers 1 and 2), a QZ-857 (3 and 4), a QZ-826 (5)
// and a QZ-828 counting pulses (6) whose second channel is scaled by 0.5 into litres.
inline std::vector<RegRemoteUnit> SampleUnits() {
  RegRemoteUnit pulse =
      MakeUnit({QStringLiteral("工場"), 0x0B, kQz828, 6, QStringLiteral("流量計"), {77, 77, 0, 0}});
  pulse.sensorType = 0xA5;
  // Channel 1 is scaled by 0.5 into L, so 140 pulses become 70.0.
  pulse.channels[1].inUse = 1;
  pulse.channels[1].unitText = QStringLiteral("L");
  pulse.channels[1].scale.slope.value = 0.5;
  pulse.channels[1].scale.digits = 3;
  return {
      MakeUnit(
          {QStringLiteral("温室"), 0x0A, kQz852, 1, QStringLiteral("照度1"), {73, 85, 13, 208}}),
      MakeUnit(
          {QStringLiteral("温室"), 0x0A, kQz857, 3, QStringLiteral("CO2-A"), {66, 13, 208, 0}}),
      MakeUnit(
          {QStringLiteral("温室"), 0x0A, kQz826, 5, QStringLiteral("温湿度"), {13, 208, 0, 0}}),
      pulse,
  };
}

// What a Format1 record of a scan carries.
struct Format1Def {
  std::uint8_t descriptor = 0x10;
  std::array<std::uint16_t, 10> words{};
  // The defaults give kMeasured: the reading is received at kNow - 5, the 2500 ms reply delay
  // counts as 3 s, and the age is 30 s.
  std::int64_t time = kNow - 5;
  std::int32_t last = 2500;  // ms
  std::uint16_t age = 30;
  // Signal 90 is level 3 in the signal table.
  std::uint8_t signal = 90;
  std::uint8_t battery = 3;
  std::uint16_t dataNumber = 1234;
  std::uint8_t intervalCode = 10;
};

// The reading a monitoring pass builds from one Format1 record of remote number `number`.
inline CurrentReading Format1Reading(const Network &n, std::uint32_t serial, int number,
                                     const Format1Def &d) {
  CurrentReading r;
  const auto &w = d.words;
  r.format1.number = static_cast<std::uint8_t>(number);
  r.format1.signal = d.signal;
  r.format1.age = d.age;
  r.format1.status = d.battery;
  r.format1.battery = d.battery;
  r.format1.dataNumber = d.dataNumber;
  r.format1.intervalCode = d.intervalCode;
  r.format1.descriptor = d.descriptor;
  r.format1.words = w;
  // A two-value reading keeps the last word of each five-word half.
  if (IsTwoValueDescriptor(d.descriptor)) {
    r.raw1 = w[4];
    r.raw2 = w[9];
  } else if (const int kind = ChTypeFromDescriptor(1, d.descriptor, 0x61);
             kind == 77 || kind == 78) {
    const auto count = static_cast<std::int32_t>((static_cast<std::uint32_t>(w[9]) << 16 | w[8]) -
                                                 (static_cast<std::uint32_t>(w[7]) << 16 | w[6]));
    r.pulseCount = count;
    r.raw1 = static_cast<std::uint16_t>(count & 0xFFFF);
    r.raw2 = kReadingOneValue;
  } else {
    // Any other reading has a single value, the last word.
    r.raw1 = w[9];
    r.raw2 = kReadingOneValue;
  }
  r.mode = 1;
  r.time = d.time;
  r.serial = serial;
  r.descriptor = d.descriptor;
  r.received = 1;
  r.number = static_cast<std::uint8_t>(number);
  r.modelText = ModelCodeText(serial);
  r.last = d.last;
  // The first tree item whose hex key equals the serial and whose kind is a remote model sets
  // treeIndex. For models 96 and 98 it also sets which slot (1 or 2) this number fills. With no
  // match, these fields keep their defaults.
  for (std::size_t i = 0; i < n.tree.size(); ++i) {
    if (ParseHexText(n.tree[i].key) != serial || !IsRemoteModelCode(n.tree[i].kind)) continue;
    r.treeIndex = static_cast<std::int16_t>(i);
    const int slot = GetTreeItemSlot(static_cast<int>(i), n.tree, number);
    const int model = ModelCodeOf(serial);
    if (model == 96 && (slot == 1 || slot == 2)) r.qz852Number = static_cast<std::uint8_t>(slot);
    if (model == 98 && (slot == 1 || slot == 2)) r.qz857Number = static_cast<std::uint8_t>(slot);
    break;
  }
  return r;
}

// Readings of the sample units.
inline CurrentReading Qz852Light(const Network &n) {
  Format1Def d;
  d.descriptor = 0x28;  // illuminance and UV
  d.words = {1234, 500, 501, 502, 503, 56, 20, 21, 22, 23};
  d.signal = 61;
  return Format1Reading(n, kQz852, 1, d);
}
inline CurrentReading Qz852Climate(const Network &n) {
  Format1Def d;
  d.descriptor = 0x18;  // temperature and humidity
  // The 0xF000 in w2 marks that sample as missing.
  d.words = {1250, 1251, 0xF000, 1253, 1254, 1550, 1551, 1552, 1553, 1554};
  d.signal = 120;
  d.battery = 9;
  return Format1Reading(n, kQz852, 2, d);
}
inline CurrentReading Qz857Co2(const Network &n) {
  Format1Def d;
  d.descriptor = 0x70;  // CO2
  d.words = {400, 410, 420, 430, 440, 450, 460, 470, 480, 490};
  // 121 is the lowest level-5 signal byte.
  d.signal = 121;
  return Format1Reading(n, kQz857, 3, d);
}
inline CurrentReading Qz857Climate(const Network &n) {
  Format1Def d;
  d.descriptor = 0x10;
  d.words = {1200, 1201, 1202, 1203, 1204, 1400, 1401, 1402, 1403, 1404};
  return Format1Reading(n, kQz857, 4, d);
}
inline CurrentReading Qz826(const Network &n) {
  Format1Def d;
  d.descriptor = 0x10;
  d.words = {1250, 1251, 1252, 1253, 1253, 1550, 1551, 1552, 1553, 1554};
  // 60 is the highest level-1 signal byte, and the battery code is 0.
  d.signal = 60;
  d.battery = 0;
  return Format1Reading(n, kQz826, 5, d);
}
// Cumulative counts 100, 110, missing, 130, 140.
inline CurrentReading Qz828Pulse(const Network &n) {
  Format1Def d;
  d.descriptor = 0x14;  // pulse, rising edge
  // Low and high word pairs. The third count's low word, 0xF000, marks it as missing.
  d.words = {100, 0, 110, 0, 0xF000, 0, 130, 0, 140, 0};
  d.signal = 100;
  d.battery = 6;
  return Format1Reading(n, kQz828, 6, d);
}

inline QByteArray ReadFileBytes(const QString &path) {
  QFile file(path);
  // Returns empty when the file cannot be opened.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Stands in for the patrol schedule.
class FixedSchedule : public CurrentValuesSchedule {
 public:
  // Reports the current value of due. Each advance only increments a counter, so tests can check
  // how many times the schedule was moved on.
  bool IsCurrentValuesDue() const override { return due; }
  void AdvanceCurrentValuesTime() override { ++advances; }
  bool due = true;
  int advances = 0;
};

}  // namespace qz::test
