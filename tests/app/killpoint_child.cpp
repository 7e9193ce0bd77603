// A child program for the kill tests: runs one of the program's writes and ends itself with
// SIGKILL at a chosen fault point of the write layer, as a crash or a kill at the worst moment
// would.
//
//   qz_killpoint_child SCENARIO POINT PATH-SUFFIX
//
// SCENARIO "tree" writes the tree file (reginf/treeinfo) with one new line; "warning" runs the
// warning step of a pass with five new warnings and mail on; "profile" changes one value of the
// profile. The process ends at the first fault
// point POINT whose path ends with PATH-SUFFIX; exit status 3 when it was never reached.

#include "app/treefile.h"
#include "common/clock.h"
#include "common/folders.h"
#include "common/profile.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "monitor/mailjob.h"
#include "monitor/warnanalysis.h"
#include "tests/common/job_wait.h"
#include "tests/monitor/warn_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fputs("usage: qz_killpoint_child SCENARIO POINT PATH-SUFFIX\n", stderr);
    return 2;
  }
  const std::string scenario = argv[1];
  const std::string point = argv[2];
  const QString suffix = QString::fromLocal8Bit(argv[3]);
  qz::WriteFaults faults;
  faults.at = [point, suffix](const char *at, const QString &path) {
    if (point == at && path.endsWith(suffix)) ::raise(SIGKILL);
  };
  qz::SetWriteFaults(faults);

  if (scenario == "tree") {
    qz::WriteTreeInfoFile(qz::GetTreeInfoPath(), {QStringLiteral("1\\800\\NEW\\0\\0\\qz0\r\n")});
    return 3;
  }
  if (scenario == "profile") {
    qz::ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("frameX"), 5);
    return 3;
  }
  if (scenario == "warning") {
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
    qz::WarningMailState state;
    state.unitStates = pass.states;
    qz::ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, nullptr);
    // The mails go out beside the patrol, once the event loop turns.
    qz::test::SettleBackgroundWork(30000);
    return 3;
  }
  return 2;
}
