// Direct pixel drawing: thin anti-aliased polylines and stamped figures.
#include "graph/raster.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

namespace qz::raster {
namespace {

constexpr QRgb kBlack = 0xff000000u;
constexpr QRgb kGreen = 0xff00ff00u;

QImage Canvas(int w = 20, int h = 12) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(kBlack);
  return img;
}

std::vector<QPoint> Changed(const QImage &img) {
  std::vector<QPoint> out;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != kBlack) out.emplace_back(x, y);
  return out;
}

TEST(ThinPolylineAaTest, AxisAlignedStepsCoverWholePixelsAndTheLastPoint) {
  QImage img = Canvas();
  const std::vector<QPoint> pts{{2, 3}, {6, 3}, {6, 7}};
  ThinPolylineAa(&img, img.rect(), pts.data(), pts.size(), kGreen);
  std::vector<QPoint> want;
  for (int x = 2; x <= 6; ++x) want.emplace_back(x, 3);
  for (int y = 4; y <= 7; ++y) want.emplace_back(6, y);
  std::vector<QPoint> got = Changed(img);
  std::sort(got.begin(), got.end(), [](QPoint a, QPoint b) {
    return std::make_pair(a.x(), a.y()) < std::make_pair(b.x(), b.y());
  });
  EXPECT_EQ(got, want);
  for (const QPoint &p : got) EXPECT_EQ(img.pixel(p), kGreen) << p.x() << "," << p.y();
}

// A walk of row and column steps and of diagonal steps of one pixel, in every direction,
// partly outside the allowed rectangle, over a picture of many colours: each step covers its
// pixels from its start up to, not including, its end with the whole colour (every pixel of
// such a step lies on the line); the walk's last point too.
TEST(ThinPolylineAaTest, RowColumnAndDiagonalStepsCoverTheirPixelsInEveryDirection) {
  QImage canvas(30, 22, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x) canvas.setPixel(x, y, qRgb(x * 8, 40, y * 11));
  std::vector<QPoint> pts{{3, 4}};
  unsigned seed = 7;
  for (int i = 0; i < 300; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int len = static_cast<int>((seed >> 16) % 9) - 4;
    const int kind = static_cast<int>((seed >> 24) % 3);
    const QPoint diagonal((seed >> 26) & 1 ? 1 : -1, (seed >> 27) & 1 ? 1 : -1);
    QPoint next = pts.back() + (kind == 0 ? QPoint(len, 0) : kind == 1 ? QPoint(0, len) : diagonal);
    next.setX(std::clamp(next.x(), -6, canvas.width() + 5));
    next.setY(std::clamp(next.y(), -6, canvas.height() + 5));
    pts.push_back(next);
  }
  const QRect allowed(2, 3, 24, 15);
  QImage expected = canvas;
  auto plot = [&](QPoint p) {
    if (allowed.contains(p)) expected.setPixel(p, kGreen);
  };
  for (size_t k = 1; k < pts.size(); ++k) {
    const QPoint a = pts[k - 1], b = pts[k];
    const QPoint d(b.x() > a.x()   ? 1
                   : b.x() < a.x() ? -1
                                   : 0,
                   b.y() > a.y()   ? 1
                   : b.y() < a.y() ? -1
                                   : 0);
    for (QPoint p = a; p != b; p += d) plot(p);
  }
  plot(pts.back());
  QImage img = canvas;
  ThinPolylineAa(&img, allowed, pts.data(), pts.size(), kGreen);
  EXPECT_EQ(img, expected);
}

TEST(ThinPolylineAaTest, SlantedStepsSplitTheirCoverageOverTwoRows) {
  // The points themselves are drawn at full strength.
  QImage img = Canvas();
  const std::vector<QPoint> pts{{1, 1}, {5, 3}, {9, 5}};
  ThinPolylineAa(&img, img.rect(), pts.data(), pts.size(), kGreen);
  EXPECT_EQ(img.pixel(5, 3), kGreen);
  EXPECT_EQ(img.pixel(9, 5), kGreen);
  // Between the pixel centres the coverage is split over two rows and adds up to the colour.
  const int g = qGreen(img.pixel(2, 1)) + qGreen(img.pixel(2, 2));
  EXPECT_NEAR(g, 255, 2);
  EXPECT_GT(qGreen(img.pixel(2, 2)), 0);
  EXPECT_LT(qGreen(img.pixel(2, 2)), 255);
}

TEST(ThinPolylineAaTest, StaysInsideTheAllowedRectangle) {
  QImage img = Canvas();
  const QRect allowed(4, 2, 8, 6);
  const std::vector<QPoint> pts{{-30, 5}, {40, 5}, {8, -50}, {8, 60}};
  ThinPolylineAa(&img, allowed, pts.data(), pts.size(), kGreen);
  const std::vector<QPoint> got = Changed(img);
  ASSERT_FALSE(got.empty());
  for (const QPoint &p : got) EXPECT_TRUE(allowed.contains(p)) << p.x() << "," << p.y();
  EXPECT_EQ(img.pixel(4, 5), kGreen);
  EXPECT_EQ(img.pixel(11, 5), kGreen);
}

TEST(ThinPolylineAaTest, FarOffPointsDrawOnlyTheVisiblePart) {
  // Points at the ends of the int range after an extreme zoom: a bounded amount of work and
  // the visible part of the line in its place.
  QImage img = Canvas();
  const std::vector<QPoint> pts{{INT_MIN, 6}, {INT_MAX, 6}, {INT_MAX, INT_MIN}, {0, INT_MAX}};
  ThinPolylineAa(&img, img.rect(), pts.data(), pts.size(), kGreen);
  for (int x = 0; x < img.width(); ++x) EXPECT_EQ(img.pixel(x, 6), kGreen) << x;
}

// A line that starts far outside the picture crosses it where the exact line does: the
// strongest pixel of each column lies on the row nearest the line.
TEST(ThinPolylineAaTest, LinesFromFarOffStartsCrossThePictureInTheirPlace) {
  struct Case {
    QPoint a, b;
  };
  const Case cases[] = {
      {{-1000000000, 0}, {100, 100}},        {{-2000000000, 110}, {2000000000, 0}},
      {{-3000000, 100}, {3000000, 0}},       {{100, 100}, {-1000000000, 0}},
      {{2000000000, 0}, {-2000000000, 110}},
  };
  for (const Case &c : cases) {
    QImage img = Canvas(120, 120);
    const std::vector<QPoint> pts{c.a, c.b};
    ThinPolylineAa(&img, img.rect(), pts.data(), pts.size(), kGreen);
    const int lastColumn = std::min(119, std::max(c.a.x(), c.b.x()));
    for (int x = 0; x <= lastColumn; ++x) {
      const long double exact = c.a.y() + static_cast<long double>(c.b.y() - c.a.y()) *
                                              (x - (long double)c.a.x()) /
                                              ((long double)c.b.x() - c.a.x());
      int best = -1, strongest = 0;
      for (int y = 0; y < img.height(); ++y)
        if (qGreen(img.pixel(x, y)) > strongest) strongest = qGreen(img.pixel(x, y)), best = y;
      EXPECT_LE(std::abs(best - static_cast<double>(exact)), 0.51)
          << c.a.x() << "," << c.a.y() << " -> " << c.b.x() << "," << c.b.y() << ": column " << x
          << " has its line at row " << best << ", the line is at " << double(exact);
    }
  }
}

Sprite Disc(QRgb pen, QRgb brush, bool antialias) {
  QImage s(7, 7, QImage::Format_ARGB32_Premultiplied);
  s.fill(Qt::transparent);
  QPainter p(&s);
  p.setRenderHint(QPainter::Antialiasing, antialias);
  p.setPen(QColor::fromRgba(pen));
  p.setBrush(QColor::fromRgba(brush));
  p.drawEllipse(QRectF(1, 1, 4, 4));
  p.end();
  return MakeSprite(s);
}

// The same stamps blended one after the other, as a painter would draw them.
QImage Sequential(const Sprite &sprite, const std::vector<QPoint> &at, QImage img = Canvas()) {
  QPainter p(&img);
  for (const QPoint &o : at)
    for (const auto &px : sprite.pixels) {
      // Summed wide: a copy near the largest coordinate lies off the picture, as drawn.
      const long long x = static_cast<long long>(o.x()) + px.dx;
      const long long y = static_cast<long long>(o.y()) + px.dy;
      if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) continue;
      QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
      one.setPixel(0, 0, px.c);
      p.drawImage(static_cast<int>(x), static_cast<int>(y), one);
    }
  return img;
}

TEST(StampSpriteTest, OpaqueOverlappingStampsEndAsDrawnOneAfterTheOther) {
  const Sprite sprite = Disc(0xff00ff00u, 0xffff0000u, false);
  ASSERT_FALSE(sprite.pixels.empty());
  const std::vector<QPoint> at{{1, 1}, {3, 2}, {4, 2}, {-3, 6}, {16, 8}, {3, 2}};
  QImage img = Canvas();
  StampSprite(&img, img.rect(), sprite, at);
  EXPECT_EQ(img, Sequential(sprite, at));
}

// An anti-aliased ring with a white fill, stamped densely as along a curve: each later ring
// lies over the earlier fills, as a painter drawing them one by one leaves it (no white core
// where the copies overlap). A copy at the origin of the one just before is drawn once.
TEST(StampSpriteTest, AntialiasedOverlapsEndAsDrawnOneAfterTheOther) {
  const Sprite sprite = Disc(0xff00ff00u, 0xffffffffu, true);
  ASSERT_FALSE(sprite.opaque);
  const std::vector<QPoint> at{{2, 3}, {3, 3}, {3, 4}, {3, 4}, {4, 4}, {5, 3}, {3, 4}, {6, 5}};
  QImage img = Canvas();
  StampSprite(&img, img.rect(), sprite, at);
  EXPECT_EQ(img, Sequential(sprite, {{2, 3}, {3, 3}, {3, 4}, {4, 4}, {5, 3}, {3, 4}, {6, 5}}));
}

TEST(StampSpriteTest, OnlyTheAllowedRectangleChanges) {
  for (const bool antialias : {false, true}) {
    const Sprite sprite = Disc(0xff00ff00u, 0xff0000ffu, antialias);
    const QRect allowed(3, 3, 6, 4);
    QImage img = Canvas();
    StampSprite(&img, allowed, sprite, {{0, 0}, {5, 4}, {INT_MAX - 3, 2}, {-100, -100}});
    const std::vector<QPoint> got = Changed(img);
    ASSERT_FALSE(got.empty()) << antialias;
    for (const QPoint &p : got)
      EXPECT_TRUE(allowed.contains(p)) << p.x() << "," << p.y() << " antialias " << antialias;
  }
}

// Every instruction set draws what drawing the copies one after the other draws: copies
// dense along a curve, cut by the picture's edges or by the allowed rectangle, near the end of
// a line (where a vector would reach past it), and of a sprite wider than one vector.
TEST(StampSpriteTest, EveryInstructionSetDrawsTheSamePixels) {
  QImage wide(11, 6, QImage::Format_ARGB32_Premultiplied);
  wide.fill(Qt::transparent);
  {
    QPainter p(&wide);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QColor(255, 0, 0, 200));
    p.setBrush(QColor(0, 0, 255, 90));
    p.drawEllipse(QRectF(0.7, 0.6, 9.1, 4.3));
  }
  const Sprite sprites[] = {Disc(0xff00ff00u, 0xffffffffu, true), MakeSprite(wide)};
  QImage canvas(41, 26, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x) canvas.setPixel(x, y, qRgb(x * 6, y * 9, 100));
  std::vector<QPoint> at;
  unsigned seed = 12345;
  QPoint walk(-4, 10);
  for (int i = 0; i < 400; ++i) {
    seed = seed * 1103515245u + 12345u;
    walk += QPoint(static_cast<int>((seed >> 16) % 3) - (i % 50 < 25 ? 0 : 1),
                   static_cast<int>((seed >> 20) % 5) - 2);
    walk.setX(std::clamp(walk.x(), -12, canvas.width() + 2));
    walk.setY(std::clamp(walk.y(), -8, canvas.height() + 2));
    at.push_back(walk);
    if (i % 7 == 0) at.push_back(walk);  // repeated origins are drawn once
  }
  at.insert(at.end(), {{33, 5}, {34, 6}, {35, 7}, {36, 8}, {40, 3}, {30, 25}, {-6, -3}});
  std::vector<QPoint> once;
  for (const QPoint &o : at)
    if (once.empty() || once.back() != o) once.push_back(o);
  for (const Sprite &sprite : sprites) {
    ASSERT_FALSE(sprite.opaque);
    const QImage expected = Sequential(sprite, once, canvas);
    const QRect part(5, 4, 27, 15);
    QImage scalarPart = canvas;
    StampSprite(&scalarPart, part, sprite, at, Simd::kScalar);
    for (const Simd simd : {Simd::kScalar, Simd::kSse2, Simd::kAvx2, Simd::kBest}) {
      if (!ProcessorSupports(simd)) {
        std::printf("instruction set %d not supported by this processor\n", static_cast<int>(simd));
        continue;
      }
      QImage img = canvas;
      StampSprite(&img, img.rect(), sprite, at, simd);
      EXPECT_EQ(img, expected) << "instruction set " << static_cast<int>(simd) << ", sprite "
                               << sprite.width;
      QImage inPart = canvas;
      StampSprite(&inPart, part, sprite, at, simd);
      EXPECT_EQ(inPart, scalarPart) << "instruction set " << static_cast<int>(simd);
    }
    int changed = 0;
    for (int y = 0; y < canvas.height(); ++y)
      for (int x = 0; x < canvas.width(); ++x)
        if (scalarPart.pixel(x, y) != canvas.pixel(x, y)) {
          ++changed;
          EXPECT_TRUE(part.contains(x, y)) << x << "," << y;
        }
    EXPECT_GT(changed, 100);
  }
}

// An opaque sprite of the given rows: each row a list of (first column, length) runs, each
// pixel a colour of its own.
Sprite OpaqueRows(const std::vector<std::vector<std::pair<int, int>>> &rows) {
  Sprite s;
  for (int y = 0; y < static_cast<int>(rows.size()); ++y)
    for (const auto &[x0, n] : rows[static_cast<size_t>(y)])
      for (int x = x0; x < x0 + n; ++x) {
        s.pixels.push_back({x, y, qRgb(40 + x * 13, 60 + y * 17, (x * y) % 256)});
        s.width = std::max(s.width, x + 1);
      }
  s.height = static_cast<int>(rows.size());
  s.opaque = true;
  return s;
}

// Opaque sprites are copied row run by row run: rows of one length (few of them, and more than
// a small figure has), of different lengths, with gaps and longer than a short copy, pixels in
// any order; copies whole, cut by the allowed rectangle or the picture's edges, and far off.
// Both ways of giving the origins draw what drawing the copies one after the other draws.
TEST(StampSpriteTest, OpaqueSpritesCopyTheirRowsAsDrawnOneAfterTheOther) {
  const std::vector<std::pair<int, int>> four{{1, 4}};
  Sprite reversed = OpaqueRows({{{1, 2}}, {{0, 4}}, {{0, 4}}, {{1, 2}}});
  std::reverse(reversed.pixels.begin(), reversed.pixels.end());
  const Sprite sprites[] = {
      OpaqueRows({four, four, four, four}),
      OpaqueRows({{{0, 1}}}),
      OpaqueRows(std::vector<std::vector<std::pair<int, int>>>(10, {{0, 2}})),
      OpaqueRows({{{0, 2}, {4, 3}}, {{1, 12}}, {{3, 1}}}),
      reversed,
  };
  std::vector<QPoint> at{{3, 2}, {4, 2}, {4, 2}, {-2, 5}, {17, 9}, {8, -3}, {5, 5}, {3, 2}};
  for (int i = 0; i < 30; ++i) at.emplace_back(i % 23 - 3, (i * 7) % 15 - 2);
  at.emplace_back(INT_MAX - 3, 2);
  at.emplace_back(-1000, -1000);
  const QRect part(2, 1, 13, 8);
  for (const Sprite &sprite : sprites) {
    SCOPED_TRACE(sprite.width * 100 + sprite.height);
    for (const QRect &allowed : {Canvas().rect(), part}) {
      QImage expected = Sequential(sprite, at);
      // Outside the allowed rectangle the canvas stays as it was.
      const QImage canvas = Canvas();
      for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
          if (!allowed.contains(x, y)) expected.setPixel(x, y, canvas.pixel(x, y));
      QImage fromOrigins = Canvas();
      StampSprite(&fromOrigins, allowed, sprite, at);
      EXPECT_EQ(fromOrigins, expected);
      // The same origins as points moved by a shift.
      std::vector<Point> points;
      for (const QPoint &o : at)
        points.push_back({static_cast<int>(o.x() / 2), static_cast<int>(o.y() - 7)});
      std::vector<QPoint> shifted;
      for (const Point &p : points) shifted.emplace_back(p.x + 5, p.y + 7);
      QImage fromPoints = Canvas(), fromShifted = Canvas();
      StampSprite(&fromPoints, allowed, sprite, points.data(), points.size(), 5, 7);
      StampSprite(&fromShifted, allowed, sprite, shifted);
      EXPECT_EQ(fromPoints, fromShifted);
    }
  }
}

}  // namespace
}  // namespace qz::raster
