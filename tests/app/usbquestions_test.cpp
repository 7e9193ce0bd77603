// The USB download's two questions held open by the user while the patrol goes on: the question
// about another unit on USB and the graph question after the download, each opened through the
// program's own command and dialog and held for three intervals. The unit on USB is not on the
// base unit's link, so passes run in every interval while a question is open, and the monitor
// windows' next-pass line never says that the patrol waits for a running process. The whole
// program runs against the simulator, with the real message boxes and the dialog's real event
// loops; the test clock moves on in steps while any event loop runs. The graph viewer stands
// beside this test program (the build puts it there), as it would beside the program.

#include "app/commands.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/patrol.h"
#include "common/msgbox.h"
#include "common/resstring.h"
#include "common/ui/msgbox_qt.h"
#include "download/ui/datadlusb.h"
#include "download/usbdl.h"
#include "monitor/ui/monitorwin.h"
#include "sim/usbunits.h"
#include "tests/app/endtoend_fixture.h"
#include "tests/common/wait_until.h"
#include "tests/platform/hangingusb.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qz::testing {
namespace {

constexpr int kInterval = 60;
// Test time per millisecond of real time: while the patrol runs an action, and between actions.
constexpr std::int64_t kStepMs = 10;
constexpr std::int64_t kIdleStepMs = 100;
constexpr qint64 kRealLimitMs = 120000;
// A QZ-852 on USB that is not the selected LIGHT.
constexpr std::uint32_t kOtherLight = 0x00C00099;

// Moves the test clock on while any event loop runs, ticks the patrol once a test second as its
// timer would, and runs the script's steps once their condition holds. Its handlers never block:
// what opens a modal window is started from the event loop.
class Script : public QObject {
 public:
  Script(TestClock &clock, CQz800wMngView *view) : clock_(clock), view_(view) {
    // What the patrol runs, as it begins and ends its actions on its own thread.
    Patrol *patrol = &view->GetPatrol();
    started_ = connect(patrol, &Patrol::ActionStarted, [this](PatrolAction action) {
      action_.store(action);
      if (action != PatrolAction::kMonitoringPass) return;
      std::lock_guard lock(mutex_);
      passStarts_.push_back(NowSeconds());
    });
    ended_ = connect(patrol, &Patrol::ActionEnded,
                     [this](PatrolAction) { action_.store(PatrolAction::kNone); });
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
  }
  void When(std::function<bool()> ready, std::function<void()> step) {
    steps_.push_back({std::move(ready), std::move(step)});
  }
  // Runs at every step (a check that must hold throughout).
  void Always(std::function<void()> look) { looks_.push_back(std::move(look)); }
  void Start() {
    lastTick_ = NowSeconds();
    real_.start();
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  ~Script() override {
    disconnect(started_);
    disconnect(ended_);
  }
  bool TimedOut() const { return timedOut_; }
  // The patrol's action under way (none between actions).
  PatrolAction Action() const { return action_.load(); }
  // When the monitoring passes began, in seconds since `start`.
  std::vector<std::int64_t> Passes(std::int64_t start) {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> out;
    for (const std::int64_t at : passStarts_) out.push_back(at - start);
    return out;
  }

 private:
  void Step() {
    clock_.AdvanceMs(Action() != PatrolAction::kNone ? kStepMs : kIdleStepMs);
    if (real_.elapsed() > kRealLimitMs && !timedOut_) {
      timedOut_ = true;
      QWidget *m = QApplication::activeModalWidget();
      auto *box = qobject_cast<QMessageBox *>(m);
      ADD_FAILURE() << "the script did not end within " << kRealLimitMs
                    << " ms; open: " << (m ? m->metaObject()->className() : "nothing") << " "
                    << (box ? box->text().toStdString() : std::string()) << " at +" << NowSeconds()
                    << " visible " << (m ? m->isVisible() : false);
      while (QWidget *modal = QApplication::activeModalWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(modal)) {
          dialog->reject();
        } else {
          modal->close();
        }
        QCoreApplication::processEvents();
      }
    }
    const std::int64_t now = NowSeconds();
    if (now != lastTick_) {
      lastTick_ = now;
      view_->OnTimer();
    }
    for (const auto &look : looks_) look();
    for (auto it = steps_.begin(); it != steps_.end();) {
      if (!it->first()) {
        ++it;
        continue;
      }
      std::function<void()> step = std::move(it->second);
      it = steps_.erase(it);
      step();
    }
  }

  TestClock &clock_;
  CQz800wMngView *view_;
  QTimer timer_;
  QElapsedTimer real_;
  bool timedOut_ = false;
  std::int64_t lastTick_ = 0;
  std::vector<std::pair<std::function<bool()>, std::function<void()>>> steps_;
  std::vector<std::function<void()>> looks_;
  std::atomic<PatrolAction> action_{PatrolAction::kNone};
  std::mutex mutex_;
  std::vector<std::int64_t> passStarts_;  // guarded by mutex_
  QMetaObject::Connection started_;
  QMetaObject::Connection ended_;
};

void OpenLater(std::function<void()> open) {
  QTimer::singleShot(0, std::move(open));
}

// The real message box now open whose text begins with `head` (the box breaks long lines);
// null when none is.
QMessageBox *BoxStartingWith(const QString &head) {
  auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
  if (box == nullptr || !box->isVisible()) return nullptr;
  QString text = box->text();
  text.remove(QLatin1Char('\n'));
  return text.startsWith(QString(head).remove(QLatin1Char('\n'))) ? box : nullptr;
}

class UsbQuestions : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    ASSERT_TRUE(ports_.isValid());
    savedPorts_ = qgetenv("QZ800_COM_DIR");
    qputenv("QZ800_COM_DIR", ports_.path().toLocal8Bit());
  }
  void TearDown() override {
    if (usb_) usb_->Stop();
    if (savedPorts_.isEmpty()) {
      qunsetenv("QZ800_COM_DIR");
    } else {
      qputenv("QZ800_COM_DIR", savedPorts_);
    }
    EndToEndTest::TearDown();
  }

  QTemporaryDir ports_;
  QByteArray savedPorts_;
  std::unique_ptr<sim::UsbUnitServer> usb_;
};

TEST_F(UsbQuestions, EachQuestionHeldThreeIntervalsHoldsNoPass) {
  ASSERT_TRUE(QFileInfo::exists(QCoreApplication::applicationDirPath() + "/MultiPlot.exe"));
  StartSimulator([](sim::Scenario &s) {
    for (sim::BaseUnit &base : s.bases) base.busyReplies = 0;
  });
  Start(kInterval, {}, /*show=*/true);
  ASSERT_NE(view_, nullptr);
  sim::UsbUnit unit;
  unit.port = 1;
  unit.serial = kOtherLight;
  unit.name = "OTHER";
  unit.group = "OFFICE";
  unit.interval = 600;
  unit.records = 20;
  unit.newest = NowSeconds() - NowSeconds() % 600;
  usb_ = std::make_unique<sim::UsbUnitServer>(std::vector<sim::UsbUnit>{unit});
  std::string error;
  ASSERT_TRUE(usb_->Start(ports_.path().toStdString(), &error)) << error;
  // LIGHT selected in the tree: the unit on USB is another one.
  for (const UnitTreeItem &item : view_->TreeItems()) {
    if (item.name == QLatin1String("LIGHT"))
      view_->Tree()->setCurrentItem(view_->TreeWidgetItem(item.treeHandle));
  }
  QtMessageBoxService boxes;
  ScopedMessageBoxService scopedBoxes(&boxes);

  CMainFrame *frame = App()->MainFrame();
  const std::int64_t start = NowSeconds();
  Script script(clock_, view_);
  std::vector<CMonitorWin *> monitors;
  for (const auto &[group, held] : view_->MonitorWindows()) {
    if (auto *window = dynamic_cast<CMonitorWin *>(held->Window())) monitors.push_back(window);
  }
  ASSERT_FALSE(monitors.empty());

  // Each question: when it was opened and answered (test seconds since the start).
  struct Held {
    QString head;
    std::int64_t opened = -1;
    std::int64_t answered = -1;
  };
  Held other{LoadResString(StrId::kOtherUnitOnUsb)};
  Held graph{LoadResString(StrId::kDownloadFinishedShowGraph).section(QLatin1Char('%'), 0, 0)};
  bool waitingShown = false;
  bool commandReturned = false;
  const auto since = [&] { return NowSeconds() - start; };
  script.Always([&] {
    const bool asking =
        (other.opened >= 0 && other.answered < 0) || (graph.opened >= 0 && graph.answered < 0);
    if (!asking) return;
    for (CMonitorWin *window : monitors) {
      if (window->Model().StatusLine().startsWith(LoadResString(StrId::kNextPassWaiting)))
        waitingShown = true;
    }
  });
  // The dialog opens after the first pass, and its download starts.
  script.When(
      [&] { return script.Passes(start).size() == 1 && script.Action() == PatrolAction::kNone; },
      [&] {
        OpenLater([&] {
          frame->OnCommand(kCmdUsbDownload);
          commandReturned = true;
        });
      });
  script.When([&] { return qobject_cast<CDataDlUSB *>(QApplication::activeModalWidget()); },
              [&] {
                auto *dialog = qobject_cast<CDataDlUSB *>(QApplication::activeModalWidget());
                dialog->findChild<QRadioButton *>(QStringLiteral("radio1072"))->setChecked(true);
                OpenLater([dialog] { dialog->OnDownload(); });
              });
  // Each question stays open three intervals, then the user answers.
  for (auto [held, answer] :
       {std::pair{&other, QMessageBox::Yes}, std::pair{&graph, QMessageBox::No}}) {
    script.When([held] { return BoxStartingWith(held->head) != nullptr; },
                [held, &since] { held->opened = since(); });
    script.When(
        [held, &since] { return held->opened >= 0 && since() >= held->opened + 3 * kInterval; },
        [held, answer, &since] {
          held->answered = since();
          QMessageBox *box = BoxStartingWith(held->head);
          ASSERT_NE(box, nullptr);
          box->button(answer)->click();
        });
  }
  script.When(
      [&] {
        return graph.answered >= 0 &&
               qobject_cast<CDataDlUSB *>(QApplication::activeModalWidget()) &&
               !qobject_cast<CDataDlUSB *>(QApplication::activeModalWidget())->RunUnderWay();
      },
      [&] { qobject_cast<CDataDlUSB *>(QApplication::activeModalWidget())->reject(); });

  script.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return commandReturned || script.TimedOut(); },
                              std::chrono::seconds(150), test::kTestClockStands));
  script.Stop();
  FinishPatrolAction(view_);
  ASSERT_FALSE(script.TimedOut());
  const std::vector<std::int64_t> passes = script.Passes(start);

  ASSERT_GE(other.opened, kInterval);
  ASSERT_GE(graph.opened, other.answered);
  for (const Held *held : {&other, &graph}) {
    SCOPED_TRACE(held->head.toStdString());
    EXPECT_GE(held->answered, held->opened + 3 * kInterval);
    // A pass began in each interval the question was open.
    const auto during = std::count_if(passes.begin(), passes.end(), [held](std::int64_t at) {
      return at >= held->opened && at < held->answered;
    });
    EXPECT_GE(during, 3) << ::testing::PrintToString(passes);
  }
  // Every pass began in its own interval, none left out up to the last answer.
  EXPECT_GE(passes.size(), static_cast<std::size_t>(graph.answered / kInterval))
      << ::testing::PrintToString(passes);
  for (std::size_t k = 0; k < passes.size(); ++k) {
    const std::int64_t due = kInterval * static_cast<std::int64_t>(k + 1);
    EXPECT_GE(passes[k], due) << "pass " << k;
    EXPECT_LT(passes[k], due + kInterval) << "pass " << k << " due at +" << due;
  }
  EXPECT_FALSE(waitingShown);
  // The unit was downloaded (Yes), and the graph not started (No).
  EXPECT_TRUE(launcher_.calls.empty());
}

// A USB unit whose transfer never returns (deaf to its cancel, as a hub that stopped answering):
// the library call waits on a thread of its own, the windows go on and a pass begins in every
// interval while it hangs; at its bound the download ends with the bound's error text.
TEST_F(UsbQuestions, AUsbTransferThatNeverReturnsHoldsNoPass) {
  StartSimulator([](sim::Scenario &s) {
    for (sim::BaseUnit &base : s.bases) base.busyReplies = 0;
  });
  Start(kInterval, {}, /*show=*/true);
  ASSERT_NE(view_, nullptr);
  sim::UsbUnit unit;
  unit.port = 1;
  unit.serial = kOtherLight;
  unit.name = "OTHER";
  unit.group = "OFFICE";
  unit.interval = 600;
  unit.records = 20;
  unit.newest = NowSeconds() - NowSeconds() % 600;
  usb_ = std::make_unique<sim::UsbUnitServer>(std::vector<sim::UsbUnit>{unit});
  std::string error;
  ASSERT_TRUE(usb_->Start(ports_.path().toStdString(), &error)) << error;
  test::HangingUsbLibrary library(test::HangingUsbLibrary::Call::kGetRecData);
  QTemporaryDir files;
  ASSERT_TRUE(files.isValid());
  QtMessageBoxService boxes;
  ScopedMessageBoxService scopedBoxes(&boxes);

  CMainFrame *frame = App()->MainFrame();
  const std::int64_t start = NowSeconds();
  Script script(clock_, view_);
  const auto since = [&] { return NowSeconds() - start; };
  const QString boundText = CodeMsgText(kUsbJobPending, LoadResString(StrId::kCommFailed));
  std::int64_t hung = -1;
  std::int64_t told = -1;
  bool commandReturned = false;
  script.When(
      [&] { return script.Passes(start).size() == 1 && script.Action() == PatrolAction::kNone; },
      [&] {
        OpenLater([&] {
          frame->OnCommand(kCmdUsbDownload);
          commandReturned = true;
        });
      });
  script.When([&] { return qobject_cast<CDataDlUSB *>(QApplication::activeModalWidget()); },
              [&] {
                auto *dialog = qobject_cast<CDataDlUSB *>(QApplication::activeModalWidget());
                dialog->findChild<QRadioButton *>(QStringLiteral("radio1072"))->setChecked(true);
                dialog->findChild<QLineEdit *>(QStringLiteral("edit1148"))
                    ->setText(files.filePath(QStringLiteral("usb")));
                OpenLater([dialog] { dialog->OnDownload(); });
              });
  script.When([&] { return library.Entered(); },
              [&] { hung = library.EnteredAtSeconds() - start; });
  script.When([&] { return BoxStartingWith(boundText) != nullptr; },
              [&] {
                told = since();
                BoxStartingWith(boundText)->button(QMessageBox::Ok)->click();
              });
  script.When(
      [&] {
        auto *dialog = qobject_cast<CDataDlUSB *>(QApplication::activeModalWidget());
        return told >= 0 && dialog && !dialog->RunUnderWay();
      },
      [&] { qobject_cast<CDataDlUSB *>(QApplication::activeModalWidget())->reject(); });

  script.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return commandReturned || script.TimedOut(); },
                              std::chrono::seconds(150), test::kTestClockStands));
  script.Stop();
  FinishPatrolAction(view_);
  ASSERT_FALSE(script.TimedOut());
  const std::vector<std::int64_t> passes = script.Passes(start);
  ASSERT_GE(hung, kInterval);
  // The hang as the library saw it, the box as the script saw it (never earlier than it came).
  ASSERT_GE(told, hung + kUsbTransferLimitSeconds + kUsbStopBoundMs / 1000 - 1);
  // A pass began in every interval while the call hung, each in its own interval.
  const auto during = std::count_if(passes.begin(), passes.end(),
                                    [&](std::int64_t at) { return at >= hung && at < told; });
  EXPECT_GE(during, (told - hung) / kInterval) << ::testing::PrintToString(passes);
  for (std::size_t k = 0; k < passes.size(); ++k) {
    const std::int64_t due = kInterval * static_cast<std::int64_t>(k + 1);
    EXPECT_GE(passes[k], due) << "pass " << k;
    EXPECT_LT(passes[k], due + kInterval) << "pass " << k << " due at +" << due;
  }
  EXPECT_TRUE(launcher_.calls.empty());
}

}  // namespace
}  // namespace qz::testing
