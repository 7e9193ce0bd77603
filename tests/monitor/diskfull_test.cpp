// A full disk under every writer of the monitoring side: the monitoring CSV row, the warning log
// and its text copy, the warning-mail bodies and the mail parameter file. Each keeps the file it
// had and says so in the message window. The full disk is the write layer's fault seam: writes
// fail with ENOSPC once a few bytes have gone.

#include "common/folders.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "monitor/alarmlog.h"
#include "monitor/mailjob.h"
#include "monitor/monmodel.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnloglane.h"
#include "monitor/warnrecovery.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/journal_file.h"
#include "tests/monitor/mail_fixture.h"
#include "tests/monitor/monfixture.h"
#include "tests/monitor/warn_fixture.h"
#include "tests/monitor/writers_fixture.h"

#include <QDir>
#include <QFile>

#include "tests/common/file_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>

#include <unistd.h>

using namespace std::chrono_literals;

namespace qz {
namespace {

using test::ExpectFullDiskKeepsTheFile;
using test::Read;
using test::SaveFailedText;
using test::Write;

using test::kDescTemp;
using test::kJan15_0930;
using test::MonNet;

class MonitorDiskFullTest : public test::MonitorWritersTest {};

struct Writer {
  const char *name;
  // Makes the writer's file with its old content (through the writer itself where it can) and
  // returns its path.
  std::function<QString()> prepare;
  // The write that meets the full disk.
  std::function<void()> write;
  // What the message window must say.
  std::function<QString(const QString &path)> report;
};

TEST_F(MonitorDiskFullTest, EveryWriterKeepsItsFileAndReportsTheFailure) {
  MonNet net;
  const int group = net.AddGroup("GroupA", 1, 2);
  const int room = net.AddUnit("821", "ROOM1", 1);
  std::unique_ptr<MonitorModel> model;
  const test::WarnPass pass = test::FiveEventPass(NowSeconds());
  WarningEventList events;
  events.push_back(WarningEvent{});
  events[0].kind = kWarnBatteryLow;
  events[0].time = NowSeconds();

  const Writer writers[] = {
      {"monitoring CSV row",
       [&] {
         model = Model(net, group);
         model->SetCurrentRecords({net.Reading(room, 1250, 0xEEEE, kJan15_0930, kDescTemp)});
         model->RefreshMonitor(kJan15_0930 + 600, true);
         EXPECT_TRUE(test::SettleBackgroundWork());
         return JoinPath(CsvFolder(), model->CsvFileName());
       },
       [&] {
         Clock().Advance(600);
         model->SetCurrentRecords({net.Reading(room, 1250, 0xEEEE, kJan15_0930 + 600, kDescTemp)});
         model->RefreshMonitor(kJan15_0930 + 1200, true);
         // The data-folder writer meets the full disk.
         EXPECT_TRUE(test::SettleBackgroundWork());
       },
       SaveFailedText},
      {"warning log",
       [&] {
         EXPECT_TRUE(LogWarnings(MailConfig(), events, {}, 1, nullptr));
         return AlarmLog::DefaultPath();
       },
       [&] { EXPECT_FALSE(LogWarnings(MailConfig(), events, {}, 1, nullptr)); }, SaveFailedText},
      {"warning log text copy",
       [&] {
         EXPECT_TRUE(LogWarnings(MailConfig(), events, {}, 1, nullptr));
         return MonthlyLogFileName(true);
       },
       [&] { LogWarnings(MailConfig(), events, {}, 1, nullptr); }, SaveFailedText},
      {"warning mail body",
       [&] {
         const QString path = MailTempFolder() + "warn_body1";
         Write(path, "old body\r\n");
         return path;
       },
       [&] {
         WarningMailState state;
         state.unitStates = pass.states;
         WarningEventList limits, others;
         int mailed = 1;
         EXPECT_EQ(AnalyseAndMailWarnings(state, MailConfig(), 0, true, pass.basic, pass.details,
                                          {}, limits, others, nullptr, nullptr,
                                          [&mailed](int code) { mailed = code; }),
                   kWarningMailsUnderWay);
         // The send writes its body beside the patrol, and meets the full disk there: the
         // events wait for the next bodies.
         EXPECT_TRUE(test::SettleBackgroundWork());
         EXPECT_EQ(mailed, -21);
         EXPECT_EQ(state.unmailedLimits.size() + state.unmailedOthers.size(), 5u);
         EXPECT_TRUE(runner_.calls.empty());
       },
       [](const QString &) {
         return QStringLiteral("警報メール本文用のファイルが作成できませんでした。");
       }},
  };

  for (const Writer &w : writers) {
    SCOPED_TRACE(w.name);
    const QString path = w.prepare();
    ExpectFullDiskKeepsTheFile(path, w.write, w.report(path));
  }
}

// The mail parameter file meets the full disk: the mail fails before any helper starts, the
// failure is reported with its code, and no parameter file is left.
TEST_F(MonitorDiskFullTest, MailParameterFileOnAFullDisk) {
  const test::WarnPass pass = test::FiveEventPass(NowSeconds());
  WarningMailState state;
  state.unitStates = pass.states;
  WarningEventList limits, others;
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  WriteFaults faults;
  faults.at = [](const char *point, const QString &path) {
    if (std::string_view(point) == "open" && path.endsWith(QLatin1String("em_warn.xml"))) {
      WriteFaults full = SetWriteFaults({});
      full.spaceLeft = 0;
      SetWriteFaults(full);
    }
  };
  int mailed = 1;
  {
    ScopedWriteFaults seam(faults);
    EXPECT_EQ(
        AnalyseAndMailWarnings(state, MailConfig(), 0, true, pass.basic, pass.details, {}, limits,
                               others, nullptr, nullptr, [&mailed](int code) { mailed = code; }),
        kWarningMailsUnderWay);
    // The mail goes out beside the patrol, and meets the full disk there.
    ASSERT_TRUE(test::SettleBackgroundWork());
  }
  EXPECT_EQ(mailed, kSendMailParamFile);
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_TRUE(
      QDir(MailTempFolder()).entryList({"em_*", ".em_*"}, QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_EQ(sink.texts,
            std::vector<QString>{QStringLiteral("警報メールの送信に失敗しました。(Code : -4)")});
}

// A warning log that is there but cannot be read is never saved over: the new records are not
// saved and the user is told.
TEST_F(MonitorDiskFullTest, AnUnreadableWarningLogIsNeverSavedOver) {
  WarningEventList events(1);
  events[0].kind = kWarnBatteryLow;
  const QString path = AlarmLog::DefaultPath();
  // A folder of that name cannot be read as a log (and even root cannot read through it).
  ASSERT_TRUE(QDir().mkpath(path));
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  EXPECT_FALSE(LogWarnings(MailConfig(), events, {}, 1, nullptr));
  EXPECT_TRUE(QFileInfo(path).isDir());
  const QString unreadable =
      QStringLiteral("警報ログファイルが読み込めないため、警報ログを保存しませんでした。\n") +
      QDir::toNativeSeparators(path);
  EXPECT_TRUE(std::find(sink.texts.begin(), sink.texts.end(), unreadable) != sink.texts.end());

  if (geteuid() != 0) {
    // A file its owner may not read.
    ASSERT_TRUE(QDir(path).removeRecursively());
    Write(path, QByteArray(128 * 3, 'r'));
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    EXPECT_FALSE(LogWarnings(MailConfig(), events, {}, 1, nullptr));
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(Read(path), QByteArray(128 * 3, 'r'));
  }
}

// Warning records that meet a full disk are kept, not dropped: a pass while the disk is still
// full keeps them (without another report), and the first pass that can save the log puts them
// in, in their order, after the records there were and before any newer one.
TEST_F(MonitorDiskFullTest, WarningRecordsOnAFullDiskAreSavedInOrderWhenSpaceReturns) {
  PrmNetConfig config = MailConfig();
  test::SetWarpItem(config, "ENABLE", QStringLiteral("0"));
  WarningEventList earlier(1);
  earlier[0].kind = kWarnBatteryLow;
  earlier[0].time = NowSeconds() - 600;
  ASSERT_TRUE(LogWarnings(config, earlier, {}, 1, nullptr));
  const test::WarnPass pass = test::FiveEventPass(NowSeconds());
  WarningMailState state;
  state.unitStates = pass.states;
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  {
    ScopedWriteFaults full({4, {}});
    ShowAndLogWarnings(state, config, pass.basic, true, pass.details, {}, nullptr);
    // The log is written beside the patrol.
    ASSERT_TRUE(test::SettleBackgroundWork());
  }
  EXPECT_EQ(AlarmLog().Size(), 1u);
  ASSERT_EQ(state.unsavedRecords.size(), 5u);
  const std::vector<AlarmLogRecord> kept = state.unsavedRecords;
  EXPECT_EQ(
      std::count(sink.texts.begin(), sink.texts.end(), SaveFailedText(AlarmLog::DefaultPath())), 1);

  // Still full at the next pass: kept, and not reported again.
  sink.texts.clear();
  {
    ScopedWriteFaults full({4, {}});
    EXPECT_FALSE(SaveUnsavedWarningRecords(state, config));
  }
  EXPECT_EQ(state.unsavedRecords, kept);
  EXPECT_TRUE(sink.texts.empty());

  // Space again: the next pass saves them, then its own.
  Clock().Advance(600);
  WarningEventList later(1);
  later[0].kind = kWarnRadioLost;
  later[0].time = NowSeconds();
  WarningLogWriter writer(config, &state);
  EXPECT_TRUE(LogWarnings(config, later, {}, 1, nullptr, &writer));
  EXPECT_TRUE(state.unsavedRecords.empty());
  const std::vector<AlarmLogRecord> records = AlarmLog().Records();
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[0].kind, kWarnBatteryLow);
  EXPECT_EQ(std::vector<AlarmLogRecord>(records.begin() + 1, records.begin() + 6), kept);
  EXPECT_EQ(records[6].kind, kWarnRadioLost);
}

// The record of a warning is in the recovery journal before its mail goes out, so a run ended
// during the mail still has it; the mail does not wait for the log, which has the record with its
// mail result once the mail is done.
TEST_F(MonitorDiskFullTest, TheWarningRecordIsKeptBeforeTheMail) {
  const test::WarnPass pass = test::FiveEventPass(NowSeconds());
  WarningMailState state;
  state.journal = std::shared_ptr<WarningJournal>(
      OpenWarningJournal(Tmp() + "/state", MailConfig()).journal.release());
  ASSERT_NE(state.journal, nullptr);
  state.unitStates = pass.states;
  // At the mail each record is in the journal, or the log has it already.
  std::size_t inJournalAtMail = 0;
  std::size_t inLogAtMail = 0;
  WriteFaults faults;
  faults.at = [&, journal = state.journal->Path()](const char *point, const QString &path) {
    if (std::string_view(point) != "committed" || !path.endsWith(QLatin1String("em_warn.xml")))
      return;
    inJournalAtMail = test::JournalRecords(journal, JournalList::kLog).size();
    inLogAtMail = AlarmLog().Size();
  };
  {
    ScopedWriteFaults seam(faults);
    ShowAndLogWarnings(state, MailConfig(), pass.basic, true, pass.details, {}, nullptr);
    ASSERT_TRUE(test::SettleBackgroundWork());
  }
  EXPECT_TRUE(inJournalAtMail == 5u || inLogAtMail == 5u)
      << inJournalAtMail << " in the journal, " << inLogAtMail << " in the log";
  const std::vector<AlarmLogRecord> records = AlarmLog().Records();
  ASSERT_EQ(records.size(), 5u);
  for (const AlarmLogRecord &r : records) EXPECT_EQ(r.mailResult, 1);
  EXPECT_EQ(state.journal->Held(), 0u);
}

// The recovery journal holds each record of a pass, and its line, from before the log is tried
// (the mails go out meanwhile) until the log and the text copy have it, with the mail result the
// log gives it; a later pass that can write them leaves it empty.
TEST_F(MonitorDiskFullTest, TheJournalHoldsEachRecordUntilTheLogAndTheTextCopyHaveIt) {
  const QString journalFolder = Tmp() + "/state";
  WarningMailState state;
  state.journal = std::shared_ptr<WarningJournal>(
      OpenWarningJournal(journalFolder, MailConfig()).journal.release());
  ASSERT_NE(state.journal, nullptr);
  const QString journal = state.journal->Path();
  const test::WarnPass pass = test::FiveEventPass(NowSeconds());
  state.unitStates = pass.states;
  std::atomic<std::size_t> heldAtTheLog = 0;
  WriteFaults faults;
  // The disk of the log and its text copy is full; the mail work folder has room. The hook runs
  // on the data-folder writer's thread: what it compares with is made here.
  faults.at = [&, root = Root(), log = AlarmLog::DefaultPath()](const char *point,
                                                                const QString &path) {
    if (std::string_view(point) == "open" && path == log && heldAtTheLog == 0)
      heldAtTheLog = test::JournalRecords(journal, JournalList::kLog).size();
    if (std::string_view(point) != "write" && std::string_view(point) != "append") return;
    WriteFaults now = SetWriteFaults({});
    now.spaceLeft = path.startsWith(root) ? 0 : -1;
    SetWriteFaults(std::move(now));
  };
  {
    ScopedWriteFaults full(faults);
    ShowAndLogWarnings(state, MailConfig(), pass.basic, true, pass.details, {}, nullptr);
    // The mails go out beside the patrol, the disk still full.
    EXPECT_TRUE(test::SettleBackgroundWork());
  }
  EXPECT_EQ(heldAtTheLog, 5u);
  EXPECT_FALSE(runner_.calls.empty());
  ASSERT_EQ(state.unsavedRecords.size(), 5u);
  EXPECT_EQ(test::JournalRecords(journal, JournalList::kLog), state.unsavedRecords);
  EXPECT_EQ(test::JournalRecords(journal, JournalList::kText), state.unwrittenTextLines);

  // Room again, at a pass with one new warning.
  Clock().Advance(600);
  WarningEventList later(1);
  later[0].kind = kWarnRadioLost;
  later[0].time = NowSeconds();
  later[0].serial = test::WarnSerial(5);
  const PrmNetConfig config = MailConfig();  // the writer's, which outlives it
  WarningLogWriter writer(config, &state);
  EXPECT_TRUE(LogWarnings(config, later, {}, 1, nullptr, &writer));
  EXPECT_EQ(AlarmLog().Size(), 6u);
  EXPECT_EQ(state.journal->Held(), 0u);
  EXPECT_TRUE(test::JournalRecords(journal, JournalList::kLog).empty());
  EXPECT_TRUE(test::JournalRecords(journal, JournalList::kText).empty());
}

// The journal holds a warning's entries for the log and the text copy no later than its entry
// for the mail, so that no end between them leaves a warning that is mailed late but never
// logged: on a full disk (the bodies cannot be written, the events wait for their mail), the
// sequence numbers of each warning's entries say so.
TEST_F(MonitorDiskFullTest, AWarningsLogEntriesAreKeptBeforeItsMailEntry) {
  const test::WarnPass pass = test::FiveEventPass(NowSeconds());
  WarningMailState state;
  state.journal = std::shared_ptr<WarningJournal>(
      OpenWarningJournal(Tmp() + "/state", MailConfig()).journal.release());
  ASSERT_NE(state.journal, nullptr);
  state.unitStates = pass.states;
  {
    ScopedWriteFaults full({4, {}});
    ShowAndLogWarnings(state, MailConfig(), pass.basic, true, pass.details, {}, nullptr);
    ASSERT_TRUE(test::SettleBackgroundWork());
  }
  const QByteArray all = Read(state.journal->Path());
  // By warning (its record's bytes, but for the mail result, which the log's record and line
  // have by now): its last entry for the log or the text copy, its first entry for the mail.
  std::map<QByteArray, std::pair<std::uint64_t, std::uint64_t>> warnings;
  std::size_t mails = 0;
  for (qsizetype at = 64; at + 144 <= all.size(); at += 144) {
    std::uint64_t sequence = 0;
    for (int i = 7; i >= 0; --i)
      sequence = (sequence << 8) | static_cast<std::uint8_t>(all[at + i]);
    if (sequence == 0) continue;
    const auto list = static_cast<JournalList>(all[at + 8]);
    QByteArray warning = all.mid(at + 12, 128);
    warning[86] = 0;
    auto &[lastLogOrText, firstMail] =
        warnings.try_emplace(warning, 0, ~std::uint64_t{0}).first->second;
    if (list == JournalList::kLog || list == JournalList::kText) {
      lastLogOrText = std::max(lastLogOrText, sequence);
    } else if (list == JournalList::kMailLimits || list == JournalList::kMailOthers) {
      firstMail = std::min(firstMail, sequence);
      ++mails;
    }
  }
  EXPECT_EQ(mails, 5u);
  EXPECT_EQ(warnings.size(), 5u);
  for (const auto &[record, order] : warnings) {
    EXPECT_GT(order.first, 0u);
    EXPECT_LT(order.first, order.second);
  }
}

// A warning mail that failed waits for its resend over an end of the program: the next start
// puts its events back on the destination's resend list, due at once, and its resend mails them,
// once, and lets the journal go of them.
TEST_F(MonitorDiskFullTest, AFailedWarningMailIsResentAfterTheNextStartOnce) {
  const test::WarnPass pass = test::FiveEventPass(NowSeconds());
  runner_.result = "Init 2024/5/6 7:08:09\r\n-1007\r\nAddr warn@example.jp\r\nEnd\r\n";
  {
    WarningMailState state;
    MergeWarningRecovery(state, MailConfig());
    ASSERT_NE(state.journal, nullptr);
    state.unitStates = pass.states;
    ShowAndLogWarnings(state, MailConfig(), pass.basic, true, pass.details, {}, nullptr);
    ASSERT_TRUE(test::SettleBackgroundWork());
    ASSERT_EQ(runner_.calls.size(), 1u);
    EXPECT_EQ(state.pending[0].limits.size() + state.pending[0].others.size(), 5u);
    EXPECT_EQ(test::JournalRecords(WarningJournalPath(), JournalList::kResend).size(), 5u);
    EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kMailLimits).empty());
    EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kMailOthers).empty());
    // The end of the program (a kill leaves the same: the journal is on disk).
  }
  runner_.result = "Init 2024/5/6 7:08:09\r\nSend OK\r\nEnd\r\n";
  WarningMailState next;
  RecordingNoticeSink notices;
  ScopedNoticeSink noticeScope(&notices);
  MergeWarningRecovery(next, MailConfig());
  EXPECT_TRUE(std::find(notices.texts.begin(), notices.texts.end(),
                        FillResText(StrId::kResendAfterEnd, {QStringLiteral("5")})) !=
              notices.texts.end());
  ASSERT_NE(next.resendTime, 0);
  EXPECT_LE(next.resendTime, NowSeconds());
  ResendWarningMails(next, MailConfig());
  ASSERT_TRUE(test::SettleBackgroundWork());
  ASSERT_EQ(runner_.calls.size(), 2u);
  EXPECT_FALSE(next.HasPending());
  EXPECT_EQ(next.journal->Held(), 0u);
  EXPECT_EQ(next.resendTime, 0);
  // Mailed once: a later resend and a later start have nothing to send.
  Clock().Advance(600);
  ResendWarningMails(next, MailConfig());
  ASSERT_TRUE(test::SettleBackgroundWork());
  next.journal.reset();
  WarningMailState third;
  MergeWarningRecovery(third, MailConfig());
  EXPECT_FALSE(third.HasPending());
  EXPECT_EQ(runner_.calls.size(), 2u);
}

// Warnings waiting for their resend to a destination the settings no longer send them to (its
// address taken out) are let go, from the list and the journal, and nothing is sent.
TEST_F(MonitorDiskFullTest, AResendTheSettingsNoLongerWantIsLetGo) {
  const test::WarnPass pass = test::FiveEventPass(NowSeconds());
  runner_.result = "Init 2024/5/6 7:08:09\r\n-1007\r\nAddr warn@example.jp\r\nEnd\r\n";
  WarningMailState state;
  MergeWarningRecovery(state, MailConfig());
  ASSERT_NE(state.journal, nullptr);
  state.unitStates = pass.states;
  ShowAndLogWarnings(state, MailConfig(), pass.basic, true, pass.details, {}, nullptr);
  ASSERT_TRUE(test::SettleBackgroundWork());
  ASSERT_TRUE(state.HasPending());
  const std::size_t calls = runner_.calls.size();
  PrmNetConfig changed = MailConfig();
  for (const char *key : {"TO1", "TO2", "TO3", "TO4"}) test::SetWarpItem(changed, key, QString());
  ResendWarningMails(state, changed);
  ASSERT_TRUE(test::SettleBackgroundWork());
  EXPECT_EQ(runner_.calls.size(), calls);
  EXPECT_FALSE(state.HasPending());
  EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kResend).empty());
}

// Past the limit of what waits in memory (records for the log, lines for the text copy, warnings
// waiting for a resend) the oldest are let go, and the message window says how many of which
// kinds, for each list.
TEST_F(MonitorDiskFullTest, WhatALimitLetsGoIsSaidForEachList) {
  const std::size_t count = kRingLogLimit + 2;
  WarningEventList events(count);
  for (std::size_t i = 0; i < count; ++i) {
    events[i].kind = i < 2 ? kWarnBatteryLow : kWarnLimit;
    events[i].time = NowSeconds() - static_cast<std::int64_t>(count - i);
    events[i].serial = test::WarnSerial(1);
  }
  const QString batteries = FillResText(
      StrId::kDroppedKindCount, {LoadResString(StrId::kBatteryWarning), QStringLiteral("2")});
  const auto said = [&](const RecordingNoticeSink &sink, StrId what) {
    const QString text = FillResText(
        StrId::kWarningsDropped,
        {LoadResString(what), QString::number(kRingLogLimit), QStringLiteral("2"), batteries});
    return std::find(sink.texts.begin(), sink.texts.end(), text) != sink.texts.end();
  };
  {
    RecordingNoticeSink sink;
    ScopedNoticeSink scope(&sink);
    ScopedWriteFaults full({0, {}});
    EXPECT_FALSE(LogWarnings(MailConfig(), {}, events, 1, nullptr));
    EXPECT_TRUE(said(sink, StrId::kDroppedLogRecords));
    EXPECT_TRUE(said(sink, StrId::kDroppedTextLines));
  }
  {
    RecordingNoticeSink sink;
    ScopedNoticeSink scope(&sink);
    WarningMailState state;
    state.journal = WarningJournal::Create(Tmp() + QStringLiteral("/alarm_journal.lg"));
    ASSERT_NE(state.journal, nullptr);
    QueueUnsentWarnings(state, 1, MailJob(MailConfig()), {}, events);
    EXPECT_EQ(state.pending[0].others.size(), kRingLogLimit);
    EXPECT_TRUE(said(sink, StrId::kDroppedMailEvents));
    // What was let go waits for no resend of a next start either.
    EXPECT_EQ(state.journal->Entries(JournalList::kResend).size(), kRingLogLimit);
    // The limit warnings' list the same.
    WarningEventList limits = events;
    for (WarningEvent &e : limits) e.kind = kWarnLimit;
    sink.texts.clear();
    QueueUnsentWarnings(state, 1, MailJob(MailConfig()), limits, {});
    EXPECT_EQ(state.pending[0].limits.size(), kRingLogLimit);
    EXPECT_EQ(sink.texts.size(), 1u);
  }
}

// A mail helper that never ends by itself (a mail server that does not answer).
class HangingProcess : public MailHelperProcess {
 public:
  bool IsRunning() override { return true; }
  void End(int) override {}
};
class HangingMailRunner : public MailHelperRunner {
 public:
  std::unique_ptr<MailHelperProcess> Start(const QString &, const QStringList &, const QString &,
                                           const QByteArray &) override {
    ++starts;
    return std::make_unique<HangingProcess>();
  }
  int starts = 0;
};

// The program ends while the warning mails of a pass are still under way beside the patrol: the
// warnings wait in the journal for their mail, and the next start's first analysis mails them,
// once, as mailed late.
TEST_F(MonitorDiskFullTest, WarningsWhoseMailsWereUnderWayAtTheEndAreMailedAfterTheNextStart) {
  const test::WarnPass pass = test::FiveEventPass(NowSeconds());
  {
    WarningMailState state;
    MergeWarningRecovery(state, MailConfig());
    ASSERT_NE(state.journal, nullptr);
    state.unitStates = pass.states;
    HangingMailRunner hanging;
    ScopedMailHelperRunner scope(&hanging);
    ShowAndLogWarnings(state, MailConfig(), pass.basic, true, pass.details, {}, nullptr);
    ASSERT_TRUE(
        test::WaitUntil([&hanging] { return hanging.starts > 0; }, 60s, test::kTestClockStands));
    ASSERT_TRUE(test::WaitUntil([&state] { return !WarningLogUnderWay(state); }, 60s,
                                test::kTestClockStands));
    EXPECT_EQ(AlarmLog().Size(), 5u);
    EXPECT_EQ(test::JournalRecords(WarningJournalPath(), JournalList::kMailLimits).size() +
                  test::JournalRecords(WarningJournalPath(), JournalList::kMailOthers).size(),
              5u);
    // The end of the program: the state, and the mails under way with it, go.
  }
  WarningMailState next;
  RecordingNoticeSink notices;
  ScopedNoticeSink noticeScope(&notices);
  MergeWarningRecovery(next, MailConfig());
  EXPECT_EQ(AlarmLog().Size(), 5u);
  ASSERT_EQ(next.unmailedLimits.size() + next.unmailedOthers.size(), 5u);
  Clock().Advance(600);
  ShowAndLogWarnings(next, MailConfig(), pass.basic, false, {}, {}, nullptr);
  ASSERT_TRUE(test::SettleBackgroundWork());
  ASSERT_EQ(runner_.calls.size(), 1u);
  // Late because the program had ended, not because of a full disk.
  EXPECT_TRUE(std::find(notices.texts.begin(), notices.texts.end(),
                        FillResText(StrId::kWarningsMailedLateAfterEnd, {QStringLiteral("5")})) !=
              notices.texts.end());
  EXPECT_EQ(next.journal->Held(), 0u);
  // Mailed once.
  Clock().Advance(600);
  ShowAndLogWarnings(next, MailConfig(), pass.basic, false, {}, {}, nullptr);
  ASSERT_TRUE(test::SettleBackgroundWork());
  EXPECT_EQ(runner_.calls.size(), 1u);
}

}  // namespace
}  // namespace qz
