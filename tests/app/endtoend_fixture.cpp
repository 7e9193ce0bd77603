/*
 * Runs the whole program end to end against a simulator and a local SMTP server started once per
 * suite. Each SetUp resets that server and installs the mail helper path, sound player, mail
 * runner, program windows and actions, then writes a radio-scan log settings file, while TearDown
 * undoes these in reverse. Start writes settings unless WriteSettings already did, then starts the
 * simulator and the program. Tick and TickTo drive the patrol on the test clock, and the remaining
 * helpers read back simulator requests, window texts and output files.
 */
#include "tests/app/endtoend_fixture.h"

#include "app/laterwindows.h"
#include "app/laterwindows_program.h"
#include "app/msgdlg.h"
#include "app/patrolactions.h"
#include "app/programactions.h"
#include "app/scan.h"
#include "common/clock.h"
#include "common/commbusy.h"
#include "common/folders.h"
#include "model/prmbase.h"
#include "monitor/mailjob.h"
#include "monitor/moncsv.h"
#include "monitor/rscanlog.h"
#include "tests/common/wait_until.h"

#include <QDir>
#include <QFile>

namespace qz::testing {

namespace {

// Time in milliseconds that each started helper gets before End stops waiting and ends it (30000
// ms = 30 s).
constexpr int kHelperLimitMs = 30000;

}  // namespace

LocalSmtpServer *EndToEndTest::smtp_ = nullptr;
bool EndToEndTest::smtpStarted_ = false;

std::unique_ptr<MailHelperProcess> FinishingMailRunner::Start(const QString &program,
                                                              const QStringList &arguments,
                                                              const QString &workFolder,
                                                              const QByteArray &input) {
  // The runner installed before this one is the program's own (QProcess) runner.
  MailHelperRunner *own = SetMailHelperRunner(nullptr);
  std::unique_ptr<MailHelperProcess> process =
      GetMailHelperRunner().Start(program, arguments, workFolder, input);
  SetMailHelperRunner(own);
  // A failed start returns null and is left out of all three records.
  if (!process) return process;
  // The three records grow together, so index i of startedAt and startedWith describes the same
  // start.
  ++started;
  startedAt.push_back(NowSeconds());
  startedWith.push_back(arguments);
  // Ends with the helper's own end; a helper still running after the limit is ended.
  process->End(kHelperLimitMs);
  return process;
}

bool LocalSmtpServer::Start() {
  // The certificates are made first because the servers are started with them; on either failure
  // port stays 0.
  if (!certificates_.Make() ||
      !LocalMailServers::Start(QString::fromLatin1(kMailUser), QString::fromLatin1(kMailPassword),
                               &certificates_))
    return false;
  port = smtp;
  return true;
}

std::string ItemOf(const sim::LogEntry &entry, const char *name) {
  const auto it = entry.items.find(name);
  return it == entry.items.end() ? std::string("<none>")
                                 : std::string(it->second.begin(), it->second.end());
}

void EndToEndTest::SetUpTestSuite() {
  // Failure is only recorded here, so each test's SetUp reports it instead of the suite setup
  // aborting.
  smtp_ = new LocalSmtpServer;
  smtpStarted_ = smtp_->Start();
}

void EndToEndTest::TearDownTestSuite() {
  smtp_->Stop();
  delete smtp_;
  smtp_ = nullptr;
}

void EndToEndTest::SetUp() {
  AppFixture::SetUp();
  ASSERT_TRUE(smtpStarted_) << "the local SMTP server did not start";
  // The shared server keeps state between tests, so the refuse list, TLS mode and received mails
  // are reset for every test.
  smtp_->Refuse(QString());
  smtp_->SetTlsMode(QStringLiteral("starttls"));
  smtp_->NewMails();
  helper_ = std::make_unique<ScopedMailHelperPath>(QStringLiteral(QZ800MAIL_PATH));
  playerScope_ = std::make_unique<ScopedSoundPlayer>(&player_);
  runnerScope_ = std::make_unique<ScopedMailHelperRunner>(&mailRunner_);
  // As the program's main() does.
  InstallProgramWindows();
  // The patrol actions in place before the program's are kept so that TearDown can put them back.
  previousActions_ = SetPatrolActions(nullptr);
  InstallProgramActions();
  // The radio-scan log is on.
  ASSERT_TRUE(QDir().mkpath(Root() + QStringLiteral("/log")));
  QFile rscan(RscanLogPath(false));
  ASSERT_TRUE(rscan.open(QIODevice::WriteOnly | QIODevice::Truncate));
  rscan.write("[Settings]\r\nrscanlogoutput=1\r\n");
}

void EndToEndTest::TearDown() {
  // The program is stopped before the global hooks and flags it uses are restored or cleared.
  StopApp();
  SetLaterWindowFactory(nullptr);
  SetPatrolActions(previousActions_);
  SetCommBusy(false);
  SetMonitoringRunning(false);
  SetAutoDlRunning(false);
  helper_.reset();
  runnerScope_.reset();
  playerScope_.reset();
  AppFixture::TearDown();
}

void EndToEndTest::WriteSettings(int interval, const std::function<void(PrmBase &)> &more) {
  WriteSampleSettings([&](PrmBase &p) {
    ApplySampleRunSettings(p, {interval, smtp_->port, QStringLiteral("警報発生")});
    SetPrmItem(p.GetSUCP().get(), "ENABLE", QStringLiteral("0"));
    for (RegRemoteUnit &u : p.remoteUnits) {
      u.autoDownloadOn = 0;
      // Only ROOM1 and STORE have warnings monitored; every other unit is switched off.
      u.warningsOn = u.serial == kRoom1 || u.serial == kStore ? 1 : 0;
    }
    if (more) more(p);
  });
  // Makes a later Start skip writing, keeping settings a case wrote with its own `more`.
  settingsWritten_ = true;
}

CQz800wMngView *EndToEndTest::Start(int interval, const std::function<void(PrmBase &)> &more,
                                    bool show) {
  if (!settingsWritten_) WriteSettings(interval, more);
  StartSimulator();
  view_ = StartApp(show).MainView();
  EXPECT_NE(view_, nullptr);
  // With the patrol's timer stopped, only Tick and TickTo move the program on.
  if (view_ != nullptr && ticksByHand) StopPatrolTicks(view_);
  return view_;
}

void EndToEndTest::Tick(int seconds) {
  for (int i = 0; i < seconds; ++i) {
    // The clock moves before the tick, so the first tick sees start time + 1 s.
    clock_.Advance(1);
    TickAndFinish(view_);
    SettleBetweenTicks();
  }
}

void EndToEndTest::TickTo(std::int64_t when) {
  while (NowSeconds() < when) {
    // A tick may run a pass that moves the clock on by its waits.
    clock_.SetMs((NowMilliseconds() / 1000 + 1) * 1000);
    TickAndFinish(view_);
    SettleBetweenTicks();
  }
}

void EndToEndTest::SettleBetweenTicks() {
  // What the pass handed over (data-folder writes, mails) ends before the next second's tick, as
  // with the local servers it does.
  if (settleBetweenTicks) {
    EXPECT_TRUE(test::SettleBackgroundWork());
  }
}

std::vector<Asked> EndToEndTest::Requests() const {
  std::vector<Asked> out;
  for (const sim::LogEntry &e : Simulator()->RequestLog()) {
    out.push_back({e.base, e.command, ItemOf(e, "ACT"), ItemOf(e, "FORMAT"), ItemOf(e, "CH"),
                   ItemOf(e, "RELAY")});
  }
  return out;
}

std::vector<Asked> EndToEndTest::ReadingRequests() const {
  std::vector<Asked> out;
  for (const Asked &a : Requests()) {
    if (a.command == "EWRSC" && a.act == "0") out.push_back(a);
  }
  return out;
}

void EndToEndTest::ClearRequests() {
  Simulator()->ClearRequestLog();
}

QString EndToEndTest::MessageText() const {
  // A missing view or window gives an empty text rather than failing.
  CMsgAndErrDlg *w = view_ != nullptr ? view_->MessageWindow() : nullptr;
  return w != nullptr ? w->Text() : QString();
}

QString EndToEndTest::ConnectErrorText() const {
  CBaseConnectErrDlg *w = view_ != nullptr ? view_->ConnectErrorWindow() : nullptr;
  return w != nullptr ? w->Text() : QString();
}

QByteArray EndToEndTest::ReadFile(const QString &path) const {
  QFile file(path);
  // A file that cannot be opened reads as empty.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray EndToEndTest::RscanLog() const {
  return ReadFile(RscanLogPath(true));
}

QString EndToEndTest::CsvFolder() const {
  return MonitoringCsvFolder();
}

QStringList EndToEndTest::CsvFiles() const {
  return QDir(CsvFolder()).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
}

QString EndToEndTest::MonitoringFolder() const {
  return GetMonitoringFolder(FolderItems());
}

QStringList EndToEndTest::MonitoringFiles() const {
  return QDir(MonitoringFolder()).entryList(QDir::Files, QDir::Name);
}

}  // namespace qz::testing
