// Where the modeless windows of the main view go: centred on the main window once it stands on
// the screen, and wholly on that screen. The program starts on a fresh profile with the sample
// network's settings on a screen of known size (1024 x 768), at device pixel ratios 1 and 2,
// each in a run of its own; pictures of the whole screen are saved for each case.

#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "common/profile.h"
#include "tests/app/app_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace qz::testing {
namespace {

constexpr char kRatioVariable[] = "QZ_PLACEMENT_RATIO";
const QSize kScreen(1024, 768);

// Runs the cases on the screen in a second run of this program, with the offscreen platform
// given a screen of kScreen logical pixels at the ratio.
void RunOnScreen(int ratio) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString config = dir.filePath(QStringLiteral("screen.json"));
  QFile file(config);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "screen",
      "x": 0, "y": 0, "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96}]})")
                 .arg(kScreen.width() * ratio)
                 .arg(kScreen.height() * ratio)
                 .toUtf8());
  file.close();
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(ratio));
  env.insert(QLatin1String(kRatioVariable), QString::number(ratio));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=PlacementOnScreen.*"), QStringLiteral("-platform"),
               QStringLiteral("offscreen:configfile=") + config});
  ASSERT_TRUE(child.waitForFinished(-1));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);
}

TEST(ModelessPlacement, OnAScreenAtRatio1) {
  if (qEnvironmentVariableIsSet(kRatioVariable)) GTEST_SKIP();
  RunOnScreen(1);
}

TEST(ModelessPlacement, OnAScreenAtRatio2) {
  if (qEnvironmentVariableIsSet(kRatioVariable)) GTEST_SKIP();
  RunOnScreen(2);
}

// A picture of the whole screen: the desktop, and each window with its frame, in the order
// given (the last on top).
QImage ScreenPicture(QScreen *screen, const std::vector<QWidget *> &windows) {
  const qreal ratio = screen->devicePixelRatio();
  QImage image(screen->geometry().size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(QColor(0x3A, 0x5F, 0x7A));
  QPainter p(&image);
  const QPoint origin = screen->geometry().topLeft();
  for (QWidget *w : windows) {
    if (w == nullptr || !w->isVisible()) continue;
    p.fillRect(w->frameGeometry().translated(-origin), QColor(0x20, 0x20, 0x20));
    p.drawPixmap(w->geometry().topLeft() - origin, w->grab());
  }
  return image;
}

// Pictures side by side, three to a row, with a gap between them.
QImage Sheet(const std::vector<QImage> &pictures) {
  const QSize one = pictures.front().size();
  constexpr int kGap = 8;
  const int rows = static_cast<int>((pictures.size() + 2) / 3);
  QImage sheet(3 * one.width() + 2 * kGap, rows * one.height() + (rows - 1) * kGap,
               QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    QImage picture = pictures[i];
    picture.setDevicePixelRatio(1);
    p.drawImage(static_cast<int>(i % 3) * (one.width() + kGap),
                static_cast<int>(i / 3) * (one.height() + kGap), picture);
  }
  return sheet;
}

class PlacementOnScreen : public AppFixture {};

TEST_F(PlacementOnScreen, ModelessWindowsAreCentredOnTheMainWindowAndWhollyOnScreen) {
  if (!qEnvironmentVariableIsSet(kRatioVariable)) GTEST_SKIP() << "runs on its own screen";
  const int ratio = qEnvironmentVariableIntValue(kRatioVariable);
  QScreen *screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->geometry().size(), kScreen);
  ASSERT_EQ(screen->devicePixelRatio(), ratio);
  const QRect area = screen->availableGeometry();
  InstallProgramWindows();
  // The sample network's settings, so that the tree shows its images at the screen's ratio.
  WriteSampleSettings();

  struct Case {
    const char *name;
    QRect saved;  // empty: a fresh profile
  };
  const Case cases[] = {
      {"fresh", QRect()},
      // The main window reaches past the right and bottom edges: centred windows would too.
      {"corner", QRect(560, 420, 830, 530)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ProfileRemoveSection(QLatin1String(kProfileMainPosition));
    if (!c.saved.isEmpty()) {
      const QString section = QLatin1String(kProfileMainPosition);
      ProfileWriteInt(section, QStringLiteral("frameX"), c.saved.x());
      ProfileWriteInt(section, QStringLiteral("frameY"), c.saved.y());
      ProfileWriteInt(section, QStringLiteral("Width"), c.saved.width());
      ProfileWriteInt(section, QStringLiteral("Height"), c.saved.height());
    }
    CQz800wMngApp &app = StartApp(/*show=*/true);
    CMainFrame *frame = app.MainFrame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->ModelessWindowsPlaced(); }));
    CQz800wMngView *view = app.MainView();
    const std::vector<std::pair<const char *, QWidget *>> windows = {
        {"auto-download progress", view->AutoDownloadProgress()->Window()},
        {"monitoring notice", view->MonitoringNotice()->Window()},
        {"message window", view->MessageWindow()},
        {"connection-error window", view->ConnectErrorWindow()},
        {"warning notice", view->WarningDialog()->Window()},
        {"battery window", BatteryInfoView()->Window()},
    };
    std::vector<QWidget *> shown = {frame};
    for (const auto &[name, window] : windows) {
      ASSERT_NE(window, nullptr) << name;
      window->show();
      shown.push_back(window);
    }
    QCoreApplication::processEvents();

    const QRect over(view->mapToGlobal(QPoint(0, 0)), view->size());
    for (const auto &[name, window] : windows) {
      SCOPED_TRACE(name);
      const QRect outer = window->frameGeometry();
      EXPECT_TRUE(area.contains(outer))
          << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
      // Centred on the view of the main window, as far as the screen allows.
      const int x = std::clamp(over.x() + (over.width() - outer.width()) / 2, area.left(),
                               area.right() + 1 - outer.width());
      const int y = std::clamp(over.y() + (over.height() - outer.height()) / 2, area.top(),
                               area.bottom() + 1 - outer.height());
      EXPECT_EQ(outer.topLeft(), QPoint(x, y));
    }

    // The screen with all of them (the last shown on top), then with each one alone.
    std::vector<QImage> pictures = {ScreenPicture(screen, shown)};
    for (const auto &[name, window] : windows)
      pictures.push_back(ScreenPicture(screen, {frame, window}));
    const QImage sheet = Sheet(pictures);
    const QString folder = QStringLiteral(QZ_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(sheet.save(
        folder +
        QStringLiteral("/ModelessPlacement_%1@%2x.png").arg(QLatin1String(c.name)).arg(ratio)));
    EXPECT_TRUE(IsDrawn(pictures.back()));
    StopApp();
  }
}

}  // namespace
}  // namespace qz::testing
