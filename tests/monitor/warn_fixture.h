#pragma once
// A small network and readings for the warning-mail tests: two groups of temperature units.

#include "common/clock.h"
#include "common/textconv.h"
#include "monitor/warnevent.h"
#include "protocol/cmdbase.h"

#include <cstring>

namespace qz::test {

constexpr std::uint32_t WarnSerial(std::uint32_t low) {
  return (0x50u << 17) | low;
}
constexpr std::uint8_t kTempDescriptor = 0x10;  // temperature and humidity
const GroupId kGroupA = MakeGroupId(0x11111111, 0x22222222);
const GroupId kGroupB = MakeGroupId(0x33333333, 0x44444444);

template <std::size_t N>
void SetFixedName(std::array<char, N> &field, const char *text) {
  field.fill(0);
  std::strncpy(field.data(), text, N - 1);
}

inline void SetWarpItem(PrmNetConfig &config, const char *key, const QString &text) {
  config.GetWARP()->paramMap[key] = TextToItemBytes(WideToAnsi(text));
}

inline void RemoveWarpItem(PrmNetConfig &config, const char *key) {
  config.GetWARP()->paramMap.erase(key);
}

// Group "GrpA" with units 1, 2 and 5, group "GrpB" with units 3 and 4; warnings mailed to
// TO1-TO4 with all classes; WARP BODY "警報発生".
inline PrmNetConfig WarnConfig() {
  PrmNetConfig config;
  config.GetUINF()->paramMap["NAME"] = TextToItemBytes(WideToAnsi(QStringLiteral("本社親機")));
  config.GetUINF()->paramMap["UNITS"] = TextToItemBytes("0");
  const auto unit = [](std::uint8_t number, const char *name) {
    RemoteUnitInfo u;
    u.serial = WarnSerial(number);
    u.number = number;
    u.flags = 3;
    u.recordInterval = 600;
    u.model = 0x50;
    SetFixedName(u.name, name);
    return u;
  };
  GroupInfo a;
  a.id = kGroupA;
  SetFixedName(a.name, "GrpA");
  a.units = {unit(1, "Unit1"), unit(2, "Unit2"), unit(5, "Unit5")};
  GroupInfo b;
  b.id = kGroupB;
  SetFixedName(b.name, "GrpB");
  b.units = {unit(3, "Unit3"), unit(4, "Unit4")};
  config.AssignGroupList({a, b});
  SetWarpItem(config, "ENABLE", QStringLiteral("1"));
  SetWarpItem(config, "ROUTE", QStringLiteral("0"));
  SetWarpItem(config, "BODY", QStringLiteral("警報発生"));
  SetWarpItem(config, "SBJ", QStringLiteral("警報メール"));
  for (int d = 1; d <= 4; ++d) {
    const std::string key = "TO" + std::to_string(d);
    SetWarpItem(config, key.c_str(), QStringLiteral("dest%1@example.jp").arg(d));
  }
  return config;
}

inline CurrentReading WarnReading(std::uint8_t number, std::int64_t time) {
  CurrentReading r;
  r.serial = WarnSerial(number);
  r.number = number;
  r.time = time;
  r.mode = 1;
  r.descriptor = kTempDescriptor;
  r.warningsMonitored = 1;
  r.raw1 = 1250;
  r.raw2 = 1600;
  r.groupId = number == 3 || number == 4 ? kGroupB : kGroupA;
  return r;
}

inline UnitWarningState WarnState(std::uint8_t number) {
  UnitWarningState s;
  s.serial = WarnSerial(number);
  s.number = number;
  return s;
}

// One pass that finds five events: unit 1 a channel-1 limit warning (detail reading, raw 1400,
// 60 s old), unit 2 its recovery, unit 3 a low battery, unit 4 a sensor error, unit 5 a radio
// loss.
struct WarnPass {
  ReadingList basic;
  ReadingList details;
  std::vector<UnitWarningState> states;
};

inline WarnPass FiveEventPass(std::int64_t now) {
  WarnPass p;
  for (std::uint8_t n = 1; n <= 5; ++n) {
    p.basic.push_back(WarnReading(n, now));
    p.states.push_back(WarnState(n));
  }
  CurrentReading detail = WarnReading(1, now);
  detail.format2.flag4 = 1;
  detail.format2.warningCount = 1;
  detail.format2.valueA1 = 1400;
  detail.format2.valueB1 = 6;
  p.details.push_back(detail);
  p.basic[0].format1.flag4 = 1;
  p.states[1].ch1Reported = 1;     // unit 2: recovered (no detail, bit 0)
  p.basic[2].format1.battery = 5;  // unit 3: low for more than an hour
  p.states[2].batteryLowSince = SteadyMilliseconds() - 3601 * 1000;
  p.basic[3].raw1 = 0xEEEE;  // unit 4: sensor error
  p.basic[4].mode = 0;       // unit 5: silent for more than 1800 s
  p.states[4].radioLostSince = SteadyMilliseconds() - 1801 * 1000;
  return p;
}

}  // namespace qz::test
