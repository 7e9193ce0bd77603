// A child program for the crash-state tests: runs one piece of the program's work with a
// recorder on the write layer (tests/common/crash_recorder.h) and ends itself with SIGKILL at a
// moment the program acts on a write, so that the test can build what a power cut at that
// moment would leave.
//
//   qz_crashstate_child SCENARIO POINT PATH-SUFFIX COUNT
//
// The environment names the recorder's folder (QZ_CRASH_RECORD), the profile folder
// (QZ_CRASH_PROFILE) and the local servers (QZ_CRASH_SMTP, QZ_CRASH_FTP: their ports). The
// process ends at the COUNT-th fault point POINT whose path ends with PATH-SUFFIX; exit status 3
// when the work ended without reaching it.
//
// Scenarios: "warnings" opens the recovery journal as a start does and runs the warning step of
// a pass with five new warnings mailed through the real helper to the local SMTP server;
// "two-warnings" the same with two (a limit warning and a low battery); "no-mail" the five
// without a mail configured; "download" runs an automatic download of ROOM1 from the simulator
// (in this process) with its upload to the local FTP server, its log record and its text line.

#include "common/clock.h"
#include "common/folders.h"
#include "common/profile.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "download/ui/autodldlg.h"
#include "download/ui/autodlschedule.h"
#include "model/session.h"
#include "monitor/mailjob.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnloglane.h"
#include "monitor/warnrecovery.h"
#include "protocol/cmdbase.h"
#include "sim/scenario.h"
#include "tests/common/crash_recorder.h"
#include "tests/common/run_task.h"
#include "tests/common/wait_until.h"
#include "tests/download/samplenet.h"
#include "tests/model/optdl_simfixture.h"
#include "tests/monitor/warn_fixture.h"

#include <QApplication>
#include <QDir>
#include <QSettings>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {

void SetText(qz::CmdBase *cmd, const char *key, const QString &text) {
  cmd->paramMap[key] = qz::TextToItemBytes(qz::WideToAnsi(text));
}

int RunWarnings(const std::string &scenario) {
  // The journal is opened as a start does.
  qz::WarningMailState state;
  qz::MergeWarningRecovery(state, qz::test::WarnConfig());
  qz::PrmNetConfig config = qz::test::WarnConfig();
  for (const char *key : {"TO2", "TO3", "TO4"}) qz::test::SetWarpItem(config, key, QString());
  SetText(config.GetNSRV().get(), "SMTPSV", QStringLiteral("127.0.0.1"));
  SetText(config.GetNSRV().get(), "SMTPPT", qEnvironmentVariable("QZ_CRASH_SMTP"));
  SetText(config.GetNSRV().get(), "FROM", QStringLiteral("logger@example.jp"));
  if (scenario == "no-mail") qz::test::SetWarpItem(config, "ENABLE", QStringLiteral("0"));
  qz::test::WarnPass pass = qz::test::FiveEventPass(qz::NowSeconds());
  if (scenario == "two-warnings") {
    // Unit 1 over its limit, unit 3 low on battery.
    pass.basic = {pass.basic[0], pass.basic[2]};
    pass.states = {pass.states[0], pass.states[2]};
  }
  state.unitStates = pass.states;
  qz::ScopedMailHelperPath helper(QStringLiteral(QZ800MAIL_PATH));
  qz::ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, nullptr);
  // The mails go out beside the patrol, the log's writes beside them.
  qz::test::SettleBackgroundWork(60s);
  qz::WaitForWarningLog(state, 30000);
  qz::test::SettleBackgroundWork(60s);
  return 3;
}

struct Simulator : qz::test::SimRunner {
  using SimRunner::StartSim;
};

int RunDownload() {
  constexpr std::uint32_t kRoom = 0x00B80001;
  qz::sim::Scenario scenario;
  std::string error;
  if (!qz::sim::LoadScenario(QZ_SOURCE_DIR "/sim/sample-network.txt", scenario, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  Simulator sim;
  sim.StartSim(scenario);
  qz::SetDiscoveryWaitForTesting([](std::uint32_t) {});

  qz::PrmNetConfig config;
  const qz::RegGroup office = qz::test::OfficeGroup();
  config.SetBaseSerial(0x009A0001);
  SetText(config.GetUINF().get(), "NAME", QStringLiteral("HQ"));
  config.AddGroup(office);
  qz::RegRemoteUnit u;
  u.serial = kRoom;
  u.groupName = office.name;
  u.groupIdLow = office.groupIdLow;
  u.groupIdHigh = office.groupIdHigh;
  u.channel = office.channel;
  u.number = 1;
  u.recordInterval = 60;
  u.autoDownloadOn = 1;
  u.name = QStringLiteral("ROOM1");
  config.AddRemoteUnit(u);
  std::vector<qz::GroupInfo> list;
  qz::BuildGroupInfoList(config, list);
  config.AssignGroupList(list);
  // Uploaded by FTP and kept.
  SetText(config.GetQZ800Prm().get(), "SendDownloadFile", QStringLiteral("1"));
  SetText(config.GetSUCP().get(), "ROUTE", QStringLiteral("1"));
  SetText(config.GetQZ800Prm().get(), "SaveDownloadFile", QStringLiteral("1"));
  qz::CmdBase *n = config.GetNSRV().get();
  SetText(n, "FTPSV", QStringLiteral("127.0.0.1"));
  SetText(n, "FTPPT", qEnvironmentVariable("QZ_CRASH_FTP"));
  SetText(n, "FTPID", QStringLiteral("logger"));
  SetText(n, "FTPPW", QStringLiteral("s3cret"));
  SetText(n, "PASV", QStringLiteral("1"));
  SetText(config.GetSUCP().get(), "DIR", QStringLiteral("adl"));
  QDir().mkpath(qz::GetRootFolder() + QStringLiteral("/data/OFFICE/ROOM1"));

  int handles[3] = {};
  std::vector<qz::UnitTreeItem> items(3);
  items[0] = {1, "800", "HQ", "0", "9A0001", "", &handles[0], 0, 0, 0};
  items[1] = {2, "grp", "OFFICE", "0", "04030201_08070605", "", &handles[1], 0, 0, 0};
  items[2] = {3, "821", "ROOM1", "1", "B80001", "", &handles[2], 1, qz::NowSeconds(), 0};
  qz::AutoDlEventTable events;
  events.enabled[0] = 1;
  events.hour[0] = 10;
  qz::CAutodlDlg dlg;
  qz::testing::RunTask(dlg.RunScheduledDownload(items, config, 2, items[2].nextAutoDownload,
                                                qz::NowSeconds(), events));
  // The upload, the log's record and its text line beside the patrol.
  qz::test::SettleBackgroundWork(60s);
  qz::SetDiscoveryWaitForTesting(nullptr);
  return 3;
}

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  if (argc != 5) {
    std::fputs("usage: qz_crashstate_child SCENARIO POINT PATH-SUFFIX COUNT\n", stderr);
    return 2;
  }
  const std::string scenario = argv[1];
  const std::string point = argv[2];
  const QString suffix = QString::fromLocal8Bit(argv[3]);
  const int count = std::atoi(argv[4]);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     qEnvironmentVariable("QZ_CRASH_PROFILE"));
  // The test clock stands where the tests' warnings are (2026-04-01 09:00 in Japan).
  qz::TestClock clock(1775001600);
  clock.advanceOnWait = false;
  qz::ScopedClock scopedClock(&clock);
  // The hook runs on every thread that writes; the recorder and the count are shared by them.
  static qz::test::CrashRecorder recorder(qEnvironmentVariable("QZ_CRASH_RECORD"));
  static std::atomic<int> seen{0};
  qz::WriteFaults faults;
  faults.at = [point, suffix, count](const char *at, const QString &path) {
    recorder.At(at, path);
    if (point == at && path.endsWith(suffix) && ++seen == count) ::raise(SIGKILL);
  };
  qz::SetWriteFaults(faults);
  if (scenario == "warnings" || scenario == "two-warnings" || scenario == "no-mail")
    return RunWarnings(scenario);
  if (scenario == "download") return RunDownload();
  return 2;
}
