// The warning step fed with a pass's readings: the warning log, the notice (with a recording
// sound player), the message window and the mails through the real helper to a local SMTP
// server on 127.0.0.1, and the resend of a failed destination on the test clock. The step runs on
// a thread of its own, as on the patrol's; the notice and the message window are the windows'
// thread's (this one's).

#include "app/msgdlg.h"
#include "common/clock.h"
#include "common/folders.h"
#include "common/jobtools.h"
#include "common/modelcode.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "monitor/alarmlog.h"
#include "monitor/mailjob.h"
#include "monitor/ui/warnoccur.h"
#include "monitor/ui/warnoccur_player.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnloglane.h"
#include "monitor/warnmaillane.h"
#include "monitor/warnsound.h"
#include "tests/common/home_fixture.h"
#include "tests/common/home_thread.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/local_servers.h"
#include "tests/monitor/warn_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qz {
namespace {

constexpr std::int64_t kNow = 1'775'001'600;  // 2026-04-01 09:00:00 in Tokyo

// The plain SMTP server of mail_servers.py, shared by the tests of this program.
class SmtpServer : public test::LocalMailServers {
 public:
  bool Start() {
    if (!LocalMailServers::Start()) return false;
    port = smtp;
    return true;
  }
  void Refuse(const QString &addresses) { ASSERT_TRUE(LocalMailServers::Refuse(addresses)); }
  int port = 0;
};

SmtpServer *g_server = nullptr;
bool g_started = false;

QString Recipient(const QJsonObject &mail) {
  return mail.value("rcpt_tos").toArray().first().toString();
}

// What the warning step did, in order, on its thread: "notice" when it showed the notice (handed
// it to the windows' thread), "helper" when it started the mail helper.
class StepOrder {
 public:
  void Note(const char *what) {
    std::lock_guard lock(mutex_);
    steps_.emplace_back(what);
  }
  std::vector<std::string> Steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

// The notice as the patrol's thread shows it: handed to the windows' thread.
class HandedNotice : public WarningNotice {
 public:
  HandedNotice(CWarnOccur *notice, StepOrder &order) : notice_(notice), order_(order) {}
  void ShowWarningNotice() override {
    order_.Note("notice");
    PostToMainThread([notice = notice_] {
      if (notice) notice->ShowWarningNotice();
    });
  }

 private:
  QPointer<CWarnOccur> notice_;  // made on the windows' thread
  StepOrder &order_;
};

// Starts the real helper with the program's own runner and notes each start.
class NoticeWatchingRunner : public MailHelperRunner {
 public:
  explicit NoticeWatchingRunner(StepOrder &order) : order_(order) {}
  std::unique_ptr<MailHelperProcess> Start(const QString &program, const QStringList &arguments,
                                           const QString &workFolder,
                                           const QByteArray &input) override {
    order_.Note("helper");
    MailHelperRunner *self = SetMailHelperRunner(nullptr);
    std::unique_ptr<MailHelperProcess> process =
        GetMailHelperRunner().Start(program, arguments, workFolder, input);
    SetMailHelperRunner(self);
    return process;
  }

 private:
  StepOrder &order_;
};

class WarnFlowTest : public qz::testing::TempHome {
 protected:
  static void SetUpTestSuite() {
    g_server = new SmtpServer;
    g_started = g_server->Start();
  }
  static void TearDownTestSuite() {
    g_server->Stop();
    delete g_server;
    g_server = nullptr;
  }

  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(g_started) << "the local SMTP server did not start";
    clock_.advanceOnWait = false;  // the helper runs for real
    clockScope_ = std::make_unique<ScopedClock>(&clock_);
    helper_ = std::make_unique<ScopedMailHelperPath>(QStringLiteral(QZ800MAIL_PATH));
    playerScope_ = std::make_unique<ScopedSoundPlayer>(&player_);
    CreateDataFolders();
    messages_ = new CMsgAndErrDlg;
    sinkScope_ = std::make_unique<ScopedNoticeSink>(messages_);
    notice_ = new CWarnOccur;
    handed_ = std::make_unique<HandedNotice>(notice_, order_);
    patrol_ = std::make_unique<test::HomeThread>();
    WriteProfileWarnSound({1, 0, QString(), 30});
    g_server->Refuse(QString());
    g_server->NewMails();
  }
  void TearDown() override {
    // What the step's thread made goes there, with the thread.
    patrol_->Stop([this] { states_.clear(); });
    handed_.reset();
    delete notice_;
    sinkScope_.reset();
    delete messages_;
    playerScope_.reset();
    helper_.reset();
    clockScope_.reset();
    TempHome::TearDown();
  }

  PrmNetConfig Config() const {
    PrmNetConfig config = test::WarnConfig();
    const auto set = [&](const char *key, const QString &text) {
      config.GetNSRV()->paramMap[key] = TextToItemBytes(WideToAnsi(text));
    };
    set("SMTPSV", QStringLiteral("127.0.0.1"));
    set("SMTPPT", QString::number(g_server->port));
    set("FROM", QStringLiteral("logger@example.jp"));
    return config;
  }

  // A pass in which unit 1 of group A goes into a channel-1 limit warning.
  struct Pass {
    ReadingList basic, details;
  };
  Pass LimitPass() const {
    Pass p;
    p.basic.push_back(test::WarnReading(1, NowSeconds()));
    p.basic[0].format1.flag4 = 1;
    CurrentReading detail = test::WarnReading(1, NowSeconds());
    detail.format2.flag4 = 1;
    detail.format2.warningCount = 1;
    detail.format2.valueA1 = 1400;
    p.details.push_back(detail);
    return p;
  }

  WarningMailState StateOfUnit1() const {
    WarningMailState state;
    state.unitStates.push_back(test::WarnState(1));
    return state;
  }
  // A warning state of the step's thread, kept (and let go of there) until the end of the test.
  WarningMailState &Own(WarningMailState state) {
    states_.push_back(std::make_unique<WarningMailState>(std::move(state)));
    return *states_.back();
  }

  // The warning step, its resend and the rest of the warning path, run on the step's thread as
  // the patrol runs them; what they hand to the windows has reached them when they return. The
  // notice given is shown as the patrol shows it (handed to the windows' thread).
  void ShowAndLogWarnings(WarningMailState &state, const PrmNetConfig &config,
                          const ReadingList &basic, bool detailsFetched, const ReadingList &details,
                          const ReadingList &integrated, WarningNotice *notice) {
    OnStepThread([&] {
      qz::ShowAndLogWarnings(state, config, basic, detailsFetched, details, integrated,
                             notice != nullptr ? handed_.get() : nullptr);
    });
  }
  void ResendWarningMails(WarningMailState &state, const PrmNetConfig &config) {
    OnStepThread([&] { qz::ResendWarningMails(state, config); });
  }
  void OnStepThread(const std::function<void()> &work) {
    patrol_->Run(work);
    SyncWindows();
  }
  // Until what the step's thread has handed to the windows' thread so far has run.
  void SyncWindows() {
    auto reached = std::make_shared<std::atomic<bool>>(false);
    patrol_->Run([reached] { PostToMainThread([reached] { reached->store(true); }); });
    ASSERT_TRUE(test::WaitUntil([reached] { return reached->load(); }, std::chrono::minutes(1),
                                test::kTestClockStands));
  }

  std::vector<AlarmLogRecord> LogRecords() const { return AlarmLog().Records(); }
  // The mails go out beside the patrol: until they have ended, and their ends have reached the
  // step's thread and what they said the windows.
  void Settle() {
    ASSERT_TRUE(test::SettleBackgroundWork());
    SyncWindows();
  }

  TestClock clock_{kNow};
  std::unique_ptr<ScopedClock> clockScope_;
  std::unique_ptr<ScopedMailHelperPath> helper_;
  RecordingSoundPlayer player_;
  std::unique_ptr<ScopedSoundPlayer> playerScope_;
  CMsgAndErrDlg *messages_ = nullptr;
  std::unique_ptr<ScopedNoticeSink> sinkScope_;
  QPointer<CWarnOccur> notice_;
  StepOrder order_;
  std::unique_ptr<HandedNotice> handed_;
  std::unique_ptr<test::HomeThread> patrol_;
  std::vector<std::unique_ptr<WarningMailState>> states_;
};

TEST_F(WarnFlowTest, ANewWarningIsLoggedShownAndMailedOnce) {
  PrmNetConfig config = Config();
  for (const char *key : {"TO2", "TO3", "TO4"}) test::SetWarpItem(config, key, QString());
  WarningMailState &state = Own(StateOfUnit1());
  const Pass pass = LimitPass();
  NoticeWatchingRunner runner(order_);
  ScopedMailHelperRunner runnerScope(&runner);

  bool mailsUnderWay = false;
  bool logUnderWay = false;
  OnStepThread([&] {
    qz::ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, handed_.get());
    mailsUnderWay = WarningMailsUnderWay(state);
    logUnderWay = WarningLogUnderWay(state);
  });
  // Shown before the mail, the record handed to the log: the step waits for neither.
  EXPECT_TRUE(notice_->isVisible());
  EXPECT_TRUE(mailsUnderWay);
  EXPECT_TRUE(logUnderWay);
  Settle();

  const std::vector<AlarmLogRecord> records = LogRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, kWarnLimit);
  EXPECT_EQ(records[0].unitName, "Unit1");
  EXPECT_EQ(records[0].mailResult, 1);
  EXPECT_TRUE(notice_->isVisible());
  // The notice was shown before the helper started.
  EXPECT_EQ(order_.Steps(), (std::vector<std::string>{"notice", "helper"}));
  EXPECT_EQ(player_.plays.size(), 1u);
  const std::vector<QJsonObject> mails = g_server->NewMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Recipient(mails[0]), QStringLiteral("dest1@example.jp"));
  EXPECT_TRUE(mails[0].value("body").toString().contains(QStringLiteral("Unit1 40.0 C")));
  EXPECT_EQ(state.unitStates[0].kept.warningCount, 1);  // the details of this pass are kept
  EXPECT_EQ(state.resendTime, 0);
  EXPECT_EQ(messages_->ReportCount(), 0u);

  // The same warning state in the next pass: nothing new.
  notice_->hide();
  clock_.Advance(600);
  const Pass again = LimitPass();
  ShowAndLogWarnings(state, config, again.basic, true, again.details, {}, notice_);
  Settle();
  EXPECT_EQ(LogRecords().size(), 1u);
  EXPECT_FALSE(notice_->isVisible());
  EXPECT_TRUE(g_server->NewMails().empty());
  EXPECT_FALSE(QFile::exists(MailTempFolder() + QStringLiteral("warn_body1")));
}

TEST_F(WarnFlowTest, AFailedDestinationIsQueuedAndResentAloneAfterTenMinutes) {
  const PrmNetConfig config = Config();
  PrmNetConfig two = config;
  for (const char *key : {"TO3", "TO4"}) test::SetWarpItem(two, key, QString());
  g_server->Refuse(QStringLiteral("dest1@example.jp"));
  WarningMailState &state = Own(StateOfUnit1());
  const Pass pass = LimitPass();

  ShowAndLogWarnings(state, two, pass.basic, true, pass.details, {}, notice_);
  Settle();

  // Destination 2 has its mail; destination 1 is queued with a resend in 600 s.
  std::vector<QJsonObject> mails = g_server->NewMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Recipient(mails[0]), QStringLiteral("dest2@example.jp"));
  ASSERT_EQ(state.pending[0].limits.size(), 1u);
  EXPECT_TRUE(state.pending[1].Empty());
  EXPECT_EQ(state.resendTime, kNow + 600);
  EXPECT_TRUE(messages_->isVisible());
  EXPECT_TRUE(
      messages_->Text().contains(QStringLiteral("警報メールの送信に失敗しました。(Code : -13)")))
      << messages_->Text().toStdString();
  const std::vector<AlarmLogRecord> records = LogRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].mailResult, -13);

  // Still refused at the first resend: kept and re-armed.
  clock_.Advance(600);
  ResendWarningMails(state, two);
  Settle();
  EXPECT_TRUE(g_server->NewMails().empty());
  EXPECT_EQ(state.pending[0].limits.size(), 1u);
  EXPECT_EQ(state.resendTime, kNow + 1200);

  // Accepted at the next one: only destination 1 gets the resend.
  g_server->Refuse(QString());
  clock_.Advance(600);
  ResendWarningMails(state, two);
  Settle();
  mails = g_server->NewMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Recipient(mails[0]), QStringLiteral("dest1@example.jp"));
  EXPECT_TRUE(mails[0].value("body").toString().contains(QStringLiteral("Unit1 40.0 C")));
  EXPECT_FALSE(state.HasPending());
  EXPECT_EQ(state.resendTime, 0);

  // Nothing pending: the resend sends nothing and clears its time.
  state.resendTime = NowSeconds();
  ResendWarningMails(state, two);
  Settle();
  EXPECT_EQ(state.resendTime, 0);
  EXPECT_TRUE(g_server->NewMails().empty());
}

TEST_F(WarnFlowTest, AHelperThatCannotStartCountsAsAFailedSend) {
  PrmNetConfig config = Config();
  for (const char *key : {"TO2", "TO3", "TO4"}) test::SetWarpItem(config, key, QString());
  ScopedMailHelperPath missing(Tmp() + QStringLiteral("/no-such-helper"));
  WarningMailState &state = Own(StateOfUnit1());
  state.resendTime = kNow + 100;  // armed earlier: left alone
  const Pass pass = LimitPass();
  ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, notice_);
  Settle();
  EXPECT_EQ(state.pending[0].limits.size(), 1u);
  EXPECT_EQ(state.resendTime, kNow + 100);
  EXPECT_TRUE(messages_->Text().contains(QStringLiteral("(Code : -1)")));
  ASSERT_EQ(LogRecords().size(), 1u);
  EXPECT_EQ(LogRecords()[0].mailResult, -1);
}

TEST_F(WarnFlowTest, WarningsNotMailedAreStillLoggedAndShown) {
  struct Case {
    const char *name;
    const char *key;
    const char *value;
  };
  for (const Case &c : {Case{"ENABLE 0", "ENABLE", "0"}, Case{"ROUTE 1", "ROUTE", "1"}}) {
    SCOPED_TRACE(c.name);
    PrmNetConfig config = Config();
    test::SetWarpItem(config, c.key, QString::fromLatin1(c.value));
    WarningMailState &state = Own(StateOfUnit1());
    const std::size_t before = LogRecords().size();
    notice_->hide();
    const Pass pass = LimitPass();
    ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, notice_);
    Settle();
    const std::vector<AlarmLogRecord> records = LogRecords();
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().mailResult, 1);
    EXPECT_TRUE(notice_->isVisible());
    EXPECT_TRUE(g_server->NewMails().empty());
    EXPECT_FALSE(state.HasPending());
    EXPECT_EQ(messages_->ReportCount(), 0u);
  }
}

TEST_F(WarnFlowTest, APassWithoutWarningsTouchesNothing) {
  const PrmNetConfig config = Config();
  WarningMailState &state = Own(StateOfUnit1());
  ReadingList basic{test::WarnReading(1, kNow)};
  ShowAndLogWarnings(state, config, basic, false, {}, {}, notice_);
  Settle();
  EXPECT_FALSE(QFile::exists(AlarmLog::DefaultPath()));
  EXPECT_FALSE(notice_->isVisible());
  EXPECT_TRUE(player_.plays.empty());
  for (int d = 1; d <= 4; ++d)
    EXPECT_FALSE(QFile::exists(MailTempFolder() + QStringLiteral("warn_body%1").arg(d)));
}

TEST_F(WarnFlowTest, IntegratedWarningStatesAreStoredAfterASuccessfulMail) {
  PrmNetConfig config = Config();
  for (const char *key : {"TO2", "TO3", "TO4"}) test::SetWarpItem(config, key, QString());
  constexpr std::uint32_t k852 = (static_cast<std::uint32_t>(kModelQz852) << 17) | 0x77;
  WarningMailState &state = Own(StateOfUnit1());
  UnitWarningState lux;
  lux.serial = k852;
  lux.number = 7;
  lux.integUvReported = 1;
  lux.integUvValue = 321;
  state.unitStates.push_back(lux);
  const Pass pass = LimitPass();
  ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, notice_);
  Settle();
  const IntegWarnState kept = ReadProfileIntegWarnState(k852);
  EXPECT_EQ(kept.flagIllum, 0);
  EXPECT_EQ(kept.flagUv, 1);
  EXPECT_EQ(kept.valueIllum, 0);
  EXPECT_EQ(kept.valueUv, 321);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(WarnFlowTest, BodiesThatCannotBeWrittenAreReportedAndLoggedWithMinus21) {
  for (const bool fetched : {true, false}) {
    SCOPED_TRACE(fetched);
    const PrmNetConfig config = Config();
    // A folder where the first body must go.
    ASSERT_TRUE(QDir().mkpath(MailTempFolder() + QStringLiteral("warn_body1")));
    WarningMailState &state = Own(StateOfUnit1());
    messages_->OnOk();
    const std::size_t before = LogRecords().size();
    const Pass pass = LimitPass();
    ShowAndLogWarnings(state, config, pass.basic, fetched, pass.details, {}, notice_);
    Settle();
    EXPECT_EQ(messages_->Text(),
              fetched ? QStringLiteral("警報メール本文用のファイルが作成できませんでした。")
                      : QStringLiteral("警報解析用の一時ファイルが作成できませんでした。"));
    const std::vector<AlarmLogRecord> records = LogRecords();
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().mailResult, -21);
    EXPECT_FALSE(state.HasPending());
    EXPECT_EQ(state.resendTime, 0);
    EXPECT_TRUE(g_server->NewMails().empty());
  }
}

TEST_F(WarnFlowTest, TheWarningInformationFetchMailsAndLogsWarningsAlreadyPresent) {
  PrmNetConfig config = Config();
  for (const char *key : {"TO2", "TO3", "TO4"}) test::SetWarpItem(config, key, QString());
  WarningMailState &state = Own(StateOfUnit1());
  const Pass pass = LimitPass();
  WarningEventList limits, others;
  int code = 0;
  int analysed = 0;
  OnStepThread([&] {
    analysed = AnalyseAndMailWarnings(state, config, 1, false, {}, pass.details, {}, limits, others,
                                      nullptr, nullptr, [&code](int mailed) { code = mailed; });
  });
  EXPECT_EQ(analysed, kWarningMailsUnderWay);
  Settle();
  EXPECT_EQ(code, 1);
  ASSERT_EQ(limits.size(), 1u);
  bool logged = false;
  OnStepThread([&] { logged = LogWarnings(config, limits, others, code, handed_.get()); });
  EXPECT_TRUE(logged);
  EXPECT_EQ(LogRecords().size(), 1u);
  EXPECT_TRUE(notice_->isVisible());
  const std::vector<QJsonObject> mails = g_server->NewMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Recipient(mails[0]), QStringLiteral("dest1@example.jp"));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(WarnFlowTest, AResendWithWarningMailsOffSendsNothingAndTriesAgainLater) {
  PrmNetConfig config = Config();
  test::SetWarpItem(config, "ENABLE", QStringLiteral("0"));
  WarningMailState &state = Own({});
  WarningEvent event;
  event.kind = kWarnBatteryLow;
  state.pending[2].others.push_back(event);
  state.resendTime = kNow;
  ResendWarningMails(state, config);
  Settle();
  EXPECT_EQ(state.resendTime, kNow + 600);
  EXPECT_EQ(state.pending[2].others.size(), 1u);
  EXPECT_TRUE(g_server->NewMails().empty());
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

int Occurrences(const QString &text, const QString &part) {
  int n = 0;
  for (qsizetype at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + 1)) ++n;
  return n;
}

// Warnings found while the disk is full are logged with -21 and not mailed then: they are kept
// with their records, and the first pass that can write the mail bodies mails them once, with
// its own if it has any, and says that they were mailed late; the log and the month's text copy
// get every record once, in the order of the events.
TEST_F(WarnFlowTest, WarningsFoundOnAFullDiskAreMailedOnceSpaceReturns) {
  const QString late[] = {QStringLiteral("Unit1 40.0 C"), QStringLiteral("Unit2 CH1 正常復帰"),
                          QStringLiteral("Unit3  電池残量少"), QStringLiteral("Unit4  センサNG"),
                          QStringLiteral("Unit5  無線通信エラー")};
  const QString recovered[] = {QStringLiteral("Unit3  電池残量OK"),
                               QStringLiteral("Unit4  センサOK"),
                               QStringLiteral("Unit5  無線通信OK")};
  struct Case {
    const char *name;
    bool newWarnings;  // units 3, 4 and 5 recover in the pass after the full disk
    bool refused;      // the server refuses that pass's mail: the resend has it
  };
  const Case cases[] = {{"space returns at a pass without new warnings", false, false},
                        {"space returns at a pass with three new warnings", true, false},
                        {"the mail of that pass is refused", false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool newWarnings = c.newWarnings;
    QFile::remove(AlarmLog::DefaultPath());
    QFile::remove(MonthlyLogFileName(true));
    PrmNetConfig config = Config();
    for (const char *key : {"TO2", "TO3", "TO4"}) test::SetWarpItem(config, key, QString());
    test::WarnPass pass = test::FiveEventPass(NowSeconds());
    WarningMailState &state = Own({});
    state.unitStates = pass.states;
    {
      ScopedWriteFaults full({4, {}});
      ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, notice_);
      Settle();
      EXPECT_TRUE(messages_->Text().contains(
          QStringLiteral("警報メール本文用のファイルが作成できませんでした。")));
      // Still full at the next pass, which finds nothing new.
      clock_.Advance(600);
      for (CurrentReading &r : pass.basic) r.time = NowSeconds();
      ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, notice_);
      Settle();
    }
    EXPECT_TRUE(g_server->NewMails().empty());
    EXPECT_TRUE(LogRecords().empty());
    ASSERT_EQ(state.unsavedRecords.size(), 5u);
    const std::vector<AlarmLogRecord> kept = state.unsavedRecords;
    for (const AlarmLogRecord &r : kept) EXPECT_EQ(r.mailResult, -21);

    // Space again, at a pass in which units 3, 4 and 5 recover or nothing changes.
    clock_.Advance(600);
    messages_->OnOk();
    for (CurrentReading &r : pass.basic) r.time = NowSeconds();
    if (newWarnings) {
      pass.basic[2].format1.battery = 0;
      pass.basic[3].raw1 = 1250;
      pass.basic[4].mode = 1;
    }
    if (c.refused) g_server->Refuse(QStringLiteral("dest1@example.jp"));
    ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, notice_);
    Settle();
    if (c.refused) {
      EXPECT_TRUE(g_server->NewMails().empty());
      EXPECT_FALSE(messages_->Text().contains(QStringLiteral("遅れてメールしました")));
      EXPECT_EQ(state.pending[0].limits.size() + state.pending[0].others.size(), 5u);
      g_server->Refuse(QString());
      clock_.Advance(600);
      ResendWarningMails(state, config);
      Settle();
    }

    const std::vector<QJsonObject> mails = g_server->NewMails();
    ASSERT_EQ(mails.size(), 1u);
    const QString body = mails[0].value("body").toString();
    for (const QString &line : late) EXPECT_EQ(Occurrences(body, line), 1) << line.toStdString();
    for (const QString &line : recovered)
      EXPECT_EQ(Occurrences(body, line), newWarnings ? 1 : 0) << line.toStdString();
    if (!c.refused) {
      EXPECT_TRUE(messages_->Text().contains(QStringLiteral(
          "警報メール本文が作成できずに送れなかった警報5件を、遅れてメールしました。")))
          << messages_->Text().toStdString();
    }

    // The log: the five kept records first, as they were found, then those of this pass.
    const std::vector<AlarmLogRecord> records = LogRecords();
    ASSERT_EQ(records.size(), newWarnings ? 8u : 5u);
    EXPECT_EQ(std::vector<AlarmLogRecord>(records.begin(), records.begin() + 5), kept);
    std::vector<int> kinds;
    for (std::size_t i = 5; i < records.size(); ++i) {
      kinds.push_back(records[i].kind);
      EXPECT_EQ(records[i].mailResult, 1);
    }
    std::sort(kinds.begin(), kinds.end());
    if (newWarnings) {
      EXPECT_EQ(kinds, (std::vector<int>{kWarnBatteryRecovered, kWarnSensorRecovered,
                                         kWarnRadioRecovered}));
    }
    // The text copy: one line per record, in the same order.
    QFile text(MonthlyLogFileName(true));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QList<QByteArray> copy = text.readAll().split('\n');
    ASSERT_EQ(copy.size(), static_cast<qsizetype>(records.size()) + 1);  // and the rest after
    AlarmLog log;
    log.SetConfig(config);
    for (std::size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(NarrowToCString(copy[static_cast<qsizetype>(i)].toStdString()) + QLatin1Char('\n'),
                log.FormatRecord(records[i], 1, 0));
    }
    EXPECT_TRUE(state.unsavedRecords.empty());
    EXPECT_TRUE(state.unwrittenTextLines.empty());
    EXPECT_TRUE(state.unmailedLimits.empty() && state.unmailedOthers.empty());
    EXPECT_FALSE(state.HasPending());

    // Mailed once: the next pass sends nothing.
    clock_.Advance(600);
    for (CurrentReading &r : pass.basic) r.time = NowSeconds();
    ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, notice_);
    Settle();
    EXPECT_TRUE(g_server->NewMails().empty());
    EXPECT_EQ(LogRecords().size(), records.size());
    clock_.Advance(3600);
  }
}

// A warning whose sound cannot be played, through the program's own player (none installed):
// an own file that is no sound (one of them left the program hung for good when it was handed to
// the sound back end), or any sound on a machine without a sound output. The warning is logged,
// shown and mailed all the same, and the notice's repeat goes on without holding anything up.
TEST_F(WarnFlowTest, AWarningWhoseSoundCannotPlayIsStillLoggedShownAndMailed) {
  PrmNetConfig config = Config();
  for (const char *key : {"TO2", "TO3", "TO4"}) test::SetWarpItem(config, key, QString());
  playerScope_.reset();
  ASSERT_EQ(GetSoundPlayer(), nullptr);
  const QString empty = Tmp() + QStringLiteral("/empty.wav");
  const QString text = Tmp() + QStringLiteral("/text.wav");
  QFile(empty).open(QIODevice::WriteOnly);
  QFile textFile(text);
  ASSERT_TRUE(textFile.open(QIODevice::WriteOnly));
  textFile.write("plain text, not a sound at all\n");
  textFile.close();
  const struct {
    const char *name;
    QString file;  // empty: the built-in sound
  } cases[] = {
      {"an empty own file", empty},
      {"a text file as the own file", text},
      {"the built-in sound", QString()},
  };
  std::size_t logged = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.isEmpty() && HasSoundOutput()) continue;  // it would be heard
    WriteProfileWarnSound({1, c.file.isEmpty() ? 0 : 1, c.file, 1});
    WarningMailState &state = Own(StateOfUnit1());
    const Pass pass = LimitPass();
    ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, notice_);
    EXPECT_TRUE(notice_->isVisible());
    Settle();
    EXPECT_EQ(LogRecords().size(), ++logged);
    EXPECT_EQ(g_server->NewMails().size(), 1u);
    // The next plays of the repeat, and the program answers.
    notice_->OnTimer();
    notice_->OnTimer();
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    EXPECT_TRUE(QTest::qWaitFor([&fired] { return fired; }, 20000));
    notice_->hide();
    clock_.Advance(3600);
  }
}

// Events that waited for their mail go before the new ones of the pass that mails them, in the
// queue of a destination that refused that mail and so in its resend: unit 1's warning, found
// while the disk was full, is listed before unit 2's, found at the pass after it.
TEST_F(WarnFlowTest, TheResendListsTheEventsThatWaitedBeforeTheNewOnes) {
  PrmNetConfig config = Config();
  for (const char *key : {"TO2", "TO3", "TO4"}) test::SetWarpItem(config, key, QString());
  WarningMailState &state = Own({});
  state.unitStates = {test::WarnState(1), test::WarnState(2)};
  const auto pass = [&](bool unit2Warns) {
    Pass p = LimitPass();
    p.basic.push_back(test::WarnReading(2, NowSeconds()));
    if (unit2Warns) {
      p.basic[1].format1.flag4 = 1;
      CurrentReading detail = test::WarnReading(2, NowSeconds());
      detail.format2.flag4 = 1;
      detail.format2.warningCount = 1;
      detail.format2.valueA1 = 1450;
      p.details.push_back(detail);
    }
    ShowAndLogWarnings(state, config, p.basic, true, p.details, {}, notice_);
    Settle();
  };
  {
    ScopedWriteFaults full({4, {}});
    pass(false);
  }
  ASSERT_EQ(state.unmailedLimits.size(), 1u);
  clock_.Advance(600);
  g_server->Refuse(QStringLiteral("dest1@example.jp"));
  pass(true);
  EXPECT_TRUE(g_server->NewMails().empty());
  ASSERT_EQ(state.pending[0].limits.size(), 2u);
  EXPECT_EQ(state.pending[0].limits[0].serial, test::WarnSerial(1));
  EXPECT_EQ(state.pending[0].limits[1].serial, test::WarnSerial(2));

  g_server->Refuse(QString());
  clock_.Advance(600);
  ResendWarningMails(state, config);
  Settle();
  const std::vector<QJsonObject> mails = g_server->NewMails();
  ASSERT_EQ(mails.size(), 1u);
  const QString body = mails[0].value("body").toString();
  const qsizetype late = body.indexOf(QStringLiteral("Unit1 40.0 C"));
  const qsizetype fresh = body.indexOf(QStringLiteral("Unit2 45.0 C"));
  ASSERT_GE(late, 0) << body.toStdString();
  ASSERT_GE(fresh, 0) << body.toStdString();
  EXPECT_LT(late, fresh) << body.toStdString();
}

}  // namespace
}  // namespace qz
