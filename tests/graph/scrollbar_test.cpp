/*
 * Drives a scroll bar directly and through its axis, checking the rectangles of its parts, the
 * visible range it reports after edge, thumb and page moves, the notification flags it sends, and
 * how it draws. A vertical bar has its increment button at the top and its decrement button at the
 * bottom; a horizontal bar has them the other way round. Every bar here starts with the visible
 * range equal to the whole range, so the thumb fills the track between the two edge handles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "graph/axis.h"
#include "graph/scrollbar.h"

namespace qz {
namespace {

// Keeps every flag the bar sends, in order, so a test can compare the exact sequence.
struct ScrollRec : Observer {
  std::vector<int> flags;
  void Update(Subject *, int f) override { flags.push_back(f); }
};

// A 16-pixel-wide vertical bar of the given length, laid out so its part rectangles are ready to
// read.
std::unique_ptr<GlyScrollBar> Vertical(int length) {
  auto bar = std::make_unique<GlyScrollBar>();
  bar->SetRect(0, 0, 16, length);
  bar->DoLayout(true);
  return bar;
}

TEST(GlyScrollBar, VerticalPartsWithWholeRange) {
  GlyScrollBar bar;
  bar.SetRect(0, 0, 16, 100);
  bar.DoLayout(true);
  EXPECT_EQ(bar.GetIncBtnRect(), (Rect{0, 0, 16, 16}));
  EXPECT_EQ(bar.GetDecBtnRect(), (Rect{0, 84, 16, 100}));
  EXPECT_EQ(bar.GetIncEdgeRect(), (Rect{0, 16, 16, 20}));
  EXPECT_EQ(bar.GetThumbRect(), (Rect{0, 20, 16, 80}));
  EXPECT_EQ(bar.GetDecEdgeRect(), (Rect{0, 80, 16, 84}));
  // With the thumb covering the whole range, both paging tracks are empty: each has zero height.
  EXPECT_EQ(bar.GetIncScrRect(), (Rect{0, 16, 16, 16}));
  EXPECT_EQ(bar.GetDecScrRect(), (Rect{0, 84, 16, 84}));
}

TEST(GlyScrollBar, HorizontalPartsWithWholeRange) {
  GlyScrollBar bar;
  bar.SetVertical(false);
  bar.SetRect(0, 0, 100, 16);
  bar.DoLayout(true);
  EXPECT_EQ(bar.GetDecBtnRect(), (Rect{0, 0, 16, 16}));
  EXPECT_EQ(bar.GetIncBtnRect(), (Rect{84, 0, 100, 16}));
  EXPECT_EQ(bar.GetDecEdgeRect(), (Rect{16, 0, 20, 16}));
  EXPECT_EQ(bar.GetThumbRect(), (Rect{20, 0, 80, 16}));
  EXPECT_EQ(bar.GetIncEdgeRect(), (Rect{80, 0, 84, 16}));
}

// Worked case "inc edge to 40": the edge moves from 16 to 40, which is 24 pixels, or 75 units at
// 3.125 per pixel, so the visible maximum drops from 100 to 25. "Inc edge far down" clamps the
// edge to 72, leaving a 4-pixel thumb, and the maximum becomes 100 - 56 * 3.125 = -75. "Dec edge
// far up" is the same case mirrored: the minimum becomes -100 + 56 * 3.125 = 75.
TEST(GlyScrollBar, DragTable) {
  struct Case {
    const char *what;
    int op;  // 0 inc edge, 1 dec edge, 2 thumb
    Point p;
    Rect incEdge, thumb, decEdge;
    double visMin, visMax;
  };
  // Vertical, length 100, range -100..100: 64 track pixels, 3.125 per pixel.
  const Case cases[] = {
      {"inc edge far down",
       0,
       {0, 500},
       {0, 72, 16, 76},
       {0, 76, 16, 80},
       {0, 80, 16, 84},
       -100,
       -75},
      {"inc edge far up",
       0,
       {0, -50},
       {0, 16, 16, 20},
       {0, 20, 16, 80},
       {0, 80, 16, 84},
       -100,
       100},
      {"inc edge to 40", 0, {0, 40}, {0, 40, 16, 44}, {0, 44, 16, 80}, {0, 80, 16, 84}, -100, 25},
      {"dec edge far up", 1, {0, -50}, {0, 16, 16, 20}, {0, 20, 16, 24}, {0, 24, 16, 28}, 75, 100},
      {"dec edge far down",
       1,
       {0, 500},
       {0, 16, 16, 20},
       {0, 20, 16, 80},
       {0, 80, 16, 84},
       -100,
       100},
  };
  for (const Case &c : cases) {
    auto bar = Vertical(100);
    if (c.op == 0) bar->MoveIncEdge(c.p);
    if (c.op == 1) bar->MoveDecEdge(c.p);
    EXPECT_EQ(bar->GetIncEdgeRect(), c.incEdge) << c.what;
    EXPECT_EQ(bar->GetThumbRect(), c.thumb) << c.what;
    EXPECT_EQ(bar->GetDecEdgeRect(), c.decEdge) << c.what;
    EXPECT_DOUBLE_EQ(bar->GetVisibleMin(), c.visMin) << c.what;
    EXPECT_DOUBLE_EQ(bar->GetVisibleMax(), c.visMax) << c.what;
  }
}

TEST(GlyScrollBar, MoveThumbStopsAtButtons) {
  auto bar = Vertical(100);
  bar->MoveDecEdge({0, 50});  // thumb 20..50
  const int h = bar->GetThumbRect().Height();
  // The thumb keeps its height and stops against the increment button at 16, so the visible
  // maximum is the end of the range.
  bar->MoveThumb({0, -1000});
  EXPECT_EQ(bar->GetIncEdgeRect().top, 16);
  EXPECT_EQ(bar->GetThumbRect().Height(), h);
  EXPECT_DOUBLE_EQ(bar->GetVisibleMax(), 100);
  bar->MoveThumb({0, 1000});
  EXPECT_EQ(bar->GetDecEdgeRect().bottom, 84);
  EXPECT_DOUBLE_EQ(bar->GetVisibleMin(), -100);

  GlyScrollBar hb;
  hb.SetVertical(false);
  hb.SetRect(0, 0, 100, 16);
  hb.DoLayout(true);
  hb.MoveIncEdge({50, 0});
  hb.MoveThumb({1000, 0});
  EXPECT_EQ(hb.GetIncEdgeRect().right, 84);
  EXPECT_DOUBLE_EQ(hb.GetVisibleMax(), 100);
  hb.MoveThumb({-1000, 0});
  EXPECT_EQ(hb.GetDecEdgeRect().left, 16);
  EXPECT_DOUBLE_EQ(hb.GetVisibleMin(), -100);
}

// The block runs from the increment edge to the bottom of the decrement edge, and each page moves
// it by its own length. From 60..84 that is 24 pixels, so the top goes to 36; the next page would
// reach 12 and is clamped to 16.
TEST(GlyScrollBar, PagingMovesBlockAndStopsAtEnds) {
  ScrollRec rec;
  auto bar = Vertical(100);
  bar->MoveIncEdge({0, 60});  // block 60..84
  bar->Attach(&rec);
  bar->PageInc();  // block length 24: up to 36
  EXPECT_EQ(bar->GetIncEdgeRect().top, 36);
  bar->PageInc();  // stops at the button
  EXPECT_EQ(bar->GetIncEdgeRect().top, 16);
  const Rect before = bar->GetThumbRect();
  bar->PageInc();  // already at the top: nothing moves, the notification still goes out
  EXPECT_EQ(bar->GetThumbRect(), before);
  EXPECT_EQ(rec.flags, (std::vector<int>{4, 4, 4}));
  bar->PageDec();
  bar->PageDec();
  bar->PageDec();
  EXPECT_EQ(bar->GetDecEdgeRect().bottom, 84);
  EXPECT_DOUBLE_EQ(bar->GetVisibleMin(), -100);
}

// A range beyond the default -100..100 is kept as given. An empty range is refused and leaves the
// previous minimum in place.
TEST(GlyScrollBar, SetVisibleRangeAcceptsOutsideAndRefusesEmpty) {
  GlyScrollBar bar;
  bar.SetVisibleRange(-500, 500);
  EXPECT_EQ(bar.GetVisibleMin(), -500);
  bar.SetVisibleRange(3, 3);
  EXPECT_EQ(bar.GetVisibleMin(), -500);
}

TEST(GlyScrollBar, TooShortTrackIsInertAndLeavesAxisAlone) {
  // Lengths 33 to 36 leave a bar that cannot be operated, while 37 can. Every move, page and sync
  // on such a bar must leave the axis range at 10..20, keep every value finite, and the axis must
  // still draw.
  for (int length = 33; length <= 36; ++length) {
    for (AxisSide side : {kSideLeft, kSideBottom}) {
      GlyAxis axis(side);
      axis.SetLength(100);
      axis.SetLength(length);
      axis.SetTotalRange(0, 50);
      axis.SetVisibleRange(10, 20);
      axis.DoLayout(true);
      auto bar = axis.GetScrollBar();
      EXPECT_FALSE(bar->IsOperable()) << length;
      bar->MoveIncEdge({3, 3});
      bar->MoveDecEdge({20, 20});
      bar->MoveThumb({-7, 9});
      bar->PageInc();
      bar->PageDec();
      bar->SyncRange();
      axis.DoLayout(true);
      EXPECT_EQ(axis.GetVisibleMin(), 10) << length;
      EXPECT_EQ(axis.GetVisibleMax(), 20) << length;
      for (double v : {bar->GetVisibleMin(), bar->GetVisibleMax(), axis.GetUnitsPerPixel()})
        EXPECT_TRUE(std::isfinite(v)) << length;
      QImage img(60, 60, QImage::Format_ARGB32_Premultiplied);
      Dc dc(&img);
      dc.SetWindowOrg(-20, -50);
      axis.DrawAt(&dc);
    }
  }
  auto ok = Vertical(37);
  EXPECT_TRUE(ok->IsOperable());
}

// Setting a value the bar already has sends nothing, so only the hover change (flag 2) and the
// orientation change (flag 4) are recorded.
TEST(GlyScrollBar, HotCodeNotifiesRedraw) {
  ScrollRec rec;
  GlyScrollBar bar;
  bar.Attach(&rec);
  bar.SetHot(GlyScrollBar::kNone);
  bar.SetHot(GlyScrollBar::kThumbHover);
  bar.SetVertical(true);
  bar.SetVertical(false);
  EXPECT_EQ(rec.flags, (std::vector<int>{2, 4}));
}

TEST(GlyScrollBar, DrawsBlueTrackAndGreysHoveredThumb) {
  QImage img(20, 100, QImage::Format_ARGB32_Premultiplied);
  img.fill(qRgb(0, 0, 0));
  auto bar = Vertical(100);
  bar->MoveIncEdge({0, 40});
  bar->SetHot(GlyScrollBar::kThumbHover);
  {
    Dc dc(&img);
    bar->DrawAt(&dc);
  }
  // Pixel row 30 lies between the increment button (ending at 16) and the increment edge (at 40),
  // so it is paging track. Row 60 lies inside the thumb, which is drawn grey while hovered.
  EXPECT_EQ(img.pixel(8, 30), qRgb(0, 0, 255));  // increment track
  const QRgb thumb = img.pixel(8, 60);
  EXPECT_EQ(qRed(thumb), qGreen(thumb));
  EXPECT_EQ(qGreen(thumb), qBlue(thumb));
}

}  // namespace
}  // namespace qz
