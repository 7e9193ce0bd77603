#pragma once
// The patrol schedule: monitoring, current-values and warning-information times, the choice
// result of a patrol tick, and the automatic-download event table.

#include "app/currvalues.h"
#include "download/autodllog.h"

#include <array>
#include <cstdint>

namespace qz {

class PrmNetConfig;

// What one patrol tick runs.
enum class PatrolAction : int {
  kNone = 0,
  kMonitoringPass = 1,
  kAutoDownload = 2,
  kFetchWarningInfo = 3,
  kResendWarningMails = 4,
  kResendCurrentValues = 5,
};

// Used when the settings give a monitoring interval of 0 or less.
constexpr std::int32_t kDefaultMonitoringInterval = 600;

// The schedule of the patrol; the main view owns one and replaces it after every settings reload.
class CScheduleManage : public CurrentValuesSchedule {
 public:
  // Intervals above this make a long schedule.
  static constexpr std::int32_t kShortScheduleLimit = 60;
  static constexpr std::int64_t kLongFirstPassLead = 300;
  static constexpr std::int64_t kShortFirstPassLead = 60;
  static constexpr std::int64_t kLongWarningInfoDelay = 120;
  static constexpr std::int64_t kShortWarningInfoDelay = 55;
  static constexpr std::int64_t kLongCurrentValuesMargin = 300;
  static constexpr std::int64_t kShortCurrentValuesMargin = 20;

  std::uint8_t warningMonitoring = 0;
  std::uint8_t currentMonitoring = 0;
  std::int32_t monitoringInterval = 0;
  std::int64_t nextMonitoringTime = 0;
  std::int32_t currentValuesInterval = 0;
  std::int64_t nextCurrentValuesTime = 0;
  std::int64_t warningInfoTime = 0;

  bool IsLongSchedule() const { return EffectiveInterval() > kShortScheduleLimit; }
  // The monitoring interval, or the default when the settings give 0 or less.
  std::int32_t EffectiveInterval() const {
    return monitoringInterval > 0 ? monitoringInterval : kDefaultMonitoringInterval;
  }
  // The current-values interval by the same rule.
  std::int32_t EffectiveCurrentValuesInterval() const {
    return currentValuesInterval > 0 ? currentValuesInterval : kDefaultMonitoringInterval;
  }

  // Sets the times from now (the clock seam).
  void Init();
  bool IsWarningInfoDue() const;
  bool IsMonitoringDue() const;
  // The next slot of the interval after now, raised to the 10-second grid (slots are counted from
  // the grid, also after a pass that was pulled forward to a second off it).
  void AdvanceMonitoringTime();
  bool IsCurrentValuesDue() const override;
  // Behind by an interval or more (a stall, a clock set forward), the next file is due an
  // interval after now: one catch-up file, not two.
  void AdvanceCurrentValuesTime() override;
  // Moves every time by `step` seconds: the wall clock was set back by that much and the
  // schedule goes on from the new time. A step that is a multiple of 10 keeps the passes on
  // their grid.
  void Rebase(std::int64_t step);
};

// How far the wall clock went back between two patrol ticks, rounded to the 10-second grid
// (a negative number of seconds), when it went back by more than `interval`; otherwise 0.
// `seen` is where the wall clock would stand had nobody set it (its reading at the last tick and
// the time passed since on the steady clock), `now` where it stands.
std::int64_t ClockStepBack(std::int64_t seen, std::int64_t now, std::int32_t interval);

// The current-values interval in seconds of CURP INT in minutes: reckoned in 64 bits and held
// within the 32-bit range of the interval.
std::int32_t CurrentValuesIntervalSeconds(int minutes);

// The schedule of a configuration (WARP and CURP ENABLE, CURP INT in minutes, QZ800Prm
// MonitorInterval; missing items read as 0), not yet initialised.
CScheduleManage BuildPatrolSchedule(const PrmNetConfig &config);

// Whether two configurations give the patrol the same work: the same monitoring switches and
// intervals, the same automatic-download switch and events, and the same remote units (serial,
// number, route) with the same warning and automatic-download flags. A settings file rewritten
// with nothing of that changed lets the patrol go on as it was.
bool SamePatrolSettings(const PrmNetConfig &a, const PrmNetConfig &b);

// One event text into entry `index`: only a text of exactly 6 characters counts; slices that are
// not numbers read as 0. Any other length leaves the entry disabled.
void ParseAutoDownloadEvent(const QString &text, AutoDlEventTable &table, int index);
// The table of the configuration's SUCP EVT1 to EVT8.
AutoDlEventTable ReadAutoDownloadEvents(const PrmNetConfig &config);

}  // namespace qz
