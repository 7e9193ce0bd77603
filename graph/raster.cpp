#include "graph/raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qz::raster {

namespace {

// Each channel of a premultiplied pixel times a / 255, two channels per multiplication.
inline QRgb Mul(QRgb c, unsigned a) {
  unsigned rb = (c & 0xff00ffu) * a;
  rb = ((rb + ((rb >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
  unsigned ag = ((c >> 8) & 0xff00ffu) * a;
  ag = (ag + ((ag >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
  return rb | ag;
}

// src (premultiplied, alpha a) over d.
inline QRgb Over(QRgb src, unsigned a, QRgb d) {
  return a == 255 ? src : src + Mul(d, 255 - a);
}

// The colour at every coverage level, premultiplied.
std::array<QRgb, 256> CoverageTable(QRgb colour) {
  std::array<QRgb, 256> t{};
  for (unsigned a = 0; a < 256; ++a) t[a] = Mul(colour, a);
  return t;
}

struct Target {
  QRgb *bits;
  long long bpl;  // pixels per line
  long long left, top, right, bottom;
  QRgb *At(long long x, long long y) const { return bits + y * bpl + x; }
  bool Inside(long long x, long long y) const {
    return x >= left && x <= right && y >= top && y <= bottom;
  }
};

Target TargetOf(QImage *image, const QRect &allowed) {
  return {reinterpret_cast<QRgb *>(image->bits()),
          image->bytesPerLine() / 4,
          allowed.left(),
          allowed.top(),
          allowed.right(),
          allowed.bottom()};
}

// Calls draw(x0, y0, inside) for each origin whose copy reaches the target, once for repeated
// origins in a row; inside says the whole copy lies within the target.
template <typename Draw>
void ForEachCopy(const Target &t, const Sprite &sprite, const std::vector<QPoint> &origins,
                 Draw draw) {
  QPoint last(std::numeric_limits<int>::min(), std::numeric_limits<int>::min());
  for (const QPoint &o : origins) {
    if (o == last) continue;
    last = o;
    const long long x0 = o.x(), y0 = o.y();
    if (x0 + sprite.width <= t.left || x0 > t.right || y0 + sprite.height <= t.top || y0 > t.bottom)
      continue;
    draw(x0, y0,
         x0 >= t.left && x0 + sprite.width - 1 <= t.right && y0 >= t.top &&
             y0 + sprite.height - 1 <= t.bottom);
  }
}

// Opaque copies simply overwrite: each pixel ends as the last copy covering it left it.
void StampOpaque(const Target &t, const Sprite &sprite, const std::vector<QPoint> &origins) {
  std::vector<long long> offsets;
  offsets.reserve(sprite.pixels.size());
  for (const auto &p : sprite.pixels) offsets.push_back(p.dy * t.bpl + p.dx);
  ForEachCopy(t, sprite, origins, [&](long long x0, long long y0, bool inside) {
    if (inside) {
      QRgb *base = t.At(x0, y0);
      for (size_t k = 0; k < offsets.size(); ++k) base[offsets[k]] = sprite.pixels[k].c;
      return;
    }
    for (const auto &p : sprite.pixels) {
      const long long x = x0 + p.dx, y = y0 + p.dy;
      if (t.Inside(x, y)) *t.At(x, y) = p.c;
    }
  });
}

// Copies blended one after the other, as a painter draws them: the fully covered pixels of a
// copy are stored, the partly covered ones blended over what the earlier copies left.
void StampBlended(const Target &t, const Sprite &sprite, const std::vector<QPoint> &origins) {
  struct Cell {
    long long offset;
    QRgb c;
    unsigned a;
  };
  thread_local std::vector<Cell> solid, partial;
  solid.clear();
  partial.clear();
  for (const auto &p : sprite.pixels) {
    const unsigned a = qAlpha(p.c);
    (a == 255 ? solid : partial).push_back({p.dy * t.bpl + p.dx, p.c, a});
  }
#if defined(__SSE2__)
  // Four pixels of a sprite row at a time: each lane is src + dst * (255 - a) / 255 rounded as
  // Over does it, which leaves the pixel as it was where the sprite has none (a = 0, src = 0).
  struct Quad {
    long long offset;
    __m128i src, ialo, iahi;
  };
  thread_local std::vector<Quad> quads;
  quads.clear();
  const int quadsPerRow = (sprite.width + 3) / 4;
  {
    std::vector<QRgb> grid(static_cast<size_t>(sprite.height) * quadsPerRow * 4, 0);
    for (const auto &p : sprite.pixels)
      grid[static_cast<size_t>(p.dy) * quadsPerRow * 4 + static_cast<size_t>(p.dx)] = p.c;
    for (int dy = 0; dy < sprite.height; ++dy)
      for (int q = 0; q < quadsPerRow; ++q) {
        const QRgb *c = &grid[(static_cast<size_t>(dy) * quadsPerRow + q) * 4];
        if (!(c[0] | c[1] | c[2] | c[3])) continue;
        const auto ia = [&](int k) { return static_cast<short>(255 - qAlpha(c[k])); };
        quads.push_back({dy * t.bpl + q * 4,
                         _mm_setr_epi32(static_cast<int>(c[0]), static_cast<int>(c[1]),
                                        static_cast<int>(c[2]), static_cast<int>(c[3])),
                         _mm_setr_epi16(ia(0), ia(0), ia(0), ia(0), ia(1), ia(1), ia(1), ia(1)),
                         _mm_setr_epi16(ia(2), ia(2), ia(2), ia(2), ia(3), ia(3), ia(3), ia(3))});
      }
  }
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(0x80);
  const auto mul = [&](__m128i x, __m128i ia) {
    x = _mm_mullo_epi16(x, ia);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), half), 8);
  };
#endif
  ForEachCopy(t, sprite, origins, [&](long long x0, long long y0, bool inside) {
    if (inside) {
      QRgb *base = t.At(x0, y0);
#if defined(__SSE2__)
      // The last quad of a row may reach past the sprite, never past the image's line.
      if (x0 + quadsPerRow * 4 <= t.bpl) {
        for (const Quad &q : quads) {
          auto *at = reinterpret_cast<__m128i *>(base + q.offset);
          const __m128i d = _mm_loadu_si128(at);
          const __m128i lo = mul(_mm_unpacklo_epi8(d, zero), q.ialo);
          const __m128i hi = mul(_mm_unpackhi_epi8(d, zero), q.iahi);
          _mm_storeu_si128(at, _mm_add_epi8(_mm_packus_epi16(lo, hi), q.src));
        }
        return;
      }
#endif
      for (const Cell &c : partial) base[c.offset] = Over(c.c, c.a, base[c.offset]);
      for (const Cell &c : solid) base[c.offset] = c.c;
      return;
    }
    for (const auto &p : sprite.pixels) {
      const long long x = x0 + p.dx, y = y0 + p.dy;
      if (!t.Inside(x, y)) continue;
      QRgb &d = *t.At(x, y);
      d = Over(p.c, qAlpha(p.c), d);
    }
  });
}

}  // namespace

Sprite MakeSprite(const QImage &image) {
  Sprite s;
  s.width = image.width();
  s.height = image.height();
  for (int y = 0; y < image.height(); ++y) {
    const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(row[x]) != 0) s.pixels.push_back({x, y, row[x]});
  }
  s.opaque =
      !s.pixels.empty() && std::all_of(s.pixels.begin(), s.pixels.end(),
                                       [](const Sprite::Pixel &p) { return qAlpha(p.c) == 255; });
  return s;
}

void StampSprite(QImage *image, const QRect &allowed, const Sprite &sprite,
                 const std::vector<QPoint> &origins) {
  if (!image || allowed.isEmpty() || sprite.pixels.empty() || origins.empty()) return;
  const Target t = TargetOf(image, allowed);
  if (sprite.opaque)
    StampOpaque(t, sprite, origins);
  else
    StampBlended(t, sprite, origins);
}

namespace {

// One step of a thin polyline from pixel a to pixel b; the pixel of b only when last.
void ThinStep(const Target &t, const std::array<QRgb, 256> &colour, QPoint a, QPoint b, bool last) {
  const long long ddx = static_cast<long long>(b.x()) - a.x();
  const long long ddy = static_cast<long long>(b.y()) - a.y();
  const bool steep = std::llabs(ddy) > std::llabs(ddx);
  // u along the major axis, v across it.
  const long long u0 = steep ? a.y() : a.x(), v0 = steep ? a.x() : a.y();
  const long long du = steep ? ddy : ddx, dv = steep ? ddx : ddy;
  if (du == 0 && !last) return;
  const int step = du >= 0 ? 1 : -1;
  const long long end = u0 + du + (last ? step : 0);  // exclusive
  const long long lo = steep ? t.top : t.left, hi = steep ? t.bottom : t.right;
  long long from, to;  // inclusive, in the direction of step
  if (step > 0) {
    from = std::max(u0, lo);
    to = std::min(end - 1, hi);
    if (from > to) return;
  } else {
    from = std::min(u0, hi);
    to = std::max(end + 1, lo);
    if (from < to) return;
  }
  // The line's v at each pixel centre in 16.16 fixed point; |slope| is at most one pixel. The
  // first visible pixel may lie billions of pixels from the start: its v is worked out exactly
  // (to the nearest 1/65536), and only the visible run adds the rounded slope.
  const long long adu = du < 0 ? -du : du;
  const long long slope = du ? dv * 65536 / adu : 0;
  long long v = v0 * 65536;
  if (adu != 0 && from != u0) {
    const __int128 num = static_cast<__int128>((from - u0) * step) * dv * 65536;
    const __int128 den = adu;
    const __int128 half = den / 2;
    v += static_cast<long long>(num >= 0 ? (num + half) / den : -((-num + half) / den));
  }
  const long long vlo = steep ? t.left : t.top, vhi = steep ? t.right : t.bottom;
  for (long long i = from;; i += step, v += slope) {
    const long long j = v >> 16;
    const unsigned w2 = static_cast<unsigned>(((v & 0xffff) * 255 + 0x8000) >> 16);
    if (j >= vlo && j <= vhi) {
      QRgb &d = steep ? *t.At(j, i) : *t.At(i, j);
      d = Over(colour[255 - w2], 255 - w2, d);
    }
    if (w2 && j + 1 >= vlo && j + 1 <= vhi) {
      QRgb &d = steep ? *t.At(j + 1, i) : *t.At(i, j + 1);
      d = Over(colour[w2], w2, d);
    }
    if (i == to) break;
  }
}

}  // namespace

void ThinPolylineAa(QImage *image, const QRect &allowed, const QPoint *pts, size_t n, QRgb colour) {
  if (!image || allowed.isEmpty() || n == 0) return;
  const Target t = TargetOf(image, allowed);
  const std::array<QRgb, 256> table = CoverageTable(colour | 0xff000000u);
  if (n == 1) {
    ThinStep(t, table, pts[0], pts[0], true);
    return;
  }
  for (size_t k = 1; k < n; ++k) ThinStep(t, table, pts[k - 1], pts[k], k + 1 == n);
}

}  // namespace qz::raster
