// Pixel-level drawing straight into a premultiplied ARGB image: figures stamped at many points
// and thin anti-aliased polylines, the dense parts of a curve that a painter draws slowly.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>
#include "graph/geom.h"

namespace qz::raster {

// A small figure rendered once: its visible pixels, premultiplied, relative to its top left.
struct Sprite {
  struct Pixel {
    int dx, dy;
    QRgb c;
  };
  int width = 0, height = 0;
  std::vector<Pixel> pixels;
  bool opaque = false;  // every visible pixel fully covered
};

// The visible pixels of image (premultiplied ARGB).
Sprite MakeSprite(const QImage &image);

// Draws the sprite with its top left at each origin (device pixels), only within allowed,
// which must lie inside image, as drawing the copies one after the other would (a copy at the
// same origin as the one before it is drawn once). The rows of an opaque sprite are copied as
// runs of pixels.
void StampSprite(QImage *image, const QRect &allowed, const Sprite &sprite,
                 const std::vector<QPoint> &origins);

// The same with the origins given as the points at[0, n), each moved by (dx, dy): the copies
// of an opaque sprite are made straight from them.
void StampSprite(QImage *image, const QRect &allowed, const Sprite &sprite, const Point *at,
                 size_t n, long long dx, long long dy);

// The instruction sets the stamping of partly transparent sprites can use; all draw the same
// pixels. kBest is the widest this processor supports; one it does not support gives way to the
// next narrower (AVX2 to SSE2 to plain code).
enum class Simd { kBest, kScalar, kSse2, kAvx2 };
// Whether this processor supports the instruction set (kBest and kScalar: always).
bool ProcessorSupports(Simd simd);
// StampSprite with the instruction set chosen (for comparing them).
void StampSprite(QImage *image, const QRect &allowed, const Sprite &sprite,
                 const std::vector<QPoint> &origins, Simd simd);

// Copies pixels from one image into another of the same format: from's pixel p lands on to's
// pixel p + shift, for the pixels of to within rect that have one in from.
void CopyPixels(const QImage &from, QImage *to, const QRect &rect, QPoint shift = {});

// A one-pixel anti-aliased polyline in an opaque colour through the centres of the pixels pts
// (device pixels), each pixel column or row of a step covered once; a step leaves out its last
// pixel, which the next step draws, and the polyline's very last pixel is drawn. Only pixels
// within allowed (inside image) change.
void ThinPolylineAa(QImage *image, const QRect &allowed, const QPoint *pts, size_t n, QRgb colour);

// The pixels of a one-pixel line from (ax, ay) to (bx, by) (device pixels) as the drawing
// context draws thin lines without anti-aliasing: step i along the major axis lies
// floor(i * minor / major + 0.5) pixels across, worked out in long double, and the end point is
// left out. put(x, y) is called, in order, for each pixel within bounds; the steps whose major
// coordinate lies outside bounds are not walked.
template <typename Put>
void ForThinLinePixels(long long ax, long long ay, long long bx, long long by, const QRect &bounds,
                       Put put) {
  const long long dx = std::llabs(bx - ax), dy = std::llabs(by - ay);
  const bool xMajor = dx >= dy;
  const long long n = xMajor ? dx : dy;  // pixels drawn
  if (n == 0) return;
  const long long s = (xMajor ? bx >= ax : by >= ay) ? 1 : -1;
  const long long t = (xMajor ? by >= ay : bx >= ax) ? 1 : -1;
  const long long major0 = xMajor ? ax : ay, minor0 = xMajor ? ay : ax;
  const long long lo = xMajor ? bounds.left() : bounds.top();
  const long long hi = xMajor ? bounds.right() : bounds.bottom();
  const long long minorLo = xMajor ? bounds.top() : bounds.left();
  const long long minorHi = xMajor ? bounds.bottom() : bounds.right();
  long long i0 = 0, i1 = n - 1;
  if (s > 0) {
    i0 = std::max(i0, lo - major0);
    i1 = std::min(i1, hi - major0);
  } else {
    i0 = std::max(i0, major0 - hi);
    i1 = std::min(i1, major0 - lo);
  }
  const long double step = static_cast<long double>(xMajor ? dy : dx) / static_cast<long double>(n);
  for (long long i = i0; i <= i1; ++i) {
    const long long minor = minor0 + static_cast<long long>(std::floor(step * i + 0.5L)) * t;
    if (minor < minorLo || minor > minorHi) continue;
    const long long major = major0 + i * s;
    put(xMajor ? major : minor, xMajor ? minor : major);
  }
}

}  // namespace qz::raster
