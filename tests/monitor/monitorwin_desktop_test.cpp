// The monitor window on a desktop with a window manager (Xvfb and Openbox), moved by its title
// band with the real pointer (the X server's test extension): a click released at once leaves
// the window where it is, and a drag moves it through the window manager.
//
// The test starts its own X server and window manager and runs its desktop case in a second run
// of this program on that display (the xcb platform); in the first run that case has nothing to
// do.
#include "common/ui/windowmove.h"
#include "monitor/ui/monitorwin.h"
#include "tests/common/wait_until.h"
#include "tests/common/xdesktop.h"
#include "tests/common/xkeyboard.h"
#include "tests/monitor/monfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace qz {
namespace {

constexpr char kChildVariable[] = "QZ_MONITOR_DESKTOP_CHILD";

// Generous for a loaded machine.
constexpr int kLimitMs = 30000;
constexpr std::chrono::milliseconds kLimit{kLimitMs};

TEST(MonitorWinDesktop, AClickOnTheTitleBandLeavesTheWindowAndADragMovesIt) {
  if (qEnvironmentVariableIsSet(kChildVariable)) GTEST_SKIP() << "the desktop run itself";
  for (const char *tool : {"Xvfb", "openbox", "xprop"}) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
        << tool << " is missing: scripts/setup installs it";
  }
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // An X server of its own (it picks a free display number and says which) and a window
  // manager, as a desktop has.
  QProcess xserver;
  const QString display = test::StartXvfb(xserver, QStringLiteral("1280x1024x24"), kLimit);
  ASSERT_FALSE(display.isEmpty()) << "Xvfb gave no display";
  QProcess manager;
  ASSERT_TRUE(test::StartWindowManager(manager, display, home.path(), kLimit))
      << "the window manager did not come up";

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
  env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
  env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=MonitorWinDesktopRun.*"), QStringLiteral("-platform"),
               QStringLiteral("xcb")});
  const bool ended = child.waitForFinished(2 * kLimitMs);
  const QByteArray out = child.readAll();
  if (!ended) child.kill();
  EXPECT_TRUE(ended) << out.constData();
  EXPECT_EQ(child.exitCode(), 0) << out.constData();
  // The desktop case ran (and was not skipped).
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.constData();
  EXPECT_FALSE(out.contains("SKIPPED")) << out.constData();

  manager.terminate();
  manager.waitForFinished(5000);
  xserver.terminate();
  xserver.waitForFinished(5000);
}

class MonitorWinDesktopRun : public test::MonTest {};

TEST_F(MonitorWinDesktopRun, ClickAndDragOnTheTitleBand) {
  if (!qEnvironmentVariableIsSet(kChildVariable)) GTEST_SKIP() << "runs on its own desktop";
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  test::XKeyboard pointer;
  ASSERT_TRUE(pointer.Ready()) << "no X test extension";
  test::MonNet net;
  const int group = net.AddGroup("OFFICE", 1, 2);
  net.AddUnit("826", "ROOM", 1);
  CMonitorWin w(nullptr, net.Shared(), group, 600, test::kJan15_0930 + 600);
  w.move(120, 100);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, kLimitMs));
  // The window manager has placed the window: it stays where it is.
  QPoint placed = w.pos();
  QElapsedTimer still;
  still.start();
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        if (w.pos() != placed) {
          placed = w.pos();
          still.restart();
        }
        return still.elapsed() >= 300;
      },
      kLimit, test::kTestClockStands));
  // Which moves the window system is asked for, passed on to it.
  std::vector<bool> asked;
  ScopedSystemMoveStarter starter([&asked](QWindow *window) {
    asked.push_back(window->startSystemMove());
    return asked.back();
  });
  const QPoint band = w.mapToGlobal(w.TitleRect().center());

  // A click released at once, then the pointer elsewhere with no button held: the window stays.
  pointer.MoveTo(band);
  pointer.Button(true);
  pointer.Button(false);
  QTest::qWait(200);  // real pauses: the window manager tells a click from a drag by time
  pointer.MoveTo(band + QPoint(150, 100));
  pointer.MoveTo(band + QPoint(160, 110));
  // Time for a window manager that took the click for a drag to move the window.
  EXPECT_FALSE(test::WaitUntil([&] { return w.pos() != placed; }, std::chrono::seconds(1),
                               test::kTestClockStands))
      << "the window follows the pointer: " << w.pos().x() << "," << w.pos().y();
  EXPECT_TRUE(asked.empty());

  // A drag: the window manager moves the window with the pointer from where it was asked to.
  w.move(placed);
  ASSERT_TRUE(test::WaitUntil([&] { return w.pos() == placed; }, kLimit, test::kTestClockStands));
  pointer.MoveTo(band);
  pointer.Button(true);
  QTest::qWait(50);
  pointer.MoveTo(band + QPoint(20, 0));
  ASSERT_TRUE(test::WaitUntil([&] { return !asked.empty(); }, kLimit, test::kTestClockStands));
  EXPECT_TRUE(asked.front()) << "the window manager takes the move";
  QTest::qWait(100);
  pointer.MoveTo(band + QPoint(70, 40));
  pointer.MoveTo(band + QPoint(120, 80));
  QTest::qWait(100);
  pointer.Button(false);
  EXPECT_TRUE(test::WaitUntil([&] { return w.pos() == placed + QPoint(100, 80); }, kLimit,
                              test::kTestClockStands))
      << w.pos().x() << "," << w.pos().y() << " from " << placed.x() << "," << placed.y();
  EXPECT_EQ(asked.size(), 1u);
  const QImage shot = w.grab().toImage();
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  EXPECT_TRUE(shot.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/MonitorWinOnADesktop.png")));
}

}  // namespace
}  // namespace qz
