// Checks on pictures drawn at several device pixel ratios: where the curves' ink lies, and
// whether text was really rendered at the picture's resolution.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QtMath>
#include <cmath>
#include <cstdlib>

#include "graph/dc.h"
#include "graph/graph.h"
#include "tests/common/scaled_screen_run.h"

namespace qz::test {

// The graph drawn at ratio r into a picture of its own logical size filled with fill.
inline QImage RenderAt(GlyGraph &g, qreal r, QRgb fill = 0xff000000u) {
  g.SetDevicePixelRatio(r);
  QImage img(qCeil(g.GetWidth() * r), qCeil(g.GetHeight() * r),
             QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(r);
  img.fill(fill);
  Dc dc(&img);
  g.DrawAt(&dc);
  return img;
}

// The bounding box (device pixels) of the pixels where two pictures of one size differ.
inline QRect DiffBox(const QImage &a, const QImage &b) {
  QRect box;
  if (a.size() != b.size()) return box;
  for (int y = 0; y < a.height(); ++y) {
    const auto *la = reinterpret_cast<const QRgb *>(a.constScanLine(y));
    const auto *lb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x)
      if (la[x] != lb[x]) box |= QRect(x, y, 1, 1);
  }
  return box;
}

// A logical rectangle in device pixels at ratio r: every pixel that it touches.
inline QRect DeviceRect(const QRect &logical, qreal r) {
  return QRect(QPoint(qFloor(logical.left() * r), qFloor(logical.top() * r)),
               QPoint(qCeil((logical.right() + 1) * r) - 1, qCeil((logical.bottom() + 1) * r) - 1));
}

// Whether box (device pixels at ratio r) is r times box1 (ratio 1), within a pixel on each
// edge: the edges compared are the left and top ones and the ones just past the right and
// bottom.
inline ::testing::AssertionResult IsScaledBox(const QRect &box1, const QRect &box, qreal r) {
  if (box1.isEmpty() || box.isEmpty()) return ::testing::AssertionFailure() << "no ink";
  const double want[4] = {box1.left() * r, box1.top() * r, (box1.right() + 1) * r,
                          (box1.bottom() + 1) * r};
  const double got[4] = {double(box.left()), double(box.top()), double(box.right() + 1),
                         double(box.bottom() + 1)};
  for (int k = 0; k < 4; ++k)
    if (std::abs(got[k] - want[k]) > 1.0)
      return ::testing::AssertionFailure()
             << "at ratio " << r << " the box is (" << box.left() << "," << box.top() << ")-("
             << box.right() << "," << box.bottom() << "); at ratio 1 it is (" << box1.left() << ","
             << box1.top() << ")-(" << box1.right() << "," << box1.bottom() << ")";
  return ::testing::AssertionSuccess();
}

// Within band (logical pixels), how many pixels of the picture at ratio 2 differ from the
// picture at ratio 1 with every pixel doubled; and how many pixels of the band differ from
// the fill colour at ratio 1 (the ink there).
struct DoubledCompare {
  int differing = 0;
  int ink = 0;
};
inline DoubledCompare CompareWithDoubled(const QImage &one, const QImage &two, const QRect &band,
                                         QRgb fill) {
  DoubledCompare out;
  const QRect in = band & one.rect();
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x) {
      const QRgb c = one.pixel(x, y);
      if (c != fill) ++out.ink;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
          if (two.pixel(2 * x + dx, 2 * y + dy) != c) ++out.differing;
    }
  return out;
}

}  // namespace qz::test
