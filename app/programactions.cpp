// The program's patrol actions, run on the main view's own members and windows.
#include "app/programactions.h"

#include "app/laterwindows_program.h"
#include "app/mainview.h"
#include "app/msgdlg.h"
#include "app/patrol.h"
#include "app/patrolpost.h"
#include "app/schedule.h"
#include "app/showmonitoring.h"
#include "common/folders.h"
#include "common/parsers.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "download/autodllog.h"
#include "download/autodlrun.h"
#include "download/manualdl.h"
#include "download/ui/autodldlg.h"
#include "download/usbdl.h"
#include "model/netquery.h"
#include "model/prmbase.h"
#include "model/session.h"
#include "model/settingsfile.h"
#include "monitor/ui/batinfoview.h"
#include "monitor/ui/monitorwin.h"
#include "monitor/ui/warnoccur.h"
#include "protocol/cmdbase.h"

#include <QPointer>

#include <utility>

namespace qz {
namespace {

constexpr std::size_t kBatteryStatusByte = 16;

ScanContext MakeScanContext(CQz800wMngView &view) {
  ScanContext scan{view.MutableConfig(),
                   view.TreeItems(),
                   view.DateFormat(),
                   CmdSession{}.retries,
                   view.ConnectErrorWindow(),
                   ProgramBatteryView(),
                   {},
                   {}};
  scan.toWindows = [&view](std::function<void()> work) { PostToView(view, std::move(work)); };
  // The notice is a window: what the scans say of it goes to the view.
  scan.showNotice = [&view](const QString &text) {
    PostToView(view, [&view, text] {
      if (!text.isEmpty()) {
        view.ShowMonitoringStep(text);
        return;
      }
      // An empty text keeps the one the notice has.
      if (auto *notice = dynamic_cast<CShowMonitoring *>(view.MonitoringNotice()))
        view.ShowMonitoringStep(notice->Text());
    });
  };
  scan.hideNotice = [&view] { PostToView(view, [&view] { view.HideMonitoringNotice(); }); };
  scan.setNoticeText = [&view](const QString &text) {
    PostToView(view, [&view, text] {
      if (auto *notice = dynamic_cast<CShowMonitoring *>(view.MonitoringNotice()))
        notice->SetText(text);
    });
  };
  return scan;
}

// The view's monitor windows in its order.
std::vector<CMonitorWin *> ProgramMonitorWins(const CQz800wMngView &view) {
  std::vector<CMonitorWin *> windows;
  for (const auto &[index, window] : view.MonitorWindows()) {
    if (auto *monitor = dynamic_cast<ProgramMonitorWindow *>(window.get())) {
      if (monitor->Monitor() != nullptr) windows.push_back(monitor->Monitor());
    }
  }
  return windows;
}

// The base-unit serial the settings file names (0 when it cannot be read or names none).
std::uint32_t SettingsFileBaseSerial() {
  PrmBase file;
  if (!LoadPrmFile(GetBaseUnitDatPath(), file)) return 0;
  std::uint32_t serial = 0;
  return GetItemSerial(file.GetUINF().get(), serial) == 0 ? serial : 0;
}

}  // namespace

std::int64_t ViewMonitoringSchedule::NextMonitoringTime() const {
  return schedule_.nextMonitoringTime;
}
void ViewMonitoringSchedule::ClearWarningInformationTime() {
  schedule_.warningInfoTime = 0;
}
bool ViewMonitoringSchedule::IsCurrentValuesDue() const {
  return schedule_.IsCurrentValuesDue();
}
void ViewMonitoringSchedule::AdvanceCurrentValuesTime() {
  schedule_.AdvanceCurrentValuesTime();
}

ViewWarningNotice::ViewWarningNotice(CQz800wMngView &view, WarningNotice *notice)
    : view_(view), window_(dynamic_cast<QObject *>(notice)), notice_(notice) {}

void ViewWarningNotice::ShowWarningNotice() {
  PostToView(view_, [window = window_, notice = notice_] {
    if (window) notice->ShowWarningNotice();
  });
}

ViewMonitoring::ViewMonitoring(CQz800wMngView &view)
    : view_(view), context_{MakeScanContext(view), {}} {
  if (CScheduleManage *schedule = view.Schedule()) {
    schedule_.emplace(*schedule);
    context_.schedule = &*schedule_;
  }
  currentValues_ = std::make_unique<CurrentValuesContext>(
      CurrentValuesContext{view.Config(), view.TreeItems(), view.CurrentValuesResend(), &view,
                           [&view](const QString &text) {
                             PostToView(view, [&view, text] { view.ShowMonitoringStep(text); });
                           }});
  context_.currentValues = currentValues_.get();
  // The windows as they are when the feed reaches them (one may have been made anew meanwhile).
  context_.feedWindows = [&view](MonitorWindowFeed feed) {
    PostToView(view, [&view, feed = std::move(feed)] {
      FeedMonitorWindows(ProgramMonitorWins(view), feed);
    });
  };
  context_.warnings = &view.WarningMails();
  if (auto *dialog = dynamic_cast<ProgramWarningDialog *>(view.WarningDialog())) {
    if (CWarnOccur *notice = dialog->Notice()) {
      warningNotice_.emplace(view, notice);
      context_.warningNotice = &*warningNotice_;
    }
  }
  context_.owner = &view;
  context_.currentValueMonitoring = view.CurrentMonitoringOn();
  context_.warningMonitoring = view.WarningMonitoringOn();
  // At once in the view: the monitor command, run while the pass waits for the base unit, must
  // not pull the next pass forward.
  context_.clearFirstPassPending = [&view] { view.SetFirstPassPending(false); };
  context_.beforeWindowsFed = [&view] { view.GetPatrol().FollowClockStepBack(); };
  context_.showNextPassLine = [&view] { PostToView(view, [&view] { view.ShowNextPassLine(); }); };
}

ViewMonitoring::~ViewMonitoring() = default;

CQz800wMngView *ViewOf(Patrol &patrol) {
  return dynamic_cast<CQz800wMngView *>(&patrol.Host());
}

Task<> ProgramPatrolActions::RunMonitoringPass(Patrol &patrol) {
  CQz800wMngView *view = ViewOf(patrol);
  if (view == nullptr) co_return;
  ViewMonitoring monitoring(*view);
  co_await qz::RunMonitoringPass(monitoring.Context());
}

Task<> ProgramPatrolActions::FetchWarningInformation(Patrol &patrol) {
  CQz800wMngView *view = ViewOf(patrol);
  if (view == nullptr) co_return;
  ViewMonitoring monitoring(*view);
  co_await qz::FetchWarningInformation(monitoring.Context());
}

Task<std::int64_t> ProgramPatrolActions::RunScheduledDownload(Patrol &patrol, int itemIndex,
                                                              std::int64_t scheduledTime,
                                                              std::int64_t now,
                                                              const AutoDlEventTable &events) {
  CQz800wMngView *view = ViewOf(patrol);
  if (view == nullptr) co_return 0;
  auto *holder = dynamic_cast<ProgramAutoDownloadProgress *>(view->AutoDownloadProgress());
  if (holder == nullptr || holder->Dialog() == nullptr) co_return 0;
  CAutodlDlg *dialog = holder->Dialog();
  dialog->showFlag = holder->showFlag;
  dialog->writeBegins = [&patrol](const QString &path) { patrol.DownloadTalkEnded(path); };
  // Never left to a later run (another patrol's, a test's).
  struct Forget {
    QPointer<CAutodlDlg> dialog;
    ~Forget() {
      if (dialog) dialog->writeBegins = nullptr;
    }
  } forget{dialog};
  co_await dialog->RunScheduledDownload(view->MutableTreeItems(), view->Config(), itemIndex,
                                        scheduledTime, now, events);
  // The hide button may have cleared the flag during the run; the profile keeps the old value.
  holder->showFlag = dialog->showFlag;
  co_return LoggedNextAutoDownload(*view, itemIndex);
}

void ProgramPatrolActions::CheckBaseUnitLinkAtStart(CQz800wMngView &view) {
  ScanContext scan{view.MutableConfig(),
                   view.TreeItems(),
                   view.DateFormat(),
                   CmdSession{}.retries,
                   view.ConnectErrorWindow(),
                   nullptr,
                   {},
                   {}};
  std::uint32_t serial = 0;
  qz::CheckBaseUnitLinkAtStart(scan, serial);
  view.SetConnectedSerial(serial);
  if (serial == 0) return;
  // The program goes on with the base unit it found; the user learns that the settings file
  // was made for another one.
  const QString text = DifferentBaseUnitText(SettingsFileBaseSerial(), serial);
  if (!text.isEmpty() && view.ConnectErrorWindow() != nullptr)
    view.ConnectErrorWindow()->AddMessage(text);
}

void InstallProgramActions() {
  static ProgramPatrolActions actions;
  SetPatrolActions(&actions);
}

Task<> GetCurrentValuesNow(CQz800wMngView &view) {
  ViewMonitoring monitoring(view);
  co_await OnGetCurrentValuesNow(monitoring.Context());
}

CAutodlDlg *AutoDownloadDialogOf(const CQz800wMngView &view) {
  auto *holder = dynamic_cast<ProgramAutoDownloadProgress *>(view.AutoDownloadProgress());
  return holder != nullptr ? holder->Dialog() : nullptr;
}

CBatInfoView *ProgramBatteryView() {
  auto *holder = dynamic_cast<ProgramBatteryInfo *>(BatteryInfoView());
  return holder != nullptr ? holder->View() : nullptr;
}

std::int64_t LoggedNextAutoDownload(const CQz800wMngView &view, int itemIndex) {
  const std::vector<UnitTreeItem> &items = view.TreeItems();
  if (itemIndex < 0 || itemIndex >= static_cast<int>(items.size())) return 0;
  const UnitTreeItem &item = items[static_cast<std::size_t>(itemIndex)];
  GroupInfo group;
  RemoteUnitInfo unit;
  if (!FindRemoteUnit(view.Config(), group, ParseHexText(item.key), unit)) return 0;
  // The names as the download wrote them into its record.
  const int base = BaseItemAbove(items, itemIndex);
  const QString baseName =
      base >= 0 ? items[static_cast<std::size_t>(base)].name.left(32) : QString();
  const QString groupName = NarrowToCString(group.NameText()).left(8);
  AutoDlLog log;
  log.SetConfig(view.Config());
  // Records whose save is under way beside the patrol (or kept after one that failed) are newer
  // than the file's.
  if (const CAutodlDlg *dialog = AutoDownloadDialogOf(view); dialog != nullptr && log.Loaded()) {
    for (const AutoDlLogRecord &kept : dialog->LogRecordsNotSaved()) log.AddRecord(kept);
  }
  AutoDlLogRecord record;
  if (!log.FindLatest(baseName, groupName, item.name.left(8),
                      static_cast<std::int16_t>(item.number.toInt()), group.channel, record)) {
    return 0;
  }
  return record.nextTime > 0 ? record.nextTime : 0;
}

std::uint8_t BatteryCodeOfDownloadHeader(const Bytes &header) {
  return header.size() > kBatteryStatusByte ? header[kBatteryStatusByte] & 0x0F : 0;
}

void InstallDownloadBatteryReports() {
  SetDownloadBatteryReporter([](const DownloadedUnit &unit) {
    if (CBatInfoView *view = ProgramBatteryView()) {
      ReportLowBatteryOfDownload(view, unit.serial, BatteryCodeOfDownloadHeader(unit.header),
                                 unit.unitName);
    }
  });
  SetUsbBatteryReporter(
      [](std::uint32_t serial, std::uint8_t battery, const std::string &unitName) {
        if (CBatInfoView *view = ProgramBatteryView())
          ReportLowBatteryOfUsbDownload(view, serial, battery, unitName);
      });
}

void RemoveDownloadBatteryReports() {
  SetDownloadBatteryReporter({});
  SetUsbBatteryReporter({});
}

QString DifferentBaseUnitText(std::uint32_t fileSerial, std::uint32_t connectedSerial) {
  if (fileSerial == 0 || connectedSerial == 0 || fileSerial == connectedSerial) return {};
  QString text = LoadResString(StrId::kDifferentBaseUnit);
  for (const std::uint32_t serial : {fileSerial, connectedSerial}) {
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at < 0) break;
    text.replace(at, 2, QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper());
  }
  return text;
}

}  // namespace qz
