// The patrol schedule and the automatic-download event table.
#include "app/schedule.h"

#include "common/clock.h"
#include "model/netconfig.h"
#include "protocol/cmdbase.h"
#include "protocol/commands.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <limits>

namespace qz {
namespace {

// A missing command or a failed lookup both read as 0, so absent settings come out as switched
// off.
int ItemIntOr0(const CmdBase *cmd, const char *key) {
  int value = 0;
  if (cmd == nullptr || GetItemInt(key, cmd, value) != 0) return 0;
  return value;
}

// Raises `t` to at least `atLeast`, then rounds it up to a multiple of 10. For example, 123 gives
// 130, and -3 gives 0, because the double modulo keeps `rest` in 0..9 for negative values.
std::int64_t RaiseToGrid(std::int64_t t, std::int64_t atLeast) {
  if (t < atLeast) t = atLeast;
  const std::int64_t rest = ((t % 10) + 10) % 10;
  return rest == 0 ? t : t + (10 - rest);
}

}  // namespace

// The first pass and the first current-values slot share a 10-second grid time. The
// warning-information time is not rounded, and a value of 0 there means no warning-information
// check is pending.
void CScheduleManage::Init() {
  const std::int64_t now = NowSeconds();
  const bool isLong = IsLongSchedule();
  nextMonitoringTime = RaiseToGrid(now + (isLong ? kLongFirstPassLead : kShortFirstPassLead), 0);
  nextCurrentValuesTime = nextMonitoringTime;
  warningInfoTime = now + (isLong ? kLongWarningInfoDelay : kShortWarningInfoDelay);
}

bool CScheduleManage::IsWarningInfoDue() const {
  return warningInfoTime != 0 && warningInfoTime <= NowSeconds();
}

bool CScheduleManage::IsMonitoringDue() const {
  // With both monitoring switches at 0, no pass is ever due, whatever the time.
  if (warningMonitoring == 0 && currentMonitoring == 0) return false;
  return nextMonitoringTime <= NowSeconds();
}

// Example with interval 60: next 1005 and now 1007 → trimmed to 1000 → one step → 1060. Next 1000
// and now 1250 → steps 250/60+1 = 5 → 1300.
void CScheduleManage::AdvanceMonitoringTime() {
  const std::int64_t now = NowSeconds();
  const std::int64_t interval = EffectiveInterval();
  // A pass pulled forward runs on any second: the slots after it go on from the second of the
  // grid before it, so the first of them is no more than an interval away.
  nextMonitoringTime -= ((nextMonitoringTime % 10) + 10) % 10;
  if (nextMonitoringTime <= now) {
    // Whole intervals at once: a schedule far behind does not loop for long.
    const std::int64_t steps = (now - nextMonitoringTime) / interval + 1;
    nextMonitoringTime += steps * interval;
  }
  // The first slot after now, on the grid: a pass chosen late (held by a download, another
  // action or its own tick) keeps the next slot even when that is less than 10 s away.
  nextMonitoringTime = RaiseToGrid(nextMonitoringTime, now + 1);
}

bool CScheduleManage::IsCurrentValuesDue() const {
  const std::int64_t margin =
      IsLongSchedule() ? kLongCurrentValuesMargin : kShortCurrentValuesMargin;
  // Current values become due `margin` seconds before their slot.
  return NowSeconds() >= nextCurrentValuesTime - margin;
}

void CScheduleManage::AdvanceCurrentValuesTime() {
  const std::int64_t interval = EffectiveCurrentValuesInterval();
  // This copies whatever `nextMonitoringTime` holds, so it follows the new slot only if
  // AdvanceMonitoringTime ran first.
  if (interval == EffectiveInterval()) {
    nextCurrentValuesTime = nextMonitoringTime;
    return;
  }
  const std::int64_t now = NowSeconds();
  nextCurrentValuesTime += interval;
  // A schedule that has fallen behind restarts one interval from now instead of catching up; the
  // result is not placed on the grid.
  if (nextCurrentValuesTime <= now) nextCurrentValuesTime = now + interval;
}

void CScheduleManage::Rebase(std::int64_t step) {
  nextMonitoringTime += step;
  nextCurrentValuesTime += step;
  // 0 stays 0, so a check that is not pending is not turned into one by the shift.
  if (warningInfoTime != 0) warningInfoTime += step;
}

// Returns 0 unless the clock went back by more than `interval`; otherwise the step back is rounded
// to the nearest 10 and negated. For example, seen 10000, now 8766 and interval 600 give back 1234
// → (1239/10)*10 = 1230 → -1230.
std::int64_t ClockStepBack(std::int64_t seen, std::int64_t now, std::int32_t interval) {
  if (seen - now <= interval) return 0;
  const std::int64_t back = seen - now;
  return -((back + 5) / 10 * 10);
}

// Minutes are multiplied in 64 bits, then clamped to the int32 range (5 → 300), so extreme
// settings cannot overflow.
std::int32_t CurrentValuesIntervalSeconds(int minutes) {
  const std::int64_t seconds = std::int64_t{minutes} * 60;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      seconds, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

CScheduleManage BuildPatrolSchedule(const PrmNetConfig &config) {
  CScheduleManage schedule;
  schedule.warningMonitoring =
      static_cast<std::uint8_t>(ItemIntOr0(config.GetWARP().get(), "ENABLE"));
  schedule.currentMonitoring =
      static_cast<std::uint8_t>(ItemIntOr0(config.GetCURP().get(), "ENABLE"));
  schedule.currentValuesInterval =
      CurrentValuesIntervalSeconds(ItemIntOr0(config.GetCURP().get(), "INT"));
  // The interval is stored exactly as the setting holds it; missing items give 0.
  schedule.monitoringInterval = ItemIntOr0(config.GetQZ800Prm().get(), "MonitorInterval");
  return schedule;
}

// Two configurations match only when their switches, intervals, eight download events, and groups
// and units (compared position by position) agree. The same units in another order count as
// different.
bool SamePatrolSettings(const PrmNetConfig &a, const PrmNetConfig &b) {
  const CScheduleManage sa = BuildPatrolSchedule(a);
  const CScheduleManage sb = BuildPatrolSchedule(b);
  if (sa.warningMonitoring != sb.warningMonitoring ||
      sa.currentMonitoring != sb.currentMonitoring ||
      sa.monitoringInterval != sb.monitoringInterval ||
      sa.currentValuesInterval != sb.currentValuesInterval) {
    return false;
  }
  if (ItemIntOr0(a.GetSUCP().get(), "ENABLE") != ItemIntOr0(b.GetSUCP().get(), "ENABLE"))
    return false;
  const AutoDlEventTable ea = ReadAutoDownloadEvents(a);
  const AutoDlEventTable eb = ReadAutoDownloadEvents(b);
  if (ea.enabled != eb.enabled || ea.weekday != eb.weekday || ea.hour != eb.hour ||
      ea.minute != eb.minute) {
    return false;
  }
  const std::vector<GroupInfo> &ga = a.Groups();
  const std::vector<GroupInfo> &gb = b.Groups();
  if (ga.size() != gb.size()) return false;
  for (std::size_t g = 0; g < ga.size(); ++g) {
    if (!(ga[g].id == gb[g].id) || ga[g].units.size() != gb[g].units.size()) return false;
    for (std::size_t u = 0; u < ga[g].units.size(); ++u) {
      const RemoteUnitInfo &ua = ga[g].units[u];
      const RemoteUnitInfo &ub = gb[g].units[u];
      if (ua.serial != ub.serial || ua.number != ub.number || ua.route != ub.route ||
          ua.flags != ub.flags) {
        return false;
      }
    }
  }
  return true;
}

void ParseAutoDownloadEvent(const QString &text, AutoDlEventTable &table, int index) {
  if (index < 0 || index >= 8) return;
  // The slot is cleared first, so a text that is not exactly 6 characters leaves it all zero.
  table.enabled[index] = table.weekday[index] = table.hour[index] = table.minute[index] = 0;
  if (text.size() != 6) return;
  const QByteArray bytes = text.toLatin1();
  const auto slice = [&](int from, int count) {
    return static_cast<std::uint8_t>(
        AtoiBytes(bytes.constData() + from, bytes.constData() + from + count));
  };
  // Layout: enabled, weekday, two hour digits, two minute digits. For example, "112030" gives
  // enabled 1, weekday 1, hour 20, minute 30.
  table.enabled[index] = slice(0, 1);
  table.weekday[index] = slice(1, 1);
  table.hour[index] = slice(2, 2);
  table.minute[index] = slice(4, 2);
}

AutoDlEventTable ReadAutoDownloadEvents(const PrmNetConfig &config) {
  AutoDlEventTable table;
  const CmdBase *sucp = config.GetSUCP().get();
  // Slots 0 to 7 are read in order, each slot's event text filling the same index.
  for (int i = 0; i < 8; ++i) ParseAutoDownloadEvent(GetEVT(sucp, i), table, i);
  return table;
}

}  // namespace qz
