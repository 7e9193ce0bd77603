// The monitoring pass of the patrol, the warning-information fetch, the current values on
// demand and the start-up check of the link to the base unit.
#pragma once

#include "app/currvalues.h"
#include "app/scan.h"
#include "common/task.h"
#include "monitor/warnanalysis.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qz {

class CMonitorWin;

// The patrol schedule as the monitoring work sees it.
class MonitoringSchedule : public CurrentValuesSchedule {
 public:
  // The next monitoring time (already advanced by the patrol when a pass runs).
  virtual std::int64_t NextMonitoringTime() const = 0;
  // The warning-information fetch is done for this schedule.
  virtual void ClearWarningInformationTime() = 0;
};

// One feed of the monitor windows, handed over whole: the readings of a scan (none: the windows
// are only refreshed, as after a pass that found no base unit), whether each window writes its
// CSV row, the next pass's time for their status line (0: the line is left to the one that
// writes it) and, for the current values on demand, that the windows are placed and shown.
struct MonitorWindowFeed {
  std::optional<std::vector<CurrentReading>> readings;
  bool writeCsv = false;
  std::int64_t nextTime = 0;
  bool show = false;
};

// The feed into the windows given, in their order.
void FeedMonitorWindows(const std::vector<CMonitorWin *> &windows, const MonitorWindowFeed &feed);

// Everything the main view lends to one monitoring operation. The view builds it around its own
// members; tests build it around their own. The operations are tasks (common/task.h) and the
// context must outlive them.
struct MonitoringContext {
  ScanContext scan;
  // The monitor windows in the view's order, as they are now (a window may be made anew while
  // an operation waits, so the list is asked for at each use); empty: none.
  std::function<std::vector<CMonitorWin *>()> monitorWindows = nullptr;
  // Where the feeds of the monitor windows go; the operation never waits for them. When empty
  // the windows of monitorWindows are fed at once.
  std::function<void(MonitorWindowFeed)> feedWindows = nullptr;
  // Null while there is no schedule (no pass runs then).
  MonitoringSchedule *schedule = nullptr;
  // The current-values step; null skips it.
  CurrentValuesContext *currentValues = nullptr;
  // The view's warning memory.
  WarningMailState *warnings = nullptr;
  WarningNotice *warningNotice = nullptr;
  QObject *owner = nullptr;
  // The view's switches.
  bool currentValueMonitoring = false;
  bool warningMonitoring = false;
  // Clears the view's first-pass flag; called by a pass as soon as it starts reading (may be
  // empty).
  std::function<void()> clearFirstPassPending = nullptr;
  // Called just before readings reach the monitor windows: the patrol measures a step of the
  // wall clock there, so the windows have followed it before they take the readings (may be
  // empty).
  std::function<void()> beforeWindowsFed = nullptr;
  // The one writer of the monitor windows' next-pass line, called after the windows have been
  // refreshed: the next time, or that the patrol is paused or held. When empty the refresh
  // writes the schedule's next time itself.
  std::function<void()> showNextPassLine = nullptr;
};

// Patrol action 1 (the patrol holds CommBusy around it): Format1 readings to the monitor
// windows, the current-values file and, after the follow-ups, to the warning step. Without a
// base unit the windows are refreshed without a CSV row and the link failure is reported. The
// running flag and the notice end with the task, also when it is destroyed.
Task<> RunMonitoringPass(MonitoringContext &context);

// Patrol action 3 (the patrol holds CommBusy): reads the warning details of every unit whose
// warnings are monitored and makes the view's warning states from them, then logs and mails
// what they already show. A unit that had a state before (a fetch again after a settings
// reload) keeps it: the warnings already told of it are not told again. The states of units no
// longer asked go. The schedule's warning-information time is cleared whatever the scan gave.
Task<> FetchWarningInformation(MonitoringContext &context);

// Menu command 32800: reads the current values (FORMAT 5) into the monitor windows, cascades
// and shows them. Does nothing while a scan runs; refused with string 1005 while the link is
// busy (both decided before the task first waits). Holds CommBusy while it reads, so no patrol
// action, download or closing runs beside it. Writes nothing to disk.
Task<> OnGetCurrentValuesNow(MonitoringContext &context);
// The same once the caller has taken CommBusy (given back at the end).
Task<> ReadCurrentValuesNow(MonitoringContext &context);

// Once at start-up: selects the base unit; its serial (0 for none) goes to `connectedSerial`.
// Without one the link failure and how to mend it go to the connection-error window.
void CheckBaseUnitLinkAtStart(ScanContext &context, std::uint32_t &connectedSerial);

// The requests of the warning-information fetch: every remote unit of the tree whose warnings
// are monitored, both numbers of a two-number unit.
std::vector<ScanRequest> BuildWarningFetchRequests(const ScanContext &context);

}  // namespace qz
