#pragma once
// The program's own patrol actions and the monitoring context they build around the main view:
// the monitoring pass, the warning-information fetch, the scheduled download, the start-up check
// of the base unit and the current values on demand.

#include "app/currvalues.h"
#include "app/monpass.h"
#include "app/patrolactions.h"
#include "protocol/cmdbase.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>

namespace qz {

class CAutodlDlg;
class CBatInfoView;
class CQz800wMngView;
class CScheduleManage;
class Patrol;

// The view's patrol schedule as the monitoring work sees it.
class ViewMonitoringSchedule : public MonitoringSchedule {
 public:
  explicit ViewMonitoringSchedule(CScheduleManage &schedule) : schedule_(schedule) {}
  std::int64_t NextMonitoringTime() const override;
  void ClearWarningInformationTime() override;
  bool IsCurrentValuesDue() const override;
  void AdvanceCurrentValuesTime() override;

 private:
  CScheduleManage &schedule_;
};

// The warning notice as a pass sees it: showing it is handed to the view.
class ViewWarningNotice : public WarningNotice {
 public:
  ViewWarningNotice(CQz800wMngView &view, WarningNotice *notice);
  void ShowWarningNotice() override;

 private:
  CQz800wMngView &view_;
  QPointer<QObject> window_;
  WarningNotice *notice_;
};

// One monitoring operation's context, made from the main view's own members and its patrol's:
// the network model and tree, the schedule, warning memory and current-values state, the monitor
// windows, warning notice, battery view, monitoring notice and connection-error window. Lives
// for one operation (a task holds it while it waits).
class ViewMonitoring {
 public:
  explicit ViewMonitoring(CQz800wMngView &view);
  ~ViewMonitoring();
  ViewMonitoring(const ViewMonitoring &) = delete;
  ViewMonitoring &operator=(const ViewMonitoring &) = delete;

  MonitoringContext &Context() { return context_; }

 private:
  CQz800wMngView &view_;
  std::optional<ViewMonitoringSchedule> schedule_;
  std::unique_ptr<CurrentValuesContext> currentValues_;
  std::optional<ViewWarningNotice> warningNotice_;
  MonitoringContext context_;
};

// The program's patrol actions, on the main view that hosts the patrol (nothing on another host).
class ProgramPatrolActions : public PatrolActions {
 public:
  Task<> RunMonitoringPass(Patrol &patrol) override;
  Task<> FetchWarningInformation(Patrol &patrol) override;
  // Runs the download as the patrol's own talk (AutoDlTalk, a child of the patrol) on the
  // patrol's thread with the patrol's model, shown in the view's auto-download window; the result
  // is the next run of the unit's newest auto-download log record (0 when there is none).
  Task<std::int64_t> RunScheduledDownload(Patrol &patrol, int itemIndex, std::int64_t scheduledTime,
                                          std::int64_t now,
                                          const AutoDlEventTable &events) override;
  // Selects the base unit and keeps its serial as the view's connected serial. When it differs
  // from the one in the settings file, the connection-error window says so.
  void CheckBaseUnitLinkAtStart(CQz800wMngView &view) override;
};

// Installs the program's patrol actions for the lifetime of the process (the program's start,
// and tests of the whole program; the patrol's tests install their own).
void InstallProgramActions();

// Menu command 32800: the current values on demand into the view's monitor windows. Its refusals
// come before the task first waits.
Task<> GetCurrentValuesNow(CQz800wMngView &view);
// The same as the program runs it: refused on the view's thread (a scan runs, the base unit is
// busy, a reading asked for before still runs), then read as the patrol's work, beside its
// actions, on its thread.
void StartCurrentValuesNow(CQz800wMngView &view);
// The main view that hosts the patrol; null for another host.
CQz800wMngView *ViewOf(Patrol &patrol);

// The view's program windows, null when the view has stand-ins.
CAutodlDlg *AutoDownloadDialogOf(const CQz800wMngView &view);
CBatInfoView *ProgramBatteryView();

// The next run of the newest auto-download log record of the remote unit at items[itemIndex] of
// the patrol's model (matched by base-unit, group and unit names, remote number and group byte),
// the records the patrol's downloads have not yet saved included; 0 when the log holds none or
// the unit is not in the model. On the patrol's thread.
std::int64_t LoggedNextAutoDownload(Patrol &patrol, int itemIndex);

// The battery code a radio or optical download's record header carries: the low four bits of
// its status byte 16 (0 for a short header).
std::uint8_t BatteryCodeOfDownloadHeader(const Bytes &header);

// Connects the download dialogs' battery reports to the battery view while it exists (the
// battery view's holder calls these).
void InstallDownloadBatteryReports();
void RemoveDownloadBatteryReports();

// The check of the settings file's base unit against the one found at start-up: the text for the
// connection-error window, empty when they agree or either is 0.
QString DifferentBaseUnitText(std::uint32_t fileSerial, std::uint32_t connectedSerial);

}  // namespace qz
