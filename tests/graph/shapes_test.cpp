/*
 * Checks the drawing shapes: that their setters notify observers only when a value changes, that a
 * memento restores a shape of its own kind and is ignored by a shape of any other kind, how text
 * and text boxes lay out from their measured size and pen width, and which part code a point hits
 * on segments, lines, rectangles and balloons. Geometry is relative to each shape's origin, and
 * flag 4 is what the tests see for every geometry change.
 */
#include <gtest/gtest.h>

#include <vector>

#include "graph/shapes.h"

namespace qz {
namespace {

struct Rec : Observer {
  std::vector<int> flags;
  void Update(Subject *, int f) override { flags.push_back(f); }
};

// A default shape sits at (0, 0), so setting zero sends nothing; the first real change sends one
// flag 4.
TEST(GlyShape, OriginSettersNotifyOnceOnChange) {
  Rec rec;
  ShpRect s;
  s.Attach(&rec);
  s.SetX(0);
  s.SetOrigin(0, 0);
  EXPECT_TRUE(rec.flags.empty());
  s.SetOrigin(0, 5);
  EXPECT_EQ(rec.flags, (std::vector<int>{4}));
  EXPECT_EQ(s.GetOrigin(), (Point{0, 5}));
  EXPECT_EQ(s.GetFlags(), 1u | 4u);
}

// A rectangle's memento and a null memento must both leave the line untouched and send no
// notification.
TEST(GlyShape, MementoOfAnotherKindIsIgnored) {
  Rec rec;
  ShpLine line;
  line.SetOrigin(3, 4);
  line.SetEnd({10, 0});
  line.Attach(&rec);
  ShpRect rect;
  rect.SetRect(1, 2, 3, 4);
  line.SetMemento(rect.CreateMemento());
  line.SetMemento(nullptr);
  EXPECT_TRUE(rec.flags.empty());
  EXPECT_EQ(line.GetOrigin(), (Point{3, 4}));
  EXPECT_EQ(line.GetEnd(), (Point{10, 0}));
  // A text box memento is not a rectangle memento.
  ShpTextBox box;
  rect.SetMemento(box.CreateMemento());
  EXPECT_EQ(rect.GetRect(), (Rect{1, 2, 3, 4}));
}

// The balloon's memento carries the text position, which restores both the line's end and the text
// box's origin. A line's rectangle spans its origin and its end, ordered by coordinate, so the end
// (-30, 20) gives (-30, 0, 0, 20).
TEST(GlyShape, MementoRestoresGeometry) {
  ShpTextBox box;
  box.SetOrigin(10, 20);
  box.SetRect(0, 0, 40, 30);
  box.autoSize = 0;
  box.align = 0x22;
  const auto m = box.CreateMemento();
  box.SetOrigin(1, 1);
  box.SetRect(5, 5, 6, 6);
  box.autoSize = 1;
  box.align = 0x11;
  Rec rec;
  box.Attach(&rec);
  box.SetMemento(m);
  EXPECT_EQ(box.GetOrigin(), (Point{10, 20}));
  EXPECT_EQ(box.GetRect(), (Rect{0, 0, 40, 30}));
  EXPECT_EQ(box.autoSize, 0);
  EXPECT_EQ(box.align, 0x22);
  EXPECT_EQ(rec.flags, (std::vector<int>{4}));  // one notification, then plain copies

  ShpBallon b;
  b.SetOrigin(100, 100);
  b.SetTextPos(50, -40);
  const auto bm = b.CreateMemento();
  b.SetOrigin(0, 0);
  b.SetTextPos(7, 7);
  b.SetMemento(bm);
  EXPECT_EQ(b.GetOrigin(), (Point{100, 100}));
  EXPECT_EQ(b.Line().GetEnd(), (Point{50, -40}));
  EXPECT_EQ(b.TextBox().GetOrigin(), (Point{50, -40}));

  ShpLine line;
  line.SetOrigin(5, 6);
  line.SetEnd({-30, 20});
  const auto lm = line.CreateMemento();
  line.SetEnd({1, 1});
  line.SetMemento(lm);
  EXPECT_EQ(line.GetEnd(), (Point{-30, 20}));
  EXPECT_EQ(line.GetRect(), (Rect{-30, 0, 0, 20}));
}

// Hiding a text empties its rectangle but sets the measure flag, so showing it again measures it
// to the same size as before.
TEST(GlyShapeText, HiddenIsEmptyAndMeasuresAgainWhenShown) {
  GlyShapeText t;
  t.text = "123";
  t.DoLayout(true);
  const Rect measured = t.GetRect();
  EXPECT_GT(measured.Width(), 0);
  t.SetFlag(GlyGlyph::Visible, false);
  t.DoLayout(true);
  EXPECT_EQ(t.GetRect(), (Rect{0, 0, 0, 0}));
  EXPECT_TRUE(t.GetMeasure());
  t.SetFlag(GlyGlyph::Visible, true);
  t.DoLayout(true);
  EXPECT_EQ(t.GetRect(), measured);
}

// Giving an edge turns measuring off, so layout keeps the given rectangle as it is. The default
// text colour is white.
TEST(GlyShapeText, GivenRectangleStopsMeasuring) {
  GlyShapeText t;
  t.text = "123";
  t.SetRight(50);
  EXPECT_FALSE(t.GetMeasure());
  t.DoLayout(true);
  EXPECT_EQ(t.GetRect(), (Rect{0, 0, 50, 0}));
  EXPECT_EQ(t.GetDrawStr()->GetColor(), 0xFFFFFFu);
}

// Along the diagonal (0, 0)-(20, 20), (10, 18) hits and (10, 19) misses. The accepted band is not
// a fixed Euclidean distance, though: (5, -5), about 7.1 pixels from the line, hits, while (10,
// 19), about 6.4 pixels away, misses. Points past either end still hit up to a step of 5 along the
// diagonal, such as (25, 25) and (-5, -5).
TEST(HitSegment, Table) {
  struct Case {
    Point a, b, p;
    bool hit;
  };
  const Case cases[] = {
      {{0, 0}, {20, 20}, {10, 14}, true},  {{0, 0}, {20, 20}, {10, 17}, true},
      {{0, 0}, {20, 20}, {10, 18}, true},  {{0, 0}, {20, 20}, {10, 19}, false},
      {{0, 0}, {20, 20}, {25, 25}, true},  {{0, 0}, {20, 20}, {-5, -5}, true},
      {{0, 0}, {20, 20}, {26, 26}, false}, {{0, 0}, {20, 20}, {-6, -6}, false},
      {{0, 0}, {20, 20}, {5, -5}, true},   {{0, 0}, {100, 3}, {105, 8}, true},
      {{0, 0}, {100, 3}, {106, 0}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(HitSegment(c.a, c.b, c.p), c.hit)
        << c.b.x << "," << c.b.y << " @ " << c.p.x << "," << c.p.y;
}

// The result depends on magnitudes only: (5, -5) against (100, 100) counts as level, just as (5,
// 5) does.
TEST(LineSide, ComparesMagnitudes) {
  EXPECT_EQ(LineSide({0, 0}, {1, 7}, {100, 100}), -1);
  EXPECT_EQ(LineSide({0, 0}, {7, 1}, {100, 100}), 1);
  EXPECT_EQ(LineSide({0, 0}, {5, 5}, {100, 100}), 0);
  EXPECT_EQ(LineSide({0, 0}, {5, -5}, {100, 100}), 0);
}

// The child's own origin counts too: 15 - 10 - 1 = 4 and 25 - 20 - 2 = 3.
TEST(RootToLocal, SubtractsEveryOrigin) {
  ShpRect root;
  root.SetOrigin(10, 20);
  ShpRect child(&root);
  child.SetOrigin(1, 2);
  EXPECT_EQ(RootToLocal(&root, {15, 25}), (Point{5, 5}));
  EXPECT_EQ(RootToLocal(&child, {15, 25}), (Point{4, 3}));
}

// Calling SetRect on a line sends no notification. The rectangle follows from the end alone, and
// setting the same end twice sends only one flag.
TEST(ShpLine, RectangleAndSetters) {
  Rec rec;
  ShpLine line;
  line.Attach(&rec);
  EXPECT_EQ(line.GetRect(), (Rect{0, 0, 0, 0}));
  line.SetRect(1, 2, 3, 4);
  line.SetEnd({0, 0});
  EXPECT_TRUE(rec.flags.empty());
  line.SetEnd({-30, 20});
  EXPECT_EQ(line.GetRect(), (Rect{-30, 0, 0, 20}));
  EXPECT_EQ(rec.flags, (std::vector<int>{4}));
  line.SetEnd({-30, 20});
  EXPECT_EQ(rec.flags.size(), 1u);
}

// The part codes are 1 near the origin, 2 near the end, 16 along the body and 0 for a miss. Around
// an end point, offsets from -3 to +2 on each coordinate hit, which is why (102, 0) and (-3, -3)
// hit while (103, 0) and (3, 0) miss. On the diagonal, the body accepts a vertical offset of up to
// 6.
TEST(ShpLine, HitPartTable) {
  struct Case {
    Point end, p;
    int part;
  };
  const Case cases[] = {
      {{0, 0}, {-3, -3}, 1},      {{0, 0}, {2, 2}, 1},         {{0, 0}, {3, 0}, 0},
      {{100, 0}, {50, 2}, 16},    {{100, 0}, {50, -3}, 16},    {{100, 0}, {50, 3}, 0},
      {{100, 0}, {50, -4}, 0},    {{100, 0}, {2, -3}, 1},      {{100, 0}, {102, 0}, 2},
      {{100, 0}, {99, 2}, 2},     {{100, 0}, {103, 0}, 0},     {{100, 100}, {3, 3}, 1},
      {{100, 100}, {4, 4}, 16},   {{100, 100}, {102, 102}, 2}, {{100, 100}, {103, 103}, 0},
      {{100, 100}, {50, 56}, 16}, {{100, 100}, {50, 44}, 16},  {{100, 100}, {50, 57}, 0},
      {{100, 100}, {50, 43}, 0},
  };
  for (const Case &c : cases) {
    ShpLine line;
    line.SetEnd(c.end);
    EXPECT_EQ(line.HitPart(c.p), c.part)
        << c.end.x << "," << c.end.y << " @ " << c.p.x << "," << c.p.y;
    EXPECT_EQ(line.HitTest(c.p), c.part != 0);
  }
}

// All four cases fit the larger of 3 and half the pen width, and rectangles use the same rule as
// lines.
TEST(ShpLine, ToleranceFollowsPenWidth) {
  const std::pair<int, int> cases[] = {{1, 3}, {7, 3}, {8, 4}, {10, 5}};
  for (auto [width, tol] : cases) {
    ShpLine line;
    line.GetDrawLine()->SetWidth(width);
    EXPECT_EQ(line.GetHitTolerance(), tol) << width;
    ShpRect rect;
    rect.GetDrawRect()->SetPenWidth(width);
    EXPECT_EQ(rect.GetHitTolerance(), tol) << width;
  }
}

// The codes combine edge bits, with 1 for left, 2 for right, 4 for top and 8 for bottom: top-left
// gives 5, bottom-right gives 10, and the interior gives 4096. Each edge band is 3 pixels deep
// inside the rectangle, so x = 97 is the right edge and x = 96 is interior. A rectangle 6 wide
// puts x = 3 in both the left and the right band, giving 3.
TEST(ShpRect, HitPartTable) {
  struct Case {
    Rect r;
    Point p;
    int part;
  };
  const Case cases[] = {
      {{0, 0, 100, 50}, {0, 0}, 5},    {{0, 0, 100, 50}, {99, 49}, 10},
      {{0, 0, 100, 50}, {100, 20}, 0}, {{0, 0, 100, 50}, {50, 25}, 4096},
      {{0, 0, 100, 50}, {97, 25}, 2},  {{0, 0, 100, 50}, {96, 25}, 4096},
      {{0, 0, 100, 50}, {99, 0}, 6},   {{0, 0, 100, 50}, {0, 49}, 9},
      {{0, 0, 100, 50}, {50, 48}, 8},  {{0, 0, 100, 50}, {-1, 5}, 0},
      {{0, 0, 6, 40}, {3, 20}, 3},
  };
  for (const Case &c : cases) {
    ShpRect rect;
    rect.SetRect(c.r);
    EXPECT_EQ(rect.HitPart(c.p), c.part) << c.p.x << "," << c.p.y;
  }
}

// Setting a side to the value it already has sends nothing. Moving the left edge to 2 narrows the
// rectangle to 8, and the next SetRect is a real change that widens it back to 10.
TEST(ShpRect, SideSettersNotifyOnlyOnChange) {
  Rec rec;
  ShpRect r;
  r.SetRect(0, 0, 10, 10);
  r.Attach(&rec);
  r.SetRect(Rect{0, 0, 10, 10});
  r.SetLeft(0);
  r.SetBottom(10);
  EXPECT_TRUE(rec.flags.empty());
  r.SetLeft(2);
  r.SetRect(2, 0, 12, 10);
  EXPECT_EQ(rec.flags, (std::vector<int>{4, 4}));
  EXPECT_EQ(r.GetWidth(), 10);
}

// The measured extent of a text with the text box's own drawer.
Rect Measured(ShpTextBox &box, const QString &text) {
  // This uses the same measuring surface and drawer as the box, so the expected size matches the
  // box's own font metrics.
  QImage img = Dc::MeasureImage();
  Dc dc(&img);
  return box.GetDrawStr()->Measure(&dc, text);
}

TEST(ShpTextBox, LayoutTable) {
  struct Case {
    std::uint8_t align;
    int penWidth;
  };
  const Case cases[] = {{0x11, 1}, {0x22, 1}, {0x44, 1}, {0x11, 4}, {0x24, 9}, {0x42, 1}};
  // The margin is half the pen width plus 3, so a pen of 9 gives 4 + 3 = 7. The box is the
  // measured text extent plus one margin on each side, placed by the alignment code.
  for (const Case &c : cases) {
    ShpTextBox box;
    box.SetText("W");
    box.align = c.align;
    box.GetDrawRect()->SetPenWidth(c.penWidth);
    box.DoLayout(true);
    const int margin = c.penWidth / 2 + 3;
    EXPECT_EQ(box.GetMarginX(), margin);
    EXPECT_EQ(box.GetMarginY(), margin);
    const Rect m = Measured(box, "W");
    const Rect expected =
        AlignRect({0, 0, m.Width() + 2 * margin, m.Height() + 2 * margin}, c.align);
    EXPECT_EQ(box.GetRect(), expected) << int(c.align) << " " << c.penWidth;
  }
}

// With no text, the box is only its two margins on each side, for example 6 x 6 with the default
// pen.
TEST(ShpTextBox, MarginsByPenWidth) {
  const std::pair<int, int> cases[] = {{1, 3}, {4, 5}, {9, 7}};
  for (auto [width, margin] : cases) {
    ShpTextBox box;
    box.GetDrawRect()->SetPenWidth(width);
    box.DoLayout(true);
    EXPECT_EQ(box.GetMarginX(), margin);
    EXPECT_EQ(box.GetRect(), (Rect{0, 0, 2 * margin, 2 * margin}));  // empty text
  }
}

TEST(ShpTextBox, WorkedExampleGeometry) {
  // A 9 x 16 text extent with the default pen gives (0, 0, 15, 22) and the text area
  // (3, 3, 12, 19); alignment places it.
  EXPECT_EQ(AlignRect({0, 0, 15, 22}, 0x22), (Rect{-7, -11, 8, 11}));
  EXPECT_EQ(AlignRect({0, 0, 15, 22}, 0x44), (Rect{-15, -22, 0, 0}));
  Rect inner{0, 0, 15, 22};
  InflateRect(inner, -3, -3);
  EXPECT_EQ(inner, (Rect{3, 3, 12, 19}));
}

// A hidden box lays out to an empty rectangle but keeps autoSize. With autoSize off, a text change
// still notifies once, yet layout keeps the given 80 x 30.
TEST(ShpTextBox, HiddenAutoSizeOffAndSetText) {
  Rec rec;
  ShpTextBox box;
  box.SetText("abc");
  box.SetFlag(GlyGlyph::Visible, false);
  box.DoLayout(true);
  EXPECT_EQ(box.GetRect(), (Rect{0, 0, 0, 0}));
  EXPECT_EQ(box.autoSize, 1);

  box.SetFlag(GlyGlyph::Visible, true);
  box.autoSize = 0;
  box.SetRect(0, 0, 80, 30);
  box.DoLayout(true);
  box.Attach(&rec);
  box.SetText("abc");
  EXPECT_TRUE(rec.flags.empty());
  box.SetText("a much longer text than before");
  EXPECT_EQ(rec.flags, (std::vector<int>{4}));
  box.DoLayout(false);
  EXPECT_EQ(box.GetRect(), (Rect{0, 0, 80, 30}));
}

// The frame pen is turned off, so every lit pixel comes from the text, and each must fall inside
// the 3-pixel margins that the default pen gives.
TEST(ShpTextBox, DrawsTextInsideItsMargins) {
  QImage img(100, 60, QImage::Format_ARGB32_Premultiplied);
  img.fill(qRgb(0, 0, 0));
  ShpTextBox box;
  box.GetDrawRect()->SetPenColor(kNoColor);
  box.SetText("88");
  box.SetOrigin(10, 10);
  box.DoLayout(true);
  {
    Dc dc(&img);
    box.DrawAt(&dc);
  }
  const Rect r = box.GetRect();
  int lit = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x)
      if (img.pixel(x, y) != qRgb(0, 0, 0)) {
        ++lit;
        EXPECT_GE(x, 10 + r.left + 3);
        EXPECT_LT(x, 10 + r.right - 3);
        EXPECT_GE(y, 10 + r.top + 3);
        EXPECT_LT(y, 10 + r.bottom - 3);
      }
  EXPECT_GT(lit, 0);
}

// The text position sets the line's end and the text box's origin together. Repeating it sends
// nothing, and the balloon's own rectangle stays empty.
TEST(ShpBallon, SetTextPos) {
  Rec rec;
  ShpBallon b;
  b.Attach(&rec);
  b.SetTextPos(0, 0);
  EXPECT_TRUE(rec.flags.empty());
  b.SetTextPos(50, -40);
  EXPECT_FALSE(rec.flags.empty());
  EXPECT_EQ(b.Line().GetEnd(), b.TextBox().GetOrigin());
  const size_t n = rec.flags.size();
  b.SetTextPos(50, -40);
  EXPECT_EQ(rec.flags.size(), n);
  EXPECT_EQ(b.GetRect(), (Rect{}));
}

// Points are in the balloon's own coordinates, so its origin is (0, 0) and the text box spans (50,
// -40)-(80, -20). Text box edges give the rectangle edge codes shifted up 8 bits: left 256, top
// 1024, right 512, bottom 2048, and top-left 1280. The box's interior gives 32 and the line's body
// 16, while a point just outside the box near the line's end gives 64.
TEST(ShpBallon, HitPartTable) {
  ShpBallon b;
  b.SetOrigin(100, 100);
  b.SetTextPos(50, -40);
  b.TextBox().autoSize = 0;
  b.TextBox().SetRect(0, 0, 30, 20);
  b.DoLayout(true);
  ASSERT_EQ(b.TextBox().GetRect(), (Rect{0, 0, 30, 20}));
  const std::pair<Point, int> cases[] = {
      {{0, 0}, 48},      {{50, -40}, 1280}, {{65, -30}, 32},  {{25, -20}, 16},  {{79, -21}, 2560},
      {{60, -40}, 1024}, {{48, -42}, 64},   {{50, -30}, 256}, {{79, -30}, 512}, {{65, -21}, 2048},
      {{79, -40}, 1536}, {{50, -21}, 2304}, {{200, 200}, 0},
  };
  for (auto [p, part] : cases) {
    EXPECT_EQ(b.HitPart(p), part) << p.x << "," << p.y;
    EXPECT_EQ(b.HitTest(p), part != 0);
  }
}

// Products of coordinate differences of long segments do not fit 32 bits.
TEST(HitSegment, LongSegments) {
  // Along a diagonal 100000 long, an offset of 2 still hits and an offset of 20 misses. The
  // segment near the limits of int must still give correct answers.
  const Point a{0, 0}, b{100000, 100000};
  EXPECT_TRUE(HitSegment(a, b, {50000, 50002}));
  EXPECT_TRUE(HitSegment(a, b, {99998, 100000}));
  EXPECT_FALSE(HitSegment(a, b, {50000, 50020}));
  EXPECT_FALSE(HitSegment(a, b, {70000, 69980}));
  const Point far{2000000000, -2000000000};
  EXPECT_TRUE(HitSegment({-2000000000, 2000000000}, far, {1, 2}));
  EXPECT_FALSE(HitSegment({-2000000000, 2000000000}, far, {30, 30}));
  EXPECT_EQ(LineSide({0, 0}, {50000, 50001}, {100000, 100000}), -1);
  EXPECT_EQ(LineSide({0, 0}, {50001, 50000}, {100000, 100000}), 1);
}

}  // namespace
}  // namespace qz
