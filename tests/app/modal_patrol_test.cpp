// The patrol while the user holds a modal dialog open: the About box, the graph settings, a
// message box and a file chooser opened from a dialog, each opened through the program's own
// commands while a pass waits for the base unit (or between passes, with the chooser opened
// during the next pass) and held for three intervals. The whole program runs against the
// simulator, which answers slowly, and the real mail helper with a local SMTP server; the dialogs
// run their real event loops. The test clock moves on in steps while any event loop runs.

#include "app/commands.h"
#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/patrol.h"
#include "app/patrolactions.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/ui/choosers.h"
#include "common/ui/msgbox_qt.h"
#include "download/autodllog.h"
#include "model/prmbase.h"
#include "monitor/alarmlog.h"
#include "monitor/ui/graphsettings.h"
#include "monitor/ui/warnoccur.h"
#include "monitor/ui/warnsoundsettings.h"
#include "tests/app/endtoend_fixture.h"
#include "tests/common/wait_until.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace qz::testing {
namespace {

constexpr int kInterval = 60;
// Test time per step of the clock; a step comes about every millisecond of real time. The
// worker's pauses between the rounds of a request (500 ms) take real time: while a patrol
// action runs a pass takes about half an interval of test time; between actions the clock goes
// faster.
constexpr std::int64_t kStepMs = 10;
constexpr std::int64_t kIdleStepMs = 200;
// Every request waits this long in test time for its reply.
constexpr std::int64_t kReplyMs = 1000;
// A real-time limit for the whole script: past it every dialog is closed and the test fails.
constexpr qint64 kRealLimitMs = 120000;

// Moves the test clock on while event loops run, whichever loop it is (the program's, a modal
// dialog's, a wait nested in either): kStepMs of test time every millisecond of real time while
// the patrol runs an action, kIdleStepMs while it does not. It
// ticks the patrol once a test second, as timer 1 would, and runs the script's steps when their
// second has come. Its own handlers never block. The simulator's replies wait for test time.
class TestTime : public QObject {
 public:
  // Seconds of the script count from `start`.
  TestTime(TestClock &clock, CQz800wMngView *view, std::int64_t start)
      : clock_(clock), view_(view), start_(start) {
    // What the patrol runs, as it begins and ends its actions on its own thread.
    Patrol *patrol = &view->GetPatrol();
    started_ = connect(patrol, &Patrol::ActionStarted, [this](PatrolAction action) {
      action_.store(action);
      if (action != PatrolAction::kMonitoringPass) return;
      std::lock_guard lock(mutex_);
      passStarts_.push_back(NowSeconds() - start_);
    });
    ended_ = connect(patrol, &Patrol::ActionEnded,
                     [this](PatrolAction) { action_.store(PatrolAction::kNone); });
    step_.setTimerType(Qt::PreciseTimer);
    step_.setInterval(1);
    connect(&step_, &QTimer::timeout, this, [this] { Step(); });
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(1);
    connect(&tick_, &QTimer::timeout, this, [this] { Tick(); });
  }
  ~TestTime() override {
    Stop();
    disconnect(started_);
    disconnect(ended_);
  }

  // `step` runs once the test clock reaches `second` (seconds since `start`).
  void At(std::int64_t second, std::function<void()> step) {
    steps_.emplace(start_ + second, std::move(step));
  }
  // `step` runs once `ready` holds (checked at every step of the clock).
  void When(std::function<bool()> ready, std::function<void()> step) {
    conditions_.push_back({std::move(ready), std::move(step)});
  }
  void Start() {
    lastTick_ = NowSeconds();
    real_.start();
    step_.start();
    tick_.start();
  }
  void Stop() {
    step_.stop();
    tick_.stop();
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    moved_.notify_all();
  }
  std::int64_t Since() const { return NowSeconds() - start_; }
  // The patrol's action under way (none between actions).
  PatrolAction Action() const { return action_.load(); }
  // When the monitoring passes began, in seconds since the start.
  std::vector<std::int64_t> PassStarts() {
    std::lock_guard lock(mutex_);
    return passStarts_;
  }
  bool TimedOut() const { return timedOut_; }

  // On the simulator's serving thread: holds the reply until kReplyMs of test time passed.
  void HoldReply() {
    std::unique_lock lock(mutex_);
    const std::int64_t until = clock_.SteadyMs() + kReplyMs;
    moved_.wait_for(lock, std::chrono::seconds(10),
                    [&] { return stopped_ || clock_.SteadyMs() >= until; });
  }

 private:
  void Step() {
    {
      std::lock_guard lock(mutex_);
      clock_.AdvanceMs(Action() != PatrolAction::kNone ? kStepMs : kIdleStepMs);
    }
    moved_.notify_all();
    if (real_.elapsed() > kRealLimitMs && !timedOut_) {
      timedOut_ = true;
      ADD_FAILURE() << "the script did not end within " << kRealLimitMs << " ms";
      // Every dialog goes, so that the test can end.
      while (QWidget *modal = QApplication::activeModalWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(modal)) {
          dialog->reject();
        } else {
          modal->close();
        }
        QCoreApplication::processEvents();
      }
    }
    while (!steps_.empty() && steps_.begin()->first <= NowSeconds()) {
      std::function<void()> step = std::move(steps_.begin()->second);
      steps_.erase(steps_.begin());
      step();
    }
    for (auto it = conditions_.begin(); it != conditions_.end();) {
      if (!it->first()) {
        ++it;
        continue;
      }
      std::function<void()> step = std::move(it->second);
      it = conditions_.erase(it);
      step();
    }
  }
  void Tick() {
    const std::int64_t now = NowSeconds();
    if (now == lastTick_) return;
    lastTick_ = now;
    view_->OnTimer();
  }

  TestClock &clock_;
  CQz800wMngView *view_;
  QTimer step_;
  QTimer tick_;
  QElapsedTimer real_;
  bool timedOut_ = false;
  std::int64_t start_;
  std::int64_t lastTick_ = 0;
  std::multimap<std::int64_t, std::function<void()>> steps_;
  std::vector<std::pair<std::function<bool()>, std::function<void()>>> conditions_;
  std::mutex mutex_;
  std::condition_variable moved_;
  bool stopped_ = false;
  std::atomic<PatrolAction> action_{PatrolAction::kNone};
  std::vector<std::int64_t> passStarts_;  // guarded by mutex_
  QMetaObject::Connection started_;
  QMetaObject::Connection ended_;
};

// Opens `open` from the event loop, not from inside the handler that asks (which must not block).
void OpenLater(std::function<void()> open) {
  QTimer::singleShot(0, std::move(open));
}

template <typename T>
T *Modal() {
  return dynamic_cast<T *>(QApplication::activeModalWidget());
}

// What a case does: how it opens its dialog (and a second one from it) and how it closes them.
struct Case {
  const char *what;
  // Opened while the first pass waits for the base unit; false: between the first and the
  // second pass.
  bool openDuringPass;
  // Runs the command that opens the dialog (it returns when the dialog has closed).
  std::function<void(CMainFrame &)> open;
  // When set: opened from the dialog (then the active modal window) while pass
  // `fromDialogDuringPass` (1 or 2) waits for the base unit.
  std::function<void()> openFromDialog;
  int fromDialogDuringPass = 0;
  // Closes what is open, the innermost first, as the user would.
  std::function<void()> close;
  // After the command has returned: what the dialog did when closed.
  std::function<void()> check;
};

class ModalPatrol : public EndToEndTest {
 protected:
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
  // The test times of the warning mails' starts.
  std::vector<std::int64_t> WarningMailStarts() const {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < mailRunner_.startedWith.size(); ++i) {
      if (mailRunner_.startedWith[i].join(QLatin1Char(' ')).contains(QLatin1String("em_warn")))
        out.push_back(mailRunner_.startedAt[i]);
    }
    return out;
  }

  void Run(const Case &c);
};

// Records when a window is first shown, on the test clock.
class ShownAt : public QObject {
 public:
  std::int64_t at = -1;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Show && at < 0) at = NowSeconds();
    return QObject::eventFilter(watched, event);
  }
};

void ModalPatrol::Run(const Case &c) {
  // The base unit answers at once, without "busy" rounds.
  StartSimulator([](sim::Scenario &s) {
    for (sim::BaseUnit &base : s.bases) base.busyReplies = 0;
  });
  Start(kInterval, {}, /*show=*/true);
  ASSERT_NE(view_, nullptr);
  CMainFrame *frame = App()->MainFrame();
  const std::int64_t start = NowSeconds();
  TestTime time(clock_, view_, start);
  const auto passesStarted = [&time] { return static_cast<int>(time.PassStarts().size()); };
  // Every request waits for its reply in test time; the readings requests tell which pass
  // waits for the base unit.
  std::atomic<int> readingsOfPass{0};
  Simulator()->SetRequestObserver([&](const sim::LogEntry &e) {
    if (e.command == "EWRSC" && ItemOf(e, "ACT") == "0" && ItemOf(e, "FORMAT") == "1")
      readingsOfPass = passesStarted();
    time.HoldReply();
  });
  auto *notice = dynamic_cast<ProgramWarningDialog *>(view_->WarningDialog());
  ASSERT_NE(notice, nullptr);
  ShownAt noticeShown;
  notice->Window()->installEventFilter(&noticeShown);

  // The first pass is due at +60. The dialog opens while that pass (or the second, due at +120)
  // waits for its first readings and stays open three intervals; ROOM1 goes into a warning at
  // +150, which the pass at +180 reads.
  std::int64_t opened = -1;
  std::int64_t closedAt = -1;
  bool commandReturned = false;
  const auto openDialog = [&] {
    OpenLater([&] {
      opened = time.Since();
      c.open(*frame);
      commandReturned = true;
    });
  };
  // Pass `pass` has asked for its first readings and not ended.
  const auto whileAPassWaits = [&](int pass) {
    return [&, pass] {
      return readingsOfPass.load() == pass && passesStarted() == pass &&
             time.Action() == PatrolAction::kMonitoringPass;
    };
  };
  if (c.openDuringPass) {
    time.When(whileAPassWaits(1), openDialog);
  } else {
    time.When([&] { return passesStarted() == 1 && time.Action() == PatrolAction::kNone; },
              openDialog);
  }
  if (c.openFromDialog) {
    const auto passWaits = whileAPassWaits(c.fromDialogDuringPass);
    time.When(
        [&, passWaits] { return opened >= 0 && QApplication::activeModalWidget() && passWaits(); },
        [&] { OpenLater(c.openFromDialog); });
  }
  time.At(150, [&] { RaiseRoom1Warning(); });
  time.When([&] { return opened >= 0 && time.Since() >= opened + 3 * kInterval; },
            [&] {
              closedAt = time.Since();
              c.close();
            });

  time.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return commandReturned && time.Since() >= 260; },
                              std::chrono::seconds(150), test::kTestClockStands));
  time.Stop();
  Simulator()->SetRequestObserver(nullptr);
  FinishPatrolAction(view_);
  ASSERT_FALSE(time.TimedOut());
  const std::vector<std::int64_t> passes = time.PassStarts();

  SCOPED_TRACE(c.what);
  // The dialog was open from its opening to its closing, three intervals.
  ASSERT_GE(opened, 60);
  EXPECT_GE(closedAt, opened + 3 * kInterval);
  // Every pass began in its own interval, also those due while the dialog was open.
  EXPECT_GE(passes.size(), 4u) << "passes: " << ::testing::PrintToString(passes);
  for (std::size_t k = 0; k < passes.size(); ++k) {
    const std::int64_t due = kInterval * static_cast<std::int64_t>(k + 1);
    EXPECT_GE(passes[k], due) << "pass " << k;
    EXPECT_LT(passes[k], due + kInterval) << "pass " << k << " due at +" << due;
  }
  // The warning read by the pass at +180 was shown, logged and mailed within that pass's
  // interval, while the dialog was still open.
  EXPECT_GE(noticeShown.at - start, 180);
  EXPECT_LT(noticeShown.at - start, 180 + kInterval);
  EXPECT_LT(noticeShown.at - start, closedAt);
  const std::vector<AlarmLogRecord> records = AlarmRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].serial, kRoom1);
  EXPECT_EQ(records[0].mailResult, 1);
  const std::vector<std::int64_t> mails = WarningMailStarts();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_GE(mails[0] - start, 180);
  EXPECT_LT(mails[0] - start, 180 + kInterval);
  EXPECT_EQ(smtp_->NewMails().empty(), false);
  // The dialog did its work when closed.
  if (c.check) c.check();
}

TEST_F(ModalPatrol, AboutBoxOpenedWhileAPassWaits) {
  Run({"about box",
       true,
       [](CMainFrame &frame) { frame.OnCommand(kCmdAbout); },
       {},
       0,
       [] {
         QDialog *about = Modal<QDialog>();
         ASSERT_NE(about, nullptr);
         about->accept();
       },
       {}});
}

TEST_F(ModalPatrol, GraphSettingsOpenedWhileAPassWaitsApplyWhenClosed) {
  Run({"graph settings",
       true,
       [](CMainFrame &frame) { frame.OnCommand(kCmdGraphSettings); },
       {},
       0,
       [] {
         auto *settings = Modal<CMonitoringGraphSettings>();
         ASSERT_NE(settings, nullptr);
         settings->HeightEdit()->setText(QStringLiteral("123"));
         settings->OkButton()->click();
       },
       [] {
         EXPECT_EQ(
             ProfileGetInt(QLatin1String(kProfileMonitoring), QStringLiteral("gview_height"), 0),
             123);
       }});
}

TEST_F(ModalPatrol, BusyRefusalBoxOpenedWhileAPassWaits) {
  // The real message box: the optical download is refused while the pass holds the link.
  QtMessageBoxService boxes;
  ScopedMessageBoxService scoped(&boxes);
  bool refused = false;
  Run({"message box",
       true,
       [](CMainFrame &frame) { frame.OnCommand(kCmdOpticalDownload); },
       {},
       0,
       [&refused] {
         auto *box = Modal<QMessageBox>();
         ASSERT_NE(box, nullptr);
         refused = box->text().contains(LoadResString(StrId::kCommunicating).left(8));
         box->button(QMessageBox::Ok)->click();
       },
       [&refused] { EXPECT_TRUE(refused); }});
}

// The real file chooser of the warning-sound settings, opened from the dialog while a pass waits:
// the settings opened while the first pass waits, or between the first and the second pass. The
// chooser closes first; the settings are still there and close after it.
Case ChooserCase(bool duringPass, bool &dialogStillOpen) {
  return {duringPass ? "settings and chooser opened while the first pass waits"
                     : "settings opened between passes, chooser while the second pass waits",
          duringPass,
          [](CMainFrame &frame) { frame.OnCommand(kCmdWarnSoundSettings); },
          [] {
            auto *settings = Modal<CWarnSoundSettings>();
            ASSERT_NE(settings, nullptr);
            // The chooser of the own sound file.
            settings->BrowseButton()->setEnabled(true);
            settings->BrowseButton()->click();
          },
          duringPass ? 1 : 2,
          [&dialogStillOpen] {
            auto *chooser = Modal<QFileDialog>();
            ASSERT_NE(chooser, nullptr);
            chooser->reject();
            OpenLater([&dialogStillOpen] {
              auto *settings = Modal<CWarnSoundSettings>();
              dialogStillOpen = settings != nullptr && settings->isVisible();
              if (settings != nullptr) settings->reject();
            });
          },
          [&dialogStillOpen] { EXPECT_TRUE(dialogStillOpen); }};
}

TEST_F(ModalPatrol, FileChooserFromADialogOpenedWhileAPassWaits) {
  ScopedChooserService realChoosers(nullptr);
  bool dialogStillOpen = false;
  Run(ChooserCase(true, dialogStillOpen));
}

TEST_F(ModalPatrol, FileChooserOpenedDuringAPassFromADialogOpenedBetweenPasses) {
  ScopedChooserService realChoosers(nullptr);
  bool dialogStillOpen = false;
  Run(ChooserCase(false, dialogStillOpen));
}

// An automatic download goes on the same way: the About box opened while the download waits for
// the base unit and held for three minutes; the download ends, is logged and gives the caption
// back while the box is open.
TEST_F(ModalPatrol, AutomaticDownloadGoesOnWhileTheAboutBoxIsOpen) {
  StartSimulator([](sim::Scenario &s) {
    for (sim::BaseUnit &base : s.bases) base.busyReplies = 0;
  });
  // Monitoring off; ROOM1 is downloaded automatically at 09:02 every day (two minutes after the
  // start).
  Start(
      kInterval,
      [](PrmBase &p) {
        SetPrmItem(p.GetWARP().get(), "ENABLE", QStringLiteral("0"));
        SetPrmItem(p.GetCURP().get(), "ENABLE", QStringLiteral("0"));
        SetPrmItem(p.GetSUCP().get(), "ENABLE", QStringLiteral("1"));
        SetPrmItem(p.GetSUCP().get(), "EVT1", QStringLiteral("100902"));
        for (RegRemoteUnit &u : p.remoteUnits) u.autoDownloadOn = u.serial == kRoom1 ? 1 : 0;
      },
      /*show=*/true);
  ASSERT_NE(view_, nullptr);
  CMainFrame *frame = App()->MainFrame();
  const std::int64_t start = NowSeconds();
  const QString title = frame->windowTitle();
  TestTime time(clock_, view_, start);
  std::atomic<bool> downloadAsked{false};
  Simulator()->SetRequestObserver([&](const sim::LogEntry &e) {
    if (e.command == "EWSUC") downloadAsked = true;
    time.HoldReply();
  });
  std::int64_t opened = -1;
  std::int64_t closedAt = -1;
  std::int64_t ended = -1;
  bool commandReturned = false;
  QObject::connect(&view_->GetPatrol(), &Patrol::ActionEnded, &time, [&](PatrolAction action) {
    if (action == PatrolAction::kAutoDownload) ended = time.Since();
  });
  time.When([&] { return downloadAsked.load() && time.Action() == PatrolAction::kAutoDownload; },
            [&] {
              OpenLater([&] {
                opened = time.Since();
                frame->OnCommand(kCmdAbout);
                commandReturned = true;
              });
            });
  time.When([&] { return opened >= 0 && time.Since() >= opened + 3 * kInterval; },
            [&] {
              closedAt = time.Since();
              if (QDialog *about = Modal<QDialog>()) about->accept();
            });
  time.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return commandReturned && time.Since() >= 320; },
                              std::chrono::seconds(150), test::kTestClockStands));
  time.Stop();
  Simulator()->SetRequestObserver(nullptr);
  FinishPatrolAction(view_);
  ASSERT_FALSE(time.TimedOut());

  ASSERT_GE(opened, 120);
  ASSERT_GE(ended, opened);
  EXPECT_LT(ended, closedAt);
  AutoDlLog log;
  ASSERT_EQ(log.Size(), 1u);
  EXPECT_EQ(log.RecordAt(0).result, 0);
  EXPECT_LT(log.RecordAt(0).time - start, closedAt);
  EXPECT_EQ(frame->windowTitle(), title);
  EXPECT_FALSE(AutoDlRunning());
}

}  // namespace
}  // namespace qz::testing
