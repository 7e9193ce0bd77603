// The windows the patrol shows on its own (the warning notice, the monitoring notice, the
// message window, the battery window and the automatic-download window) on a desktop with a
// window manager (Xvfb and Openbox): while each comes up, and after a click on the monitoring
// notice, the window the user works in stays the active one and the keys typed on the keyboard
// (the X server's test extension) all reach its text field.
//
// On a common laptop screen (1366 x 768) the windows the program opens on its own (the monitor
// windows, the warning notice, the battery window) leave the main window's title bar, menu bar and
// unit tree in view.
//
// The test starts its own X server and window manager and runs its desktop cases in a second run
// of this program on that display (the xcb platform); in the first run those cases have nothing to
// do.
#include "app/commands.h"
#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/msgdlg.h"
#include "app/showmonitoring.h"
#include "monitor/ui/batinfoview.h"
#include "monitor/ui/warnoccur.h"
#include "monitor/warnsound.h"
#include "tests/app/app_fixture.h"
#include "tests/app/sample_settings.h"
#include "tests/common/home_fixture.h"
#include "tests/common/wait_until.h"
#include "tests/common/xdesktop.h"
#include "tests/common/xkeyboard.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPoint>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace qz {
namespace {

constexpr char kChildVariable[] = "QZ_NOTICE_DESKTOP_CHILD";
constexpr char kPlacementVariable[] = "QZ_PLACEMENT_DESKTOP_CHILD";

// Generous for a loaded machine.
constexpr int kLimitMs = 30000;
constexpr std::chrono::milliseconds kLimit{kLimitMs};

// Runs the cases `filter` of this program, with `variable` set, on an X server of its own with a
// screen of `screen` and a window manager.
void RunOnDesktop(const QString &screen, const char *variable, const QString &filter) {
  for (const char *tool : {"Xvfb", "openbox", "xprop"}) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
        << tool << " is missing: scripts/setup installs it";
  }
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcess xserver;
  const QString display = test::StartXvfb(xserver, screen, kLimit);
  ASSERT_FALSE(display.isEmpty()) << "Xvfb gave no display";
  QProcess manager;
  ASSERT_TRUE(test::StartWindowManager(manager, display, home.path(), kLimit))
      << "the window manager did not come up";

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QLatin1String(variable), QStringLiteral("1"));
  env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
  env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=") + filter, QStringLiteral("-platform"),
               QStringLiteral("xcb")});
  const bool ended = child.waitForFinished(4 * kLimitMs);
  const QByteArray out = child.readAll();
  if (!ended) child.kill();
  EXPECT_TRUE(ended) << out.constData();
  EXPECT_EQ(child.exitCode(), 0) << out.constData();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.constData();
  EXPECT_FALSE(out.contains("SKIPPED")) << out.constData();

  manager.terminate();
  manager.waitForFinished(5000);
  xserver.terminate();
  xserver.waitForFinished(5000);
}

TEST(NoticeDesktop, TheWindowsOfThePatrolTakeNoKeyboard) {
  if (qEnvironmentVariableIsSet(kChildVariable) || qEnvironmentVariableIsSet(kPlacementVariable))
    GTEST_SKIP() << "the desktop run itself";
  RunOnDesktop(QStringLiteral("1280x1024x24"), kChildVariable,
               QStringLiteral("NoticeDesktopRun.*"));
}

// A common laptop screen, with a window manager that frames the windows.
TEST(NoticeDesktop, TheWindowsOpenedOnTheirOwnLeaveTheMainWindowInView) {
  if (qEnvironmentVariableIsSet(kChildVariable) || qEnvironmentVariableIsSet(kPlacementVariable))
    GTEST_SKIP() << "the desktop run itself";
  RunOnDesktop(QStringLiteral("1366x768x24"), kPlacementVariable,
               QStringLiteral("PlacementDesktopRun.*"));
}

using Keyboard = test::XKeyboard;

// The window the window manager says is active (_NET_ACTIVE_WINDOW), as xprop prints it.
QString ActiveWindowId() {
  const QString out = test::XProp(qEnvironmentVariable("DISPLAY"),
                                  {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
  const qsizetype at = out.indexOf(QLatin1String("# "));
  return at < 0 ? QString() : out.mid(at + 2).trimmed();
}

QString IdOf(const QWidget &widget) {
  return QStringLiteral("0x") + QString::number(widget.winId(), 16);
}

// The user time a window was mapped with (_NET_WM_USER_TIME, on the window that
// _NET_WM_USER_TIME_WINDOW names where it names one), as xprop prints it; empty when it has none.
// A time of 0 asks the window manager not to give the window the keyboard when it is mapped.
QString MappedUserTime(const QWidget &widget) {
  const QString display = qEnvironmentVariable("DISPLAY");
  QString window = IdOf(widget);
  const QString owner = test::XProp(
      display, {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_USER_TIME_WINDOW")});
  const qsizetype hash = owner.indexOf(QLatin1String("# "));
  if (hash >= 0) window = owner.mid(hash + 2).trimmed();
  const QString time =
      test::XProp(display, {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_USER_TIME")});
  const qsizetype equals = time.indexOf(QLatin1String("= "));
  return equals < 0 ? QString() : time.mid(equals + 2).trimmed();
}

class NoticeDesktopRun : public qz::testing::TempHome {};

TEST_F(NoticeDesktopRun, TypingGoesOnIntoTheUsersWindow) {
  if (!qEnvironmentVariableIsSet(kChildVariable)) GTEST_SKIP() << "runs on its own desktop";
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  Keyboard keyboard;
  ASSERT_TRUE(keyboard.Ready()) << "no X test extension";
  RecordingSoundPlayer sound;
  ScopedSoundPlayer soundScope(&sound);

  // The user's window: a dialog with a text field (a file chooser's name field, say).
  QDialog users;
  users.setWindowTitle(QStringLiteral("the user's dialog"));
  auto *field = new QLineEdit(&users);
  (new QVBoxLayout(&users))->addWidget(field);
  users.resize(400, 120);
  users.move(700, 600);
  users.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&users, kLimitMs));
  users.activateWindow();
  field->setFocus();
  ASSERT_TRUE(test::WaitUntil(
      [&] { return QApplication::activeWindow() == &users && ActiveWindowId() == IdOf(users); },
      kLimit, std::chrono::milliseconds(50)));
  QString typed = QStringLiteral("ab");
  keyboard.Type("ab");
  ASSERT_TRUE(test::WaitUntil([&] { return field->text() == typed; }, kLimit,
                              std::chrono::milliseconds(20)))
      << field->text().toStdString();

  CWarnOccur warning;
  CShowMonitoring monitoring;
  CMsgAndErrDlg messages;
  CBatInfoView battery{PrmNetConfig()};
  ProgramWindowFactory factory;
  const std::unique_ptr<AutoDownloadProgressWindow> download =
      factory.CreateAutoDownloadProgress(&users);
  ASSERT_NE(download, nullptr);
  ASSERT_NE(download->Window(), nullptr);
  const struct {
    const char *name;
    QWidget *window;
    std::function<void()> show;
  } shown[] = {
      {"the warning notice", &warning, [&] { warning.ShowWarningNotice(); }},
      {"the monitoring notice", &monitoring,
       [&] {
         monitoring.SetText(QStringLiteral("monitoring"));
         monitoring.ShowIfWanted();
       }},
      {"the message window", &messages,
       [&] { messages.AddMessage(QStringLiteral("a report of the patrol")); }},
      {"the battery window", &battery,
       [&] { battery.Append(QStringLiteral("ROOM1"), QStringLiteral("OFFICE"), 0x00123456, 1); }},
      {"the automatic-download window", download->Window(), [&] { download->Window()->show(); }},
  };
  const char *const keys[] = {"cd", "ef", "gh", "kl", "mn"};
  for (std::size_t i = 0; i < std::size(shown); ++i) {
    SCOPED_TRACE(shown[i].name);
    shown[i].show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown[i].window, kLimitMs));
    // Time for a window manager that gives new windows the keyboard to have done so.
    QTest::qWait(300);
    keyboard.Type(keys[i]);
    typed += QLatin1String(keys[i]);
    EXPECT_TRUE(test::WaitUntil([&] { return field->text() == typed; }, std::chrono::seconds(5),
                                std::chrono::milliseconds(20)))
        << field->text().toStdString();
    EXPECT_EQ(QApplication::activeWindow(), &users);
    EXPECT_EQ(ActiveWindowId(), IdOf(users));
    // It asked not to be given the keyboard, whatever a window manager makes of that (this one
    // keeps the keyboard with the user's window either way).
    EXPECT_EQ(MappedUserTime(*shown[i].window), QStringLiteral("0"));
  }
  // A click on the monitoring notice (on its text, by which it is moved) does not give it the
  // keyboard either: it has nothing that keys reach.
  // Where no other window covers it.
  monitoring.move(40, 40);
  ASSERT_TRUE(test::WaitUntil([&] { return monitoring.pos() == QPoint(40, 40); }, kLimit,
                              std::chrono::milliseconds(20)));
  QTest::qWait(200);
  keyboard.Click(monitoring.mapToGlobal(QPoint(20, monitoring.height() / 2)));
  QTest::qWait(300);
  keyboard.Type("ij");
  typed += QStringLiteral("ij");
  EXPECT_TRUE(test::WaitUntil([&] { return field->text() == typed; }, std::chrono::seconds(5),
                              std::chrono::milliseconds(20)))
      << field->text().toStdString();
  EXPECT_EQ(ActiveWindowId(), IdOf(users));
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  const QImage shot = warning.grab().toImage();
  EXPECT_TRUE(shot.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/NoticeOnADesktop.png")));
}

class PlacementDesktopRun : public qz::testing::AppFixture {};

// The program on the desktop with the sample network: its monitor windows opened from the menu,
// the warning notice and the battery window, each framed by the window manager, leave the main
// window's title bar with its buttons, its menu bar and its unit tree in view.
TEST_F(PlacementDesktopRun, MonitorWindowsAndNoticesBesideTheMainWindow) {
  if (!qEnvironmentVariableIsSet(kPlacementVariable)) GTEST_SKIP() << "runs on its own desktop";
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  RecordingSoundPlayer sound;
  ScopedSoundPlayer soundScope(&sound);
  InstallProgramWindows();
  WriteSampleSettings([](PrmBase &prm) {
    qz::testing::ApplySampleRunSettings(prm, {10, 25, QString()});
  });
  StartSimulator();
  CQz800wMngApp &app = StartApp(/*show=*/true);
  CMainFrame *frame = app.MainFrame();
  CQz800wMngView *view = app.MainView();
  // Framed by the window manager, and the windows of the start placed over it.
  const auto framed = [](const QWidget *w) {
    return w->isVisible() && w->frameGeometry() != w->geometry();
  };
  ASSERT_TRUE(test::WaitUntil([&] { return framed(frame) && frame->ModelessWindowsPlaced(); },
                              kLimit, std::chrono::milliseconds(20)));
  // The frame's own turn: the windows of the start placed again over the framed window.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  ASSERT_TRUE(frame->OnCommand(kCmdShowMonitorWindows));
  std::vector<QWidget *> opened;
  for (const auto &[index, holder] : view->MonitorWindows()) opened.push_back(holder->Window());
  ASSERT_EQ(opened.size(), 2u);
  QWidget *warning = view->WarningDialog()->Window();
  QWidget *battery = BatteryInfoView()->Window();
  warning->show();
  battery->show();
  opened.push_back(warning);
  opened.push_back(battery);
  for (QWidget *w : opened) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, kLimitMs)) << w->windowTitle().toStdString();
  }
  // The window manager has framed the framed ones (the monitor windows have no frame).
  ASSERT_TRUE(test::WaitUntil([&] { return framed(warning) && framed(battery); }, kLimit,
                              std::chrono::milliseconds(20)));
  QTest::qWait(300);

  const QRect outer = frame->frameGeometry();
  const QWidget *menu = frame->menuWidget();
  const QRect bars(outer.topLeft(),
                   QPoint(outer.right(), menu->mapToGlobal(QPoint(0, menu->height() - 1)).y()));
  const QRect tree(view->Tree()->mapToGlobal(QPoint(0, 0)), view->Tree()->size());
  const QRect screen = frame->screen()->geometry();
  for (const QWidget *w : opened) {
    SCOPED_TRACE(w->windowTitle().toStdString());
    const QRect r = w->frameGeometry();
    EXPECT_TRUE(screen.contains(r));
    EXPECT_FALSE(r.intersects(bars))
        << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    EXPECT_FALSE(r.intersects(tree))
        << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  }
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  const QImage shot = frame->screen()->grabWindow(0).toImage();
  EXPECT_TRUE(qz::testing::IsDrawn(shot));
  EXPECT_TRUE(
      shot.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/PlacementOnALaptopDesktop.png")));
  StopApp();
  SetLaterWindowFactory(nullptr);
}

}  // namespace
}  // namespace qz
