// The whole program against the simulator and local SMTP servers: a warning raised by a unit
// and logged, shown and mailed; a failing warning mail resent; warning mails whose login needs
// TLS; a current-values mail that keeps failing; two units due for the automatic download at the
// same time.

#include "app/mainview.h"
#include "app/msgdlg.h"
#include "app/patrolactions.h"
#include "common/commbusy.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/net/loginsecurity.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/ringlog.h"
#include "common/textconv.h"
#include "model/prmbase.h"
#include "monitor/alarmlog.h"
#include "monitor/mailjob.h"
#include "monitor/rscanlog.h"
#include "monitor/warnanalysis.h"
#include "protocol/cmdbase.h"
#include "tests/app/endtoend_fixture.h"
#include "tests/common/frozen_folder.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/journal_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qz::testing {
namespace {

QString Recipient(const QJsonObject &mail) {
  return mail.value("rcpt_tos").toArray().first().toString();
}

std::vector<QJsonObject> MailsTo(const std::vector<QJsonObject> &mails, const char *to) {
  std::vector<QJsonObject> out;
  for (const QJsonObject &m : mails) {
    if (Recipient(m) == QLatin1String(to)) out.push_back(m);
  }
  return out;
}

int Count(const QString &text, const QString &part) {
  int n = 0;
  for (qsizetype at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + 1)) ++n;
  return n;
}

class EndToEndMail : public EndToEndTest {
 protected:
  std::int64_t NextPass() { return Seen(view_, ScheduleOf).nextMonitoringTime; }
  void RunNextPass() { TickTo(NextPass()); }

  // ROOM1 goes into a channel-1 limit warning: its warning byte and the detail it reports
  // (raw 1400, 40.0 C, 60 s ago).
  void RaiseRoom1Warning() {
    ASSERT_TRUE(Simulator()->EditUnit(kRoom1, [](sim::RemoteUnit &u) {
      u.warnings = 1;
      u.statusFlags = 0x10;
      u.words2 = std::array<std::uint16_t, 10>{1400, 0, 6, 0, 1400, 0, 0, 0, 0, 1400};
    }));
  }
  std::vector<AlarmLogRecord> AlarmRecords() const {
    if (!QFile::exists(AlarmLog::DefaultPath())) return {};
    return AlarmLog(AlarmLog::DefaultPath()).Records();
  }
  // The last requests' formats.
  std::vector<std::string> Formats() const {
    std::vector<std::string> out;
    for (const Asked &a : ReadingRequests()) out.push_back(a.format);
    return out;
  }
};

TEST_F(EndToEndMail, WarningIsFollowedUpLoggedShownAndMailed) {
  Start(60);
  RunNextPass();  // fetch at +55, first pass at +60: no warning
  EXPECT_TRUE(AlarmRecords().empty());
  EXPECT_TRUE(MailsTo(smtp_->NewMails(), "warn@example.jp").empty());
  ASSERT_NE(view_->WarningDialog(), nullptr);
  ASSERT_NE(view_->WarningDialog()->Window(), nullptr);
  EXPECT_FALSE(view_->WarningDialog()->Window()->isVisible());

  RaiseRoom1Warning();
  ClearRequests();
  const std::int64_t passTime = NextPass();
  RunNextPass();
  // The basic scan, then the follow-up of ROOM1's details (direct route of OFFICE).
  EXPECT_EQ(Formats(), (std::vector<std::string>{"1", "1", "1", "2"}));

  const std::vector<AlarmLogRecord> records = AlarmRecords();
  ASSERT_EQ(records.size(), 1u);
  const AlarmLogRecord &r = records[0];
  EXPECT_EQ(r.kind, kWarnLimit);
  EXPECT_EQ(r.channel, 1);
  EXPECT_EQ(r.baseName, "009A0001");
  EXPECT_EQ(r.groupName, "OFFICE");
  EXPECT_EQ(r.unitName, "ROOM1");
  EXPECT_EQ(r.remoteNumber, 1);
  EXPECT_EQ(r.serial, kRoom1);
  EXPECT_EQ(r.raw, 1400);
  EXPECT_EQ(r.chKind, 13);
  EXPECT_EQ(r.mailResult, 1);
  // Sixty seconds before the reply.
  EXPECT_GE(r.time, passTime - 60);
  EXPECT_LE(r.time, passTime - 60 + 10);

  EXPECT_TRUE(view_->WarningDialog()->Window()->isVisible());
  SaveScreenshot(view_->WarningDialog()->Window(), QStringLiteral("endtoend_warning_notice"));
  const std::vector<QJsonObject> warnMails = MailsTo(smtp_->NewMails(), "warn@example.jp");
  ASSERT_EQ(warnMails.size(), 1u);
  EXPECT_EQ(warnMails[0].value("subject").toString(), QStringLiteral("警報メール"));
  // The whole body as delivered: the user's warning text once, the time the body was written,
  // the base unit, the limit section with ROOM1's event, and the end line.
  QString body = warnMails[0].value("body").toString();
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QStringList lines = body.split(QLatin1Char('\n'));
  ASSERT_GT(lines.size(), 4) << body.toStdString();
  bool writtenInPass = false;
  for (std::int64_t t = passTime; t <= NowSeconds() && !writtenInPass; ++t)
    writtenInPass = lines[3] == FormatDateTemplate(t, QStringLiteral("*Y-*m-*d *H:*i:*s"));
  EXPECT_TRUE(writtenInPass) << lines[3].toStdString();
  lines[3] = QStringLiteral("<time>");
  const QString expected = QStringLiteral(
                               "\n警報発生\n\n<time>\n[親機:009A0001]\n\n<子機>\n"
                               "[上下限値警報]\n<OFFICE>\nROOM1 40.0 C %1\n"
                               "\nEnd of mail\n")
                               .arg(FormatDateTemplate(r.time, QStringLiteral("*n-*j *H:*i")));
  EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), expected.toStdString());
  EXPECT_EQ(Seen(view_, [](Patrol &patrol) { return patrol.WarningMails().resendTime; }), 0);

  // The next pass finds the same warning byte: no follow-up, nothing new logged or mailed.
  ClearRequests();
  RunNextPass();
  EXPECT_EQ(Formats(), (std::vector<std::string>{"1", "1", "1"}));
  EXPECT_EQ(AlarmRecords().size(), 1u);
  EXPECT_TRUE(MailsTo(smtp_->NewMails(), "warn@example.jp").empty());
  EXPECT_TRUE(MessageText().isEmpty()) << MessageText().toStdString();
}

TEST_F(EndToEndMail, FailingWarningMailIsQueuedAndResentAfterTenMinutes) {
  Start(600);
  RunNextPass();  // fetch at +120, first pass at +300
  RaiseRoom1Warning();
  smtp_->Refuse(QStringLiteral("warn@example.jp"));
  const std::int64_t passTime = NextPass();
  RunNextPass();
  const std::vector<AlarmLogRecord> records = AlarmRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_LT(records[0].mailResult, 0);
  const QString failed = LoadResString(StrId::kWarnMailFailed)
                             .replace(QStringLiteral("%d"), QString::number(records[0].mailResult));
  EXPECT_EQ(Count(MessageText(), failed), 1) << MessageText().toStdString();
  const std::int64_t resend =
      Seen(view_, [](Patrol &patrol) { return patrol.WarningMails().resendTime; });
  EXPECT_GE(resend, passTime + 600);
  EXPECT_LE(resend, passTime + 610);
  EXPECT_TRUE(Seen(view_, [](Patrol &patrol) { return patrol.WarningMails().HasPending(); }));

  // The server takes mail again; the resend goes out once its time has passed.
  smtp_->Refuse(QString());
  smtp_->NewMails();
  TickTo(resend);
  EXPECT_TRUE(MailsTo(smtp_->NewMails(), "warn@example.jp").empty());
  Tick(2);
  const std::vector<QJsonObject> resent = MailsTo(smtp_->NewMails(), "warn@example.jp");
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_TRUE(resent[0].value("body").toString().contains(QStringLiteral("ROOM1")));
  EXPECT_EQ(Seen(view_, [](Patrol &patrol) { return patrol.WarningMails().resendTime; }), 0);
  EXPECT_FALSE(Seen(view_, [](Patrol &patrol) { return patrol.WarningMails().HasPending(); }));
  EXPECT_EQ(Count(MessageText(), failed), 1);
}

// The mail server stands outside the local network (the rule's test seam) and takes a login; the
// site's certificate authority is named by SSL_CERT_FILE. A warning mail goes over STARTTLS; when
// the server stops offering TLS the next one is not sent, the message window says why, and the
// resend ten minutes later goes out once the server offers TLS again.
TEST_F(EndToEndMail, WarningMailsLeaveTheLocalNetworkOnlyOverTls) {
  const test::ScopedEnvironment ca("SSL_CERT_FILE", smtp_->Certificates().CaFile());
  const test::ScopedEnvironment noBundle("CURL_CA_BUNDLE", QString());
  const test::ScopedEnvironment noFolder("SSL_CERT_DIR", QString());
  const ScopedNoLocalNetwork distant;
  const int port = smtp_->smtpTls;
  Start(600, [port](PrmBase &p) {
    CmdBase *nsrv = p.GetNSRV().get();
    SetPrmItem(nsrv, "SMTPPT", QString::number(port));
    SetPrmItem(nsrv, "AUTHEN", QStringLiteral("1"));
    SetPrmItem(nsrv, "AUTHID", QString::fromLatin1(kMailUser));
    SetPrmItem(nsrv, "AUTHPW", QString::fromLatin1(kMailPassword));
    SetPrmItem(p.GetCURP().get(), "ENABLE", QStringLiteral("0"));
  });
  RunNextPass();
  RaiseRoom1Warning();
  smtp_->NewEvents();
  RunNextPass();
  std::vector<QJsonObject> events = smtp_->NewEvents();
  std::vector<QJsonObject> logins, mails;
  for (const QJsonObject &e : events) {
    if (e.value("event").toString() == "smtp-login") logins.push_back(e);
    if (e.value("event").toString() == "mail") mails.push_back(e);
  }
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Recipient(mails[0]), QStringLiteral("warn@example.jp"));
  EXPECT_TRUE(mails[0].value("tls").toBool());
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_TRUE(logins[0].value("tls").toBool());
  ASSERT_EQ(AlarmRecords().size(), 1u);
  EXPECT_EQ(AlarmRecords()[0].mailResult, 1);
  EXPECT_TRUE(MessageText().isEmpty()) << MessageText().toStdString();

  // The server offers no TLS any more; ROOM1 comes back within its limits.
  smtp_->SetTlsMode(QStringLiteral("none"));
  ASSERT_TRUE(Simulator()->EditUnit(kRoom1, [](sim::RemoteUnit &u) {
    u.warnings = 0;
    u.statusFlags = 0;
    u.words2.reset();
  }));
  const std::int64_t passTime = NextPass();
  RunNextPass();
  std::vector<AlarmLogRecord> records = AlarmRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].kind, kWarnLimitRecovered);
  EXPECT_EQ(records[1].mailResult, kMailResultNoTls);
  const QString failed = LoadResString(StrId::kWarnMailFailed)
                             .replace(QStringLiteral("%d"), QString::number(kMailResultNoTls));
  EXPECT_EQ(Count(MessageText(), failed), 1) << MessageText().toStdString();
  // The cause, with the server it concerns, under the failure it explains.
  EXPECT_EQ(
      Count(MessageText(), failed + QLatin1Char('\n') + LoadResString(StrId::kTlsUnavailable) +
                               LoadResString(StrId::kTlsUnavailableServer)
                                   .replace(QStringLiteral("%s"), QStringLiteral("127.0.0.1"))),
      1)
      << MessageText().toStdString();
  ASSERT_NE(view_->MessageWindow(), nullptr);
  SaveScreenshot(view_->MessageWindow(), QStringLiteral("endtoend_mail_needs_tls"));
  for (const QJsonObject &e : smtp_->NewEvents()) {
    EXPECT_NE(e.value("event").toString(), "mail");
    EXPECT_NE(e.value("event").toString(), "smtp-login");
    EXPECT_NE(e.value("verb").toString(), "AUTH");
  }
  EXPECT_FALSE(smtp_->PlainWire().contains(kMailPassword));
  const std::int64_t resend =
      Seen(view_, [](Patrol &patrol) { return patrol.WarningMails().resendTime; });
  EXPECT_GE(resend, passTime + 600);
  EXPECT_LE(resend, passTime + 610);
  EXPECT_TRUE(Seen(view_, [](Patrol &patrol) { return patrol.WarningMails().HasPending(); }));

  // TLS again: the resend goes out when its time has come.
  smtp_->SetTlsMode(QStringLiteral("starttls"));
  TickTo(resend - 1);
  EXPECT_TRUE(MailsTo(smtp_->NewMails(), "warn@example.jp").empty());
  Tick(3);
  events = smtp_->NewEvents();
  mails.clear();
  for (const QJsonObject &e : events) {
    if (e.value("event").toString() == "mail") mails.push_back(e);
  }
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].value("tls").toBool());
  EXPECT_TRUE(mails[0].value("body").toString().contains(QStringLiteral("ROOM1")));
  EXPECT_EQ(Seen(view_, [](Patrol &patrol) { return patrol.WarningMails().resendTime; }), 0);
  EXPECT_FALSE(Seen(view_, [](Patrol &patrol) { return patrol.WarningMails().HasPending(); }));
  EXPECT_EQ(Count(MessageText(), failed), 1);
}

TEST_F(EndToEndMail, CurrentValuesMailFailingThreeTimesIsShownOnceResentTwiceThenGivenUp) {
  // Current values once an hour, so that only the resends send the file again.
  Start(600, [](PrmBase &p) { SetPrmItem(p.GetCURP().get(), "INT", QStringLiteral("60")); });
  smtp_->Refuse(QStringLiteral("cur@example.jp"));
  const std::int64_t passTime = NextPass();
  RunNextPass();
  // The patrol's resend time and count, taken again after each step.
  struct Resend {
    std::int64_t resendTime = 0;
    int resendCount = 0;
  };
  const auto resendState = [this] {
    return Seen(view_, [](Patrol &patrol) {
      const CurrentValuesResendState &resend = patrol.CurrentValuesResend();
      return Resend{resend.resendTime, resend.resendCount};
    });
  };
  Resend state = resendState();
  const std::int64_t first = state.resendTime;
  EXPECT_GE(first, passTime + 600);
  EXPECT_LE(first, passTime + 610);
  EXPECT_EQ(state.resendCount, 0);
  const QString prefix = QStringLiteral("現在値データファイルの送信に失敗しました。");
  EXPECT_EQ(Count(MessageText(), prefix), 1) << MessageText().toStdString();
  const QStringList files = MonitoringFiles();
  ASSERT_EQ(files.size(), 1);

  // First resend at +600 s.
  TickTo(first + 2);
  state = resendState();
  EXPECT_EQ(state.resendCount, 1);
  const std::int64_t second = state.resendTime;
  EXPECT_GE(second, first + 600);
  EXPECT_LE(second, first + 610);
  // Second resend at +1200 s.
  TickTo(second + 2);
  state = resendState();
  EXPECT_EQ(state.resendCount, 2);
  const std::int64_t third = state.resendTime;
  EXPECT_GE(third, second + 600);
  // The call after that gives up.
  TickTo(third + 2);
  state = resendState();
  EXPECT_EQ(state.resendTime, 0);
  EXPECT_EQ(state.resendCount, 0);
  EXPECT_EQ(Count(MessageText(), prefix), 1);
  EXPECT_TRUE(MailsTo(smtp_->NewMails(), "cur@example.jp").empty());
  // The file is kept (the settings keep the current-values files), and no other was made.
  EXPECT_EQ(MonitoringFiles(), files);
}

TEST_F(EndToEndMail, TwoUnitsDueTogetherAreDownloadedOnePerTickInTreeOrder) {
  // Monitoring off; STORE and ROOM1 take part in the automatic download at 09:10 every day.
  Start(600, [](PrmBase &p) {
    SetPrmItem(p.GetWARP().get(), "ENABLE", QStringLiteral("0"));
    SetPrmItem(p.GetCURP().get(), "ENABLE", QStringLiteral("0"));
    SetPrmItem(p.GetSUCP().get(), "ENABLE", QStringLiteral("1"));
    SetPrmItem(p.GetSUCP().get(), "EVT1", QStringLiteral("100910"));
    for (RegRemoteUnit &u : p.remoteUnits)
      u.autoDownloadOn = u.serial == kRoom1 || u.serial == kStore ? 1 : 0;
  });
  const std::int64_t at = QDateTime(QDate(2026, 4, 1), QTime(9, 10)).toSecsSinceEpoch();
  std::vector<int> due;
  for (std::size_t i = 0; i < view_->TreeItems().size(); ++i) {
    const UnitTreeItem &item = view_->TreeItems()[i];
    if (item.autoDownload != 0) {
      EXPECT_EQ(item.nextAutoDownload, at) << item.name.toStdString();
      due.push_back(static_cast<int>(i));
    }
  }
  // STORE (behind the relay) stands before ROOM1 in the tree.
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(view_->TreeItems()[due[0]].name, QStringLiteral("STORE"));
  EXPECT_EQ(view_->TreeItems()[due[1]].name, QStringLiteral("ROOM1"));

  ClearRequests();
  TickTo(at - 1);
  EXPECT_TRUE(Requests().empty());
  // The tick at 09:10 downloads STORE only.
  clock_.SetSeconds(at);
  TickAndFinish(view_);
  // Each download ends beside the patrol once its file is written.
  const auto downloadEnds = [this] {
    const bool ended = test::WaitUntil(
        [this] { return !Seen(view_, [](Patrol &patrol) { return patrol.DownloadRunning(); }); },
        std::chrono::seconds(30), test::kTestClockStands);
    SyncWithPatrol(view_);
    return ended;
  };
  EXPECT_TRUE(downloadEnds());
  auto downloads = [this] {
    std::vector<std::string> relays;
    for (const Asked &a : Requests()) {
      if (a.command == "EWSUC" && a.act == "0") relays.push_back(a.relay);
    }
    return relays;
  };
  ASSERT_EQ(downloads().size(), 1u);
  EXPECT_EQ(downloads()[0], std::string("\x00\x01", 2));
  EXPECT_FALSE(AutoDlRunning());
  EXPECT_FALSE(CommBusy());
  EXPECT_GT(view_->TreeItems()[due[0]].nextAutoDownload, at);
  EXPECT_EQ(view_->TreeItems()[due[1]].nextAutoDownload, at);
  // The next tick downloads ROOM1 (direct route).
  ClearRequests();
  Tick(1);
  EXPECT_TRUE(downloadEnds());
  ASSERT_EQ(downloads().size(), 1u);
  EXPECT_EQ(downloads()[0], std::string("\x00", 1));
  EXPECT_GT(view_->TreeItems()[due[1]].nextAutoDownload, at);
  // Both logged in the auto-download log.
  EXPECT_TRUE(QFile::exists(GetLogFolder() + QStringLiteral("/autodl.lg")));
  ClearRequests();
  Tick(5);
  EXPECT_TRUE(downloads().empty());
}

// The program's pass as it is, with the whole data folder (the warning log and its text copy, the
// radio-scan log, the CSV folder and the monitoring folder) on a file system frozen for two
// intervals from the pass in which ROOM1 goes over its limit: the passes go on on schedule,
// ROOM1's warning is shown with its sound and mailed at its pass and kept in the recovery journal
// meanwhile, the message window names the write that waits, and once the file system is thawed
// every row, the current-values file and the warning record (with its mail result, and its line
// in the text copy) are written, once and in order.
TEST_F(EndToEndMail, AFrozenDataFolderHoldsNoPassNoWarningAndNoMail) {
  test::FreezableFolder frozen;
  QString why;
  if (!frozen.Mount(why)) GTEST_SKIP() << why.toStdString();
  // The data root on the frozen file system, with the radio-scan log switched on there too.
  const QString root = frozen.Path() + QStringLiteral("/root");
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/log")));
  ASSERT_TRUE(QFile::copy(RscanLogPath(false), root + QStringLiteral("/log/rscanlog.INI")));
  ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath), root);
  const QString csv = frozen.Path() + QStringLiteral("/csv");
  const QString mon = frozen.Path() + QStringLiteral("/mon");
  ASSERT_TRUE(QDir().mkpath(csv));
  ASSERT_TRUE(QDir().mkpath(mon));
  WriteProfileCsvFolder(csv);
  WriteProfileWarnSound({1, 0, QString(), 30});
  Start(60, [&mon](PrmBase &p) { SetPrmItem(p.GetQZ800Prm().get(), "MonitoringSaveDir", mon); });
  // The ticks of these passes move the steady clock too: the writer's patience is counted on it.
  const auto tickThroughNextPass = [this] {
    const std::int64_t next = NextPass();
    while (NowSeconds() < next) Tick(1);
    return next;
  };
  tickThroughNextPass();  // the fetch and the first pass, with their rows
  ASSERT_TRUE(test::SettleBackgroundWork());
  const auto rows = [&csv] {
    std::vector<QList<QByteArray>> out;
    for (const QString &name :
         QDir(csv).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
      QFile file(csv + QLatin1Char('/') + name);
      if (!file.open(QIODevice::ReadOnly)) continue;
      QList<QByteArray> lines = file.readAll().split('\n');
      if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
      out.push_back(lines.mid(3));
    }
    return out;
  };
  const std::vector<QList<QByteArray>> before = rows();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(before[0].size(), 1);
  const QByteArray scanLogBefore = RscanLog();
  ASSERT_FALSE(scanLogBefore.isEmpty());
  const QString journal =
      Seen(view_, [](Patrol &patrol) { return patrol.WarningMails().journal->Path(); });
  ASSERT_FALSE(journal.startsWith(frozen.Path()));

  ASSERT_TRUE(frozen.Freeze()) << frozen.Error().toStdString();
  settleBetweenTicks = false;
  RaiseRoom1Warning();
  smtp_->NewMails();
  ClearRequests();
  const std::size_t playsBefore = player_.plays.size();
  const std::int64_t passTime = tickThroughNextPass();
  // The pass ran, ROOM1's warning with it: shown with its sound, kept in the journal, mailed.
  EXPECT_EQ(Formats(), (std::vector<std::string>{"1", "1", "1", "2"}));
  EXPECT_TRUE(view_->WarningDialog()->Window()->isVisible());
  EXPECT_EQ(player_.plays.size(), playsBefore + 1);
  ASSERT_EQ(test::JournalRecords(journal, JournalList::kLog).size(), 1u);
  EXPECT_TRUE(AlarmRecords().empty());
  // The mail leaves once the tick has returned, the notice being up.
  std::size_t warningMails = 0;
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        warningMails += MailsTo(smtp_->NewMails(), "warn@example.jp").size();
        return warningMails > 0;
      },
      60s, test::kTestClockStands));
  EXPECT_EQ(warningMails, 1u);
  EXPECT_LT(NowSeconds(), passTime + 60);

  // Two more passes, each within its interval, while the disk holds every write.
  for (int pass = 0; pass < 2; ++pass) {
    ClearRequests();
    const std::int64_t due = tickThroughNextPass();
    EXPECT_EQ(Formats(), (std::vector<std::string>{"1", "1", "1"}));
    EXPECT_LT(NowSeconds(), due + 60);
  }
  EXPECT_TRUE(rows() == before);
  EXPECT_TRUE(AlarmRecords().empty());
  EXPECT_EQ(test::JournalRecords(journal, JournalList::kLog).size(), 1u);
  // The write that waits is named, with the frozen folder.
  const QString waiting = LoadResString(StrId::kDataWriteWaiting).left(10);
  EXPECT_TRUE(test::WaitUntil(
      [&] { return MessageText().contains(waiting) && MessageText().contains(frozen.Path()); }, 10s,
      test::kTestClockStands))
      << MessageText().toStdString();

  // Thawed: everything is written, once and in order; the warning record has its mail result,
  // its line is in the text copy, and the journal has let it go.
  ASSERT_TRUE(frozen.Thaw()) << frozen.Error().toStdString();
  ASSERT_TRUE(test::SettleBackgroundWork());
  const std::vector<QList<QByteArray>> after = rows();
  ASSERT_EQ(after.size(), 2u);
  for (const QList<QByteArray> &group : after) {
    ASSERT_EQ(group.size(), 4);
    for (int i = 1; i < group.size(); ++i)
      EXPECT_LT(group[i - 1].left(19), group[i].left(19)) << group[i].toStdString();
  }
  EXPECT_TRUE(MessageText().contains(LoadResString(StrId::kDataWriteResumed).left(10)))
      << MessageText().toStdString();
  const std::vector<AlarmLogRecord> records = AlarmRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].mailResult, 1);
  QFile text(MonthlyLogFileName(true));
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  EXPECT_EQ(NarrowToCString(text.readAll().toStdString()),
            FormatAlarmLogRecord(records[0], view_->Config(), 1, 0));
  EXPECT_EQ(Seen(view_, [](Patrol &patrol) { return patrol.WarningMails().journal->Held(); }), 0u);
  // The radio-scan log has the entries of the three passes' sequences (the warning pass's
  // readings and follow-up, one each for the two after) after those from before, in order.
  const QByteArray scanLog = RscanLog();
  ASSERT_TRUE(scanLog.startsWith(scanLogBefore));
  EXPECT_EQ(scanLog.mid(scanLogBefore.size()).count("-- Scan Order --"), 4);
  EXPECT_FALSE(QDir(mon).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace qz::testing
