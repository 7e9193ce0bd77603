// The windows the patrol shows on its own where every window shown anew takes the keyboard (a
// Wayland compositor such as weston): the monitoring notice and the warning notice come up once
// with the main window and from then on only change what they say. A dialog the user types into
// across a pass that shows the monitoring notice and a warning notice keeps the keyboard and
// every key.
//
// The first case runs the program on weston (its desktop shell, in a window of an X display of
// the test's own, whose test extension types the keys) in a second run of this program on Qt's
// Wayland platform; the second runs the same at the window layer on this platform, which also
// activates every window it shows.
#include "app/commands.h"
#include "app/laterwindows.h"
#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/msgdlg.h"
#include "app/showmonitoring.h"
#include "common/resstring.h"
#include "download/ui/autodldlg.h"
#include "monitor/ui/batinfoview.h"
#include "monitor/ui/standingwindows.h"
#include "monitor/ui/warnoccur.h"
#include "monitor/warnsound.h"
#include "tests/app/app_fixture.h"
#include "tests/common/wait_until.h"
#include "tests/common/westondesktop.h"
#include "tests/common/xdesktop.h"
#include "tests/common/xkeyboard.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace qz::testing {
namespace {

constexpr char kChildVariable[] = "QZ_NOTICE_WAYLAND_CHILD";

// Generous for a loaded machine.
constexpr int kLimitMs = 30000;
constexpr std::chrono::milliseconds kLimit{kLimitMs};

TEST(NoticeWayland, TypingIntoADialogAcrossAPassOnWestonLosesNoKey) {
  if (qEnvironmentVariableIsSet(kChildVariable)) GTEST_SKIP() << "the Wayland run itself";
  for (const char *tool : {"Xvfb", "weston"}) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
        << tool << " is missing: scripts/setup installs it";
  }
  ASSERT_TRUE(QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                                QStringLiteral("/platforms/libqwayland-generic.so")))
      << "Qt's Wayland platform plug-in is missing: scripts/setup installs it";
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  ASSERT_TRUE(QFile::setPermissions(
      runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  QProcess xserver;
  const QString display = test::StartXvfb(xserver, QStringLiteral("1280x1024x24"), kLimit);
  ASSERT_FALSE(display.isEmpty()) << "Xvfb gave no display";
  QProcess weston;
  const QString socket = QStringLiteral("qz-wayland-0");
  ASSERT_TRUE(test::StartWeston(weston, display, runtime.path(), socket, QSize(1024, 768), kLimit))
      << "weston did not come up: " << weston.readAll().constData();

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The program talks to weston; the keys are typed on the X display weston runs on.
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
  env.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
  env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
  env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=NoticeWaylandRun.*"), QStringLiteral("-platform"),
               QStringLiteral("wayland")});
  const bool ended = child.waitForFinished(4 * kLimitMs);
  const QByteArray out = child.readAll();
  if (!ended) child.kill();
  EXPECT_TRUE(ended) << out.constData();
  EXPECT_EQ(child.exitCode(), 0) << out.constData();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.constData();
  EXPECT_FALSE(out.contains("SKIPPED")) << out.constData();

  weston.terminate();
  weston.waitForFinished(5000);
  xserver.terminate();
  xserver.waitForFinished(5000);
}

// The user's dialog over the main window (a file chooser's name field, say); the main window
// owns it.
class UsersDialog : public QDialog {
 public:
  explicit UsersDialog(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("the user's dialog"));
    field = new QLineEdit(this);
    (new QVBoxLayout(this))->addWidget(field);
    resize(400, 120);
  }
  QLineEdit *field = nullptr;
};

// Counts the times a window is shown anew and raised.
class ShowCounter : public QObject {
 public:
  explicit ShowCounter(QWidget *window) { window->installEventFilter(this); }
  int shows = 0;
  int raises = 0;

 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Show) ++shows;
    if (event->type() == QEvent::ZOrderChange) ++raises;
    return false;
  }
};

CBatInfoView *BatteryWindow() {
  return BatteryInfoView() != nullptr ? dynamic_cast<CBatInfoView *>(BatteryInfoView()->Window())
                                      : nullptr;
}

CWarnOccur *WarningNoticeOf(CQz800wMngView *view) {
  return view->WarningDialog() != nullptr
             ? dynamic_cast<CWarnOccur *>(view->WarningDialog()->Window())
             : nullptr;
}

// A pass as the patrol shows it: the monitoring notice with its steps, a warning notice, a
// report in each message window, a low battery, the notice back to the next pass. `type` types
// between the steps.
void RunPass(CQz800wMngView *view, const std::function<void(const char *)> &type) {
  view->ShowMonitoringStep(LoadResString(StrId::kMonitoringRunning));
  type("cd");
  WarningNoticeOf(view)->ShowWarningNotice();
  type("ef");
  view->ShowMonitoringStep(LoadResString(StrId::kMonitoringRunning));
  type("gh");
  view->PatrolMessage(QStringLiteral("a report of the pass"));
  type("ij");
  view->ConnectErrorWindow()->AddMessage(QStringLiteral("the base unit did not answer"));
  type("kl");
  BatteryWindow()->Append(QStringLiteral("ROOM1"), QStringLiteral("OFFICE"), 0x00123456, 1);
  type("mn");
  view->HideMonitoringNotice();
  type("op");
}

class NoticeWaylandRun : public AppFixture {};

TEST_F(NoticeWaylandRun, TypingGoesOnIntoTheUsersDialog) {
  if (!qEnvironmentVariableIsSet(kChildVariable)) GTEST_SKIP() << "runs on its own weston";
  ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland")));
  ASSERT_TRUE(ShownWindowsTakeKeyboard());
  test::XKeyboard keyboard;
  ASSERT_TRUE(keyboard.Ready()) << "no X test extension";
  // Into weston's window: the X server's keyboard goes where the pointer is.
  keyboard.MoveTo(QPoint(512, 384));
  RecordingSoundPlayer sound;
  ScopedSoundPlayer soundScope(&sound);
  ProgramWindowFactory factory;
  LaterWindowFactory *previous = SetLaterWindowFactory(&factory);
  WriteSampleSettings();
  CQz800wMngApp &app = StartApp(/*show=*/true);
  CMainFrame *frame = app.MainFrame();
  CQz800wMngView *view = app.MainView();
  auto *monitoring = dynamic_cast<CShowMonitoring *>(view->MonitoringNotice());
  CWarnOccur *warning = WarningNoticeOf(view);
  ASSERT_NE(monitoring, nullptr);
  ASSERT_NE(warning, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame, kLimitMs));
  // Up with the main window, which came up last and has the keyboard.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(monitoring, kLimitMs));
  EXPECT_TRUE(QTest::qWaitForWindowExposed(warning, kLimitMs));
  EXPECT_TRUE(QTest::qWaitForWindowExposed(view->MessageWindow(), kLimitMs));
  EXPECT_TRUE(QTest::qWaitForWindowExposed(view->ConnectErrorWindow(), kLimitMs));
  ASSERT_NE(BatteryWindow(), nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(BatteryWindow(), kLimitMs));
  EXPECT_TRUE(test::WaitUntil([&] { return QApplication::activeWindow() == frame; }, kLimit,
                              test::kTestClockStands));
  EXPECT_FALSE(warning->Telling());

  UsersDialog &users = *new UsersDialog(frame);
  users.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&users, kLimitMs));
  users.field->setFocus();
  ASSERT_TRUE(test::WaitUntil([&] { return QApplication::activeWindow() == &users; }, kLimit,
                              test::kTestClockStands));
  QString typed;
  const auto type = [&](const char *keys) {
    // Time for a compositor that gives a new window the keyboard to have done so.
    QTest::qWait(300);
    keyboard.Type(keys);
    typed += QLatin1String(keys);
    EXPECT_TRUE(test::WaitUntil([&] { return users.field->text() == typed; },
                                std::chrono::seconds(10), test::kTestClockStands))
        << "typed " << typed.toStdString() << ", the field has "
        << users.field->text().toStdString();
    EXPECT_EQ(QApplication::activeWindow(), &users);
  };
  type("ab");
  RunPass(view, type);
  // Seen, and saying what they say.
  EXPECT_TRUE(monitoring->isVisible());
  EXPECT_EQ(monitoring->Text(), view->NextPassNoticeText());
  EXPECT_TRUE(warning->isVisible());
  EXPECT_TRUE(warning->Telling());
  EXPECT_EQ(warning->TextLabel()->text(), LoadResString(StrId::kWarnOccurText));

  // OK makes the notice quiet and leaves it up; the next pass's warning is told again, with
  // the keyboard still where it was.
  QTest::mouseClick(warning->OkButton(), Qt::LeftButton);
  EXPECT_TRUE(warning->isVisible());
  EXPECT_FALSE(warning->Telling());
  RunPass(view, type);
  EXPECT_TRUE(warning->Telling());
  EXPECT_EQ(users.field->text(), typed);
  EXPECT_EQ(typed.size(), 30);

  SaveScreenshot(&users, QStringLiteral("NoticeWaylandUsersDialog"));
  SaveScreenshot(monitoring, QStringLiteral("NoticeWaylandMonitoring"));
  SaveScreenshot(warning, QStringLiteral("NoticeWaylandWarning"));
  SaveScreenshot(frame, QStringLiteral("NoticeWaylandMainWindow"));
  users.hide();
  StopApp();
  SetLaterWindowFactory(previous);
}

// The same at the window layer, on this platform (which activates every window it shows) with
// the answer of a Wayland compositor: no pass shows a window anew, the dialog stays the active
// window and its field gets every key.
class NoticeStanding : public AppFixture {
 protected:
  void TearDown() override {
    SetShownWindowsTakeKeyboardForTest(std::nullopt);
    AppFixture::TearDown();
  }
};

TEST_F(NoticeStanding, APassShowsNoWindowAnewAndTheDialogKeepsEveryKey) {
  if (qEnvironmentVariableIsSet(kChildVariable)) GTEST_SKIP() << "runs on its own platform";
  SetShownWindowsTakeKeyboardForTest(true);
  RecordingSoundPlayer sound;
  ScopedSoundPlayer soundScope(&sound);
  ProgramWindowFactory factory;
  LaterWindowFactory *previous = SetLaterWindowFactory(&factory);
  WriteSampleSettings();
  WarnSoundSettings soundOn = ReadWarnSoundSettings();
  soundOn.soundOn = 1;
  soundOn.specifyFile = 0;
  WriteWarnSoundSettings(soundOn);
  CQz800wMngApp &app = StartApp(/*show=*/true);
  CMainFrame *frame = app.MainFrame();
  CQz800wMngView *view = app.MainView();
  auto *monitoring = dynamic_cast<CShowMonitoring *>(view->MonitoringNotice());
  CWarnOccur *warning = WarningNoticeOf(view);
  ASSERT_NE(monitoring, nullptr);
  ASSERT_NE(warning, nullptr);
  // Up from the start: the notice says when the next pass comes, the warning notice is quiet,
  // with OK off and no sound.
  EXPECT_TRUE(monitoring->isVisible());
  EXPECT_EQ(monitoring->Text(), view->NextPassNoticeText());
  EXPECT_TRUE(warning->isVisible());
  EXPECT_FALSE(warning->Telling());
  EXPECT_EQ(warning->TextLabel()->text(), LoadResString(StrId::kWarnOccurQuiet));
  EXPECT_FALSE(warning->OkButton()->isEnabled());
  EXPECT_EQ(warning->TimerId(), 0);
  EXPECT_TRUE(sound.plays.empty());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  for (MessageWindow *messages : {static_cast<MessageWindow *>(view->MessageWindow()),
                                  static_cast<MessageWindow *>(view->ConnectErrorWindow())}) {
    EXPECT_TRUE(messages->isVisible());
    EXPECT_EQ(messages->ReportCount(), 0U);
    EXPECT_FALSE(messages->OkButton()->isEnabled());
  }
  CBatInfoView *battery = BatteryWindow();
  ASSERT_NE(battery, nullptr);
  EXPECT_TRUE(battery->isVisible());
  EXPECT_FALSE(battery->OkButton()->isEnabled());
  SaveScreenshot(warning, QStringLiteral("NoticeStandingWarningQuiet"));

  UsersDialog &users = *new UsersDialog(frame);
  users.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&users));
  users.field->setFocus();
  ShowCounter monitoringShows(monitoring);
  ShowCounter warningShows(warning);
  ShowCounter messageShows(view->MessageWindow());
  ShowCounter connectErrorShows(view->ConnectErrorWindow());
  ShowCounter batteryShows(battery);
  QString typed;
  const auto type = [&](const char *keys) {
    QCoreApplication::processEvents();
    // To whichever widget has the keyboard.
    QWidget *target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClicks(target, QLatin1String(keys));
    typed += QLatin1String(keys);
    EXPECT_EQ(users.field->text(), typed);
    EXPECT_EQ(QApplication::activeWindow(), &users);
  };
  type("ab");
  RunPass(view, type);
  EXPECT_EQ(monitoringShows.shows, 0);
  // Nor raised over the user's dialog.
  EXPECT_EQ(monitoringShows.raises, 0);
  EXPECT_EQ(warningShows.shows, 0);
  EXPECT_EQ(messageShows.shows, 0);
  EXPECT_EQ(connectErrorShows.shows, 0);
  EXPECT_EQ(batteryShows.shows, 0);
  EXPECT_EQ(battery->Units().size(), 1U);
  EXPECT_TRUE(battery->OkButton()->isEnabled());
  QTest::mouseClick(battery->OkButton(), Qt::LeftButton);
  EXPECT_TRUE(battery->isVisible());
  EXPECT_TRUE(battery->Units().empty());
  EXPECT_FALSE(battery->OkButton()->isEnabled());
  // The message windows hold their reports; OK empties one and leaves it up.
  EXPECT_EQ(view->MessageWindow()->Text(), QStringLiteral("a report of the pass"));
  EXPECT_TRUE(view->MessageWindow()->OkButton()->isEnabled());
  EXPECT_EQ(view->ConnectErrorWindow()->ReportCount(), 1U);
  QTest::mouseClick(view->MessageWindow()->OkButton(), Qt::LeftButton);
  EXPECT_TRUE(view->MessageWindow()->isVisible());
  EXPECT_EQ(view->MessageWindow()->ReportCount(), 0U);
  EXPECT_TRUE(view->MessageWindow()->TextControl()->toPlainText().isEmpty());
  EXPECT_FALSE(view->MessageWindow()->OkButton()->isEnabled());
  users.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&users));
  EXPECT_TRUE(monitoring->isVisible());
  EXPECT_EQ(monitoring->Text(), view->NextPassNoticeText());
  EXPECT_TRUE(warning->Telling());
  EXPECT_EQ(warning->TextLabel()->text(), LoadResString(StrId::kWarnOccurText));
  EXPECT_TRUE(warning->OkButton()->isEnabled());
  EXPECT_EQ(warning->TimerId(), CWarnOccur::kRepeatTimer);
  const std::size_t plays = sound.plays.size();
  EXPECT_EQ(plays, 1U);

  // A second warning while it tells: no second sound at once, still nothing shown anew.
  warning->ShowWarningNotice();
  EXPECT_EQ(sound.plays.size(), plays);
  // OK and the close box make it quiet and leave it up.
  QTest::mouseClick(warning->OkButton(), Qt::LeftButton);
  EXPECT_TRUE(warning->isVisible());
  EXPECT_FALSE(warning->Telling());
  EXPECT_EQ(warning->TimerId(), 0);
  warning->ShowWarningNotice();
  EXPECT_TRUE(warning->Telling());
  EXPECT_EQ(sound.plays.size(), plays + 1);
  warning->close();
  EXPECT_TRUE(warning->isVisible());
  EXPECT_FALSE(warning->Telling());
  EXPECT_EQ(warningShows.shows, 0);

  // The menu command takes the notice down and brings it back between passes, saying when the
  // next pass comes; the next pass does not show it anew.
  view->OnCommand(kCmdToggleMonitoringNotice);
  EXPECT_FALSE(monitoring->isVisible());
  view->OnCommand(kCmdToggleMonitoringNotice);
  EXPECT_TRUE(monitoring->isVisible());
  EXPECT_EQ(monitoring->Text(), view->NextPassNoticeText());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(monitoring));
  users.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&users));
  const int shows = monitoringShows.shows;
  RunPass(view, type);
  EXPECT_EQ(monitoringShows.shows, shows);
  EXPECT_EQ(warningShows.shows, 0);
  EXPECT_EQ(messageShows.shows, 0);
  EXPECT_EQ(batteryShows.shows, 0);
  EXPECT_EQ(view->MessageWindow()->ReportCount(), 1U);
  SaveScreenshot(view->MessageWindow(), QStringLiteral("NoticeStandingMessages"));

  SaveScreenshot(monitoring, QStringLiteral("NoticeStandingMonitoring"));
  SaveScreenshot(warning, QStringLiteral("NoticeStandingWarning"));
  users.hide();
  StopApp();
  SetLaterWindowFactory(previous);
}

// An automatic download while the user types: its progress window came up with the main window
// (its show setting on) and only changes what it says as the download begins and ends; the dialog
// stays the active window and gets every key. Taken down by its hide button it stays down.
TEST_F(NoticeStanding, AnAutomaticDownloadShowsNoWindowAnewAndTheDialogKeepsEveryKey) {
  if (qEnvironmentVariableIsSet(kChildVariable)) GTEST_SKIP() << "runs on its own platform";
  SetShownWindowsTakeKeyboardForTest(true);
  ProgramWindowFactory factory;
  LaterWindowFactory *previous = SetLaterWindowFactory(&factory);
  WriteSampleSettings();
  CQz800wMngApp &app = StartApp(/*show=*/true);
  CMainFrame *frame = app.MainFrame();
  CQz800wMngView *view = app.MainView();
  auto *holder = dynamic_cast<ProgramAutoDownloadProgress *>(view->AutoDownloadProgress());
  ASSERT_NE(holder, nullptr);
  CAutodlDlg *progress = holder->Dialog();
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(holder->showFlag);
  // Up from the start, saying that no download runs.
  EXPECT_TRUE(progress->isVisible());
  EXPECT_TRUE(holder->Standing());
  auto *bar = progress->findChild<QProgressBar *>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->value(), 0);
  const auto says = [progress](const QString &text) {
    const QList<QLabel *> labels = progress->findChildren<QLabel *>();
    return std::any_of(labels.begin(), labels.end(),
                       [&](const QLabel *l) { return l->text() == text; });
  };
  const QString running = LoadResString(StrId::kAutoDlDlgRunning);
  EXPECT_FALSE(says(running));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));

  UsersDialog &users = *new UsersDialog(frame);
  users.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&users));
  users.field->setFocus();
  ShowCounter progressShows(progress);
  QString typed;
  const auto type = [&](const char *keys) {
    QCoreApplication::processEvents();
    QWidget *target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClicks(target, QLatin1String(keys));
    typed += QLatin1String(keys);
    EXPECT_EQ(users.field->text(), typed);
    EXPECT_EQ(QApplication::activeWindow(), &users);
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    type("ab");
    ASSERT_TRUE(view->BeginAutoDownload(QStringLiteral(" ROOM1")));
    type("cd");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(says(running));
    view->EndAutoDownload();
    type("ef");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(says(running));
    // Standing between downloads, it offers no cancel of a download that does not run.
    for (const QPushButton *button : progress->findChildren<QPushButton *>()) {
      if (button->text() == LoadResString(StrId::kAutoDlDlgCancel)) {
        EXPECT_FALSE(button->isEnabled());
      }
    }
  }
  EXPECT_EQ(progressShows.shows, 0);
  EXPECT_EQ(progressShows.raises, 0);
  EXPECT_EQ(users.field->text(), typed);
  SaveScreenshot(progress, QStringLiteral("NoticeStandingAutoDownloadIdle"));

  // The hide button takes it down; the next download does not bring it back.
  ASSERT_TRUE(view->BeginAutoDownload(QStringLiteral(" ROOM1")));
  const QList<QPushButton *> buttons = progress->findChildren<QPushButton *>();
  const auto hide = std::find_if(buttons.begin(), buttons.end(), [](const QPushButton *b) {
    return b->text() == LoadResString(StrId::kAutoDlDlgHide);
  });
  ASSERT_NE(hide, buttons.end());
  QTest::mouseClick(*hide, Qt::LeftButton);
  EXPECT_FALSE(progress->isVisible());
  view->EndAutoDownload();
  users.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&users));
  ASSERT_TRUE(view->BeginAutoDownload(QStringLiteral(" ROOM1")));
  type("gh");
  EXPECT_FALSE(progress->isVisible());
  view->EndAutoDownload();
  EXPECT_FALSE(holder->showFlag);
  EXPECT_EQ(progressShows.shows, 0);
  users.hide();
  StopApp();
  SetLaterWindowFactory(previous);
}

}  // namespace
}  // namespace qz::testing
