// The program's patrol actions, run on the main view's own members and windows.
#include "app/programactions.h"

#include "app/laterwindows_program.h"
#include "app/mainview.h"
#include "app/msgdlg.h"
#include "app/patrol.h"
#include "app/patrolpost.h"
#include "app/schedule.h"
#include "app/showmonitoring.h"
#include "app/viewpatrolhost.h"
#include "common/commbusy.h"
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
  ViewPatrolHost &side = view.PatrolSide();
  ScanContext scan{side.MutableConfig(),
                   side.Items(),
                   side.PatrolDateFormat(),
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
  // The patrol's own state, on the patrol's thread.
  Patrol &patrol = view.GetPatrol();
  ViewPatrolHost &side = view.PatrolSide();
  if (CScheduleManage *schedule = patrol.Schedule()) {
    schedule_.emplace(*schedule);
    context_.schedule = &*schedule_;
  }
  currentValues_ = std::make_unique<CurrentValuesContext>(
      CurrentValuesContext{side.PatrolConfig(), side.Items(), patrol.CurrentValuesResend(), &patrol,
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
  context_.warnings = &patrol.WarningMails();
  if (auto *dialog = dynamic_cast<ProgramWarningDialog *>(view.WarningDialog())) {
    if (CWarnOccur *notice = dialog->Notice()) {
      warningNotice_.emplace(view, notice);
      context_.warningNotice = &*warningNotice_;
    }
  }
  context_.owner = &patrol;
  context_.currentValueMonitoring = patrol.CurrentMonitoringOn();
  context_.warningMonitoring = patrol.WarningMonitoringOn();
  // At once: the monitor command, run while the pass waits for the base unit, must not pull the
  // next pass forward.
  context_.clearFirstPassPending = [&patrol] { patrol.SetFirstPassPending(false); };
  context_.beforeWindowsFed = [&patrol] { patrol.FollowClockStepBack(); };
  context_.showNextPassLine = [&view] { PostToView(view, [&view] { view.ShowNextPassLine(); }); };
}

ViewMonitoring::~ViewMonitoring() = default;

CQz800wMngView *ViewOf(Patrol &patrol) {
  auto *side = dynamic_cast<ViewPatrolHost *>(&patrol.Host());
  return side != nullptr ? &side->View() : nullptr;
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

namespace {

// The patrol's own talk of the automatic download: made on the patrol's thread at its first
// download, a child of the patrol there, and gone with it.
AutoDlTalk *FindPatrolTalk(const Patrol &patrol) {
  for (QObject *child : patrol.children()) {
    if (auto *talk = dynamic_cast<AutoDlTalk *>(child)) return talk;
  }
  return nullptr;
}

AutoDlTalk &PatrolTalk(Patrol &patrol) {
  if (AutoDlTalk *talk = FindPatrolTalk(patrol)) return *talk;
  return *new AutoDlTalk(&patrol);
}

}  // namespace

Task<std::int64_t> ProgramPatrolActions::RunScheduledDownload(Patrol &patrol, int itemIndex,
                                                              std::int64_t scheduledTime,
                                                              std::int64_t now,
                                                              const AutoDlEventTable &events) {
  CQz800wMngView *view = ViewOf(patrol);
  if (view == nullptr) co_return 0;
  // The view's progress window, made before the patrol starts and kept until it has ended.
  auto *holder = dynamic_cast<ProgramAutoDownloadProgress *>(view->AutoDownloadProgress());
  if (holder == nullptr || holder->Dialog() == nullptr) co_return 0;
  // The talk with the base unit runs here, on the patrol's thread, with the patrol's model; what
  // it shows goes to the window on the view's thread.
  AutoDlTalk &talk = PatrolTalk(patrol);
  talk.SetWindow(holder->Dialog());
  // The hide button's flag is the window's during the run and the holder's again after it (the
  // hide button may clear it meanwhile; the profile keeps the old value).
  PostToView(*view, [holder] { holder->Dialog()->showFlag = holder->showFlag; });
  struct After {
    CQz800wMngView &view;
    AutoDlTalk &talk;
    ProgramAutoDownloadProgress *holder;
    ~After() {
      // Never left to a later run.
      talk.writeBegins = nullptr;
      PostToView(view, [holder = holder] { holder->showFlag = holder->Dialog()->showFlag; });
    }
  } after{*view, talk, holder};
  // Said on this thread: the action ends and the passes go on while the file waits.
  talk.writeBegins = [&patrol](const QString &path) { patrol.DownloadTalkEnded(path); };
  co_await talk.RunScheduledDownload(patrol.Host().PatrolTreeItems(), patrol.Host().PatrolConfig(),
                                     itemIndex, scheduledTime, now, events);
  co_return LoggedNextAutoDownload(patrol, itemIndex);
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

namespace {

Task<> ReadCurrentValuesOnPatrol(CQz800wMngView &view) {
  // The view may ask again once the reading has ended, whatever way it ends.
  struct Ended {
    CQz800wMngView &view;
    ~Ended() {
      PostToView(view, [v = &view] { v->SetCurrentValuesNowAsked(false); });
    }
  } ended{view};
  ViewMonitoring monitoring(view);
  co_await ReadCurrentValuesNow(monitoring.Context());
}

}  // namespace

void StartCurrentValuesNow(CQz800wMngView &view) {
  // Refused here, where the message box can be shown; the reading is the patrol's work.
  if (view.CurrentValuesNowAsked() || MonitoringRunning()) return;
  if (!TakeCommBusyOrSay(true)) return;
  view.SetCurrentValuesNowAsked(true);
  view.PostToPatrol([&view](Patrol &patrol) {
    if (!patrol.StartCurrentValuesNow(ReadCurrentValuesOnPatrol(view)))
      PostToView(view, [v = &view] { v->SetCurrentValuesNowAsked(false); });
  });
}

CAutodlDlg *AutoDownloadDialogOf(const CQz800wMngView &view) {
  auto *holder = dynamic_cast<ProgramAutoDownloadProgress *>(view.AutoDownloadProgress());
  return holder != nullptr ? holder->Dialog() : nullptr;
}

CBatInfoView *ProgramBatteryView() {
  auto *holder = dynamic_cast<ProgramBatteryInfo *>(BatteryInfoView());
  return holder != nullptr ? holder->View() : nullptr;
}

std::int64_t LoggedNextAutoDownload(Patrol &patrol, int itemIndex) {
  PatrolHost &host = patrol.Host();
  const std::vector<UnitTreeItem> &items = host.PatrolTreeItems();
  if (itemIndex < 0 || itemIndex >= static_cast<int>(items.size())) return 0;
  const UnitTreeItem &item = items[static_cast<std::size_t>(itemIndex)];
  GroupInfo group;
  RemoteUnitInfo unit;
  if (!FindRemoteUnit(host.PatrolConfig(), group, ParseHexText(item.key), unit)) return 0;
  // The names as the download wrote them into its record.
  const int base = BaseItemAbove(items, itemIndex);
  const QString baseName =
      base >= 0 ? items[static_cast<std::size_t>(base)].name.left(32) : QString();
  const QString groupName = NarrowToCString(group.NameText()).left(8);
  AutoDlLog log;
  log.SetConfig(host.PatrolConfig());
  // Records whose save is under way beside the patrol (or kept after one that failed) are newer
  // than the file's.
  if (const AutoDlTalk *talk = FindPatrolTalk(patrol); talk != nullptr && log.Loaded()) {
    for (const AutoDlLogRecord &kept : talk->LogRecordsNotSaved()) log.AddRecord(kept);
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
