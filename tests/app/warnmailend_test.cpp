// The program ends while a warning mail and the current values' mail are under way, its patrol on
// a thread of its own as installed: the mails' jobs (their waits for the helper, the helpers
// themselves) are let go on the patrol's thread, where their timers live, before that thread
// ends, so Qt has nothing to stop from another thread; the warning waits in the recovery journal
// for the next start's mail.

#include "app/commands.h"
#include "app/mainview.h"
#include "app/patrol.h"
#include "app/patrolthread.h"
#include "app/scan.h"
#include "common/commbusy.h"
#include "monitor/alarmlog.h"
#include "monitor/warnmaillane.h"
#include "monitor/warnrecovery.h"
#include "tests/app/endtoend_fixture.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/journal_file.h"

#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace qz::testing {
namespace {

// The mail helper never ends (a server that never answers).
class HeldMailRunner : public MailHelperRunner {
 public:
  class Held : public MailHelperProcess {
   public:
    explicit Held(HeldMailRunner &runner) : runner_(runner) {}
    bool IsRunning() override { return !ended_; }
    void End(int) override {
      ended_ = true;
      ++runner_.ended;
    }

   private:
    HeldMailRunner &runner_;
    bool ended_ = false;
  };
  std::unique_ptr<MailHelperProcess> Start(const QString &, const QStringList &arguments,
                                           const QString &, const QByteArray &) override {
    ++(arguments.value(1).contains(QLatin1String("warn_body")) ? warnings : others);
    return std::make_unique<Held>(*this);
  }
  std::atomic<int> warnings{0};
  std::atomic<int> others{0};
  std::atomic<int> ended{0};
};

// Qt's own warnings of every category, from every thread, while it lives.
class QtWarnings {
 public:
  QtWarnings() { previous_ = qInstallMessageHandler(&Handler); }
  ~QtWarnings() { qInstallMessageHandler(previous_); }
  QtWarnings(const QtWarnings &) = delete;
  QtWarnings &operator=(const QtWarnings &) = delete;
  static std::vector<std::string> Taken() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  static void Handler(QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    std::lock_guard lock(mutex_);
    lines_.push_back(text.toStdString());
  }
  static inline std::mutex mutex_;
  static inline std::vector<std::string> lines_;
  QtMessageHandler previous_ = nullptr;
};

class WarnMailEndTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    // The program's own placement of the patrol, as installed.
    SetPatrolOnOwnThread(patrolOnOwnThreadByDefault_);
    // And its own one-second ticks.
    ticksByHand = false;
  }
  // Delivers events until `done`, the test clock moved on a second at a time while the patrol
  // waits for its next pass (it stands while anything talks to the base unit).
  ::testing::AssertionResult RunUntil(const std::function<bool()> &done) {
    return test::WaitUntil(
        [&] {
          if (!CommBusy() && !MonitoringRunning()) clock_.Advance(1);
          return done();
        },
        2min, 20ms);
  }
};

TEST_F(WarnMailEndTest, AWarningMailUnderWayAtTheEndIsLetGoOnThePatrolsThread) {
  HeldMailRunner runner;
  ScopedMailHelperRunner runnerScope(&runner);
  CQz800wMngView *view = Start(10);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->GetPatrol().thread(), QThread::currentThread());
  view->OnCommand(kCmdShowMonitorWindows);
  // The current values' mail (every minute), then the warning mail, wait for their helpers;
  // their jobs look at them from the patrol's thread.
  ASSERT_TRUE(RunUntil([&] { return runner.others > 0; }));
  ASSERT_TRUE(Simulator()->EditUnit(kRoom1, [](sim::RemoteUnit &u) {
    u.warnings = 1;
    u.statusFlags = 0x10;
    u.words2 = std::array<std::uint16_t, 10>{1400, 0, 6, 0, 1400, 0, 0, 0, 0, 1400};
  }));
  ASSERT_TRUE(RunUntil([&] { return runner.warnings > 0; }));
  bool underWay = false;
  ASSERT_TRUE(view->RunOnPatrolAndWait(
      [&underWay](Patrol &patrol) { underWay = WarningMailsUnderWay(patrol.WarningMails()); },
      10000));
  ASSERT_TRUE(underWay);
  {
    QtWarnings warnings;
    StopApp();
    for (const std::string &line : QtWarnings::Taken()) {
      EXPECT_EQ(line.find("another thread"), std::string::npos) << line;
      EXPECT_EQ(line.find("moveToThread"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(runner.ended, runner.warnings + runner.others);
  // The next start mails it.
  const std::vector<AlarmLogRecord> waiting =
      test::JournalRecords(WarningJournalPath(), JournalList::kMailLimits);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].serial, kRoom1);
}

}  // namespace
}  // namespace qz::testing
