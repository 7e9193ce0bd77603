// A child program for the kill tests: runs one of the program's writes and ends itself with
// SIGKILL at a chosen fault point of the write layer, as a crash or a kill at the worst moment
// would.
//
//   qz_killpoint_child SCENARIO POINT PATH-SUFFIX [COUNT]
//
// SCENARIO "tree" writes the tree file (reginf/treeinfo) with one new line; "warning" opens the
// recovery journal as a start does and runs the warning step of a pass with five new warnings and
// mail on, until the mails and the log's writes beside it have ended; "profile" changes one value
// of the profile; "warning-logfull" runs "warning" while the disk of the log and its text copy is
// full; "merge" runs the start's merge of the recovery
// journal; "warning-full" opens the recovery journal as a start does and then runs the warning step
// of "warning" on a disk that is full for everything else, and ends itself with SIGKILL once the
// step's writes have been tried if the point was not reached; "warning-one" runs "warning" with
// one new warning alone. The process ends at the COUNT-th
// (default first) fault point POINT whose path ends with PATH-SUFFIX; exit status 3 when it was
// never reached.

#include "app/treefile.h"
#include "app/unaskedend.h"
#include "common/clock.h"
#include "common/folders.h"
#include "common/profile.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "monitor/mailjob.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnrecovery.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/warn_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace std::chrono_literals;

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4 && argc != 5) {
    std::fputs("usage: qz_killpoint_child SCENARIO POINT PATH-SUFFIX [COUNT]\n", stderr);
    return 2;
  }
  const std::string scenario = argv[1];
  const std::string point = argv[2];
  const QString suffix = QString::fromLocal8Bit(argv[3]);
  const int count = argc == 5 ? std::atoi(argv[4]) : 1;
  qz::WriteFaults faults;
  // The layer calls a copy of the hook each time: the count lives outside it.
  static int seen = 0;
  faults.at = [point, suffix, count](const char *at, const QString &path) {
    if (point == at && path.endsWith(suffix) && ++seen == count) ::raise(SIGKILL);
  };
  if (scenario == "warning-full") {
    // The journal is made while there is room; then the disk fills up.
    qz::WarningMailState opened;
    qz::MergeWarningRecovery(opened, qz::test::WarnConfig());
    faults.spaceLeft = 0;
    qz::WarningMailState state;
    state.journal = opened.journal;
    qz::SetWriteFaults(faults);
    const qz::test::WarnPass pass = qz::test::FiveEventPass(qz::NowSeconds());
    state.unitStates = pass.states;
    qz::ShowAndLogWarnings(state, qz::test::WarnConfig(), pass.basic, true, pass.details, {},
                           nullptr);
    // The log is tried beside the step.
    qz::test::SettleBackgroundWork(30s);
    ::raise(SIGKILL);
  }
  if (scenario == "merge-signal") {
    // As the program starts: the end signals are caught before the merge, and one comes in the
    // middle of it.
    qz::CatchEndSignalsEarly();
    faults.at = [point, suffix](const char *at, const QString &path) {
      if (point == at && path.endsWith(suffix)) ::raise(SIGTERM);
    };
    qz::SetWriteFaults(faults);
    qz::WarningMailState state;
    qz::MergeWarningRecovery(state, qz::test::WarnConfig());
    return 3;
  }
  qz::SetWriteFaults(faults);
  if (scenario == "merge") {
    qz::WarningMailState state;
    qz::MergeWarningRecovery(state, qz::test::WarnConfig());
    return 3;
  }

  if (scenario == "tree") {
    qz::WriteTreeInfoFile(qz::GetTreeInfoPath(), {QStringLiteral("1\\800\\NEW\\0\\0\\qz0\r\n")});
    return 3;
  }
  if (scenario == "profile") {
    qz::ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("frameX"), 5);
    return 3;
  }
  if (scenario == "warning-one") {
    // "warning" with one new warning alone (unit 4's sensor error): the fault points
    // "journal-written" and "journal-flushed" of the recovery journal aim at its keep.
    qz::WarningMailState state;
    qz::MergeWarningRecovery(state, qz::test::WarnConfig());
    qz::PrmNetConfig config = qz::test::WarnConfig();
    for (const char *key : {"TO2", "TO3", "TO4"}) qz::test::SetWarpItem(config, key, QString());
    config.GetNSRV()->paramMap["SMTPSV"] = qz::TextToItemBytes("127.0.0.1");
    config.GetNSRV()->paramMap["FROM"] = qz::TextToItemBytes("logger@example.jp");
    qz::test::WarnPass pass = qz::test::FiveEventPass(qz::NowSeconds());
    const auto notUnit4 = [](const auto &r) { return r.number != 4; };
    std::erase_if(pass.basic, notUnit4);
    std::erase_if(pass.states, notUnit4);
    pass.details.clear();
    state.unitStates = pass.states;
    qz::ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, nullptr);
    qz::test::SettleBackgroundWork(30s);
    return 3;
  }
  if (scenario == "warning" || scenario == "warning-logfull") {
    // The journal is opened as a start does.
    qz::WarningMailState state;
    qz::MergeWarningRecovery(state, qz::test::WarnConfig());
    if (scenario == "warning-logfull") {
      // Then the disk of the log and its text copy fills up, while the mail work folder
      // elsewhere has room.
      const QString root = qz::GetRootFolder();
      faults.at = [point, suffix, root](const char *at, const QString &path) {
        if (point == at && path.endsWith(suffix)) ::raise(SIGKILL);
        if (std::string_view(at) != "write" && std::string_view(at) != "append") return;
        qz::WriteFaults now = qz::SetWriteFaults({});
        now.spaceLeft = path.startsWith(root + QStringLiteral("/log")) ? 0 : -1;
        qz::SetWriteFaults(std::move(now));
      };
      qz::SetWriteFaults(faults);
    }
    qz::PrmNetConfig config = qz::test::WarnConfig();
    for (const char *key : {"TO2", "TO3", "TO4"}) qz::test::SetWarpItem(config, key, QString());
    const auto set = [&](const char *key, const char *text) {
      config.GetNSRV()->paramMap[key] = qz::TextToItemBytes(text);
    };
    set("SMTPSV", "127.0.0.1");
    set("FROM", "logger@example.jp");
    set("BEFORE", "1");
    set("POPPW", "pop-secret");
    set("AUTHEN", "1");
    set("AUTHPW", "smtp-secret");
    const qz::test::WarnPass pass = qz::test::FiveEventPass(qz::NowSeconds());
    state.unitStates = pass.states;
    qz::ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, nullptr);
    // The mails go out beside the patrol, once the event loop turns.
    qz::test::SettleBackgroundWork(30s);
    return 3;
  }
  return 2;
}
