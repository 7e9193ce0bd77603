// Windows fitted into a screen's free area, placed side by side, and moved by a press on their
// body through the window system or, where it refuses, by the program's own drag; the warnings
// of a platform without windows of its own.
#include "common/ui/placement.h"
#include "common/ui/window_services.h"
#include "common/ui/windowmove.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace qz {
namespace {

TEST(FitIntoArea, MovesAndShrinksAWindowWhollyIntoTheArea) {
  // A desktop with a panel of 30 pixels at the top.
  const QRect area(0, 30, 1366, 738);
  const struct {
    const char *what;
    QRect outer;
    QRect expected;
  } cases[] = {
      {"inside stays", QRect(100, 100, 830, 530), QRect(100, 100, 830, 530)},
      {"partly off right and bottom", QRect(1200, 700, 830, 530), QRect(536, 238, 830, 530)},
      {"under the panel", QRect(-20, 0, 830, 530), QRect(0, 30, 830, 530)},
      {"larger than the area", QRect(50, 50, 3000, 2000), QRect(0, 30, 1366, 738)},
      {"wider only", QRect(400, 100, 1500, 300), QRect(0, 100, 1366, 300)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FitIntoArea(c.outer, area), c.expected);
  }
  EXPECT_EQ(FitIntoArea(QRect(5000, 5000, 10, 10), QRect()), QRect(5000, 5000, 10, 10));
}

// No two overlap, each wholly in the area, the first centred over the main window.
void ExpectApart(const std::vector<QPoint> &corners, const std::vector<QSize> &sizes,
                 const QRect &area) {
  ASSERT_EQ(corners.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const QRect a(corners[i], sizes[i]);
    EXPECT_TRUE(area.contains(a)) << i;
    for (std::size_t j = 0; j < i; ++j) {
      const QRect b(corners[j], sizes[j]);
      EXPECT_FALSE(a.intersects(b))
          << i << " at " << a.x() << "," << a.y() << " on " << j << " at " << b.x() << "," << b.y();
    }
  }
}

// Outer sizes of the program's notices at ratio 1: warning notice, message window, monitoring
// notice, battery window, connection-error window, auto-download progress.
const std::vector<QSize> kNotices = {QSize(470, 116), QSize(418, 161), QSize(328, 46),
                                     QSize(476, 226), QSize(418, 161), QSize(384, 154)};

TEST(PlaceApart, TheFirstCentredTheOthersBesideItNoneOnAnother) {
  const QRect area(0, 0, 1024, 768);
  const QRect over(30, 60, 830, 470);
  // The four of a start with a standing warning.
  const std::vector<QSize> sizes(kNotices.begin(), kNotices.begin() + 4);
  const std::vector<QPoint> corners = PlaceApart(over, sizes, area);
  ExpectApart(corners, sizes, area);
  EXPECT_EQ(corners[0], QPoint(over.x() + (over.width() - sizes[0].width()) / 2,
                               over.y() + (over.height() - sizes[0].height()) / 2));
  // The next one as close to the middle as the first allows: right beside it.
  const QRect first(corners[0], sizes[0]);
  const QRect second(corners[1], sizes[1]);
  EXPECT_TRUE(second.top() == first.bottom() + 9 || second.bottom() == first.top() - 9 ||
              second.left() == first.right() + 9 || second.right() == first.left() - 9)
      << second.x() << "," << second.y();
}

TEST(PlaceApart, AllSixNoticesFindPlacesAroundTheFirst) {
  const QRect area(0, 0, 1024, 768);
  for (const QRect &over : {QRect(31, 55, 828, 480), QRect(560, 420, 830, 530)}) {
    SCOPED_TRACE(over.x());
    const std::vector<QPoint> corners = PlaceApart(over, kNotices, area);
    ExpectApart(corners, kNotices, area);
    const QRect centred =
        FitIntoArea(QRect(QPoint(over.x() + (over.width() - kNotices[0].width()) / 2,
                                 over.y() + (over.height() - kNotices[0].height()) / 2),
                          kNotices[0]),
                    area);
    EXPECT_EQ(corners[0], centred.topLeft());
  }
  // The others as close to the middle as they go: the small monitoring notice right beside the
  // warning notice over the main window of a first start, not off in a corner.
  const std::vector<QPoint> fresh = PlaceApart(QRect(31, 55, 828, 480), kNotices, area);
  const QRect warning(fresh[0], kNotices[0]);
  EXPECT_TRUE(QRect(fresh[2], kNotices[2]).adjusted(-9, -9, 9, 9).intersects(warning))
      << fresh[2].x() << "," << fresh[2].y();
}

TEST(PlaceApart, WhereTheMiddleLeavesNoRoomTheWindowsGoInRows) {
  // A wide, low area: around the first window in the middle there is room for four more of
  // these, in three rows of two for all six.
  const QRect area(0, 0, 1000, 300);
  const std::vector<QSize> sizes(6, QSize(490, 90));
  const std::vector<QPoint> corners = PlaceApart(area, sizes, area);
  ExpectApart(corners, sizes, area);
  EXPECT_EQ(corners[0], QPoint(5, 6));
  EXPECT_EQ(corners[1], QPoint(503, 6));
  EXPECT_EQ(corners[2].y(), 104);
}

TEST(PlaceApart, OnAScreenTooSmallForAllTheFirstIsCoveredLeast) {
  const QRect area(0, 0, 640, 400);
  const QRect over(0, 0, 640, 400);
  const std::vector<QSize> sizes = {QSize(420, 150), QSize(420, 190), QSize(330, 50),
                                    QSize(450, 320)};
  const std::vector<QPoint> corners = PlaceApart(over, sizes, area);
  ASSERT_EQ(corners.size(), sizes.size());
  const QRect warning(corners[0], sizes[0]);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_TRUE(area.contains(QRect(corners[i], sizes[i]))) << i;
  }
  // The battery window cannot miss both the warning notice and the message window; the
  // monitoring notice finds room beside both.
  const QRect message(corners[1], sizes[1]);
  EXPECT_FALSE(message.intersects(warning));
  EXPECT_FALSE(QRect(corners[2], sizes[2]).intersects(warning));
  EXPECT_FALSE(QRect(corners[2], sizes[2]).intersects(message));
}

TEST(PlaceApart, AWindowLargerThanTheAreaStartsAtItsCorner) {
  const QRect area(0, 30, 640, 370);
  const std::vector<QPoint> corners = PlaceApart(QRect(0, 0, 640, 400), {QSize(744, 453)}, area);
  ASSERT_EQ(corners.size(), 1u);
  EXPECT_EQ(corners[0], QPoint(0, 30));
}

// Whether the window at `corner` of `size` lies on one of `rects`.
bool On(const QPoint &corner, const QSize &size, const std::vector<QRect> &rects) {
  return std::any_of(rects.begin(), rects.end(),
                     [&](const QRect &r) { return QRect(corner, size).intersects(r); });
}

// The main window's title and menu bar and its unit tree are taken: the notices go beside the
// tree, in the middle of the main window where there is room, else in rows beside the tree and
// below the bars; where no place is free, never over the bars.
TEST(PlaceApart, TheMainWindowsBarsAndTreeAreTaken) {
  const struct {
    const char *what;
    QRect area;
    MainWindowParts kept;  // bars; tree
    std::vector<QSize> sizes;
    bool apart;  // room for all beside the bars and the tree
  } cases[] = {
      // A laptop screen less its panel, the main window as large as a first start makes it.
      {"room around the middle",
       QRect(0, 0, 1366, 740),
       {{QRect(31, 55, 830, 52)}, {QRect(35, 111, 236, 470)}},
       kNotices,
       true},
      // A low screen: around the first window in the middle there is room for four more; the
      // six fit only in rows between the tree and the screen's edge.
      {"rows beside the tree",
       QRect(0, 0, 1000, 400),
       {{QRect(0, 0, 1000, 40)}, {QRect(0, 44, 200, 356)}},
       std::vector<QSize>(6, QSize(390, 110)),
       true},
      // No room for all: some cover others or the tree, none the bars.
      {"no room",
       QRect(0, 0, 640, 400),
       {{QRect(0, 0, 640, 40)}, {QRect(0, 44, 150, 356)}},
       {QSize(420, 150), QSize(420, 190), QSize(330, 50), QSize(450, 320)},
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const QRect &bars = c.kept.bars[0];
    const QRect over(bars.left(), bars.bottom() + 1, bars.width(),
                     c.kept.parts[0].bottom() - bars.bottom());
    const std::vector<QPoint> corners = PlaceApart(over, c.sizes, c.area, c.kept);
    ASSERT_EQ(corners.size(), c.sizes.size());
    for (std::size_t i = 0; i < corners.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(c.area.contains(QRect(corners[i], c.sizes[i])));
      EXPECT_FALSE(On(corners[i], c.sizes[i], c.kept.bars))
          << corners[i].x() << "," << corners[i].y();
      if (c.apart) {
        EXPECT_FALSE(On(corners[i], c.sizes[i], c.kept.parts))
            << corners[i].x() << "," << corners[i].y();
      }
    }
    if (c.apart) ExpectApart(corners, c.sizes, c.area);
  }
  // Where there is room around the middle, the first window stands level with the middle of the
  // main window, beside the tree, and not in a corner.
  const auto &room = cases[0];
  const QRect over(31, 107, 830, 474);
  const std::vector<QPoint> corners = PlaceApart(over, room.sizes, room.area, room.kept);
  const QRect first(corners[0], room.sizes[0]);
  EXPECT_TRUE(first.top() <= over.center().y() && first.bottom() >= over.center().y())
      << first.x() << "," << first.y();
}

// Where the windows cannot miss both the most wanted one (the warning notice) and the tree, they
// cover the tree: the notice that needs the user comes first. None covers the bars.
TEST(PlaceApart, WithoutRoomTheFirstWindowIsKeptClearBeforeTheTree) {
  const QRect area(0, 0, 500, 300);
  const MainWindowParts kept = {{QRect(0, 0, 500, 30)}, {QRect(0, 34, 150, 266)}};
  const std::vector<QSize> sizes = {QSize(300, 150), QSize(140, 150)};
  const std::vector<QPoint> corners = PlaceApart(QRect(0, 30, 500, 270), sizes, area, kept);
  ASSERT_EQ(corners.size(), 2u);
  const QRect first(corners[0], sizes[0]);
  const QRect second(corners[1], sizes[1]);
  EXPECT_FALSE(second.intersects(first))
      << first.x() << "," << first.y() << " and " << second.x() << "," << second.y();
  for (const QRect &r : {first, second}) {
    EXPECT_FALSE(On(r.topLeft(), r.size(), kept.bars)) << r.x() << "," << r.y();
  }
}

TEST(FreePlaceNear, WhereItStandsWhenFreeElseTheNearestFreePlaceElseWhereItCoversLeast) {
  const QRect area(0, 30, 1024, 738);
  const QRect box(300, 300, 400, 150);
  const struct {
    const char *what;
    QRect outer;
    std::vector<QRect> others;
    std::vector<QRect> first;
    QPoint expected;
  } cases[] = {
      {"nothing shown", QRect(100, 100, 300, 50), {}, {}, QPoint(100, 100)},
      {"free where it stands", QRect(100, 100, 300, 50), {box}, {}, QPoint(100, 100)},
      {"on a window: the nearest free place, beside it",
       QRect(350, 320, 300, 50),
       {box},
       {},
       QPoint(350, 242)},
      {"partly off the screen and on nothing", QRect(900, -20, 300, 50), {}, {}, QPoint(724, 30)},
      // No free place: a window filling the area. Its title band is left clear.
      {"no room: below the title band", QRect(0, 30, 300, 50), {area}, {}, QPoint(0, 30 + 64)},
      // No free place and two windows side by side, the left one modal: the right one is
      // covered, below its title band, as near as can be.
      {"no room: a modal window is kept clear first",
       QRect(100, 60, 100, 40),
       {QRect(0, 0, 150, 100), QRect(150, 0, 150, 100)},
       {QRect(0, 0, 150, 100)},
       QPoint(150, 60)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const QRect placeArea = c.first.empty() ? area : QRect(0, 0, 300, 100);
    EXPECT_EQ(FreePlaceNear(c.outer, c.others, placeArea, c.first), c.expected);
  }
  // Without a screen, only the places beside the other windows.
  EXPECT_EQ(FreePlaceNear(QRect(0, 0, 10, 10), {QRect(0, 0, 10, 10)}, QRect()), QPoint(18, 0));
}

// Windows shown later come up clear of the program's other windows, apart from the main
// window over which they were placed.
TEST(KeepClearOnShow, EachShowingFindsAFreePlace) {
  QWidget main(nullptr, Qt::Window | Qt::FramelessWindowHint);
  main.setGeometry(0, 0, 700, 500);
  main.show();
  QWidget box(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
  box.setGeometry(100, 100, 300, 150);
  QWidget notice(&main, Qt::Tool | Qt::FramelessWindowHint);
  notice.resize(200, 40);
  new KeepClearOnShow(&notice, nullptr);

  notice.move(150, 150);
  notice.show();
  EXPECT_EQ(notice.pos(), QPoint(150, 150));  // over the main window alone
  notice.hide();

  box.show();
  notice.show();
  EXPECT_FALSE(notice.frameGeometry().intersects(box.frameGeometry()));
  EXPECT_TRUE(main.frameGeometry().contains(notice.frameGeometry()));
  notice.hide();

  // A place the user gave it that is free stays its own.
  notice.move(450, 300);
  notice.show();
  EXPECT_EQ(notice.pos(), QPoint(450, 300));
}

// Where no place is free, a window shown on its own goes over another window's title band rather
// than over the main window's title and menu bar: a notice as wide as the screen, too tall to
// miss both the menu bar at the top and a monitor window's title band at the bottom.
TEST(MoveClearOfShownWindows, WhereNothingIsFreeNeverOverTheMainWindowsMenuBar) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QMainWindow main(nullptr, Qt::FramelessWindowHint);
  main.menuBar()->addMenu(QStringLiteral("File"));
  main.setCentralWidget(new QWidget);
  main.setGeometry(area);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  const QWidget *menu = main.menuWidget();
  const QRect bars(
      main.frameGeometry().topLeft(),
      QPoint(main.frameGeometry().right(), menu->mapToGlobal(QPoint(0, menu->height() - 1)).y()));
  ASSERT_GT(bars.height(), 16);
  QWidget monitor(nullptr, Qt::Window | Qt::FramelessWindowHint);
  monitor.setGeometry(area.left(), area.bottom() + 1 - 120, area.width(), 120);
  monitor.show();
  // Under the menu bar it covers 16 lines of the monitor window's title band.
  QWidget notice(&main, Qt::Tool | Qt::FramelessWindowHint);
  notice.resize(area.width(), monitor.y() + 16 - bars.bottom() - 1 - area.top());
  notice.move(area.topLeft());
  notice.show();
  MoveClearOfShownWindows(&notice, &main);
  EXPECT_FALSE(notice.frameGeometry().intersects(bars)) << notice.y();
  EXPECT_TRUE(area.contains(notice.frameGeometry())) << notice.y();
}

// A frameless top-level window as the program's notices and monitor windows are.
std::unique_ptr<QWidget> Frameless() {
  auto w = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
  w->setGeometry(100, 100, 300, 120);
  w->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  return w;
}

void Send(QWidget *w, QEvent::Type type, QPoint local, Qt::MouseButton button,
          Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// The window system is asked to move the window once the pointer moves with the button held
// (beyond the drag distance), not at the press: a click released at once (before a window
// manager could take the pointer over) asks nothing.
TEST(WindowMover, AMoveWithTheButtonHeldAsksTheWindowSystemOnceAndAClickNothing) {
  std::unique_ptr<QWidget> w = Frameless();
  auto *mover = new WindowMover(w.get());
  std::vector<QWindow *> asked;
  ScopedSystemMoveStarter starter([&asked](QWindow *window) {
    asked.push_back(window);
    return true;
  });
  const QPoint before = w->pos();
  const int near = QApplication::startDragDistance() - 1;
  // A click, and a press that the pointer leaves by less than the drag distance.
  Send(w.get(), QEvent::MouseButtonPress, QPoint(20, 10), Qt::LeftButton, Qt::LeftButton);
  Send(w.get(), QEvent::MouseButtonRelease, QPoint(20, 10), Qt::LeftButton, Qt::NoButton);
  Send(w.get(), QEvent::MouseMove, QPoint(60, 40), Qt::NoButton, Qt::NoButton);
  Send(w.get(), QEvent::MouseButtonPress, QPoint(20, 10), Qt::LeftButton, Qt::LeftButton);
  Send(w.get(), QEvent::MouseMove, QPoint(20 + near, 10), Qt::NoButton, Qt::LeftButton);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(w->pos(), before);

  Send(w.get(), QEvent::MouseMove, QPoint(60, 40), Qt::NoButton, Qt::LeftButton);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], w->windowHandle());
  EXPECT_FALSE(mover->Dragging());
  // The window system moves it; the program does not, nor asks again (no release arrives
  // then).
  Send(w.get(), QEvent::MouseMove, QPoint(90, 60), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(w->pos(), before);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

  // Other buttons move nothing.
  Send(w.get(), QEvent::MouseButtonPress, QPoint(20, 10), Qt::RightButton, Qt::RightButton);
  Send(w.get(), QEvent::MouseMove, QPoint(60, 40), Qt::NoButton, Qt::RightButton);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_FALSE(mover->Dragging());
}

// The program's own default: the offscreen platform refuses a system move, so the window is
// dragged by the mouse's distance until the button is released.
TEST(WindowMover, RefusedTheDragMovesTheWindowByTheMousesDistance) {
  std::unique_ptr<QWidget> w = Frameless();
  ASSERT_FALSE(StartSystemMove(w->windowHandle()));
  auto *mover = new WindowMover(w.get());
  const QPoint before = w->pos();
  const QPoint press(20, 10);
  Send(w.get(), QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(mover->Dragging()) << "a click drags nothing";
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  // Positions on the screen of the press and of the mouse now: the window follows their
  // difference, also over several moves.
  const QPoint pressGlobal = w->mapToGlobal(press);
  for (const QPoint &by : {QPoint(40, 25), QPoint(-70, 5), QPoint(13, -8)}) {
    QMouseEvent move(QEvent::MouseMove, QPointF(press), QPointF(pressGlobal + by), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &move);
    EXPECT_EQ(w->pos(), before + by);
    EXPECT_TRUE(mover->Dragging());
  }
  Send(w.get(), QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(mover->Dragging());
  const QPoint after = w->pos();
  Send(w.get(), QEvent::MouseMove, QPoint(90, 90), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(w->pos(), after);
}

// On a platform without windows of its own, Qt's warnings about the window features it lacks
// (a tool window is raised at every show) are dropped; other messages still come through.
TEST(QuietUnsupportedPlatformFeatures, DropsOnlyTheWarningsOfMissingWindowFeatures) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  static QStringList seen;
  seen.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext &, const QString &text) { seen.append(text); });
  QuietUnsupportedPlatformFeatures();
  QuietUnsupportedPlatformFeatures();  // once only: nothing is passed on twice
  {
    QWidget owner;
    QWidget tool(&owner, Qt::Tool | Qt::FramelessWindowHint);
    tool.show();
    tool.raise();
    tool.hide();
    tool.show();
  }
  qWarning("a warning of the program");
  EXPECT_EQ(seen, QStringList{QStringLiteral("a warning of the program")});
  qInstallMessageHandler(previous);
}

}  // namespace
}  // namespace qz
