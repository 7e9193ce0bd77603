#include "app/monpass.h"

#include "app/mainview.h"
#include "app/msgdlg.h"
#include "common/commbusy.h"
#include "common/modelcode.h"
#include "common/parsers.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "model/netquery.h"
#include "model/session.h"
#include "monitor/moncsv.h"
#include "monitor/ui/monitorwin.h"
#include "protocol/recordheader.h"

#include <QRect>

#include <algorithm>
#include <optional>
#include <utility>

namespace qz {

namespace {

bool GraphsExist(const CMonitorWin *window) {
  return window != nullptr && window->Host() != nullptr;
}

void ShowNotice(const ScanContext &context, StrId id) {
  if (context.showNotice) context.showNotice(LoadResString(id));
}

void HideNotice(const ScanContext &context) {
  if (context.hideNotice) context.hideNotice();
}

// Clears the running flag and hides the notice when the operation ends, also when its task is
// destroyed where it waits.
class RunningGuard {
 public:
  explicit RunningGuard(const ScanContext &context)
      : context_(context), owned_(TakeMonitoringRunning()) {}
  ~RunningGuard() {
    if (owned_) SetMonitoringRunning(false);
    HideNotice(context_);
  }
  RunningGuard(const RunningGuard &) = delete;
  RunningGuard &operator=(const RunningGuard &) = delete;

 private:
  const ScanContext &context_;
  bool owned_;
};

// Gives back CommBusy, taken before, when the operation ends or its task is destroyed.
struct CommBusyGuard {
  CommBusyGuard() = default;
  ~CommBusyGuard() { SetCommBusy(false); }
  CommBusyGuard(const CommBusyGuard &) = delete;
  CommBusyGuard &operator=(const CommBusyGuard &) = delete;
};

std::int64_t NextTime(const MonitoringContext &context) {
  return context.schedule != nullptr ? context.schedule->NextMonitoringTime() : 0;
}

std::vector<CMonitorWin *> WindowsNow(const MonitoringContext &context) {
  return context.monitorWindows ? context.monitorWindows() : std::vector<CMonitorWin *>{};
}

// The feed to the context's owner of the windows, or into its windows at once.
void Feed(const MonitoringContext &context, MonitorWindowFeed feed) {
  if (context.feedWindows) {
    context.feedWindows(std::move(feed));
  } else {
    FeedMonitorWindows(WindowsNow(context), feed);
  }
}

// A scan's readings into every monitor window, each refreshed (with a CSV row when `writeCsv`).
void FeedReadings(const MonitoringContext &context, const std::vector<CurrentReading> &readings,
                  bool writeCsv, bool show) {
  if (context.beforeWindowsFed) context.beforeWindowsFed();
  // With an owner of the next-pass line the refresh leaves the line to it (0: no time).
  Feed(context, {readings, writeCsv, context.showNextPassLine ? 0 : NextTime(context), show});
  if (context.showNextPassLine) context.showNextPassLine();
}

}  // namespace

void FeedMonitorWindows(const std::vector<CMonitorWin *> &windows, const MonitorWindowFeed &feed) {
  {
    ProfileReadBatch profile;
    // The pass is looked up once for all the windows: each takes its own units' readings.
    std::optional<MonitorPassReadings> pass;
    if (feed.readings) pass.emplace(*feed.readings);
    // The pass's CSV files are synced once, behind all its rows.
    MonitoringCsvPass csv;
    for (CMonitorWin *window : windows) {
      if (window == nullptr) continue;
      if (pass) window->SetCurrentRecords(*pass);
      if (GraphsExist(window)) window->RefreshMonitor(feed.nextTime, feed.writeCsv);
    }
  }
  if (!feed.show) return;
  std::vector<QRect> placed;
  for (CMonitorWin *window : windows) {
    if (window == nullptr) continue;
    ShowMonitorWindowInPlace(placed, window);
    window->showNormal();
    window->raise();
  }
}

Task<> RunMonitoringPass(MonitoringContext &context) {
  const ScanContext &scan = context.scan;
  CmdSession session;
  session.retries = scan.retries;
  const BaseUnitSelection base = co_await SelectBaseUnitAsync(session, scan.config);
  if (!base.found) {
    Feed(context, {std::nullopt, false, context.showNextPassLine ? 0 : NextTime(context), false});
    if (context.showNextPassLine) context.showNextPassLine();
    ReportNoBaseUnit(scan, base.relay);
    co_return;
  }
  ClearNoBaseUnit(scan);
  ShowNotice(scan, StrId::kMonitoringRunning);
  RunningGuard running(scan);
  if (context.clearFirstPassPending) context.clearFirstPassPending();

  std::vector<CurrentReading> basic;
  co_await ScanSequenceFormat1(scan, 1, basic);

  FeedReadings(context, basic, true, false);
  if (context.currentValueMonitoring && context.currentValues != nullptr &&
      context.schedule != nullptr) {
    ProfileReadBatch profile;
    SaveAndSendCurrentValuesFile(*context.currentValues, *context.schedule, base.serial, basic);
  }

  if (context.warnings == nullptr) co_return;
  std::vector<CurrentReading> details;
  std::vector<CurrentReading> integrated;
  bool detailsFetched = false;
  std::vector<ScanRequest> requests;
  if (SelectWarningFollowUps(context.warnings->unitStates, basic, requests)) {
    ShowNotice(scan, StrId::kMonitoringRunning);
    bool linkFound = false;
    co_await ScanSequenceFormat2(details, linkFound, scan, requests, false);
    detailsFetched = true;
  }
  bool integratedWanted = false;
  {
    ProfileReadBatch profile;
    integratedWanted = SelectIntegratedFollowUps(context.warnings->unitStates, basic, requests);
  }
  if (integratedWanted) {
    ShowNotice(scan, StrId::kMonitoringRunning);
    co_await ScanSequenceFormat3(integrated, scan, requests);
  }
  if (context.warningMonitoring) {
    ProfileReadBatch profile;
    ShowAndLogWarnings(*context.warnings, scan.config, basic, detailsFetched, details, integrated,
                       context.warningNotice, context.owner);
  }
}

std::vector<ScanRequest> BuildWarningFetchRequests(const ScanContext &context) {
  std::vector<ScanRequest> requests;
  for (const UnitTreeItem &item : context.treeItems) {
    if (!IsRemoteModelCode(item.kind)) continue;
    const std::uint32_t serial = ParseHexText(item.key);
    const RemoteUnitInfo *unit = FindRemoteUnitRecord(context.config, serial);
    if (unit == nullptr || (unit->flags & 1) == 0) continue;
    requests.push_back({serial, unit->number});
    const int model = ModelCodeOf(serial);
    if (model == kModelQz852 || model == kModelQz857)
      requests.push_back({serial, static_cast<std::uint8_t>(unit->number + 1)});
  }
  return requests;
}

Task<> FetchWarningInformation(MonitoringContext &context) {
  const ScanContext &scan = context.scan;
  const std::vector<ScanRequest> requests = BuildWarningFetchRequests(scan);
  // Only the text: the sequence shows the notice before each request it sends.
  if (scan.setNoticeText) scan.setNoticeText(LoadResString(StrId::kMonitorStarting));
  std::vector<CurrentReading> details;
  bool linkFound = false;
  co_await ScanSequenceFormat2(details, linkFound, scan, requests, true);
  // Also when nothing was asked or no base unit answered.
  HideNotice(scan);
  if (context.schedule != nullptr) context.schedule->ClearWarningInformationTime();
  if (context.warnings == nullptr) co_return;

  // Each fetch makes the states anew: a later fetch (after a settings change) must not leave
  // duplicates or the states of units that are gone. A unit that had a state keeps it, with
  // what was told of it; only the others' warnings are told now.
  const std::vector<UnitWarningState> before = context.warnings->unitStates;
  std::vector<UnitWarningState> states;
  states.reserve(requests.size());
  std::vector<CurrentReading> fresh;
  ProfileReadBatch profile;
  for (const ScanRequest &request : requests) {
    const auto known = std::find_if(before.begin(), before.end(), [&](const UnitWarningState &s) {
      return s.serial == request.serial && s.number == request.number;
    });
    if (known != before.end()) {
      states.push_back(*known);
      continue;
    }
    UnitWarningState state;
    state.serial = request.serial;
    state.number = request.number;
    const auto it = std::find_if(details.begin(), details.end(), [&](const CurrentReading &r) {
      return r.serial == request.serial && r.number == request.number;
    });
    if (it != details.end()) {
      state.kept = it->format2;
      fresh.push_back(*it);
    }
    if (ModelCodeOf(request.serial) == kModelQz852) {
      const IntegWarnState stored = ReadProfileIntegWarnState(request.serial);
      state.integIllumReported = stored.flagIllum;
      state.integUvReported = stored.flagUv;
      state.integIllumValue = stored.valueIllum;
      state.integUvValue = stored.valueUv;
    }
    states.push_back(state);
  }
  context.warnings->unitStates = std::move(states);

  ShowAndLogWarnings(*context.warnings, scan.config, {}, false, fresh, {}, context.warningNotice,
                     context.owner, 1);
}

Task<> OnGetCurrentValuesNow(MonitoringContext &context) {
  if (MonitoringRunning()) co_return;
  if (!TakeCommBusyOrSay(true)) co_return;
  co_await ReadCurrentValuesNow(context);
}

Task<> ReadCurrentValuesNow(MonitoringContext &context) {
  CommBusyGuard busy;
  const ScanContext &scan = context.scan;
  CmdSession session;
  session.retries = scan.retries;
  const BaseUnitSelection base = co_await SelectBaseUnitAsync(session, scan.config);
  if (!base.found) {
    ReportNoBaseUnit(scan, base.relay);
    co_return;
  }
  ClearNoBaseUnit(scan);
  ShowNotice(scan, StrId::kMonitoringRunning);
  RunningGuard running(scan);
  std::vector<CurrentReading> readings;
  co_await ScanSequenceFormat1(scan, 5, readings);
  FeedReadings(context, readings, false, true);
}

void CheckBaseUnitLinkAtStart(ScanContext &context, std::uint32_t &connectedSerial) {
  CmdSession session;
  session.retries = context.retries;
  int status = 0;
  bool relay = false;
  connectedSerial = 0;
  if (!SelectBaseUnit(session, context.config, connectedSerial, status, relay)) {
    connectedSerial = 0;
    if (context.connectErrors != nullptr)
      context.connectErrors->AddMessage(
          NoBaseUnitText(relay, QStringLiteral("\n\n"), StrId::kConnectBaseUnit));
  }
}

}  // namespace qz
