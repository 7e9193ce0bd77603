// The warning mails under way beside the patrol, with a helper the test holds: analyses that
// overlap keep their own bodies and events, a later success takes off only what its body held,
// the log records of both get their own mail result, and mails ended with the program go to the
// pending lists.

#include "monitor/warnmaillane.h"
#include "common/clock.h"
#include "common/datetext.h"
#include "common/notice.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "monitor/alarmlog.h"
#include "monitor/mailjob.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnjournal.h"
#include "monitor/warnloglane.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/journal_file.h"
#include "tests/monitor/mail_fixture.h"
#include "tests/monitor/monfixture.h"
#include "tests/monitor/warn_fixture.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qz {
namespace {

using namespace std::chrono_literals;

// Each start is held until the test ends it with a result file; the body is read at the start,
// as the helper reads it.
class HeldRunner : public MailHelperRunner {
 public:
  struct Started {
    QByteArray body;
    QString resultPath;
    bool running = true;
    QByteArray params;
  };
  class Process : public MailHelperProcess {
   public:
    Process(HeldRunner &runner, std::size_t index) : runner_(runner), index_(index) {}
    bool IsRunning() override { return runner_.starts[index_].running; }
    void End(int) override { runner_.starts[index_].running = false; }

   private:
    HeldRunner &runner_;
    std::size_t index_;
  };

  std::unique_ptr<MailHelperProcess> Start(const QString &, const QStringList &arguments,
                                           const QString &, const QByteArray &) override {
    starts.push_back({test::ReadAll(arguments.value(1)), arguments.value(2), true,
                      test::ReadAll(arguments.value(0))});
    return std::make_unique<Process>(*this, starts.size() - 1);
  }
  // The helper of start `index` ends, with the mail sent or refused.
  void End(std::size_t index, bool sent) {
    test::WriteAll(starts[index].resultPath, sent ? "Init 2024/5/6 7:08:09\r\nSend OK\r\nEnd\r\n"
                                                  : "Init 2024/5/6 7:08:09\r\n550\r\nEnd\r\n");
  }

  std::vector<Started> starts;
};

class WarningMailLaneTest : public test::MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    ASSERT_TRUE(QDir().mkpath(Root() + QStringLiteral("/log")));
    helper_ = std::make_unique<ScopedMailHelperPath>(test::MakeFakeHelper(Tmp()));
    runnerScope_ = std::make_unique<ScopedMailHelperRunner>(&runner_);
    config_ = test::WarnConfig();
    for (const char *key : {"TO2", "TO3", "TO4"}) test::SetWarpItem(config_, key, QString());
    config_.GetNSRV()->paramMap["SMTPSV"] = TextToItemBytes("127.0.0.1");
    config_.GetNSRV()->paramMap["FROM"] = TextToItemBytes("logger@example.jp");
    state_.unitStates = {test::WarnState(1), test::WarnState(2)};
  }
  void TearDown() override {
    EXPECT_TRUE(test::SettleBackgroundWork(10s));
    runnerScope_.reset();
    helper_.reset();
    MonTest::TearDown();
  }

  // A pass in which units 1 to `units` are in a limit warning.
  void Pass(std::uint8_t units) {
    ReadingList basic, details;
    for (std::uint8_t n = 1; n <= 2; ++n) {
      CurrentReading reading = test::WarnReading(n, NowSeconds());
      if (n <= units) {
        reading.format1.flag4 = 1;
        CurrentReading detail = test::WarnReading(n, NowSeconds());
        detail.format2.flag4 = 1;
        detail.format2.warningCount = 1;
        detail.format2.valueA1 = 1400;
        details.push_back(detail);
      }
      basic.push_back(reading);
    }
    ShowAndLogWarnings(state_, config_, basic, true, details, {}, nullptr);
  }
  ::testing::AssertionResult Started(std::size_t count) {
    return test::WaitUntil([&] { return runner_.starts.size() >= count; }, 10s,
                           test::kTestClockStands);
  }
  std::vector<std::int8_t> MailResults() const {
    std::vector<std::int8_t> out;
    for (const AlarmLogRecord &r : AlarmLog().Records()) out.push_back(r.mailResult);
    return out;
  }

  HeldRunner runner_;
  std::unique_ptr<ScopedMailHelperPath> helper_;
  std::unique_ptr<ScopedMailHelperRunner> runnerScope_;
  PrmNetConfig config_;
  WarningMailState state_;
  RecordingNoticeSink notices_;
  ScopedNoticeSink noticeScope_{&notices_};
};

// A second analysis writes its bodies while the first one's mails are still under way: each
// mail goes with the body of its own analysis, also the first one's second destination, which
// starts only after the second analysis wrote its bodies; the first mail to destination 1 fails
// after the second analysis wrote its bodies, so a success of the second takes none of the
// first's events off the pending list; the log records keep their order and get the results of
// their own mails.
TEST_F(WarningMailLaneTest, OverlappingAnalysesKeepTheirBodiesTheirEventsAndTheirResults) {
  test::SetWarpItem(config_, "TO2", QStringLiteral("dest2@example.jp"));
  Pass(1);
  ASSERT_TRUE(Started(1));
  EXPECT_TRUE(runner_.starts[0].body.contains("Unit1"));

  Clock().Advance(600);
  Pass(2);  // unit 2 goes into its warning while unit 1's mails wait
  ASSERT_TRUE(WaitForWarningLog(state_, 10000));  // the log is written beside the patrol
  EXPECT_EQ(MailResults(), (std::vector<std::int8_t>{0, 0}));
  runner_.End(0, false);
  ASSERT_TRUE(Started(2));
  // Destination 2 of the first analysis, with the first analysis's body.
  EXPECT_TRUE(runner_.starts[1].body.contains("Unit1"));
  EXPECT_FALSE(runner_.starts[1].body.contains("Unit2"));
  ASSERT_EQ(state_.pending[0].limits.size(), 1u);
  EXPECT_EQ(state_.pending[0].limits[0].unitName, "Unit1");
  runner_.End(1, true);
  ASSERT_TRUE(Started(3));
  EXPECT_TRUE(runner_.starts[2].body.contains("Unit2"));
  EXPECT_FALSE(runner_.starts[2].body.contains("Unit1"));
  runner_.End(2, true);
  ASSERT_TRUE(Started(4));
  runner_.End(3, true);
  ASSERT_TRUE(test::SettleBackgroundWork(10s));

  // Unit 1's event still waits for its resend to destination 1; each record has the result of
  // its own analysis's mails.
  ASSERT_EQ(state_.pending[0].limits.size(), 1u);
  EXPECT_EQ(state_.pending[0].limits[0].unitName, "Unit1");
  EXPECT_TRUE(state_.pending[1].Empty());
  EXPECT_NE(state_.resendTime, 0);
  const std::vector<AlarmLogRecord> records = AlarmLog().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].unitName, "Unit1");
  EXPECT_EQ(records[1].unitName, "Unit2");
  EXPECT_EQ(MailResults(), (std::vector<std::int8_t>{kMailResultNotSent, 1}));

  // The resend takes it, and only what its body held goes off the list.
  Clock().Advance(601);
  ResendWarningMails(state_, config_);
  ASSERT_TRUE(Started(5));
  EXPECT_TRUE(runner_.starts[4].body.contains("Unit1"));
  runner_.End(4, true);
  ASSERT_TRUE(test::SettleBackgroundWork(10s));
  EXPECT_EQ(runner_.starts.size(), 5u);
  EXPECT_FALSE(state_.HasPending());
  EXPECT_EQ(state_.resendTime, 0);
}

// A pass that finds no warning but mails the events an earlier pass could not write bodies
// for: the text lines kept from a full disk go into the text copy once that mail has ended,
// written with the settings of the pass, also when the settings changed meanwhile.
TEST_F(WarningMailLaneTest, KeptLinesAfterALateMailTakeTheSettingsOfThePass) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(MonthlyLogFileName(true)).absolutePath()));
  config_.GetQZ800Prm()->paramMap["DateTimeFormat"] = TextToItemBytes("*Y/*m/*d *H.*i.*s");
  WarningEvent late;
  late.kind = kWarnRadioLost;
  late.time = NowSeconds() - 600;
  late.serial = test::WarnSerial(1);
  late.unitName = "Unit1";
  state_.unmailedOthers = {late};
  state_.unwrittenTextLines = {late};
  Pass(0);
  ASSERT_TRUE(Started(1));
  EXPECT_TRUE(runner_.starts[0].body.contains("Unit1"));
  // A settings reload while the mail is under way.
  config_.GetQZ800Prm()->paramMap["DateTimeFormat"] = TextToItemBytes("*d.*m.*Y *H-*i-*s");
  runner_.End(0, true);
  ASSERT_TRUE(test::SettleBackgroundWork(10s));
  EXPECT_TRUE(state_.unwrittenTextLines.empty());
  const QByteArray text = test::ReadAll(MonthlyLogFileName(true));
  EXPECT_TRUE(
      text.contains(FormatDateTemplate(late.time, QStringLiteral("*Y/*m/*d *H.*i.*s")).toLatin1()))
      << text.toStdString();
}

// The mails of a pass go out with the settings of that pass, also after the network's settings
// changed (a reload) before they started, and no copy of the network is made for them: the
// analysis reads the settings where they are, the mails and the log's lines keep the settings
// records alone.
TEST_F(WarningMailLaneTest, MailsKeepTheSettingsOfTheirPassWithoutACopyOfTheNetwork) {
  Clock().Advance(600);
  Pass(1);  // a first mail under way: the second pass's mail waits behind it
  ASSERT_TRUE(Started(1));
  const std::uint64_t before = PrmNetConfig::CopiesMade();
  Clock().Advance(600);
  Pass(2);
  EXPECT_EQ(PrmNetConfig::CopiesMade() - before, 0u);
  // A reload changes the sender, the destination and the text before the waiting mail starts.
  config_.GetNSRV()->paramMap["FROM"] = TextToItemBytes("changed@example.jp");
  test::SetWarpItem(config_, "TO1", QStringLiteral("elsewhere@example.jp"));
  test::SetWarpItem(config_, "BODY", QStringLiteral("CHANGED"));
  config_.AssignGroupList({});
  runner_.End(0, true);
  ASSERT_TRUE(Started(2));
  EXPECT_TRUE(runner_.starts[1].params.contains("logger@example.jp"))
      << runner_.starts[1].params.toStdString();
  EXPECT_FALSE(runner_.starts[1].params.contains("changed@example.jp"));
  EXPECT_FALSE(runner_.starts[1].params.contains("elsewhere@example.jp"));
  EXPECT_TRUE(runner_.starts[1].body.contains("Unit2")) << runner_.starts[1].body.toStdString();
  EXPECT_FALSE(runner_.starts[1].body.contains("CHANGED"));
  runner_.End(1, true);
  ASSERT_TRUE(test::SettleBackgroundWork(10s));
  EXPECT_EQ(PrmNetConfig::CopiesMade() - before, 0u);
  EXPECT_EQ(MailResults(), (std::vector<std::int8_t>{1, 1}));
}

// A pass with warnings hands its records to the log and its mail goes out later: the log keeps
// the settings records of the pass, not a copy of the network, and writes the record's line in
// the text copy with the pass's settings although they were reloaded while the mail waited.
TEST_F(WarningMailLaneTest, TheLogOfAPassKeepsItsSettingsWithoutACopyOfTheNetwork) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(MonthlyLogFileName(true)).absolutePath()));
  config_.GetQZ800Prm()->paramMap["DateTimeFormat"] = TextToItemBytes("*Y/*m/*d *H.*i.*s");
  const std::uint64_t before = PrmNetConfig::CopiesMade();
  Pass(1);
  EXPECT_EQ(PrmNetConfig::CopiesMade() - before, 0u);
  ASSERT_TRUE(Started(1));
  // A reload while the mail is under way: another format, no groups.
  config_.GetQZ800Prm()->paramMap["DateTimeFormat"] = TextToItemBytes("*d.*m.*Y *H-*i-*s");
  config_.AssignGroupList({});
  runner_.End(0, true);
  ASSERT_TRUE(test::SettleBackgroundWork(10s));
  EXPECT_EQ(PrmNetConfig::CopiesMade() - before, 0u);
  const std::vector<AlarmLogRecord> records = AlarmLog().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].mailResult, 1);
  const QByteArray text = test::ReadAll(MonthlyLogFileName(true));
  EXPECT_TRUE(text.contains(
      FormatDateTemplate(records[0].time, QStringLiteral("*Y/*m/*d *H.*i.*s")).toLatin1()))
      << text.toStdString();
  EXPECT_FALSE(text.contains(
      FormatDateTemplate(records[0].time, QStringLiteral("*d.*m.*Y *H-*i-*s")).toLatin1()));
}

// The resend of failed warning mails to two destinations shares the settings records of its
// hand-over between their sends: no copy of the network is made, and a reload before the second
// destination's turn changes neither its sender nor its address.
TEST_F(WarningMailLaneTest, TheResendSharesTheSettingsOfItsHandOverWithoutACopyOfTheNetwork) {
  test::SetWarpItem(config_, "TO2", QStringLiteral("second@example.jp"));
  WarningEvent event;
  event.kind = kWarnLimit;
  event.time = NowSeconds() - 600;
  event.serial = test::WarnSerial(1);
  event.unitName = "Unit1";
  state_.pending[0].limits = {event};
  state_.pending[1].limits = {event};
  state_.resendTime = NowSeconds();
  const std::uint64_t before = PrmNetConfig::CopiesMade();
  ResendWarningMails(state_, config_);
  EXPECT_EQ(PrmNetConfig::CopiesMade() - before, 0u);
  ASSERT_TRUE(Started(1));
  config_.GetNSRV()->paramMap["FROM"] = TextToItemBytes("changed@example.jp");
  test::SetWarpItem(config_, "TO2", QStringLiteral("elsewhere@example.jp"));
  config_.AssignGroupList({});
  runner_.End(0, true);
  ASSERT_TRUE(Started(2));
  EXPECT_TRUE(runner_.starts[1].params.contains("second@example.jp"))
      << runner_.starts[1].params.toStdString();
  EXPECT_TRUE(runner_.starts[1].params.contains("logger@example.jp"));
  EXPECT_FALSE(runner_.starts[1].params.contains("changed@example.jp"));
  EXPECT_FALSE(runner_.starts[1].params.contains("elsewhere@example.jp"));
  EXPECT_TRUE(runner_.starts[1].body.contains("Unit1")) << runner_.starts[1].body.toStdString();
  runner_.End(1, true);
  ASSERT_TRUE(test::SettleBackgroundWork(10s));
  EXPECT_EQ(PrmNetConfig::CopiesMade() - before, 0u);
  EXPECT_FALSE(state_.HasPending());
  EXPECT_EQ(state_.resendTime, 0);
}

// The end of the program ends the mails under way and waiting as failed sends: their events wait
// in the pending lists (for the recovery file), their records have the code.
TEST_F(WarningMailLaneTest, MailsEndedWithTheProgramWaitInThePendingLists) {
  Pass(1);
  ASSERT_TRUE(Started(1));
  Clock().Advance(600);
  Pass(2);
  EXPECT_TRUE(WarningMailsUnderWay(state_));
  CancelWarningMails(state_);
  EXPECT_FALSE(WarningMailsUnderWay(state_));
  EXPECT_FALSE(runner_.starts[0].running);
  EXPECT_EQ(runner_.starts.size(), 1u);  // the second mail never started
  ASSERT_EQ(state_.pending[0].limits.size(), 2u);
  EXPECT_EQ(state_.pending[0].limits[0].unitName, "Unit1");
  EXPECT_EQ(state_.pending[0].limits[1].unitName, "Unit2");
  // The log takes the results beside the patrol.
  ASSERT_TRUE(test::SettleBackgroundWork());
  EXPECT_EQ(MailResults(), (std::vector<std::int8_t>{kSendMailNotStarted, kSendMailNotStarted}));
}

// The notice of the step is not held by the mail: with the mail waiting, nothing of it has
// started when the step returns.
TEST_F(WarningMailLaneTest, NoSendStartsWithinTheWarningStep) {
  Pass(1);
  EXPECT_TRUE(runner_.starts.empty());
  EXPECT_TRUE(WarningMailsUnderWay(state_));
  // Nor by the log: its record is handed to the data-folder writer.
  EXPECT_TRUE(WarningLogUnderWay(state_));
  ASSERT_TRUE(Started(1));
  runner_.End(0, true);
  ASSERT_TRUE(test::SettleBackgroundWork(10s));
  EXPECT_EQ(MailResults(), std::vector<std::int8_t>{1});
}

// A warning whose mail failed waits for its resend in the recovery journal: a resend that fails
// as well keeps it there (an end then leaves it for the next start), and only a resend that goes
// through lets it go.
TEST_F(WarningMailLaneTest, AFailedResendLeavesItsWarningInTheJournal) {
  const QString path = Tmp() + QStringLiteral("/alarm_journal.lg");
  state_.journal = WarningJournal::Create(path);
  ASSERT_NE(state_.journal, nullptr);
  Pass(1);
  ASSERT_TRUE(Started(1));
  runner_.End(0, false);
  ASSERT_TRUE(test::SettleBackgroundWork(10s));
  ASSERT_EQ(state_.pending[0].limits.size(), 1u);
  ASSERT_EQ(test::JournalRecords(path, JournalList::kResend).size(), 1u);
  for (const bool sent : {false, true}) {
    SCOPED_TRACE(sent ? "resent" : "resend failed");
    ResendWarningMails(state_, config_);
    ASSERT_TRUE(Started(runner_.starts.size() + 1));
    runner_.End(runner_.starts.size() - 1, sent);
    ASSERT_TRUE(test::SettleBackgroundWork(10s));
    EXPECT_EQ(state_.pending[0].limits.size(), sent ? 0u : 1u);
    EXPECT_EQ(test::JournalRecords(path, JournalList::kResend).size(), sent ? 0u : 1u);
  }
}

// Destination 1's mail fails, then destination 2's body cannot be written (the disk filled up
// meanwhile): the warning waits for the next mail, to both destinations, and not for
// destination 1's resend as well; that mail lists it once.
TEST_F(WarningMailLaneTest, AWarningWaitingForTheNextBodiesIsNotResentAsWell) {
  const QString path = Tmp() + QStringLiteral("/alarm_journal.lg");
  state_.journal = WarningJournal::Create(path);
  ASSERT_NE(state_.journal, nullptr);
  test::SetWarpItem(config_, "TO2", QStringLiteral("second@example.jp"));
  Pass(1);
  ASSERT_TRUE(Started(1));
  {
    WriteFaults full;
    full.spaceLeft = 0;
    ScopedWriteFaults scope(std::move(full));
    runner_.End(0, false);
    ASSERT_TRUE(test::WaitUntil([&] { return !state_.unmailedLimits.empty(); }, 10s,
                                test::kTestClockStands));
  }
  ASSERT_TRUE(test::SettleBackgroundWork(10s));
  EXPECT_EQ(runner_.starts.size(), 1u);
  EXPECT_EQ(state_.unmailedLimits.size(), 1u);
  EXPECT_TRUE(state_.pending[0].Empty());
  EXPECT_TRUE(test::JournalRecords(path, JournalList::kResend).empty());
  EXPECT_EQ(test::JournalRecords(path, JournalList::kMailLimits).size(), 1u);
  // The next pass finds nothing new and mails it.
  Clock().Advance(600);
  Pass(1);
  ASSERT_TRUE(Started(2));
  EXPECT_EQ(runner_.starts[1].body.count("Unit1"), 1) << runner_.starts[1].body.toStdString();
  runner_.End(1, true);
  ASSERT_TRUE(Started(3));
  runner_.End(2, true);
  ASSERT_TRUE(test::SettleBackgroundWork(10s));
  EXPECT_FALSE(state_.HasPending());
  EXPECT_TRUE(test::JournalRecords(path, JournalList::kMailLimits).empty());
  EXPECT_TRUE(test::JournalRecords(path, JournalList::kResend).empty());
}

}  // namespace
}  // namespace qz
