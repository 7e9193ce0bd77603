// A mail helper that is still running when a send job on a thread of its own (the patrol's) lets
// it go: the real helper (qz800mail) started by the program's own runner, against local servers
// on 127.0.0.1 that hold it. Once the job's thread has ended, the helper is still reaped: nothing
// of it is left as a zombie, whichever way the job let it go.

#include "common/clock.h"
#include "monitor/mailjob.h"
#include "tests/common/home_thread.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/local_mail_suite.h"
#include "tests/monitor/local_servers.h"
#include "tests/monitor/mail_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace qz {
namespace {

// The state letter of a process ('Z' for a zombie), 0 when there is no such process (it was
// reaped), and its parent.
char ProcessState(pid_t pid, pid_t *parent = nullptr) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray fields = stat.readAll();
  const qsizetype close = fields.lastIndexOf(')');
  if (close < 0 || fields.size() < close + 3) return 0;
  if (parent != nullptr) *parent = fields.mid(close + 4).split(' ').value(0).toInt();
  return fields.at(close + 2);
}

// The helpers this test program started that the system still holds (running or zombies).
std::vector<pid_t> OurHelpers() {
  std::vector<pid_t> out;
  for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = entry.toInt(&number);
    if (!number) continue;
    pid_t parent = 0;
    if (ProcessState(pid, &parent) == 0 || parent != ::getpid()) continue;
    if (test::ReadAll(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == "qz800mail")
      out.push_back(pid);
  }
  return out;
}

class MailLetGoTest : public test::LocalMailSuite {
 protected:
  void TearDown() override {
    EXPECT_TRUE(test::SettleBackgroundWork());
    LocalMailSuite::TearDown();
  }

  static PrmNetConfig Settings(int port) {
    PrmNetConfig c;
    CmdBase *n = c.GetNSRV().get();
    test::SetItem(n, "SMTPSV", QStringLiteral("127.0.0.1"));
    test::SetItem(n, "SMTPPT", QString::number(port));
    test::SetItem(n, "FROM", "logger@example.jp");
    CmdBase *curp = c.GetCURP().get();
    test::SetItem(curp, "SBJ", QStringLiteral("現在値"));
    test::SetItem(curp, "TO1", "office@example.jp");
    return c;
  }
};

// The job lets its helper go while the helper runs on: at the job's limit (a server that holds
// its greeting; the helper is killed at once) and once the result file is complete (a server
// that took the mail and never answers its QUIT; the helper is given its time to exit by itself,
// then killed). The job's thread ends right after; the helper is reaped all the same.
TEST_F(MailLetGoTest, AHelperLetGoOnTheJobsThreadIsReapedAfterThatThreadEnds) {
  test::SilentServer holding;
  ASSERT_GT(holding.port, 0);
  ASSERT_GT(Servers().smtpNoBye, 0);
  constexpr unsigned kWaitMs = 60'000;
  struct Case {
    const char *what;
    int port;
    bool limit;  // the job's end comes from its limit on the test clock
    int result;
  };
  const Case cases[] = {
      {"a server that holds its reply, the job's limit", holding.port, true, kSendMailTimedOut},
      {"a server that never says goodbye, the helper's time to exit", Servers().smtpNoBye, false,
       kSendMailFinished},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<pid_t> before = OurHelpers();
    TestClock clock(1'700'000'000);
    ScopedClock clockScope(&clock);
    test::HomeThread thread;
    std::unique_ptr<MailSendJob> job;
    std::atomic<bool> ended{false};
    std::atomic<int> result{0};
    thread.Run([&] {
      job = std::make_unique<MailSendJob>();
      job->Start(MailJob(Settings(c.port)), kMailCurrentReadings, folder_ + "cur_log",
                 folder_ + "cur_body", folder_ + "cur_attach", kWaitMs,
                 [&](int r) {
                   result = r;
                   ended = true;
                 },
                 {{folder_ + "cur_body", "body\r\n", kMailBodyFailed},
                  {folder_ + "cur_attach", QByteArray(), kMailAttachListFailed}});
    });
    // This send's helper (one of an earlier case that was not reaped is not taken for it).
    pid_t pid = 0;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          for (const pid_t p : OurHelpers())
            if (std::find(before.begin(), before.end(), p) == before.end()) pid = p;
          return pid != 0 || ended;
        },
        60s, test::kTestClockStands));
    ASSERT_NE(pid, 0) << "the helper did not start";
    if (c.limit) {
      // The helper waits minutes for the greeting; the job's limit comes first.
      EXPECT_FALSE(test::WaitUntil([&] { return ended.load(); }, 700ms, test::kTestClockStands));
      clock.AdvanceMs(kWaitMs);
    }
    // At the limit the clock goes on (the job may have taken its start after the step above);
    // otherwise it stands, so that only the helper ends the send.
    ASSERT_TRUE(test::WaitUntil([&] { return ended.load(); }, 60s,
                                c.limit ? 100ms : test::kTestClockStands));
    EXPECT_EQ(result.load(), c.result);
    if (c.result == kSendMailFinished) {
      MailResult read;
      EXPECT_EQ(ReadMailResult(job->Job(), read), kMailSent);
    }
    // The job goes with its thread, as the patrol's does at the end.
    thread.Stop([&] { job.reset(); });
    // Only the main thread delivers events now: it reaps the helper.
    EXPECT_TRUE(
        test::WaitUntil([&] { return ProcessState(pid) == 0; }, 30s, test::kTestClockStands))
        << "the helper " << pid << " is left in state " << ProcessState(pid);
    QFile::remove(folder_ + "cur_log");
  }
}

}  // namespace
}  // namespace qz
