// Every end a desktop gives the program, with the real event loop, while warning records that a
// full home disk kept from the log, the text copy and the mails wait in the program, and while
// none do: the user's close answered Yes (the real question, the real window close) or No, the
// session manager's quit, SIGTERM and SIGHUP. After the next start each record is once in
// alarm.lg and its line once in the text copy, and the next pass mails the waiting warnings once.
// (A kill and the window system gone, on the real program: signalend_test.cpp.)

#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/msgdlg.h"
#include "app/patrol.h"
#include "app/patrolthread.h"
#include "app/programend.h"
#include "app/unaskedend.h"
#include "common/clock.h"
#include "common/commbusy.h"
#include "common/datawriter.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "common/ui/msgbox_qt.h"
#include "model/prmbase.h"
#include "monitor/alarmlog.h"
#include "monitor/mailjob.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnrecovery.h"
#include "protocol/cmdjob.h"
#include "tests/app/app_fixture.h"
#include "tests/app/sample_settings.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/journal_file.h"
#include "tests/monitor/local_servers.h"
#include "tests/monitor/warn_fixture.h"
#include "tests/protocol/worker_fake.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace qz::testing {
namespace {

// Set in a second run of this program that ends itself as installed.
constexpr char kDefaultEndChild[] = "QZ_UNASKED_END_CHILD";
constexpr char kHeldEndChild[] = "QZ_HELD_END_CHILD";

test::LocalMailServers *g_mail = nullptr;
bool g_mailStarted = false;

// The lines of qz.monitor.warnlog on standard error.
QStringList g_warnLogLines;
void CollectWarnLog(QtMsgType, const QMessageLogContext &context, const QString &text) {
  if (context.category != nullptr && std::strcmp(context.category, "qz.monitor.warnlog") == 0)
    g_warnLogLines << text;
}

enum class End { kYes, kNo, kSessionQuit, kSigterm, kSighup };

class EndingsTest : public AppFixture {
 protected:
  static void SetUpTestSuite() {
    g_mail = new test::LocalMailServers;
    g_mailStarted = g_mail->Start();
  }
  static void TearDownTestSuite() {
    delete g_mail;
    g_mail = nullptr;
  }

  void SetUp() override {
    AppFixture::SetUp();
    // An end that ends the process at once (the signals' thread's, on a machine so loaded that
    // the end takes longer than its 5 s) ends the event loop instead, so that the case goes on
    // to check what the end left; the cases that end a second run of this program keep it.
    if (!qEnvironmentVariableIsSet(kDefaultEndChild) && !qEnvironmentVariableIsSet(kHeldEndChild)) {
      previousExit_ = SetUnaskedEndExitForTesting([](int code) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
            Qt::QueuedConnection);
      });
      exitReplaced_ = true;
    }
    ASSERT_TRUE(g_mailStarted) << "the local SMTP server did not start";
    clock_.advanceOnWait = false;  // the mail helper runs for real
    helper_ = std::make_unique<ScopedMailHelperPath>(QStringLiteral(QZ800MAIL_PATH));
    WriteSampleSettings([](PrmBase &prm) {
      SampleRunSettings settings;
      settings.smtpPort = g_mail->smtp;
      settings.warningBody = QStringLiteral("倉庫の温度を確認してください");
      ApplySampleRunSettings(prm, settings);
    });
    g_mail->NewMails();
  }
  void TearDown() override {
    AppFixture::TearDown();
    helper_.reset();
    if (exitReplaced_) SetUnaskedEndExitForTesting(previousExit_);
  }

  // The sample network's ROOM1 with a sensor error and LIGHT silent for longer than the radio
  // rule allows (or both as usual), with the warning memory of a pass before.
  struct Pass {
    ReadingList basic;
    std::vector<UnitWarningState> states;
  };
  static Pass SamplePass(const PrmNetConfig &config, bool warnings) {
    Pass p;
    for (const GroupInfo &group : config.Groups()) {
      for (const RemoteUnitInfo &unit : group.units) {
        CurrentReading r = test::WarnReading(unit.number, NowSeconds());
        r.serial = unit.serial;
        r.groupId = group.id;
        UnitWarningState s;
        s.serial = unit.serial;
        s.number = unit.number;
        if (warnings && unit.serial == 0x00B80001) r.raw1 = 0xEEEE;  // ROOM1
        if (warnings && unit.serial == 0x00C00002) {                 // LIGHT
          r.mode = 0;
          s.radioLostSince = SteadyMilliseconds() - 1801 * 1000;
        }
        p.basic.push_back(r);
        p.states.push_back(s);
      }
    }
    return p;
  }

  // A monitoring pass's warning step on the running program's state, on the patrol's thread as
  // a pass runs it.
  void RunPass(CQz800wMngView *view, bool warnings) {
    OnPatrol(view, [warnings](Patrol &patrol) {
      const PrmNetConfig &config = patrol.Host().PatrolConfig();
      Pass pass = SamplePass(config, warnings);
      WarningMailState &state = patrol.WarningMails();
      state.unitStates = pass.states;
      ShowAndLogWarnings(state, config, pass.basic, false, {}, {}, nullptr, &patrol);
    });
    // The mails go out beside the patrol; what they say reaches the windows.
    ASSERT_TRUE(test::SettleBackgroundWork());
    SyncWithPatrol(view);
  }
  // `look` at the running program's warning state, on the patrol's thread.
  template <typename Look>
  auto Warnings(CQz800wMngView *view, Look look) {
    decltype(look(std::declval<WarningMailState &>())) seen{};
    OnPatrol(view, [&](Patrol &patrol) { seen = look(patrol.WarningMails()); });
    return seen;
  }

  static std::vector<AlarmLogRecord> Journaled(JournalList list) {
    return test::JournalRecords(WarningJournalPath(), list);
  }

  static QList<QByteArray> TextCopy() {
    QFile file(MonthlyLogFileName(true));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeLast();
    return lines;
  }

  // Runs the event loop until the program ends (its code) or 20 s have passed (99).
  static int RunUntilTheEnd() {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    limit.start(20000);
    const int code = QCoreApplication::exec();
    // What the closed window left for a running program (Qt's quit after the last window).
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
    return code;
  }

  void EndsWithinFiveSecondsWithTheWallClockStepped(std::int64_t wallStep);

  std::unique_ptr<ScopedMailHelperPath> helper_;
  std::function<void(int)> previousExit_;
  bool exitReplaced_ = false;
};

TEST_F(EndingsTest, KeptRecordsReachTheLogOnceAndTheirMailsGoOnceAfterEveryEnd) {
  const struct {
    const char *name;
    End end;
  } endings[] = {{"Yes to the close question", End::kYes},
                 {"No to the close question", End::kNo},
                 {"the session manager's quit", End::kSessionQuit},
                 {"SIGTERM", End::kSigterm},
                 {"SIGHUP", End::kSighup}};
  for (const bool kept : {true, false}) {
    for (const auto &ending : endings) {
      SCOPED_TRACE(std::string(ending.name) + (kept ? ", records kept" : ", nothing kept"));
      QFile::remove(AlarmLog::DefaultPath());
      QFile::remove(MonthlyLogFileName(true));
      QFile::remove(WarningJournalPath());
      messageBoxes_.shown.clear();
      g_warnLogLines.clear();

      CQz800wMngApp &app = StartApp(true);
      CMainFrame *frame = app.MainFrame();
      CQz800wMngView *view = frame->View();
      std::vector<AlarmLogRecord> records;
      if (kept) {
        // The home disk fills up: the pass can write nothing but the journal made at the start.
        ScopedWriteFaults full({0, {}});
        RunPass(view, true);
        records = Warnings(view, [](WarningMailState &w) { return w.unsavedRecords; });
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(Warnings(view, [](WarningMailState &w) { return w.unmailedOthers.size(); }), 2u);
        // The user has read the message window's report and closed it.
        view->MessageWindow()->hide();
      } else {
        RunPass(view, false);
      }
      EXPECT_EQ(Journaled(JournalList::kLog), records);
      EXPECT_EQ(Journaled(JournalList::kText), records);
      EXPECT_EQ(Journaled(JournalList::kMailOthers).size(), records.size());

      {
        ScopedWriteFaults full({kept ? 0 : -1, {}});
        const QtMessageHandler previous = qInstallMessageHandler(&CollectWarnLog);
        ProgramEnd programEnd(app);
        UnaskedEnd unasked(app);
        ASSERT_TRUE(unasked.CatchSignals());
        std::optional<QtMessageBoxService> real;
        std::optional<ScopedMessageBoxService> realScope;
        int asked = 0;
        if (ending.end == End::kYes || ending.end == End::kNo) {
          // The question as the user sees it, answered; the close comes from the window
          // system, as Alt+F4 sends it.
          real.emplace(frame);
          realScope.emplace(&*real);
          const bool yes = ending.end == End::kYes;
          auto *answer = new QTimer(frame);
          QObject::connect(answer, &QTimer::timeout, [this, answer, yes, &asked] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            answer->stop();
            ++asked;
            if (yes) SaveScreenshot(box, QStringLiteral("endings_close_question"));
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
          });
          answer->start(20);
          QTimer::singleShot(0, frame, [frame] { frame->windowHandle()->close(); });
          if (!yes && kept) {
            // No: the program runs on; the test ends the loop once the box has gone.
            QTimer::singleShot(1000, [] { QCoreApplication::exit(7); });
          }
        } else if (ending.end == End::kSessionQuit) {
          unasked.OnSessionEnding();
          QTimer::singleShot(0, [] {
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
          });
        } else {
          const int number = ending.end == End::kSigterm ? SIGTERM : SIGHUP;
          QTimer::singleShot(0, [number] { ::raise(number); });
        }
        const int code = RunUntilTheEnd();
        qInstallMessageHandler(previous);
        if (ending.end == End::kNo && kept) {
          EXPECT_EQ(code, 7);
          EXPECT_EQ(asked, 1);
          EXPECT_TRUE(frame->isVisible());
          EXPECT_FALSE(frame->Ended());
        } else {
          EXPECT_EQ(code, 0);
          EXPECT_TRUE(frame->Ended());
          EXPECT_FALSE(frame->isVisible());
          const bool asks = kept && (ending.end == End::kYes || ending.end == End::kNo);
          EXPECT_EQ(asked, asks ? 1 : 0);
          EXPECT_TRUE(messageBoxes_.shown.empty());
          // Said on standard error, whatever the end.
          if (kept) {
            EXPECT_TRUE(g_warnLogLines.contains(
                QStringLiteral("2 warning records, 2 lines of the text copy and 2 warnings "
                               "waiting for their mail are kept in %1 for the next start")
                    .arg(WarningJournalPath())))
                << g_warnLogLines.join(QLatin1Char('\n')).toStdString();
          }
        }
      }
      // Whatever the end, the journal holds what was kept.
      EXPECT_EQ(Journaled(JournalList::kLog), records);
      EXPECT_EQ(Journaled(JournalList::kText), records);
      EXPECT_EQ(Journaled(JournalList::kMailOthers).size(), records.size());
      EXPECT_EQ(AlarmLog().Size(), 0u);
      StopApp();

      // The next start, with room again, and its first pass.
      for (int start = 2; start <= 3; ++start) {
        SCOPED_TRACE(start);
        view = StartApp().MainView();
        std::vector<AlarmLogRecord> logged = AlarmLog().Records();
        EXPECT_EQ(logged, records);
        const QList<QByteArray> lines = TextCopy();
        ASSERT_EQ(lines.size(), static_cast<qsizetype>(records.size()));
        AlarmLog format;
        format.SetConfig(view->Config());
        for (std::size_t i = 0; i < records.size(); ++i) {
          EXPECT_EQ(
              NarrowToCString(lines[static_cast<qsizetype>(i)].toStdString()) + QLatin1Char('\n'),
              format.FormatRecord(records[i], 1, 0));
        }
        const QString text = view->MessageWindow()->Text();
        EXPECT_EQ(text.contains(FillResText(StrId::kAlarmRecoveryMerged, {QStringLiteral("2")})),
                  kept && start == 2)
            << text.toStdString();
        if (kept && start == 2 && ending.end == End::kYes) {
          view->MessageWindow()->show();
          SaveScreenshot(view->MessageWindow(), QStringLiteral("endings_records_merged"));
        }
        EXPECT_TRUE(Journaled(JournalList::kLog).empty());
        EXPECT_TRUE(Journaled(JournalList::kText).empty());

        clock_.Advance(600);
        view->MessageWindow()->OnOk();
        RunPass(view, false);
        const std::vector<QJsonObject> mails = g_mail->NewMails();
        ASSERT_EQ(mails.size(), kept && start == 2 ? 1u : 0u);
        if (!mails.empty()) {
          const QString body = mails[0].value("body").toString();
          EXPECT_TRUE(body.contains(QStringLiteral("ROOM1"))) << body.toStdString();
          EXPECT_TRUE(body.contains(QStringLiteral("LIGHT"))) << body.toStdString();
          EXPECT_TRUE(view->MessageWindow()->Text().contains(
              FillResText(StrId::kWarningsMailedLateAfterEnd, {QStringLiteral("2")})));
        }
        EXPECT_TRUE(Journaled(JournalList::kMailOthers).empty());
        EXPECT_EQ(Warnings(view, [](WarningMailState &w) { return w.journal->Held(); }), 0u);
        StopApp();
      }
    }
  }
}

// A warning mail that failed (its server down) waits for its resend when the program ends, by
// the user's close (Yes to its question, if one is asked), SIGTERM or a kill (the program gone
// with its state: the journal on disk is all that is left). The next start, the server up again,
// resends it at once, marked late, and never again.
TEST_F(EndingsTest, AFailedWarningMailWaitingForItsResendGoesOnceAfterTheNextStart) {
  int closed = 0;
  {
    test::SilentServer grab;
    closed = grab.port;  // free again once it goes
  }
  const auto settings = [this](int port) {
    WriteSampleSettings([port](PrmBase &prm) {
      SampleRunSettings run;
      run.smtpPort = port;
      ApplySampleRunSettings(prm, run);
    });
  };
  enum class Way { kClose, kSigterm, kKill };
  for (const Way way : {Way::kClose, Way::kSigterm, Way::kKill}) {
    SCOPED_TRACE(way == Way::kClose ? "closed" : way == Way::kSigterm ? "SIGTERM" : "killed");
    QFile::remove(AlarmLog::DefaultPath());
    QFile::remove(MonthlyLogFileName(true));
    QFile::remove(WarningJournalPath());
    settings(closed);
    CQz800wMngApp &app = StartApp(true);
    CQz800wMngView *view = app.MainFrame()->View();
    RunPass(view, true);
    EXPECT_EQ(Warnings(view, [](WarningMailState &w) { return w.pending[0].others.size(); }), 2u);
    EXPECT_NE(Warnings(view, [](WarningMailState &w) { return w.resendTime; }), 0);
    EXPECT_EQ(Journaled(JournalList::kResend).size(), 2u);
    if (way == Way::kClose) {
      ProgramEnd programEnd(app);
      CMainFrame *frame = app.MainFrame();
      QtMessageBoxService real(frame);
      ScopedMessageBoxService realScope(&real);
      auto *answer = new QTimer(frame);
      QObject::connect(answer, &QTimer::timeout, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box != nullptr) box->button(QMessageBox::Yes)->click();
      });
      answer->start(20);
      QTimer::singleShot(0, frame, [frame] { frame->windowHandle()->close(); });
      EXPECT_EQ(RunUntilTheEnd(), 0);
      EXPECT_TRUE(frame->Ended());
    } else if (way == Way::kSigterm) {
      ProgramEnd programEnd(app);
      UnaskedEnd unasked(app);
      ASSERT_TRUE(unasked.CatchSignals());
      QTimer::singleShot(0, [] { ::raise(SIGTERM); });
      EXPECT_EQ(RunUntilTheEnd(), 0);
    }
    StopApp();
    EXPECT_EQ(Journaled(JournalList::kResend).size(), 2u);
    EXPECT_TRUE(g_mail->NewMails().empty());

    // The server is up again.
    settings(g_mail->smtp);
    for (int start = 2; start <= 3; ++start) {
      SCOPED_TRACE(start);
      view = StartApp().MainView();
      EXPECT_EQ(view->MessageWindow()->Text().contains(
                    FillResText(StrId::kResendAfterEnd, {QStringLiteral("2")})),
                start == 2);
      // The resend as the patrol makes it when it is due.
      OnPatrol(view, [](Patrol &patrol) {
        WarningMailState &state = patrol.WarningMails();
        if (state.resendTime != 0 && state.resendTime <= NowSeconds())
          ResendWarningMails(state, patrol.Host().PatrolConfig(), &patrol);
      });
      ASSERT_TRUE(test::SettleBackgroundWork());
      SyncWithPatrol(view);
      const std::vector<QJsonObject> mails = g_mail->NewMails();
      ASSERT_EQ(mails.size(), start == 2 ? 1u : 0u);
      if (!mails.empty()) {
        const QString body = mails[0].value("body").toString();
        EXPECT_TRUE(body.contains(QStringLiteral("ROOM1"))) << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("LIGHT"))) << body.toStdString();
      }
      EXPECT_FALSE(Warnings(view, [](WarningMailState &w) { return w.HasPending(); }));
      EXPECT_TRUE(Journaled(JournalList::kResend).empty());
      StopApp();
    }
  }
}

// An end that no user asked for while a talk with the base unit is held up (a pass that waits
// behind a dialog, a base unit that keeps answering "busy"): it waits a few seconds, then
// cancels the talk and ends all the same.
TEST_F(EndingsTest, AnUnaskedEndWaitsOnlyAFewSecondsForTheBaseUnit) {
  CQz800wMngApp &app = StartApp(true);
  CMainFrame *frame = app.MainFrame();
  ProgramEnd programEnd(app);
  UnaskedEnd unasked(app);
  ASSERT_TRUE(unasked.CatchSignals());

  test::FakeLink link;
  link.DefaultReceive(test::Ok("A", "0004,0001"));
  auto command = std::make_shared<test::TestCmd>(7, "A");
  command->repeatPause = 5;
  command->moreRounds = -1;
  CmdJob job;
  job.repeatDeadlineMs = 3600 * 1000;
  AddCommand(job, command);
  SetCommBusy(true);
  ASSERT_TRUE(StartCmdJob(job));

  bool endedEarly = true;
  QTimer::singleShot(0, frame, [&] {
    // The pass waits behind a dialog; SIGTERM comes meanwhile.
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    QTimer::singleShot(600, [&] {
      endedEarly = frame->Ended();
      // Past the 2.5 s the end lets a talk with the base unit finish.
      clock_.Advance(3);
    });
    QMessageBox box(QMessageBox::Information, QStringLiteral("pass"), QStringLiteral("waiting"),
                    QMessageBox::Ok, frame);
    box.exec();
  });
  EXPECT_EQ(RunUntilTheEnd(), 0);
  EXPECT_FALSE(endedEarly);
  EXPECT_TRUE(frame->Ended());
  EXPECT_EQ(job.running.load(), 0);
  SetCommBusy(false);
}

// An end that no user asked for while the base unit keeps a command waiting for its reply (it
// answers long after the end's limit): the end cancels the job after 2.5 s of the steady clock,
// gives it a second, and then ends the process without it, all within 5 s of the signal. A wall
// clock set forward or back by an hour while the end waits neither cuts nor stretches the wait.
TEST_F(EndingsTest, AnUnaskedEndEndsWithinFiveSecondsWhateverTheBaseUnitDoes) {
  for (const std::int64_t wallStep : {3600, -3600}) {
    SCOPED_TRACE(wallStep);
    EndsWithinFiveSecondsWithTheWallClockStepped(wallStep);
    if (HasFatalFailure()) return;
  }
}

void EndingsTest::EndsWithinFiveSecondsWithTheWallClockStepped(std::int64_t wallStep) {
  CQz800wMngApp &app = StartApp(true);
  CMainFrame *frame = app.MainFrame();
  ProgramEnd programEnd(app);
  UnaskedEnd unasked(app);
  ASSERT_TRUE(unasked.CatchSignals());

  test::FakeLink link;
  // Its reply comes 3 s of real time late; the test clock runs faster.
  link.Receives({test::Ok("A", "0002,0000", 3000)});
  auto command = std::make_shared<test::TestCmd>(7, "A");
  CmdJob job;
  AddCommand(job, command);
  SetCommBusy(true);
  ASSERT_TRUE(StartCmdJob(job));
  while (link.Sends() < 1) WaitWithMessages(1);

  std::atomic<std::int64_t> signalled{-1};
  std::atomic<std::int64_t> exitedAfter{-1};
  std::atomic<bool> cancelledAtExit{false};
  // (From the main thread, or the signals' thread.)
  const std::function<void(int)> previous = SetUnaskedEndExitForTesting([&](int code) {
    std::int64_t none = -1;
    if (!exitedAfter.compare_exchange_strong(none, SteadyMilliseconds() - signalled.load())) return;
    cancelledAtExit.store(job.cancel.load() != 0);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code == 0 ? 0 : 98); },
        Qt::QueuedConnection);
  });
  QTimer steady;
  bool stepped = false;
  QObject::connect(&steady, &QTimer::timeout, [&] {
    clock_.AdvanceMs(50);
    // The wall clock set by an hour once the end has begun.
    if (!stepped && unasked.Ending()) {
      clock_.StepSeconds(wallStep);
      stepped = true;
    }
  });
  QTimer::singleShot(0, [&] {
    signalled = SteadyMilliseconds();
    ::raise(SIGTERM);
    steady.start(20);
  });
  EXPECT_EQ(RunUntilTheEnd(), 0);
  steady.stop();
  SetUnaskedEndExitForTesting(previous);
  EXPECT_TRUE(stepped);
  EXPECT_TRUE(frame->Ended());
  EXPECT_TRUE(cancelledAtExit.load());
  EXPECT_GE(exitedAfter.load(), 2500);
  EXPECT_LE(exitedAfter.load(), 5000);
  SetCommBusy(false);
  StopApp();
}

// An end that no user asked for, held by a talk with the base unit until 4.5 s of its 5 s have
// passed on the steady clock, while warning records wait for a disk that takes nothing: the end
// gives the disk only what is left of its 5 s (here nothing) and ends; the records stay in the
// recovery journal for the next start.
TEST_F(EndingsTest, AnUnaskedEndGivesTheDiskOnlyWhatIsLeftOfItsFiveSeconds) {
  CQz800wMngApp &app = StartApp(true);
  CMainFrame *frame = app.MainFrame();
  CQz800wMngView *view = frame->View();
  {
    // The records are kept from the log by a full disk first.
    ScopedWriteFaults full({0, {}});
    RunPass(view, true);
  }
  const std::vector<AlarmLogRecord> records =
      Warnings(view, [](WarningMailState &w) { return w.unsavedRecords; });
  ASSERT_EQ(records.size(), 2u);
  view->MessageWindow()->hide();
  // From now on the disk takes no write until the test lets it.
  auto release = std::make_shared<std::atomic<bool>>(false);
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { flag->store(true); }
  } releaseAtEnd{release};
  DataWrite held;
  held.path = Root() + QStringLiteral("/held");
  held.run = [release] {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  };
  GetDataWriter().Submit(std::move(held));

  ProgramEnd programEnd(app);
  UnaskedEnd unasked(app);
  ASSERT_TRUE(unasked.CatchSignals());
  // The patrol's stop gets what the end has left at least; one slower than that (a loaded
  // machine) ends the process at once, here the event loop.
  std::atomic<bool> endedAtOnce{false};
  const std::function<void(int)> previous =
      SetUnaskedEndExitForTesting([&endedAtOnce](int) { endedAtOnce.store(true); });
  SetCommBusy(true);
  QElapsedTimer real;
  QTimer::singleShot(0, [] { ::raise(SIGTERM); });
  QTimer jump;
  QObject::connect(&jump, &QTimer::timeout, [&] {
    if (!unasked.Ending()) return;
    jump.stop();
    clock_.AdvanceMs(4500);
    real.start();
  });
  jump.start(5);
  EXPECT_EQ(RunUntilTheEnd(), 0);
  SetUnaskedEndExitForTesting(previous);
  ASSERT_TRUE(real.isValid());
  const qint64 took = real.elapsed();
  EXPECT_EQ(Journaled(JournalList::kLog), records);
  release->store(true);
  SetCommBusy(false);
  EXPECT_TRUE(frame->Ended());
  // Without a wait for the disk (the next look of the end comes within 0.1 s).
  EXPECT_LT(took, 1000);
}

// The same end as the program makes it, with nothing replaced: the process ends by itself, with
// status 0, long before the base unit answers (30 s), and says why on standard error. The end
// runs in a second run of this program, which it ends.
TEST_F(EndingsTest, TheDefaultEndLeavesAWorkerTheBaseUnitHolds) {
  if (!qEnvironmentVariableIsSet(kDefaultEndChild)) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kDefaultEndChild), QStringLiteral("1"));
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=EndingsTest.TheDefaultEndLeaves*")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QElapsedTimer real;
    real.start();
    const bool ended = child.waitForFinished(60000);
    const QByteArray err = child.readAllStandardError();
    if (!ended) child.kill();
    ASSERT_TRUE(ended) << err.constData();
    // Well before the base unit's answer, which the worker would have waited for.
    EXPECT_LT(real.elapsed(), 25000);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << err.constData();
    EXPECT_TRUE(err.contains("the program ends without waiting for it")) << err.constData();
    return;
  }
  CQz800wMngApp &app = StartApp(true);
  ProgramEnd programEnd(app);
  UnaskedEnd unasked(app);
  ASSERT_TRUE(unasked.CatchSignals());
  test::FakeLink link;
  link.Receives({test::Ok("A", "0002,0000", 30000)});
  auto command = std::make_shared<test::TestCmd>(7, "A");
  CmdJob job;
  AddCommand(job, command);
  SetCommBusy(true);
  ASSERT_TRUE(StartCmdJob(job));
  while (link.Sends() < 1) WaitWithMessages(1);
  QTimer steady;
  QObject::connect(&steady, &QTimer::timeout, [&] { clock_.AdvanceMs(50); });
  QTimer::singleShot(0, [&] {
    ::raise(SIGTERM);
    steady.start(20);
  });
  RunUntilTheEnd();
  ADD_FAILURE() << "the process should have ended inside the event loop";
}

// The end after a warning mail has gone out (the user's close, with nothing kept): the mail's
// job, made and ended on the patrol's thread, goes with the patrol after that thread's end, and
// everything that thread did to it is ordered before, as a thread checker sees it (this program
// runs under ThreadSanitizer too).
TEST_F(EndingsTest, TheEndAfterAWarningMail) {
  for (const bool unasked : {false, true}) {
    SCOPED_TRACE(unasked ? "SIGTERM" : "the user's close");
    CQz800wMngApp &app = StartApp(true);
    CMainFrame *frame = app.MainFrame();
    RunPass(frame->View(), true);
    ASSERT_EQ(g_mail->NewMails().size(), 1u);
    {
      ProgramEnd programEnd(app);
      UnaskedEnd end(app);
      ASSERT_TRUE(end.CatchSignals());
      if (unasked) {
        QTimer::singleShot(0, [] { ::raise(SIGTERM); });
      } else {
        QTimer::singleShot(0, frame, [frame] { frame->windowHandle()->close(); });
      }
      EXPECT_EQ(RunUntilTheEnd(), 0);
    }
    EXPECT_TRUE(frame->Ended());
    EXPECT_TRUE(messageBoxes_.shown.empty());
    StopApp();
    EXPECT_EQ(AlarmLog().Size(), 2u);
    QFile::remove(AlarmLog::DefaultPath());
  }
}

// An end that no user asked for while the patrol's thread does not answer (something holds it):
// the end waits for its answer and its stop no longer than its 5 s leave, and ends the program
// itself, its main frame closed, before the signals' thread would have to.
TEST_F(EndingsTest, AnUnaskedEndWaitsForAHeldPatrolOnlyWithinItsFiveSeconds) {
  CQz800wMngApp &app = StartApp(true);
  CMainFrame *frame = app.MainFrame();
  auto release = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(frame->View()->PostToPatrol([release](Patrol &) {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }));
  ProgramEnd programEnd(app);
  UnaskedEnd unasked(app);
  ASSERT_TRUE(unasked.CatchSignals());
  std::atomic<std::int64_t> endedAfter{-1};
  std::atomic<bool> frameEndedFirst{false};
  const std::int64_t signalled = SteadyMilliseconds();
  const std::function<void(int)> previous = SetUnaskedEndExitForTesting([&](int) {
    if (endedAfter.load() >= 0) return;
    endedAfter.store(SteadyMilliseconds() - signalled);
    frameEndedFirst.store(frame->Ended());
  });
  QTimer::singleShot(0, [] { ::raise(SIGTERM); });
  EXPECT_EQ(RunUntilTheEnd(), 0);
  SetUnaskedEndExitForTesting(previous);
  release->store(true);
  EXPECT_TRUE(frameEndedFirst.load());
  EXPECT_GE(endedAfter.load(), 0);
  EXPECT_LE(endedAfter.load(), 5000);
  EXPECT_TRUE(frame->Ended());
  StopApp();
  EXPECT_TRUE(test::WaitUntil([] { return PatrolThreadsLeftRunning() == 0; },
                              std::chrono::minutes(1), test::kTestClockStands));
}

// SIGTERM while the main thread is held (a debugger stops it, a file chooser waits on a share that
// hangs, the window system has stopped): the signals' own thread ends the program, with status 0,
// 5 s after the signal on the steady clock, and says so on standard error, naming the recovery
// journal, which holds the warning records that a full disk kept from the log. The end runs in a
// second run of this program, as installed (the process ends itself), whose main thread it holds.
TEST_F(EndingsTest, AnUnaskedEndNeedsNoMainThread) {
  if (!qEnvironmentVariableIsSet(kHeldEndChild)) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kHeldEndChild), QStringLiteral("1"));
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=EndingsTest.AnUnaskedEndNeedsNoMainThread")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QElapsedTimer real;
    real.start();
    const bool ended = child.waitForFinished(120000);
    const QByteArray err = child.readAllStandardError();
    if (!ended) child.kill();
    ASSERT_TRUE(ended) << err.constData();
    // Well before the child gives up holding its main thread (a minute).
    EXPECT_LT(real.elapsed(), 50000);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << err.constData();
    const QString said = QString::fromLocal8Bit(err);
    const qsizetype at = said.indexOf(QStringLiteral("the main thread has not ended the program"));
    ASSERT_GE(at, 0) << err.constData();
    // The journal it names holds the two records.
    const QRegularExpression named(QStringLiteral("kept in \"([^\"]+)\""));
    const QRegularExpressionMatch match = named.match(said, at);
    ASSERT_TRUE(match.hasMatch()) << err.constData();
    const QString journal = match.captured(1);
    EXPECT_EQ(test::JournalRecords(journal, JournalList::kLog).size(), 2u);
    // The child's folder, left by its end.
    const QString prefix = QDir::tempPath() + QLatin1Char('/');
    if (journal.startsWith(prefix)) {
      QDir(prefix + journal.mid(prefix.size()).section(QLatin1Char('/'), 0, 0)).removeRecursively();
    }
    return;
  }
  CQz800wMngApp &app = StartApp(true);
  {
    // The home disk fills up: the pass can write nothing but the journal made at the start.
    ScopedWriteFaults full({0, {}});
    RunPass(app.MainView(), true);
  }
  ProgramEnd programEnd(app);
  UnaskedEnd unasked(app);
  ASSERT_TRUE(unasked.CatchSignals());
  ::raise(SIGTERM);
  // Held from now on: nothing of the main thread's event loop runs. Time passes on the test clock.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < limit) {
    clock_.AdvanceMs(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the process should have ended while its main thread was held";
}

// The signals' thread counts the end's 5 s on the steady clock from the signal: with the main
// thread held after the end has begun there (a talk with the base unit keeps it waiting, then
// something holds it), the process is not ended at 4.9 s and is ended at 5 s, long before 5 s of
// real time have passed.
TEST_F(EndingsTest, TheSignalsThreadEndsTheProgramFiveSecondsAfterTheSignal) {
  CQz800wMngApp &app = StartApp(true);
  std::atomic<std::int64_t> endedAfter{-1};
  std::atomic<std::int64_t> realEndedAfter{-1};
  {
    UnaskedEnd unasked(app);
    ASSERT_TRUE(unasked.CatchSignals());
    const std::int64_t signalled = SteadyMilliseconds();
    QElapsedTimer real;
    const std::function<void(int)> previous = SetUnaskedEndExitForTesting([&](int) {
      std::int64_t none = -1;
      if (endedAfter.compare_exchange_strong(none, SteadyMilliseconds() - signalled))
        realEndedAfter.store(real.elapsed());
    });
    SetCommBusy(true);
    real.start();
    ::raise(SIGTERM);
    // The end reaches the main thread (the test clock stands: it began at the signal), and waits
    // there for the talk with the base unit; from now on nothing of the main thread runs.
    ASSERT_TRUE(test::WaitUntil([&] { return unasked.Ending(); }, std::chrono::minutes(1),
                                test::kTestClockStands));
    clock_.AdvanceMs(4900);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(endedAfter.load(), -1);
    clock_.AdvanceMs(100);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (endedAfter.load() < 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SetUnaskedEndExitForTesting(previous);
    SetCommBusy(false);
  }
  EXPECT_EQ(endedAfter.load(), 5000);
  // Ended by the steady clock, not by the real time that stands in for it.
  EXPECT_LT(realEndedAfter.load(), 5000);
}

// The program's event loop has returned while a thread that the end could not join runs on (a
// command job's worker that the base unit holds, the patrol's thread after a stop that timed
// out): the process ends at once with the loop's status, not taking itself apart under that
// thread. With none left the status is returned.
TEST_F(EndingsTest, TheEndOfTheEventLoopEndsAtOnceWhileAThreadRunsOn) {
  enum class Left { kNone, kCommandWorker, kPatrolThread };
  const std::pair<Left, const char *> cases[] = {{Left::kNone, "none left"},
                                                 {Left::kCommandWorker, "a command job's worker"},
                                                 {Left::kPatrolThread, "the patrol's thread"}};
  for (const auto &[left, name] : cases) {
    SCOPED_TRACE(name);
    CQz800wMngApp &app = StartApp(true);
    CQz800wMngView *view = app.MainView();
    test::FakeLink link;
    auto release = std::make_shared<std::atomic<bool>>(false);
    if (left == Left::kCommandWorker) {
      link.Hold();
      link.Receives({test::Ok("A")});
      auto job = std::make_unique<CmdJob>();
      AddCommand(*job, std::make_shared<test::TestCmd>(7, "A"));
      ASSERT_TRUE(StartCmdJob(*job));
      ASSERT_TRUE(test::WaitUntil([&] { return link.Held() == 1; }, std::chrono::minutes(1),
                                  test::kTestClockStands));
      // The record lets go of the worker after its bounded wait.
      job.reset();
      ASSERT_EQ(CmdJobWorkersLeft(), 1);
    } else if (left == Left::kPatrolThread) {
      ASSERT_TRUE(view->PostToPatrol([release](Patrol &) {
        while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }));
      EXPECT_FALSE(view->StopPatrol(0));
      ASSERT_EQ(PatrolThreadsLeftRunning(), 1);
    }
    std::atomic<int> exited{-1};
    const std::function<void(int)> previous =
        SetUnaskedEndExitForTesting([&exited](int code) { exited.store(code); });
    EXPECT_EQ(EndOfEventLoop(3), 3);
    SetUnaskedEndExitForTesting(previous);
    EXPECT_EQ(exited.load(), left == Left::kNone ? -1 : 3);
    link.Release();
    release->store(true);
    EXPECT_TRUE(
        test::WaitUntil([] { return CmdJobWorkersLeft() == 0 && PatrolThreadsLeftRunning() == 0; },
                        std::chrono::minutes(1), test::kTestClockStands));
    StopApp();
  }
}

// A start that finds a journal it cannot use (a folder of its name) and, beside it, one it cannot
// trust (a text): both are named in the message window, and the run keeps its records in a
// journal of its own.
TEST_F(EndingsTest, AStartNamesTheJournalsItCannotUseOrTrust) {
  const QString folder = WarningRecoveryFolder();
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/alarm_journal.lg")));
  QFile note(folder + QStringLiteral("/alarm_journal-2.lg"));
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  note.write("memo: check the store room\n");
  note.close();
  CQz800wMngView *view = StartApp(true).MainView();
  const QString text = view->MessageWindow()->Text();
  const QStringList aside =
      QDir(folder).entryList({QStringLiteral("alarm_journal-2.lg.damaged-*")}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_TRUE(text.contains(FillResText(
      StrId::kJournalSetAside, {LoadResString(StrId::kJournalNoMark),
                                QDir::toNativeSeparators(folder + QLatin1Char('/') + aside[0])})))
      << text.toStdString();
  EXPECT_TRUE(text.contains(
      FillResText(StrId::kJournalUnusable,
                  {LoadResString(StrId::kJournalNotAFile),
                   QDir::toNativeSeparators(folder + QStringLiteral("/alarm_journal.lg")),
                   QDir::toNativeSeparators(folder + QStringLiteral("/alarm_journal-2.lg"))})))
      << text.toStdString();
  EXPECT_EQ(Warnings(view, [](WarningMailState &w) { return w.journal->Path(); }),
            folder + QStringLiteral("/alarm_journal-2.lg"));
  view->MessageWindow()->show();
  SaveScreenshot(view->MessageWindow(), QStringLiteral("endings_journal_named"));
}

}  // namespace
}  // namespace qz::testing
