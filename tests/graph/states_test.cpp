/*
 * Drives a real graph window with synthetic mouse, key and wheel events to check each interaction
 * state: held scroll bar buttons and tracks, scroll mode, zoom rubber bands, shape insertion and
 * editing, balloons, and which events the window passes to its parent. Scene builds a 400 x 300
 * window whose timer host is a manual clock, so repeats fire only when a test calls Advance, and
 * HookWnd counts the window's edit and scroll hooks. Most tests move to a point before pressing,
 * so the hover state is chosen before the press acts on it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <memory>

#include "graph/graph.h"
#include "graph/timers.h"
#include "graph/wndgraph.h"
#include "tests/common/wait_until.h"

namespace qz {
namespace {

// Counts each hook call, so tests can check that begin and end calls come in pairs, or that one of
// them was never made.
class HookWnd : public WndGraph {
 public:
  void OnShapeEditBegin(std::shared_ptr<GlyShape>) override { ++begins; }
  void OnShapeEditEnd(std::shared_ptr<GlyShape>) override { ++ends; }
  void OnRectRButtonUp(std::shared_ptr<ShpRect>) override { ++rectRButton; }
  void BeginScroll() override { ++scrollBegins; }
  void EndScroll() override { ++scrollEnds; }
  int begins = 0, ends = 0, rectRButton = 0, scrollBegins = 0, scrollEnds = 0;
};

// The x axis runs from 0 to 1000 with plain value labels, and the y axis from 0 to 100.
struct Scene {
  explicit Scene(int w = 400, int h = 300) {
    // The window takes ownership of the host; clock keeps a raw pointer to it for Advance, Now and
    // Pending.
    auto manual = std::make_unique<ManualTimerHost>();
    clock = manual.get();
    wnd.SetTimerHost(std::move(manual));
    wnd.resize(w, h);
    wnd.Create(nullptr);
    g().SetMargins(10, 20);
    x = g().GetFirstAxis(kSideBottom);
    y = g().GetFirstAxis(kSideLeft);
    x->SetLabelFormat(std::make_shared<LabelFormatValue>(0));
    x->SetLabelGenerate(std::make_shared<LabelGenerateAutoValue>());
    x->SetTotalRange(0, 1000);
    y->SetTotalRange(0, 100);
    wnd.Refresh();
    // Waits until the window is shown before any test sends it events.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&wnd));
  }
  GlyGraph &g() { return wnd.Graph(); }
  // Events go straight to the window: the application would drop a move to the position of
  // the previous one, even when that one went to another window.
  void Send(QEvent::Type type, Point p, Qt::MouseButton button, Qt::MouseButtons buttons) {
    const QPointF local(p.x, p.y);
    QMouseEvent ev(type, local, wnd.mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&wnd, &ev);
  }
  // A move carries the buttons held since the last Press, so a move between Press and Release
  // counts as a drag.
  void Move(Point p) { Send(QEvent::MouseMove, p, Qt::NoButton, held); }
  void Press(Point p) {
    held = Qt::LeftButton;
    Send(QEvent::MouseButtonPress, p, Qt::LeftButton, held);
  }
  void Release(Point p) {
    held = Qt::NoButton;
    Send(QEvent::MouseButtonRelease, p, Qt::LeftButton, held);
  }
  void RightClick(Point p) {
    Send(QEvent::MouseButtonPress, p, Qt::RightButton, Qt::RightButton);
    Send(QEvent::MouseButtonRelease, p, Qt::RightButton, Qt::NoButton);
  }
  Qt::MouseButtons held = Qt::NoButton;
  void Drag(Point from, Point to) {
    Move(from);
    Press(from);
    Move(to);
    Release(to);
  }
  // A point of the x axis's scroll bar part, in graph coordinates.
  Point BarPoint(const Rect &part) {
    auto bar = x->GetScrollBar();
    return {x->GetX() + bar->GetX() + (part.left + part.right) / 2,
            x->GetY() + bar->GetY() + (part.top + part.bottom) / 2};
  }
  HookWnd wnd;
  ManualTimerHost *clock = nullptr;
  std::shared_ptr<GlyAxis> x, y;
};

// ---- scroll bars ------------------------------------------------------------------------------

TEST(ScrollBarStates, HeldButtonRepeatsAt0_500_550_600) {
  Scene s;
  s.x->SetVisibleRange(0, 200);
  s.wnd.Refresh();
  auto bar = s.x->GetScrollBar();
  const Point btn = s.BarPoint(bar->GetIncBtnRect());
  s.Move(btn);
  s.Move(btn);
  ASSERT_EQ(s.g().GetState(), &s.g().States().incBtn);
  // The hot code is 1 while hovering, 2 while held on the button, and 3 once held but slid off.
  EXPECT_EQ(bar->GetHot(), 1);
  std::vector<double> mins;
  s.Press(btn);
  mins.push_back(s.x->GetVisibleMin());
  EXPECT_EQ(bar->GetHot(), 2);
  // Holding the button shows the axis-range display effect.
  EXPECT_EQ(s.g().GetEffect(), s.g().States().axisScrollBar.GetDisplayAxisRange());
  const std::pair<int, size_t> table[] = {{499, 1}, {1, 2}, {49, 2}, {1, 3}, {50, 4}, {50, 5}};
  size_t steps = 1;
  double last = mins.back();
  for (auto [ms, want] : table) {
    s.clock->Advance(ms);
    if (s.x->GetVisibleMin() != last) ++steps;
    last = s.x->GetVisibleMin();
    EXPECT_EQ(steps, want) << "at " << s.clock->Now();
  }
  EXPECT_GT(mins.front(), 0);

  // Sliding off pauses, sliding back resumes at 50 ms; the range boxes stay shown.
  const Point off{btn.x, btn.y - 30};
  s.Move(off);
  EXPECT_EQ(bar->GetHot(), 3);
  s.clock->Advance(1000);
  EXPECT_EQ(s.x->GetVisibleMin(), last);
  // No timer is left running while the pointer is off the button.
  EXPECT_EQ(s.clock->Pending(), 0);
  EXPECT_EQ(s.g().GetEffect(), s.g().States().axisScrollBar.GetDisplayAxisRange());
  s.Move(btn);
  EXPECT_EQ(bar->GetHot(), 2);
  // After returning, the next step needs a further 50 ms; the 500 ms first delay is not repeated.
  s.clock->Advance(49);
  EXPECT_EQ(s.x->GetVisibleMin(), last);
  s.clock->Advance(1);
  EXPECT_GT(s.x->GetVisibleMin(), last);
  s.Release(btn);
  // The pause does not split the scroll: one press gives exactly one BeginScroll and one
  // EndScroll.
  EXPECT_EQ(s.wnd.scrollBegins, 1);
  EXPECT_EQ(s.wnd.scrollEnds, 1);
  s.clock->Advance(1000);
  EXPECT_EQ(s.clock->Pending(), 0);
}

// The press lands 3 pixels inside the right end of the increment track. The hot code is 17 while
// paging and 18 once the block has reached the pointer; the loop gives up after 40 ticks.
TEST(ScrollBarStates, TrackPagesUntilTheBlockReachesThePointer) {
  Scene s;
  s.x->SetVisibleRange(0, 100);
  s.wnd.Refresh();
  auto bar = s.x->GetScrollBar();
  const Rect track = bar->GetIncScrRect();
  const Point at{s.x->GetX() + bar->GetX() + track.right - 3, s.BarPoint(track).y};
  s.Move(at);
  s.Move(at);
  ASSERT_EQ(s.g().GetState(), &s.g().States().incScr);
  s.Press(at);
  int pages = 1;
  double last = s.x->GetVisibleMin();
  EXPECT_GT(last, 0);
  // The first tick comes after 500 ms and every later one after 50 ms.
  for (int i = 0; i < 40 && bar->GetHot() == 17; ++i) {
    s.clock->Advance(i == 0 ? 500 : 50);
    if (s.x->GetVisibleMin() != last) ++pages;
    last = s.x->GetVisibleMin();
  }
  EXPECT_EQ(bar->GetHot(), 18);
  EXPECT_EQ(s.clock->Pending(), 0);
  EXPECT_GT(pages, 2);
  // The block stopped where the pointer is.
  const int px = at.x - s.x->GetX() - bar->GetX();
  // The block's far side must come within 80 pixels of the pointer, and the pointer's column must
  // no longer lie in the increment track.
  EXPECT_GE(bar->GetIncEdgeRect().right + bar->GetThumbRect().Width(), px - 80);
  EXPECT_FALSE(PtInRect(bar->GetIncScrRect(), {px, track.top}));
}

TEST(ScrollBarStates, ThumbDragKeepsGrabAndDoubleClickShowsTotal) {
  Scene s;
  s.x->SetVisibleRange(100, 300);
  s.wnd.Refresh();
  auto bar = s.x->GetScrollBar();
  const Point thumb = s.BarPoint(bar->GetThumbRect());
  s.Move(thumb);
  s.Move(thumb);
  ASSERT_EQ(s.g().GetState(), &s.g().States().scrBtn);
  const int left0 = bar->GetThumbRect().left;
  s.Press(thumb);
  s.Move({thumb.x + 20, thumb.y});
  // The thumb follows the pointer pixel for pixel.
  EXPECT_EQ(bar->GetThumbRect().left, left0 + 20);
  s.Release({thumb.x + 20, thumb.y});
  EXPECT_GT(s.x->GetVisibleMin(), 100);
  const Point t2 = s.BarPoint(bar->GetThumbRect());
  s.Move(t2);
  ASSERT_EQ(s.g().GetState(), &s.g().States().scrBtn);
  // A double click on the thumb shows the axis's whole range.
  s.g().OnLButtonDblClk(t2);
  EXPECT_EQ(s.x->GetVisibleMin(), 0);
  EXPECT_EQ(s.x->GetVisibleMax(), 1000);
}

// Uses the window's real timers, so the repeat that the press starts is still pending when the
// window is destroyed.
TEST(ScrollBarStates, DestroyingTheWindowDuringARepeatIsClean) {
  auto wnd = std::make_unique<WndGraph>();  // real timers
  wnd->resize(400, 300);
  wnd->Create(nullptr);
  auto x = wnd->Graph().GetFirstAxis(kSideBottom);
  x->SetLabelGenerate(std::make_shared<LabelGenerateAutoValue>());
  x->SetLabelFormat(std::make_shared<LabelFormatValue>(0));
  x->SetTotalRange(0, 1000);
  x->SetVisibleRange(0, 100);
  wnd->Refresh();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd.get()));
  auto bar = x->GetScrollBar();
  const Rect b = bar->GetIncBtnRect();
  const QPoint p(x->GetX() + bar->GetX() + (b.left + b.right) / 2,
                 x->GetY() + bar->GetY() + (b.top + b.bottom) / 2);
  // Two plain moves set the hover on the button, then the press lands one pixel to the right of
  // it.
  for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseMove, QEvent::MouseButtonPress}) {
    QMouseEvent ev(type, QPointF(p) + QPointF(type == QEvent::MouseMove ? 0 : 1, 0),
                   wnd->mapToGlobal(QPointF(p)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    if (type == QEvent::MouseMove) {
      QMouseEvent move(type, QPointF(p), wnd->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
      QApplication::sendEvent(wnd.get(), &move);
    } else {
      QApplication::sendEvent(wnd.get(), &ev);
    }
  }
  ASSERT_EQ(wnd->Timers().Pending(), 1);
  // A timer started after the repeat's with a longer delay fires after the repeat's tick would
  // have (the repeat's first tick comes after 500 ms, a coarse timer fires at most 5 % late).
  bool passed = false;
  QTimer after;
  after.setSingleShot(true);
  after.setTimerType(Qt::PreciseTimer);
  QObject::connect(&after, &QTimer::timeout, [&] { passed = true; });
  // 500 * 105 / 100 + 1 = 526 ms, later than the repeat's first tick even if that tick is 5 %
  // late. The event loop must still reach this timer after the window is gone.
  after.start(500 * 105 / 100 + 1);
  wnd.reset();
  EXPECT_TRUE(test::WaitUntil([&] { return passed; }, std::chrono::seconds(10)));
}

// ---- scroll mode ------------------------------------------------------------------------------

TEST(ScrollState, LimitsAndShifts) {
  Scene s;
  s.wnd.SetMode(1);
  auto &st = s.g().States().scrollGraph;
  ASSERT_EQ(s.g().GetState(), &st);
  st.Capture();
  EXPECT_EQ(st.HMax(), 0);
  EXPECT_EQ(st.HMin(), 0);
  EXPECT_EQ(st.VMax(), 0);
  EXPECT_EQ(st.VMin(), 0);

  s.x->SetVisibleRange(100, 300);
  const double u = s.x->GetUnitsPerPixel();
  st.Capture();
  // A shift of 10 pixels moves both ends up by 10 pixels' worth of units.
  st.ApplyShift(10, 0);
  EXPECT_DOUBLE_EQ(s.x->GetVisibleMin(), 100 + 10 * u);
  EXPECT_DOUBLE_EQ(s.x->GetVisibleMax(), 300 + 10 * u);
  // A maximum 0.3 pixel below the end allows one pixel; the axis clamps the end.
  s.x->SetVisibleRange(1000 - 0.3 * u - 200, 1000 - 0.3 * u);
  const double uu = s.x->GetUnitsPerPixel();
  ASSERT_DOUBLE_EQ(uu, u);
  st.Capture();
  EXPECT_EQ(st.HMax(), 1);
  const double min0 = s.x->GetVisibleMin();
  // Asking for 5 pixels moves the minimum by only the 1 pixel allowed.
  st.ApplyShift(5, 0);
  EXPECT_DOUBLE_EQ(s.x->GetVisibleMin(), min0 + uu);
  EXPECT_EQ(s.x->GetVisibleMax(), 1000);

  // Two horizontal axes, one at the upper end: neither moves up.
  auto top = std::make_shared<GlyAxis>(kSideTop);
  top->SetTotalRange(0, 10);
  s.wnd.AddAxis(top);
  s.x->SetVisibleRange(0, 500);
  s.wnd.Refresh();
  // The top axis already shows its whole range, so it leaves no room upward for any horizontal
  // axis.
  st.Capture();
  EXPECT_EQ(st.HMax(), 0);
  st.ApplyShift(30, 0);
  EXPECT_EQ(s.x->GetVisibleMin(), 0);
}

TEST(ScrollState, DragWheelAndKeys) {
  Scene s;
  s.wnd.SetMode(1);
  const Rect plot = s.g().PlotRect();
  const Point mid{(plot.left + plot.right) / 2, (plot.top + plot.bottom) / 2};
  s.x->SetVisibleRange(200, 400);
  s.y->SetVisibleRange(20, 40);
  const double ux = s.x->GetUnitsPerPixel(), uy = s.y->GetUnitsPerPixel();
  // The content follows the pointer: dragging left by 10 raises the visible x range by 10 pixels'
  // worth of units.
  s.Drag(mid, {mid.x - 10, mid.y});
  EXPECT_DOUBLE_EQ(s.x->GetVisibleMin(), 200 + 10 * ux);
  EXPECT_EQ(s.g().GetState(), &s.g().States().scrollGraph);

  // Each arrow key shifts by 32 pixels.
  s.g().OnKeyDown(VK_UP, 1, 0);
  EXPECT_DOUBLE_EQ(s.y->GetVisibleMin(), 20 + 32 * uy);

  s.y->SetVisibleRange(0, 100);
  auto wheel = [&](int delta, Point at) {
    const QPoint g = s.wnd.mapToGlobal(QPoint(at.x, at.y));
    s.g().OnMouseWheel(0, delta, {g.x(), g.y()});
  };
  // One notch in zooms to 80 % around the pointer, 0..100 becoming 10..90, and one notch out
  // scales back by 1.25.
  wheel(120, mid);
  EXPECT_DOUBLE_EQ(s.y->GetVisibleMin(), 10);
  EXPECT_DOUBLE_EQ(s.y->GetVisibleMax(), 90);
  wheel(-120, mid);
  EXPECT_DOUBLE_EQ(s.y->GetVisibleMin(), 0);
  EXPECT_DOUBLE_EQ(s.y->GetVisibleMax(), 100);
  wheel(-120, mid);  // already the total range
  EXPECT_EQ(s.y->GetVisibleMax(), 100);
  // A wheel event with no vertical step, one outside the plot, and one during a drag change
  // nothing.
  wheel(0, mid);  // no vertical step: nothing
  EXPECT_EQ(s.y->GetVisibleMin(), 0);
  wheel(120, {2, 2});  // outside the plot
  EXPECT_EQ(s.y->GetVisibleMin(), 0);
  s.Move(mid);
  s.Press(mid);
  wheel(120, mid);  // during a drag
  EXPECT_EQ(s.y->GetVisibleMin(), 0);
  s.Release(mid);

  const double xmin = s.x->GetVisibleMin(), xu = s.x->GetUnitsPerPixel();
  QTest::keyClick(&s.wnd, Qt::Key_Left);
  EXPECT_DOUBLE_EQ(s.x->GetVisibleMin(), xmin - 32 * xu);
  // Escape leaves scroll mode for mode 0 and the idle state.
  QTest::keyClick(&s.wnd, Qt::Key_Escape);
  EXPECT_EQ(s.g().GetMode(), 0);
  EXPECT_EQ(s.g().GetState(), &s.g().States().idle);
}

// ---- zoom modes -------------------------------------------------------------------------------

TEST(ZoomState, RubberBandTable) {
  // Mode 2 zooms x only, mode 3 y only and mode 4 both, and the effect's kind is the mode minus 2.
  // In mode 4 an axis zooms only when the drag covers at least 4 pixels along it, so (3, 3) zooms
  // nothing. Mode 2 needs only 2 pixels of x, and a drag with none leaves x alone.
  struct Case {
    int mode;
    Point d;
    bool zoomsX, zoomsY;
  };
  const Case cases[] = {
      {4, {3, 3}, false, false},   {4, {4, 0}, true, false},   {4, {0, -4}, false, true},
      {2, {2, 40}, true, false},   {2, {0, 40}, false, false}, {3, {40, 40}, false, true},
      {4, {-40, -30}, true, true},
  };
  for (const Case &c : cases) {
    Scene s;
    s.wnd.SetMode(c.mode);
    ASSERT_EQ(s.g().GetState(), &s.g().States().zoom);
    EXPECT_EQ(s.g().States().zoom.GetEffect()->kind, c.mode - 2);
    const Rect plot = s.g().PlotRect();
    const Point a{(plot.left + plot.right) / 2, (plot.top + plot.bottom) / 2};
    s.Drag(a, {a.x + c.d.x, a.y + c.d.y});
    EXPECT_EQ(s.x->GetVisibleMin() != 0 || s.x->GetVisibleMax() != 1000, c.zoomsX)
        << c.mode << " " << c.d.x << "," << c.d.y;
    EXPECT_EQ(s.y->GetVisibleMin() != 0 || s.y->GetVisibleMax() != 100, c.zoomsY)
        << c.mode << " " << c.d.x << "," << c.d.y;
    // After the band the mode stays, and the effect returns to the plain one.
    EXPECT_EQ(s.g().GetState(), &s.g().States().zoom);
    EXPECT_EQ(typeid(*s.g().GetEffect()), typeid(EffEffect));
  }
}

TEST(ZoomState, TwoPixelSpanAndCancel) {
  Scene s;
  s.wnd.SetMode(2);
  const Rect plot = s.g().PlotRect();
  const Point a{(plot.left + plot.right) / 2, (plot.top + plot.bottom) / 2};
  const double u = s.x->GetUnitsPerPixel();
  s.Drag(a, {a.x + 2, a.y + 40});
  // The new x span is exactly the 2 dragged pixels' worth of units.
  EXPECT_NEAR(s.x->GetVisibleMax() - s.x->GetVisibleMin(), 2 * u, 1e-9);

  // A press outside the plot still starts a band; Esc ends the mode without zooming.
  Scene t;
  t.wnd.SetMode(4);
  t.Move({3, 3});
  t.Press({3, 3});
  // The band's effect is current even though the press was outside the plot.
  EXPECT_EQ(t.g().GetEffect(), t.g().States().zoom.GetEffect());
  t.Move({200, 150});
  t.g().OnKeyDown(VK_ESCAPE, 1, 0);
  t.Release({200, 150});
  EXPECT_EQ(t.g().GetMode(), 0);
  EXPECT_EQ(t.x->GetVisibleMin(), 0);
  EXPECT_EQ(t.x->GetVisibleMax(), 1000);
  // A right release ends it as well.
  t.wnd.SetMode(3);
  // A right click ends the mode as well.
  t.RightClick({200, 150});
  EXPECT_EQ(t.g().GetMode(), 0);
}

// ---- insertion --------------------------------------------------------------------------------

TEST(InsertStates, ThresholdsAndGeometry) {
  struct Case {
    int mode;
    Point from, to;
    bool created;
  };
  // A shape is created only when the drag covers more than 10 pixels along some axis: 11 across or
  // 11 up creates one, while 10 by 10 creates nothing.
  const Case cases[] = {
      {5, {100, 100}, {110, 110}, false},
      {5, {100, 100}, {111, 100}, true},
      {5, {100, 100}, {100, 89}, true},
      {6, {100, 100}, {90, 90}, false},
  };
  for (const Case &c : cases) {
    Scene s;
    s.wnd.SetMode(c.mode);
    s.Drag(c.from, c.to);
    EXPECT_EQ(s.g().GetShapeList().size(), c.created ? 1u : 0u) << c.to.x << "," << c.to.y;
    EXPECT_EQ(typeid(*s.g().GetEffect()), typeid(EffEffect));
  }

  Scene s;
  s.wnd.SetMode(5);
  // A rectangle drawn backwards takes the smaller corner as its origin and an 80 x 50 rectangle
  // from (0, 0).
  s.Drag({200, 150}, {120, 100});
  auto rect = std::dynamic_pointer_cast<ShpRect>(s.g().GetShapeList().at(0));
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->GetOrigin(), (Point{120, 100}));
  EXPECT_EQ(rect->GetRect(), (Rect{0, 0, 80, 50}));

  s.wnd.SetMode(6);
  // A line keeps the press point as its origin and stores its end relative to it: 120 - 200 = -80
  // and 100 - 150 = -50.
  s.Drag({200, 150}, {120, 100});
  auto line = std::dynamic_pointer_cast<ShpLine>(s.g().GetShapeList().at(1));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->GetOrigin(), (Point{200, 150}));
  EXPECT_EQ(line->GetEnd(), (Point{-80, -50}));
  s.Drag({300, 150}, {250, 120});  // the mode stays: a second line
  EXPECT_EQ(s.g().GetShapeList().size(), 3u);

  s.wnd.SetMode(8);
  s.Drag({100, 100}, {180, 150});
  // Index 3 is the box: the rectangle and two lines came first. A drawn text box has autoSize off
  // and keeps the dragged size.
  auto box = std::dynamic_pointer_cast<ShpTextBox>(s.g().GetShapeList().at(3));
  ASSERT_TRUE(box);
  s.wnd.Refresh();
  EXPECT_EQ(box->GetRect(), (Rect{0, 0, 80, 50}));
  EXPECT_EQ(box->autoSize, 0);

  s.wnd.SetMode(9);
  s.Drag({50, 60}, {150, 20});
  auto ballon = std::dynamic_pointer_cast<ShpBallon>(s.g().GetShapeList().at(4));
  ASSERT_TRUE(ballon);
  // The text position is relative to the press point, (150 - 50, 20 - 60), and the empty text box
  // gets 6 x 6, which is twice the default 3-pixel margin.
  EXPECT_EQ(ballon->GetOrigin(), (Point{50, 60}));
  EXPECT_EQ(ballon->Line().GetEnd(), (Point{100, -40}));
  EXPECT_EQ(ballon->TextBox().GetOrigin(), (Point{100, -40}));
  EXPECT_EQ(ballon->TextBox().GetRect(), (Rect{0, 0, 6, 6}));

  // Esc during a drag ends the mode and creates nothing.
  s.wnd.SetMode(5);
  s.Move({100, 100});
  s.Press({100, 100});
  s.Move({200, 200});
  s.g().OnKeyDown(VK_ESCAPE, 1, 0);
  s.Release({200, 200});
  EXPECT_EQ(s.g().GetShapeList().size(), 5u);
  EXPECT_EQ(s.g().GetMode(), 0);
  EXPECT_EQ(typeid(*s.g().GetEffect()), typeid(EffEffect));
}

// ---- editing ----------------------------------------------------------------------------------

TEST(EditStates, RectangleHoverCursors) {
  Scene s;
  auto rect = s.wnd.NewRect();
  rect->SetOrigin(100, 100);
  rect->SetRect(0, 0, 100, 50);
  s.wnd.AddShape(rect);
  // The hover cursor follows the part under the pointer: 9 at the left edge, 10 at the bottom, 7
  // at top-left and bottom-right, and 8 at top-right. The table marks the interior as 100, which
  // expects cursor 1.
  const std::pair<Point, int> cases[] = {{{1, 25}, 9},  {{50, 48}, 10}, {{2, 2}, 7},
                                         {{98, 48}, 7}, {{98, 1}, 8},   {{50, 25}, 100}};
  for (auto [local, kind] : cases) {
    const Point p{100 + local.x, 100 + local.y};
    s.Move(p);
    s.Move(p);
    EXPECT_EQ(s.g().GetState(), &s.g().States().rect);
    EXPECT_EQ(s.wnd.CursorKind(), kind == 100 ? 1 : kind) << local.x << "," << local.y;
  }
  s.Move({200, 125});
  EXPECT_EQ(s.g().GetState(), &s.g().States().idle);
}

TEST(EditStates, RectangleEdgesTurnOver) {
  Scene s;
  auto rect = s.wnd.NewRect();
  rect->SetOrigin(100, 100);
  rect->SetRect(0, 0, 80, 40);
  s.wnd.AddShape(rect);
  s.Move({101, 120});
  s.Press({101, 120});
  ASSERT_EQ(s.g().GetState(), &s.g().States().rectEdge);
  // Dragging the left edge from 100 to 150 narrows the width to 30. Passing the right side at 180
  // turns the rectangle over, so at 220 the origin is 180 and the width is 220 - 180 = 40, while
  // the height is untouched.
  s.Move({150, 120});
  EXPECT_EQ(rect->GetX(), 150);
  EXPECT_EQ(rect->GetRight(), 30);
  s.Move({220, 120});
  EXPECT_EQ(rect->GetX(), 180);
  EXPECT_EQ(rect->GetRight(), 40);
  EXPECT_EQ(rect->GetY(), 100);
  EXPECT_EQ(rect->GetBottom(), 40);
  s.Release({220, 120});
  EXPECT_EQ(s.g().GetState(), &s.g().States().idle);
  EXPECT_EQ(s.wnd.begins, 1);
  EXPECT_EQ(s.wnd.ends, 1);

  Scene t;
  auto r2 = t.wnd.NewRect();
  r2->SetOrigin(100, 100);
  r2->SetRect(0, 0, 80, 40);
  t.wnd.AddShape(r2);
  t.Move({179, 139});
  t.Press({179, 139});
  // The bottom-right corner is dragged past the top-left corner, so the rectangle turns over in
  // both directions: origin (90, 80), with size 100 - 90 by 100 - 80.
  t.Move({90, 80});
  EXPECT_EQ(r2->GetOrigin(), (Point{90, 80}));
  EXPECT_EQ(r2->GetRect(), (Rect{0, 0, 10, 20}));
  t.Release({90, 80});

  // Pressing inside and releasing without moving leaves the shape and calls both hooks.
  Scene u;
  auto r3 = u.wnd.NewRect();
  r3->SetOrigin(100, 100);
  r3->SetRect(0, 0, 80, 40);
  u.wnd.AddShape(r3);
  u.Move({140, 120});
  u.Press({140, 120});
  ASSERT_EQ(u.g().GetState(), &u.g().States().shapeMove);
  u.Release({140, 120});
  EXPECT_EQ(r3->GetOrigin(), (Point{100, 100}));
  EXPECT_EQ(u.wnd.begins, 1);
  EXPECT_EQ(u.wnd.ends, 1);
  // Moving it; the pointer is held inside the window while the drag lasts.
  u.Move({140, 120});
  u.Press({140, 120});
  u.Move({150, 100});
  EXPECT_EQ(r3->GetOrigin(), (Point{110, 80}));
  // The drag keeps the pointer inside the 400 x 300 window, so this move acts as (0, 299): the
  // origin becomes 100 - 140 = -40 in x and 100 + 299 - 120 = 279 in y.
  u.Move({-100, 5000});
  EXPECT_EQ(r3->GetOrigin(), (Point{100 - 140, 100 + 299 - 120}));
  u.Release({150, 100});
  // The pointer is no longer held once the drag ends.
  EXPECT_FALSE(u.wnd.PointerClip().has_value());
}

// A press on a locked shape enters the lock state, moves nothing and calls no begin hook.
TEST(EditStates, LockedShapeDoesNotMove) {
  Scene s;
  auto rect = s.wnd.NewRect();
  rect->SetOrigin(100, 100);
  rect->SetRect(0, 0, 80, 40);
  rect->SetFlag(GlyGlyph::Locked, true);
  s.wnd.AddShape(rect);
  s.Move({140, 120});
  s.Press({140, 120});
  EXPECT_EQ(s.g().GetState(), &s.g().States().shapeLock);
  s.Move({200, 200});
  s.Release({200, 200});
  EXPECT_EQ(rect->GetOrigin(), (Point{100, 100}));
  EXPECT_EQ(s.g().GetState(), &s.g().States().idle);
  EXPECT_EQ(s.wnd.begins, 0);
}

// A right release during an edge drag calls only the rectangle's right-button hook, not the end
// hook, and returns to idle.
TEST(EditStates, RightReleaseDuringRectangleEdgeDrag) {
  Scene s;
  auto rect = s.wnd.NewRect();
  rect->SetOrigin(100, 100);
  rect->SetRect(0, 0, 80, 40);
  s.wnd.AddShape(rect);
  s.Move({101, 120});
  s.Press({101, 120});
  s.g().OnRButtonUp({101, 120});
  EXPECT_EQ(s.wnd.rectRButton, 1);
  EXPECT_EQ(s.wnd.ends, 0);
  EXPECT_EQ(s.g().GetState(), &s.g().States().idle);
}

TEST(EditStates, LineEnds) {
  Scene s;
  auto line = s.wnd.NewLine();
  line->SetOrigin(200, 200);
  line->SetEnd({100, 0});
  s.wnd.AddShape(line);
  s.Move({202, 201});
  s.Press({202, 201});
  ASSERT_EQ(s.g().GetState(), &s.g().States().lineEdge);
  // Moving the start by (10, 10) changes the relative end to (90, -10), so the far point stays at
  // (300, 200).
  s.Move({212, 211});
  EXPECT_EQ(line->GetOrigin(), (Point{212, 211}));
  EXPECT_EQ(line->GetEnd(), (Point{90, -10}));
  s.Release({212, 211});

  Scene t;
  auto l2 = t.wnd.NewLine();
  l2->SetOrigin(200, 200);
  l2->SetEnd({100, 0});
  t.wnd.AddShape(l2);
  t.Move({301, 200});
  t.Press({301, 200});
  // Dragging the far end by (10, 30) changes only the relative end.
  t.Move({311, 230});
  EXPECT_EQ(l2->GetEnd(), (Point{110, 30}));
  t.Release({311, 230});
}

TEST(EditStates, CentredTextBoxEdge) {
  Scene s;
  auto box = s.wnd.NewTextBox();
  box->autoSize = 0;
  box->align = 0x22;
  box->SetOrigin(150, 120);
  box->SetRect(0, 0, 60, 40);
  s.wnd.AddShape(box);
  s.wnd.Refresh();
  // Centring places the 60 x 40 box around its origin, so its left edge is at x = 120, where the
  // press lands.
  ASSERT_EQ(box->GetRect(), (Rect{-30, -20, 30, 20}));
  s.Move({121, 120});
  s.Press({121, 120});
  ASSERT_EQ(s.g().GetState(), &s.g().States().shapeEdge);
  // The stored rectangle has its top-left at the origin: (150, 120)-(210, 160).
  s.Move({110, 120});
  EXPECT_EQ(box->GetX(), 110);
  EXPECT_EQ(box->GetRight(), 100);
  s.Release({110, 120});
  s.wnd.Refresh();
  EXPECT_EQ(box->GetRect(), (Rect{-65, -20, 65, 20}));
}

struct BallonScene : Scene {
  BallonScene() {
    // The text box sits at balloon-local (50, -40) with size 30 x 20, which is (150, 60)-(180, 80)
    // in the window.
    b = wnd.NewBallon();
    b->SetOrigin(100, 100);
    b->SetTextPos(50, -40);
    b->TextBox().autoSize = 0;
    b->TextBox().SetRect(0, 0, 30, 20);
    wnd.AddShape(b);
    wnd.Refresh();
  }
  std::shared_ptr<ShpBallon> b;
};

TEST(BallonStates, MoveTextAndStartPoint) {
  BallonScene s;
  // A drag inside the text box by (10, 5) moves the text position and the line's end together.
  s.Drag({165, 70}, {175, 75});
  EXPECT_EQ(s.b->Line().GetEnd(), (Point{60, -35}));
  EXPECT_EQ(s.b->TextBox().GetOrigin(), (Point{60, -35}));

  BallonScene t;
  t.Move({100, 100});
  t.Press({100, 100});
  ASSERT_EQ(t.g().GetState(), &t.g().States().ballonMoveStartPoint);
  // Moving the start point keeps the text box where it is in the window: (150 - 90, 60 - 120)
  // gives the new relative end (60, -60).
  t.Move({90, 120});
  EXPECT_EQ(t.b->GetOrigin(), (Point{90, 120}));
  EXPECT_EQ(t.b->Line().GetEnd(), (Point{60, -60}));
  t.Release({90, 120});
  EXPECT_EQ(t.wnd.begins, 1);
  EXPECT_EQ(t.wnd.ends, 1);
}

TEST(BallonStates, EdgeTable) {
  struct Case {
    Point press, to;
    Point origin;
    int right, bottom;
    Point lineEnd;
  };
  // Each edge drag reshapes the text box, and the line's end follows its origin. The right edge
  // pulled to 200 makes the width 50; the left edge pulled from 150 to 140 moves the origin to x =
  // 40 and narrows the width to 40; the top-left corner moved by (-5, -10) grows the box to 35 x
  // 30.
  const Case cases[] = {
      {{179, 70}, {200, 70}, {50, -40}, 50, 20, {50, -40}},
      {{150, 70}, {140, 70}, {40, -40}, 40, 20, {40, -40}},
      {{150, 60}, {145, 50}, {45, -50}, 35, 30, {45, -50}},
  };
  for (const Case &c : cases) {
    BallonScene s;
    s.Move(c.press);
    s.Press(c.press);
    ASSERT_EQ(s.g().GetState(), &s.g().States().ballonEdge) << c.press.x;
    s.Move(c.to);
    EXPECT_EQ(s.b->TextBox().GetOrigin(), c.origin) << c.press.x;
    EXPECT_EQ(s.b->TextBox().GetRight(), c.right) << c.press.x;
    EXPECT_EQ(s.b->TextBox().GetBottom(), c.bottom) << c.press.x;
    EXPECT_EQ(s.b->Line().GetEnd(), c.lineEnd) << c.press.x;
    s.Release(c.to);
  }
}

// A touchpad sends small angle steps; they add up to one zoom step per 120 units.
TEST(ScrollState, SmallWheelStepsAddUp) {
  Scene s;
  s.wnd.SetMode(1);
  const Rect plot = s.g().PlotRect();
  const QPoint mid =
      s.wnd.mapToGlobal(QPoint((plot.left + plot.right) / 2, (plot.top + plot.bottom) / 2));
  for (int i = 0; i < 3; ++i) {
    // Three steps of 30 add up to 90, short of one notch, so nothing zooms until the fourth.
    s.g().OnMouseWheel(0, 30, {mid.x(), mid.y()});
    EXPECT_EQ(s.y->GetVisibleMin(), 0) << i;
  }
  s.g().OnMouseWheel(0, 30, {mid.x(), mid.y()});
  EXPECT_DOUBLE_EQ(s.y->GetVisibleMin(), 10);
  EXPECT_DOUBLE_EQ(s.y->GetVisibleMax(), 90);
  // Turning back drops the part step of the other direction.
  s.g().OnMouseWheel(0, 90, {mid.x(), mid.y()});
  s.g().OnMouseWheel(0, -60, {mid.x(), mid.y()});
  s.g().OnMouseWheel(0, -60, {mid.x(), mid.y()});
  EXPECT_DOUBLE_EQ(s.y->GetVisibleMin(), 0);
  EXPECT_DOUBLE_EQ(s.y->GetVisibleMax(), 100);
  // Two notches in one event are two steps.
  s.g().OnMouseWheel(0, 240, {mid.x(), mid.y()});
  // 240 is two notches: 100 * 0.8 * 0.8 = 64.
  EXPECT_DOUBLE_EQ(s.y->GetVisibleMax() - s.y->GetVisibleMin(), 64);
}

// Keys and wheel turns the graph does not use reach the window's parent.
class Host : public QWidget {
 public:
  // Counts only the key presses and wheel events that reach this widget.
  int keys = 0, wheels = 0;

 protected:
  void keyPressEvent(QKeyEvent *) override { ++keys; }
  void wheelEvent(QWheelEvent *) override { ++wheels; }
};

TEST(WndGraph, PassesOnWhatTheStateDoesNotUse) {
  Host host;
  host.resize(420, 320);
  auto *wnd = new WndGraph(&host);
  wnd->resize(400, 300);
  wnd->Create(&host);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  wnd->Refresh();
  const Rect plot = wnd->Graph().PlotRect();
  const QPointF mid((plot.left + plot.right) / 2, (plot.top + plot.bottom) / 2);
  // Qt hands an ignored wheel event on to the parent only when it came from the system, so
  // the wheel is checked by what the window leaves accepted.
  auto wheel = [&] {
    QWheelEvent ev(mid, wnd->mapToGlobal(mid), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(wnd, &ev);
    if (!ev.isAccepted()) ++host.wheels;
  };
  auto key = [&](Qt::Key k) {
    QKeyEvent ev(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(wnd, &ev);
  };
  // In the idle state the graph uses neither Escape nor the wheel.
  key(Qt::Key_Escape);
  wheel();
  EXPECT_EQ(host.keys, 1);
  EXPECT_EQ(host.wheels, 1);
  // In scroll mode the arrow key and the wheel are used, but Return still goes to the parent.
  wnd->SetMode(1);
  key(Qt::Key_Left);
  wheel();
  EXPECT_EQ(host.keys, 1);
  EXPECT_EQ(host.wheels, 1);
  key(Qt::Key_Return);
  EXPECT_EQ(host.keys, 2);
}

}  // namespace
}  // namespace qz
