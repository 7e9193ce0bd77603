// The path from a reading to its log record and its mail on a thread of its own: with the main
// thread held (a chooser on a hung share, a compositor that stalls), a warning found there
// reaches alarm.lg and leaves as a mail through the real helper and a local SMTP server; what
// the windows show of it comes once the main thread is free.

#include "common/datawriter.h"
#include "common/jobtools.h"
#include "common/notice.h"
#include "common/textconv.h"
#include "monitor/alarmlog.h"
#include "monitor/mailjob.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnloglane.h"
#include "monitor/warnmaillane.h"
#include "tests/common/home_thread.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/local_servers.h"
#include "tests/monitor/mail_fixture.h"
#include "tests/monitor/monfixture.h"
#include "tests/monitor/warn_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace qz {
namespace {

using namespace std::chrono_literals;

// The warning notice as the windows show it: on the main thread, whichever thread found the
// warning.
class MainThreadNotice : public WarningNotice {
 public:
  void ShowWarningNotice() override {
    PostToMainThread([this] {
      onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
      shown = true;
    });
  }
  std::atomic<bool> shown{false};
  std::atomic<bool> onMain{false};
};

class WarningThreadTest : public test::MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    ASSERT_TRUE(servers_.Start()) << "the local mail servers did not start";
    ASSERT_TRUE(QDir().mkpath(Root() + QStringLiteral("/log")));
    helper_ = std::make_unique<ScopedMailHelperPath>(QStringLiteral(QZ800MAIL_PATH));
    config_ = test::WarnConfig();
    for (const char *key : {"TO2", "TO3", "TO4"}) test::SetWarpItem(config_, key, QString());
    test::SetItem(config_.GetNSRV().get(), "SMTPSV", "127.0.0.1");
    test::SetItem(config_.GetNSRV().get(), "SMTPPT", QString::number(servers_.smtp));
    test::SetItem(config_.GetNSRV().get(), "FROM", "logger@example.jp");
  }
  void TearDown() override {
    helper_.reset();
    MonTest::TearDown();
  }

  test::LocalMailServers servers_;
  std::unique_ptr<ScopedMailHelperPath> helper_;
  PrmNetConfig config_;
  RecordingNoticeSink notices_;
  ScopedNoticeSink noticeScope_{&notices_};
};

TEST_F(WarningThreadTest, AWarningIsLoggedAndMailedWhileTheMainThreadIsHeld) {
  MainThreadNotice notice;
  test::HomeThread patrol;
  std::unique_ptr<WarningMailState> state;
  patrol.Run([&] {
    state = std::make_unique<WarningMailState>();
    state->unitStates = {test::WarnState(1), test::WarnState(2)};
    CurrentReading reading = test::WarnReading(1, NowSeconds());
    reading.format1.flag4 = 1;
    CurrentReading detail = test::WarnReading(1, NowSeconds());
    detail.format2.flag4 = 1;
    detail.format2.warningCount = 1;
    detail.format2.valueA1 = 1400;
    ShowAndLogWarnings(*state, config_, {reading, test::WarnReading(2, NowSeconds())}, true,
                       {detail}, {}, &notice);
  });

  // The main thread delivers nothing meanwhile: the record and the mail go all the same.
  const auto logged = [&] {
    const std::vector<AlarmLogRecord> records = AlarmLog().Records();
    return records.size() == 1 && records[0].mailResult == 1;
  };
  EXPECT_TRUE(
      test::HoldMainThreadUntil([&] { return logged() && servers_.Mails().size() == 1; }, 60s))
      << "records " << AlarmLog().Records().size() << ", mails " << servers_.Mails().size();
  EXPECT_FALSE(notice.shown);

  // Free again, the main thread shows the notice.
  EXPECT_TRUE(test::WaitUntil([&] { return notice.shown.load(); }, 10s, test::kTestClockStands));
  EXPECT_TRUE(notice.onMain);

  // Everything of the path ends on its thread and is let go there. The log's job may still be
  // finishing its turn on that thread after its record is in.
  const auto allEnded = [&] {
    bool ended = false;
    patrol.Run([&] { ended = !WarningMailsUnderWay(*state) && !WarningLogUnderWay(*state); });
    return ended;
  };
  EXPECT_TRUE(test::WaitUntil(allEnded, 10s, test::kTestClockStands));
  patrol.Run([&] { state.reset(); });
  patrol.Stop();
}

}  // namespace
}  // namespace qz
