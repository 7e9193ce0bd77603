// Where the windows go at a start: the notices a start with a standing warning shows (message
// window, warning notice, monitoring notice, battery window, and the other modeless windows)
// each have a place of their own on the main window's screen, none on another; the main window
// and the monitor windows are no larger than the screen and wholly on it. The program starts on
// a fresh profile with the sample network's settings on a screen of known size (1024 x 768 at
// device pixel ratios 1 and 2, and a small screen: 1280 x 800 pixels at ratio 2), each in a run
// of its own; pictures of the whole screen are saved for each case.

#include "common/ui/placement.h"
#include "app/commands.h"
#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/msgdlg.h"
#include "app/programactions.h"
#include "app/showmonitoring.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "model/prmbase.h"
#include "monitor/monselfile.h"
#include "monitor/ui/monitorwin.h"
#include "tests/app/app_fixture.h"
#include "tests/app/sample_settings.h"
#include "tests/common/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qz::testing {
namespace {

constexpr char kRatioVariable[] = "QZ_PLACEMENT_RATIO";
constexpr char kScreenVariable[] = "QZ_PLACEMENT_SCREEN";

// Runs the cases on the screen in a second run of this program, with the offscreen platform
// given a screen of `logical` pixels at the ratio.
void RunOnScreen(int ratio, QSize logical) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString config = dir.filePath(QStringLiteral("screen.json"));
  QFile file(config);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "screen",
      "x": 0, "y": 0, "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96}]})")
                 .arg(logical.width() * ratio)
                 .arg(logical.height() * ratio)
                 .toUtf8());
  file.close();
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(ratio));
  env.insert(QLatin1String(kRatioVariable), QString::number(ratio));
  env.insert(QLatin1String(kScreenVariable),
             QStringLiteral("%1x%2").arg(logical.width()).arg(logical.height()));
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
  if (qEnvironmentVariableIsSet(kRatioVariable))
    GTEST_SKIP() << "the first run's case, not run again in the second run";
  RunOnScreen(1, QSize(1024, 768));
}

TEST(ModelessPlacement, OnAScreenAtRatio2) {
  if (qEnvironmentVariableIsSet(kRatioVariable))
    GTEST_SKIP() << "the first run's case, not run again in the second run";
  RunOnScreen(2, QSize(1024, 768));
}

// A common laptop screen, too narrow for two monitor windows side by side.
TEST(ModelessPlacement, OnAWideScreenAtRatio1) {
  if (qEnvironmentVariableIsSet(kRatioVariable))
    GTEST_SKIP() << "the first run's case, not run again in the second run";
  RunOnScreen(1, QSize(1366, 768));
}

// 1280 x 800 pixels at 200 %: every window as designed is larger than the screen.
TEST(ModelessPlacement, OnASmallScreenAtRatio2) {
  if (qEnvironmentVariableIsSet(kRatioVariable))
    GTEST_SKIP() << "the first run's case, not run again in the second run";
  RunOnScreen(2, QSize(640, 400));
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

void SavePicture(const QImage &image, const QString &name) {
  const QString folder = QStringLiteral(QZ_BINARY_DIR "/screenshots");
  QDir().mkpath(folder);
  EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

std::string Text(const QRect &r) {
  return QStringLiteral("%1,%2 %3x%4")
      .arg(r.x())
      .arg(r.y())
      .arg(r.width())
      .arg(r.height())
      .toStdString();
}

// The parts of the main window that the windows the program opens on its own leave in view: its
// title bar with its buttons and its menu bar (from the top of its frame to the bottom of the menu
// bar), and the unit tree.
std::vector<QRect> MainWindowParts(const CMainFrame *frame, const CQz800wMngView *view) {
  const QRect outer = frame->frameGeometry();
  const QWidget *menu = frame->menuWidget();
  const int bottom = menu->mapToGlobal(QPoint(0, menu->height() - 1)).y();
  const QWidget *tree = view->Tree();
  return {QRect(outer.topLeft(), QPoint(outer.right(), bottom)),
          QRect(tree->mapToGlobal(QPoint(0, 0)), tree->size())};
}

bool Covers(const QWidget *window, const std::vector<QRect> &parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [window](const QRect &r) { return window->frameGeometry().intersects(r); });
}

class PlacementOnScreen : public AppFixture {
 protected:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet(kRatioVariable)) GTEST_SKIP() << "runs on its own screen";
    AppFixture::SetUp();
    ratio_ = qEnvironmentVariableIntValue(kRatioVariable);
    const QStringList size = qEnvironmentVariable(kScreenVariable).split(QLatin1Char('x'));
    ASSERT_EQ(size.size(), 2);
    screen_ = QGuiApplication::primaryScreen();
    ASSERT_NE(screen_, nullptr);
    ASSERT_EQ(screen_->geometry().size(), QSize(size[0].toInt(), size[1].toInt()));
    ASSERT_EQ(screen_->devicePixelRatio(), ratio_);
    small_ = screen_->geometry().width() < 1000;
    wide_ = screen_->geometry().width() > 1300;
    area_ = screen_->availableGeometry();
    InstallProgramWindows();
    // The sample network's settings with monitoring on, so that the tree shows its images at
    // the screen's ratio and the monitor windows can be shown.
    WriteSampleSettings([](PrmBase &prm) { ApplySampleRunSettings(prm, {10, 25, QString()}); });
  }

  void TearDown() override {
    if (!qEnvironmentVariableIsSet(kRatioVariable)) return;
    StopApp();
    SetLaterWindowFactory(nullptr);
    AppFixture::TearDown();
  }

  void SavePosition(const QRect &saved) {
    ProfileRemoveSection(QLatin1String(kProfileMainPosition));
    if (saved.isEmpty()) return;
    const QString section = QLatin1String(kProfileMainPosition);
    ProfileWriteInt(section, QStringLiteral("frameX"), saved.x());
    ProfileWriteInt(section, QStringLiteral("frameY"), saved.y());
    ProfileWriteInt(section, QStringLiteral("Width"), saved.width());
    ProfileWriteInt(section, QStringLiteral("Height"), saved.height());
  }

  // The program's patrol ticks on (its timer runs from the start) and shows and hides the
  // monitoring notice as its passes begin, end or are held. The cases show the notice
  // themselves: once the patrol has ended what it began, its ticks stop, so that a tick that
  // comes later on a loaded machine does not hide the notice in the middle of a case.
  void QuietPatrol(CQz800wMngView *view) { StopPatrolTicks(view); }

  QString Name(const QString &what) const {
    const QString screen = small_  ? QStringLiteral("_small_screen")
                           : wide_ ? QStringLiteral("_wide_screen")
                                   : QString();
    return QStringLiteral("%1%2@%3x").arg(what, screen).arg(ratio_);
  }

  int ratio_ = 1;
  bool small_ = false;
  bool wide_ = false;
  QScreen *screen_ = nullptr;
  QRect area_;
};

TEST_F(PlacementOnScreen, NoticesOfAStartWithAStandingWarningEachHaveTheirOwnPlace) {
  struct Case {
    const char *name;
    QRect saved;     // empty: a fresh profile
    QRect expected;  // where the main window stands (outer); empty: as saved, or any
  };
  const Case cases[] = {
      {"fresh", QRect(), QRect()},
      // The main window reaches past the right and bottom edges (the corner is still on the
      // desktop): it is moved wholly onto the screen.
      {"corner", QRect(560, 420, 830, 530),
       QRect(area_.right() + 1 - 830, area_.bottom() + 1 - 530, 830, 530)},
      // A size saved on a larger screen.
      {"too_large", QRect(40, 40, 3000, 2000), area_},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SavePosition(c.saved);
    CQz800wMngApp &app = StartApp(/*show=*/true);
    CMainFrame *frame = app.MainFrame();
    ASSERT_TRUE(test::WaitUntil([&] { return frame->ModelessWindowsPlaced(); },
                                std::chrono::seconds(5), test::kTestClockStands));
    CQz800wMngView *view = app.MainView();
    QuietPatrol(view);
    EXPECT_TRUE(area_.contains(frame->frameGeometry())) << Text(frame->frameGeometry());
    if (!small_ && !c.expected.isEmpty()) {
      EXPECT_EQ(frame->frameGeometry(), c.expected);
    }
    // The places the start gives them, none shown yet (with the main window's frame): clear of
    // the main window's title, buttons and menu bar, and where the screen has room for all beside
    // it, of its unit tree.
    if (!small_) {
      const std::vector<QRect> parts = MainWindowParts(frame, view);
      const QMargins frameGuess = WindowFrameMargins(frame, {});
      for (QWidget *w :
           {view->WarningDialog()->Window(), static_cast<QWidget *>(view->MessageWindow()),
            view->MonitoringNotice()->Window(), BatteryInfoView()->Window(),
            static_cast<QWidget *>(view->ConnectErrorWindow()),
            view->AutoDownloadProgress()->Window()}) {
        ASSERT_NE(w, nullptr);
        ASSERT_FALSE(w->isVisible());
        const QRect planned(w->pos(), w->size().grownBy(WindowFrameMargins(w, frameGuess)));
        EXPECT_FALSE(planned.intersects(parts[0])) << Text(planned);
        if (wide_) {
          EXPECT_FALSE(planned.intersects(parts[1])) << Text(planned);
        }
      }
    }

    // What a start with a standing warning shows: a report in the message window, the warning
    // notice, the monitoring notice of the pass, a unit in the battery window; and the windows
    // that may come up later.
    view->MessageWindow()->AddMessage(LoadResString(StrId::kMonitoringFailed));
    auto *notice = dynamic_cast<CShowMonitoring *>(view->MonitoringNotice());
    ASSERT_NE(notice, nullptr);
    notice->SetText(LoadResString(StrId::kMonitoringRunning));
    const std::vector<std::pair<const char *, QWidget *>> windows = {
        {"warning notice", view->WarningDialog()->Window()},
        {"message window", view->MessageWindow()},
        {"monitoring notice", notice->Window()},
        {"battery window", BatteryInfoView()->Window()},
        {"connection-error window", view->ConnectErrorWindow()},
        {"auto-download progress", view->AutoDownloadProgress()->Window()},
    };
    std::vector<QWidget *> shown = {frame};
    for (const auto &[name, window] : windows) {
      ASSERT_NE(window, nullptr) << name;
      // The monitoring notice as a pass shows it.
      if (window == notice->Window()) {
        notice->ShowIfWanted();
      } else {
        window->show();
      }
      shown.push_back(window);
    }
    QCoreApplication::processEvents();

    const std::vector<QRect> mainParts = MainWindowParts(frame, view);
    for (std::size_t i = 0; i < windows.size(); ++i) {
      SCOPED_TRACE(windows[i].first);
      const QRect outer = windows[i].second->frameGeometry();
      EXPECT_TRUE(area_.contains(outer)) << Text(outer);
      // The main window's title, buttons, menu bar and unit tree stay in view.
      if (!small_) {
        EXPECT_FALSE(Covers(windows[i].second, mainParts)) << Text(outer);
      }
      // On a screen with room for all beside those parts (the wide one), none covers another;
      // on a 1024 x 768 screen six do not fit there: none hides another's title bar.
      for (std::size_t j = 0; j < i && !small_; ++j) {
        const QWidget *other = windows[j].second;
        const QRect titleBar(other->frameGeometry().topLeft(),
                             QPoint(other->frameGeometry().right(), other->geometry().top()));
        EXPECT_FALSE(outer.intersects(wide_ ? other->frameGeometry() : titleBar))
            << "on the " << windows[j].first << ": " << Text(outer);
      }
    }
    // The monitoring notice, shown at every pass, never on the warning notice, also where the
    // screen has no room for all.
    EXPECT_FALSE(notice->frameGeometry().intersects(windows[0].second->frameGeometry()));

    // The screen with all of them, then with each one alone over the main window.
    std::vector<QImage> pictures = {ScreenPicture(screen_, shown)};
    for (const auto &[name, window] : windows)
      pictures.push_back(ScreenPicture(screen_, {frame, window}));
    SavePicture(Sheet(pictures),
                Name(QStringLiteral("StartWithAStandingWarning_%1").arg(QLatin1String(c.name))));
    EXPECT_TRUE(IsDrawn(pictures.back()));
    StopApp();
  }
}

// A group whose units were all unticked in the selection: its monitor window, shown from the
// menu, has its title band, buttons and status line, says that no unit is chosen, lies wholly
// on the screen like the other group's window, and closes.
TEST_F(PlacementOnScreen, MonitorWindowsOfAStartAreWholeOnTheScreen) {
  CQz800wMngApp &app = StartApp(/*show=*/true);
  GroupId lab{};
  bool found = false;
  for (const GroupInfo &g : app.MainView()->Config().Groups()) {
    if (QString::fromLatin1(g.name.data(), static_cast<int>(::strnlen(g.name.data(), 8))) ==
        QLatin1String("LAB")) {
      lab = g.id;
      found = true;
    }
  }
  ASSERT_TRUE(found);
  StopApp();
  ASSERT_TRUE(MonitorSelectionFile(lab).Save({}));

  CQz800wMngApp &again = StartApp(/*show=*/true);
  CMainFrame *frame = again.MainFrame();
  ASSERT_TRUE(test::WaitUntil([&] { return frame->ModelessWindowsPlaced(); },
                              std::chrono::seconds(5), test::kTestClockStands));
  ASSERT_TRUE(frame->OnCommand(kCmdShowMonitorWindows));
  QCoreApplication::processEvents();
  std::vector<QWidget *> shown = {frame};
  CMonitorWin *empty = nullptr;
  for (const auto &[index, holder] : again.MainView()->MonitorWindows()) {
    auto *window = dynamic_cast<CMonitorWin *>(holder->Window());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(area_.contains(window->frameGeometry())) << Text(window->frameGeometry());
    shown.push_back(window);
    if (window->Model().SlotCount() == 0) empty = window;
  }
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(empty->NoUnitsLabel(), nullptr);
  EXPECT_TRUE(empty->NoUnitsLabel()->isVisible());
  for (QWidget *control :
       std::initializer_list<QWidget *>{empty->MinimizeButton(), empty->CloseButton(),
                                        empty->HelpButton(), empty->StatusLabel()}) {
    EXPECT_TRUE(control->isVisible());
    EXPECT_TRUE(empty->rect().contains(control->geometry()));
    EXPECT_EQ(empty->childAt(control->geometry().center()), control);
  }
  SavePicture(ScreenPicture(screen_, shown), Name(QStringLiteral("MonitorWindows_start")));
  SavePicture(empty->grab().toImage(), Name(QStringLiteral("MonitorWin_no_unit_chosen")));
  empty->CloseButton()->click();
  EXPECT_FALSE(empty->isVisible());
}

// The parts of a monitor window that must stay in view: its title band with the group's name,
// its buttons and its status line, on the screen.
std::vector<QRect> VitalParts(CMonitorWin *window) {
  std::vector<QRect> parts = {
      QRect(window->mapToGlobal(window->TitleRect().topLeft()), window->TitleRect().size())};
  for (QWidget *control :
       std::initializer_list<QWidget *>{window->MinimizeButton(), window->CloseButton(),
                                        window->HelpButton(), window->StatusLabel()}) {
    parts.emplace_back(control->mapToGlobal(QPoint(0, 0)), control->size());
  }
  return parts;
}

// Windows shown long after the start: the two monitor windows opened from the menu (one moved by
// the user where the monitoring notice stood), the monitoring notice at each pass, a message box
// opened by the user (where the notice stood last), the warning notice and the battery window of
// a later pass. The second monitor window leaves the first one's name and buttons in view, and
// each later window comes up clear of those and of the message box's text.
TEST_F(PlacementOnScreen, WindowsShownLaterComeUpClearOfTheWindowsOpenedSince) {
  CQz800wMngApp &app = StartApp(/*show=*/true);
  CMainFrame *frame = app.MainFrame();
  ASSERT_TRUE(test::WaitUntil([&] { return frame->ModelessWindowsPlaced(); },
                              std::chrono::seconds(5), test::kTestClockStands));
  CQz800wMngView *view = app.MainView();
  QuietPatrol(view);
  ASSERT_TRUE(frame->OnCommand(kCmdShowMonitorWindows));
  QCoreApplication::processEvents();
  std::vector<CMonitorWin *> monitors;
  for (const auto &[index, holder] : view->MonitorWindows()) {
    monitors.push_back(dynamic_cast<CMonitorWin *>(holder->Window()));
    ASSERT_NE(monitors.back(), nullptr);
    EXPECT_TRUE(area_.contains(monitors.back()->frameGeometry()));
  }
  ASSERT_EQ(monitors.size(), 2u);
  std::vector<QWidget *> shown = {frame, monitors[0], monitors[1]};
  // On a screen smaller than one monitor window nothing can stay apart.
  if (!small_) {
    EXPECT_FALSE(Covers(monitors[1], VitalParts(monitors[0])));
  }

  // The user moves the second monitor window so that its buttons lie where the monitoring
  // notice was placed at the start.
  auto *notice = dynamic_cast<CShowMonitoring *>(view->MonitoringNotice());
  ASSERT_NE(notice, nullptr);
  const QPoint noticeAt = notice->pos();
  monitors[1]->move(noticeAt - monitors[1]->MinimizeButton()->mapTo(monitors[1], QPoint(0, 0)));
  std::vector<QRect> vital;
  for (CMonitorWin *m : monitors) {
    for (const QRect &r : VitalParts(m)) vital.push_back(r);
  }
  view->ShowMonitoringStep(LoadResString(StrId::kMonitoringRunning));
  QCoreApplication::processEvents();
  shown.push_back(notice);
  EXPECT_TRUE(area_.contains(notice->frameGeometry())) << Text(notice->frameGeometry());
  const std::vector<QRect> mainParts = MainWindowParts(frame, view);
  if (!small_) {
    EXPECT_FALSE(Covers(notice, vital)) << Text(notice->frameGeometry());
    EXPECT_FALSE(Covers(notice, mainParts)) << Text(notice->frameGeometry());
  }
  std::vector<QImage> pictures = {ScreenPicture(screen_, shown)};
  view->HideMonitoringNotice();

  // A message box the user opened (here left open) is up when the next pass begins.
  auto box = std::make_unique<QMessageBox>(
      QMessageBox::Warning, LoadResString(StrId::kProductTitle),
      LoadResString(StrId::kSettingsFileUnreadable), QMessageBox::Ok, frame);
  box->open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
  box->move(notice->pos());  // where the notice was last
  shown.push_back(box.get());
  view->ShowMonitoringStep(LoadResString(StrId::kMonitoringRunning));
  QCoreApplication::processEvents();
  std::swap(shown[shown.size() - 2], shown.back());  // the notice on top
  EXPECT_TRUE(area_.contains(notice->frameGeometry())) << Text(notice->frameGeometry());
  if (!small_) {
    EXPECT_FALSE(notice->frameGeometry().intersects(box->frameGeometry()))
        << Text(notice->frameGeometry()) << " on " << Text(box->frameGeometry());
    EXPECT_FALSE(Covers(notice, vital)) << Text(notice->frameGeometry());
  }

  pictures.push_back(ScreenPicture(screen_, shown));

  // The warning notice, the battery window and a report of that pass, each where the message
  // box has just been moved.
  QWidget *warning = view->WarningDialog()->Window();
  QWidget *battery = BatteryInfoView()->Window();
  MessageWindow *messages = view->MessageWindow();
  for (QWidget *later : std::initializer_list<QWidget *>{warning, battery, messages}) {
    // The user has moved the message box where the window stood at the start.
    box->move(later->pos());
    QCoreApplication::processEvents();
    if (later == messages) {
      messages->AddMessage(LoadResString(StrId::kMonitoringFailed));
    } else {
      later->show();
    }
    QCoreApplication::processEvents();
    shown.push_back(later);
    EXPECT_TRUE(area_.contains(later->frameGeometry())) << Text(later->frameGeometry());
    if (!small_) {
      EXPECT_FALSE(later->frameGeometry().intersects(box->frameGeometry()))
          << Text(later->frameGeometry()) << " on " << Text(box->frameGeometry());
      EXPECT_FALSE(later->frameGeometry().intersects(notice->frameGeometry()));
      EXPECT_FALSE(Covers(later, mainParts)) << Text(later->frameGeometry());
    }
  }
  pictures.push_back(ScreenPicture(screen_, shown));
  SavePicture(Sheet(pictures), Name(QStringLiteral("WindowsShownLater")));
  box.reset();
  StopApp();
}

// The monitor windows opened together (from the menu, or shown by a reading of the current
// values) each have a place of their own on the screen, none over another's name and buttons
// where the screen has room; a reading of the current values later leaves every window where it
// stands, also one the user moved over the main window's menu or closed.
TEST_F(PlacementOnScreen, MonitorWindowsOpenedTogetherHaveTheirOwnPlacesAndKeepThem) {
  StartSimulator();
  for (const bool byReading : {false, true}) {
    SCOPED_TRACE(byReading ? "shown by a reading of the current values" : "opened from the menu");
    CQz800wMngApp &app = StartApp(/*show=*/true);
    CMainFrame *frame = app.MainFrame();
    ASSERT_TRUE(test::WaitUntil([&] { return frame->ModelessWindowsPlaced(); },
                                std::chrono::seconds(5), test::kTestClockStands));
    CQz800wMngView *view = app.MainView();
    if (byReading) {
      ASSERT_TRUE(ReadCurrentValues(view));
    } else {
      ASSERT_TRUE(frame->OnCommand(kCmdShowMonitorWindows));
    }
    QCoreApplication::processEvents();
    std::vector<CMonitorWin *> monitors;
    for (const auto &[index, holder] : view->MonitorWindows()) {
      monitors.push_back(dynamic_cast<CMonitorWin *>(holder->Window()));
      ASSERT_NE(monitors.back(), nullptr);
      EXPECT_TRUE(monitors.back()->isVisible());
      EXPECT_TRUE(area_.contains(monitors.back()->frameGeometry()))
          << Text(monitors.back()->frameGeometry());
    }
    ASSERT_EQ(monitors.size(), 2u);
    // On a screen smaller than one monitor window each fills the screen.
    if (!small_) {
      EXPECT_NE(monitors[0]->frameGeometry().topLeft(), monitors[1]->frameGeometry().topLeft());
      EXPECT_FALSE(Covers(monitors[1], VitalParts(monitors[0])))
          << Text(monitors[0]->frameGeometry()) << " and " << Text(monitors[1]->frameGeometry());
      // Beside or below the main window's title, buttons, menu bar and unit tree.
      for (CMonitorWin *m : monitors) {
        EXPECT_FALSE(Covers(m, MainWindowParts(frame, view)))
            << Text(m->frameGeometry()) << " over the main window at "
            << Text(frame->frameGeometry());
      }
    }
    SavePicture(ScreenPicture(screen_, {frame, monitors[0], monitors[1]}),
                Name(byReading ? QStringLiteral("MonitorWindows_by_reading")
                               : QStringLiteral("MonitorWindows_from_menu")));

    // The user moves the first one over the main window's menu, the second partly over the
    // first, and closes the second.
    monitors[0]->move(frame->geometry().topLeft());
    monitors[1]->move(monitors[0]->pos() + QPoint(30, 30));
    monitors[1]->CloseButton()->click();
    QCoreApplication::processEvents();
    const QPoint first = monitors[0]->pos();
    const QPoint second = monitors[1]->pos();
    ASSERT_TRUE(ReadCurrentValues(view));
    QCoreApplication::processEvents();
    EXPECT_TRUE(monitors[0]->isVisible());
    EXPECT_TRUE(monitors[1]->isVisible());
    // (On a screen smaller than the windows they are moved back wholly onto the screen.)
    if (!small_) {
      EXPECT_EQ(monitors[0]->pos(), first);
      EXPECT_EQ(monitors[1]->pos(), second);
    }
    EXPECT_TRUE(area_.contains(monitors[0]->frameGeometry()));
    EXPECT_TRUE(area_.contains(monitors[1]->frameGeometry()));
    EXPECT_TRUE(monitors[0]->Model().HasReadings());
    StopApp();
  }
}

// The monitoring notice, shown at every step of every pass, keeps its place: it moves only off a
// window that has come up there, and is back once that one has gone; it never covers the main
// window's title and menu bar (nor its unit tree, where the screen has room); where the user drags
// it, it stays.
TEST_F(PlacementOnScreen, TheMonitoringNoticeKeepsItsPlace) {
  CQz800wMngApp &app = StartApp(/*show=*/true);
  CMainFrame *frame = app.MainFrame();
  ASSERT_TRUE(test::WaitUntil([&] { return frame->ModelessWindowsPlaced(); },
                              std::chrono::seconds(5), test::kTestClockStands));
  CQz800wMngView *view = app.MainView();
  QuietPatrol(view);
  auto *notice = dynamic_cast<CShowMonitoring *>(view->MonitoringNotice());
  ASSERT_NE(notice, nullptr);
  const auto pass = [&] {
    for (StrId step : {StrId::kMonitoringRunning, StrId::kMonitoringRunning}) {
      view->ShowMonitoringStep(LoadResString(step));
      QCoreApplication::processEvents();
    }
    const QPoint at = notice->pos();
    view->HideMonitoringNotice();
    QCoreApplication::processEvents();
    return at;
  };
  const QPoint home = pass();
  const std::vector<QRect> mainParts = MainWindowParts(frame, view);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pass(), home) << i;
  // Never over the title and menu bar; where the screen has room, not over the unit tree either.
  EXPECT_FALSE(notice->frameGeometry().intersects(mainParts[0])) << Text(notice->frameGeometry());
  if (!small_) {
    EXPECT_FALSE(Covers(notice, mainParts)) << Text(notice->frameGeometry());
  }

  // A monitor window opened over its place: the notice moves off it, then goes back.
  ASSERT_TRUE(frame->OnCommand(kCmdShowMonitorWindows));
  QCoreApplication::processEvents();
  auto *monitor = dynamic_cast<CMonitorWin *>(view->MonitorWindows().begin()->second->Window());
  ASSERT_NE(monitor, nullptr);
  for (const auto &[index, holder] : view->MonitorWindows()) {
    if (holder->Window() != monitor) holder->Window()->hide();
  }
  monitor->move(home - QPoint(20, 20));
  QCoreApplication::processEvents();
  const QPoint aside = pass();
  if (!small_) {
    EXPECT_NE(aside, home);
    EXPECT_FALSE(notice->frameGeometry().intersects(monitor->frameGeometry()));
    EXPECT_FALSE(Covers(notice, mainParts)) << Text(notice->frameGeometry());
  }
  EXPECT_EQ(pass(), aside);
  monitor->hide();
  QCoreApplication::processEvents();
  EXPECT_EQ(pass(), home);

  // Dragged by the user while shown, away from the main window's tree: its new place.
  view->ShowMonitoringStep(LoadResString(StrId::kMonitoringRunning));
  QCoreApplication::processEvents();
  const QPoint dragged = home + QPoint(40, 30);
  notice->move(dragged);
  QCoreApplication::processEvents();
  view->HideMonitoringNotice();
  EXPECT_EQ(pass(), dragged);
}

}  // namespace
}  // namespace qz::testing
