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
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QZ_RASTER_AVX2 1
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
  long long pixelsPerLine;  // from one line to the next, in pixels (not bytes)
  long long left, top, right, bottom;
  QRgb *At(long long x, long long y) const { return bits + y * pixelsPerLine + x; }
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

// Where the copies go: a list of origins, or points moved by a shift (device pixels).
struct OriginList {
  const std::vector<QPoint> &origins;
  size_t Size() const { return origins.size(); }
  void At(size_t k, long long *x, long long *y) const {
    *x = origins[k].x();
    *y = origins[k].y();
  }
};
struct ShiftedPoints {
  const Point *at;
  size_t n;
  long long dx, dy;
  size_t Size() const { return n; }
  void At(size_t k, long long *x, long long *y) const {
    *x = at[k].x + dx;
    *y = at[k].y + dy;
  }
};

// The copies of a sprite in the order drawn: the next one that reaches the target, once for
// repeated origins in a row; inside says the whole copy lies within the target.
template <typename Origins>
struct CopyWalk {
  const Target &t;
  const Sprite &sprite;
  Origins origins;
  size_t next = 0;
  long long lastX = std::numeric_limits<long long>::min();
  long long lastY = std::numeric_limits<long long>::min();

  bool Next(long long *x0, long long *y0, bool *inside) {
    const size_t n = origins.Size();
    while (next < n) {
      long long x, y;
      origins.At(next++, &x, &y);
      if (x == lastX && y == lastY) continue;
      lastX = x;
      lastY = y;
      *x0 = x;
      *y0 = y;
      // Most copies lie wholly within the target; the others are drawn when they reach it.
      *inside = x >= t.left && x + sprite.width - 1 <= t.right && y >= t.top &&
                y + sprite.height - 1 <= t.bottom;
      if (*inside) return true;
      if (x + sprite.width <= t.left || x > t.right || y + sprite.height <= t.top || y > t.bottom)
        continue;
      return true;
    }
    return false;
  }
};

// The rows of an opaque sprite cut into runs of neighbouring pixels, each copied whole; length
// is the runs' common length when they all have one of at most 8 pixels, else 0.
struct OpaqueRuns {
  struct Run {
    long long offset;  // of the run's first pixel from the copy's top left
    int dx, dy, n;
    size_t first;  // its first colour in colours
  };
  std::vector<Run> runs;
  std::vector<QRgb> colours;
  int length = 0;
  // The runs' offsets alone, for the copies that lie wholly within the target.
  std::vector<long long> offsets;

  void Make(const Target &t, const Sprite &sprite) {
    runs.clear();
    colours.clear();
    // The pixels row by row, left to right (as MakeSprite lists them; any other order is
    // sorted).
    thread_local std::vector<Sprite::Pixel> sorted;
    const std::vector<Sprite::Pixel> *pixels = &sprite.pixels;
    const auto before = [](const Sprite::Pixel &a, const Sprite::Pixel &b) {
      return a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx;
    };
    if (!std::is_sorted(pixels->begin(), pixels->end(), before)) {
      sorted = sprite.pixels;
      std::stable_sort(sorted.begin(), sorted.end(), before);
      pixels = &sorted;
    }
    for (const Sprite::Pixel &p : *pixels) {
      if (!runs.empty() && runs.back().dy == p.dy && runs.back().dx + runs.back().n - 1 == p.dx) {
        // The same pixel again: the later colour wins, as a second copy of it would.
        colours.back() = p.c;
        continue;
      }
      if (!runs.empty() && runs.back().dy == p.dy && runs.back().dx + runs.back().n == p.dx)
        ++runs.back().n;
      else
        runs.push_back({p.dy * t.pixelsPerLine + p.dx, p.dx, p.dy, 1, colours.size()});
      colours.push_back(p.c);
    }
    length = runs.empty() ? 0 : runs.front().n;
    offsets.clear();
    for (const Run &r : runs) {
      if (r.n != length || r.n > 8) length = 0;
      offsets.push_back(r.offset);
    }
  }
};

// Copies n pixels; the short runs of small figures take a copy of fixed size.
inline void CopyRun(QRgb *to, const QRgb *from, int n) {
  switch (n) {
    case 1:
      *to = *from;
      return;
    case 2:
      std::memcpy(to, from, 2 * sizeof(QRgb));
      return;
    case 3:
      std::memcpy(to, from, 3 * sizeof(QRgb));
      return;
    case 4:
      std::memcpy(to, from, 4 * sizeof(QRgb));
      return;
    default:
      std::memcpy(to, from, static_cast<size_t>(n) * sizeof(QRgb));
  }
}

// The copies one after the other; kLength > 0 is the length of every run.
template <int kLength, typename Origins>
void StampOpaqueRuns(const Target &t, const Sprite &sprite, Origins origins, const OpaqueRuns &r) {
  const QRgb *colours = r.colours.data();
  CopyWalk<Origins> walk{t, sprite, origins};
  long long x0, y0;
  bool inside;
  while (walk.Next(&x0, &y0, &inside)) {
    if (inside) {
      QRgb *base = t.At(x0, y0);
      if constexpr (kLength > 0) {
        // Runs of one length have their colours one after the other.
        const long long *offset = r.offsets.data();
        const size_t count = r.offsets.size();
        const auto copy = [&](size_t k) {
          std::memcpy(base + offset[k], colours + k * kLength, kLength * sizeof(QRgb));
        };
        // A small figure's few rows straight one after the other, without a loop.
        switch (count) {
          case 8:
            copy(7);
            [[fallthrough]];
          case 7:
            copy(6);
            [[fallthrough]];
          case 6:
            copy(5);
            [[fallthrough]];
          case 5:
            copy(4);
            [[fallthrough]];
          case 4:
            copy(3);
            [[fallthrough]];
          case 3:
            copy(2);
            [[fallthrough]];
          case 2:
            copy(1);
            [[fallthrough]];
          case 1:
            copy(0);
            break;
          default:
            for (size_t k = 0; k < count; ++k) copy(k);
        }
      } else {
        for (const OpaqueRuns::Run &run : r.runs)
          CopyRun(base + run.offset, colours + run.first, run.n);
      }
      continue;
    }
    for (const OpaqueRuns::Run &run : r.runs) {
      const long long y = y0 + run.dy;
      if (y < t.top || y > t.bottom) continue;
      const long long from = std::max(x0 + run.dx, t.left);
      const long long to = std::min(x0 + run.dx + run.n - 1, t.right);
      if (from > to) continue;
      std::memcpy(t.At(from, y), colours + run.first + (from - x0 - run.dx),
                  static_cast<size_t>(to - from + 1) * sizeof(QRgb));
    }
  }
}

// Opaque copies simply overwrite: each pixel ends as the last copy covering it left it.
template <typename Origins>
void StampOpaque(const Target &t, const Sprite &sprite, Origins origins) {
  thread_local OpaqueRuns runs;
  runs.Make(t, sprite);
  switch (runs.length) {
    case 1:
      return StampOpaqueRuns<1>(t, sprite, origins, runs);
    case 2:
      return StampOpaqueRuns<2>(t, sprite, origins, runs);
    case 3:
      return StampOpaqueRuns<3>(t, sprite, origins, runs);
    case 4:
      return StampOpaqueRuns<4>(t, sprite, origins, runs);
    case 5:
      return StampOpaqueRuns<5>(t, sprite, origins, runs);
    case 6:
      return StampOpaqueRuns<6>(t, sprite, origins, runs);
    case 7:
      return StampOpaqueRuns<7>(t, sprite, origins, runs);
    case 8:
      return StampOpaqueRuns<8>(t, sprite, origins, runs);
    default:
      return StampOpaqueRuns<0>(t, sprite, origins, runs);
  }
}

// One blended copy, pixel by pixel: the partly covered pixels blended over what the earlier
// copies left, the fully covered ones stored.
struct Cell {
  long long offset;
  QRgb c;
  unsigned a;
};

void BlendCopyScalar(const Target &t, const Sprite &sprite, const std::vector<Cell> &partial,
                     const std::vector<Cell> &solid, long long x0, long long y0, bool inside) {
  if (inside) {
    QRgb *base = t.At(x0, y0);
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
}

// The sprite's rows cut into runs of `lanes` pixels, each run's colours and 255 - alpha as
// the vector code lays them out: every lane is src + dst * (255 - a) / 255 rounded as Over
// does it, which leaves a pixel as it was where the sprite has none (a = 0, src = 0). The
// 16-bit factors of a pixel's four channels sit in the half of the register the unpacking of
// the destination puts that pixel in: lo holds pixels 0, 1 (and 4, 5), hi pixels 2, 3 (and 6,
// 7), within each 128-bit half.
template <int kLanes>
struct alignas(32) Run {
  std::uint32_t src[kLanes];
  std::uint16_t ialo[kLanes * 2], iahi[kLanes * 2];
  long long offset;
};

template <int kLanes>
void MakeRuns(const Target &t, const Sprite &sprite, std::vector<Run<kLanes>> *runs,
              int *runsPerRow) {
  runs->clear();
  *runsPerRow = (sprite.width + kLanes - 1) / kLanes;
  const size_t rowPixels = static_cast<size_t>(*runsPerRow) * kLanes;
  std::vector<QRgb> grid(static_cast<size_t>(sprite.height) * rowPixels, 0);
  for (const auto &p : sprite.pixels)
    grid[static_cast<size_t>(p.dy) * rowPixels + static_cast<size_t>(p.dx)] = p.c;
  for (int dy = 0; dy < sprite.height; ++dy)
    for (int q = 0; q < *runsPerRow; ++q) {
      const QRgb *c = &grid[static_cast<size_t>(dy) * rowPixels + static_cast<size_t>(q) * kLanes];
      if (std::all_of(c, c + kLanes, [](QRgb v) { return v == 0; })) continue;
      Run<kLanes> r{};
      r.offset = dy * t.pixelsPerLine + q * kLanes;
      for (int k = 0; k < kLanes; ++k) {
        r.src[k] = c[k];
        const auto ia = static_cast<std::uint16_t>(255 - qAlpha(c[k]));
        // Pixel k of a 128-bit half goes to lo (k % 4 < 2) or hi, at place k % 2 of that half.
        const int half = k / 4, place = half * 2 + k % 2;
        std::uint16_t *to = (k % 4 < 2) ? r.ialo : r.iahi;
        for (int ch = 0; ch < 4; ++ch) to[place * 4 + ch] = ia;
      }
      runs->push_back(r);
    }
}

#if defined(__SSE2__)
inline __m128i MulSse2(__m128i x, __m128i ia) {
  const __m128i half = _mm_set1_epi16(0x80);
  x = _mm_mullo_epi16(x, ia);
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), half), 8);
}

inline void BlendRunSse2(QRgb *base, const Run<4> &r) {
  const __m128i zero = _mm_setzero_si128();
  auto *at = reinterpret_cast<__m128i *>(base + r.offset);
  const __m128i d = _mm_loadu_si128(at);
  const __m128i lo = MulSse2(_mm_unpacklo_epi8(d, zero),
                             _mm_load_si128(reinterpret_cast<const __m128i *>(r.ialo)));
  const __m128i hi = MulSse2(_mm_unpackhi_epi8(d, zero),
                             _mm_load_si128(reinterpret_cast<const __m128i *>(r.iahi)));
  _mm_storeu_si128(at, _mm_add_epi8(_mm_packus_epi16(lo, hi),
                                    _mm_load_si128(reinterpret_cast<const __m128i *>(r.src))));
}
#endif

#if defined(QZ_RASTER_AVX2)
__attribute__((target("avx2"))) inline __m256i MulAvx2(__m256i x, __m256i ia) {
  const __m256i half = _mm256_set1_epi16(0x80);
  x = _mm256_mullo_epi16(x, ia);
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), half), 8);
}

// The whole walk in one function compiled for AVX2: eight pixels of a sprite row at a time.
__attribute__((target("avx2"))) void StampBlendedAvx2(const Target &t, const Sprite &sprite,
                                                      const std::vector<QPoint> &origins,
                                                      const std::vector<Cell> &partial,
                                                      const std::vector<Cell> &solid) {
  thread_local std::vector<Run<8>> runs;
  int runsPerRow = 0;
  MakeRuns(t, sprite, &runs, &runsPerRow);
  const __m256i zero = _mm256_setzero_si256();
  CopyWalk<OriginList> walk{t, sprite, OriginList{origins}};
  long long x0, y0;
  bool inside;
  while (walk.Next(&x0, &y0, &inside)) {
    // The last run of a row may reach past the sprite, never past the image's line.
    if (!inside || x0 + runsPerRow * 8 > t.pixelsPerLine) {
      BlendCopyScalar(t, sprite, partial, solid, x0, y0, inside);
      continue;
    }
    QRgb *base = t.At(x0, y0);
    for (const Run<8> &r : runs) {
      auto *at = reinterpret_cast<__m256i *>(base + r.offset);
      const __m256i d = _mm256_loadu_si256(at);
      const __m256i lo = MulAvx2(_mm256_unpacklo_epi8(d, zero),
                                 _mm256_load_si256(reinterpret_cast<const __m256i *>(r.ialo)));
      const __m256i hi = MulAvx2(_mm256_unpackhi_epi8(d, zero),
                                 _mm256_load_si256(reinterpret_cast<const __m256i *>(r.iahi)));
      _mm256_storeu_si256(
          at, _mm256_add_epi8(_mm256_packus_epi16(lo, hi),
                              _mm256_load_si256(reinterpret_cast<const __m256i *>(r.src))));
    }
  }
}
#endif

// Copies blended one after the other, as a painter draws them.
void StampBlended(const Target &t, const Sprite &sprite, const std::vector<QPoint> &origins,
                  Simd simd) {
  thread_local std::vector<Cell> solid, partial;
  solid.clear();
  partial.clear();
  for (const auto &p : sprite.pixels) {
    const unsigned a = qAlpha(p.c);
    (a == 255 ? solid : partial).push_back({p.dy * t.pixelsPerLine + p.dx, p.c, a});
  }
#if defined(QZ_RASTER_AVX2)
  if (simd == Simd::kAvx2) {
    StampBlendedAvx2(t, sprite, origins, partial, solid);
    return;
  }
#endif
  CopyWalk<OriginList> walk{t, sprite, OriginList{origins}};
  long long x0, y0;
  bool inside;
#if defined(__SSE2__)
  if (simd != Simd::kScalar) {
    thread_local std::vector<Run<4>> runs;
    int runsPerRow = 0;
    MakeRuns(t, sprite, &runs, &runsPerRow);
    while (walk.Next(&x0, &y0, &inside)) {
      if (!inside || x0 + runsPerRow * 4 > t.pixelsPerLine) {
        BlendCopyScalar(t, sprite, partial, solid, x0, y0, inside);
        continue;
      }
      QRgb *base = t.At(x0, y0);
      for (const Run<4> &r : runs) BlendRunSse2(base, r);
    }
    return;
  }
#endif
  while (walk.Next(&x0, &y0, &inside)) BlendCopyScalar(t, sprite, partial, solid, x0, y0, inside);
}

// The widest of simd this processor supports.
Simd Usable(Simd simd) {
  if (simd == Simd::kBest || simd == Simd::kAvx2) {
    if (ProcessorSupports(Simd::kAvx2)) return Simd::kAvx2;
    simd = Simd::kSse2;
  }
  if (simd == Simd::kSse2 && !ProcessorSupports(Simd::kSse2)) return Simd::kScalar;
  return simd;
}

}  // namespace

void CopyPixels(const QImage &from, QImage *to, const QRect &rect, QPoint shift) {
  const QRect r = rect & to->rect() & from.rect().translated(shift);
  if (r.isEmpty()) return;
  const size_t bpp = static_cast<size_t>(from.depth() / 8);
  const size_t bytes = static_cast<size_t>(r.width()) * bpp;
  const qsizetype toLine = to->bytesPerLine(), fromLine = from.bytesPerLine();
  uchar *dst = to->bits() + r.top() * toLine + r.left() * bpp;
  const uchar *src =
      from.constBits() + (r.top() - shift.y()) * fromLine + (r.left() - shift.x()) * bpp;
  for (int y = r.top(); y <= r.bottom(); ++y, dst += toLine, src += fromLine)
    std::memcpy(dst, src, bytes);
}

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

bool ProcessorSupports(Simd simd) {
  switch (simd) {
    case Simd::kBest:
    case Simd::kScalar:
      return true;
    case Simd::kSse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case Simd::kAvx2:
#if defined(QZ_RASTER_AVX2)
    {
      static const bool has = __builtin_cpu_supports("avx2");
      return has;
    }
#else
      return false;
#endif
  }
  return false;
}

void StampSprite(QImage *image, const QRect &allowed, const Sprite &sprite,
                 const std::vector<QPoint> &origins) {
  StampSprite(image, allowed, sprite, origins, Simd::kBest);
}

void StampSprite(QImage *image, const QRect &allowed, const Sprite &sprite,
                 const std::vector<QPoint> &origins, Simd simd) {
  if (!image || allowed.isEmpty() || sprite.pixels.empty() || origins.empty()) return;
  const Target t = TargetOf(image, allowed);
  if (sprite.opaque)
    StampOpaque(t, sprite, OriginList{origins});
  else
    StampBlended(t, sprite, origins, Usable(simd));
}

void StampSprite(QImage *image, const QRect &allowed, const Sprite &sprite, const Point *at,
                 size_t n, long long dx, long long dy) {
  if (!image || allowed.isEmpty() || sprite.pixels.empty() || n == 0) return;
  if (sprite.opaque) {
    StampOpaque(TargetOf(image, allowed), sprite, ShiftedPoints{at, n, dx, dy});
    return;
  }
  // Blended copies take a list of origins: those of the copies that reach allowed.
  thread_local std::vector<QPoint> origins;
  origins.clear();
  for (size_t k = 0; k < n; ++k) {
    const long long x = at[k].x + dx, y = at[k].y + dy;
    if (x + sprite.width <= allowed.left() || x > allowed.right() ||
        y + sprite.height <= allowed.top() || y > allowed.bottom())
      continue;
    origins.emplace_back(static_cast<int>(x), static_cast<int>(y));
  }
  StampSprite(image, allowed, sprite, origins);
}

namespace {

// One step of a thin polyline from pixel a to pixel b; the pixel of b only when last.
inline __attribute__((always_inline)) void ThinStep(const Target &t,
                                                    const std::array<QRgb, 256> &colour, QPoint a,
                                                    QPoint b, bool last) {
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
  const long long vlo = steep ? t.left : t.top, vhi = steep ? t.right : t.bottom;
  if (dv == 0 || (from == u0 && to == u0)) {
    // A run along a pixel row or column (most steps of a dense curve), or a step whose only
    // pixel is its start, which lies on the line: whole pixels.
    if (v0 < vlo || v0 > vhi) return;
    const QRgb c = colour[255];
    QRgb *d = steep ? t.At(v0, from) : t.At(from, v0);
    const long long stride = (steep ? t.pixelsPerLine : 1) * step;
    for (long long n = (to - from) * step; n >= 0; --n, d += stride) *d = c;
    return;
  }
  const long long adu = du < 0 ? -du : du;
  // The line's v at each pixel centre in 16.16 fixed point; |slope| is at most one pixel. The
  // first visible pixel may lie billions of pixels from the start: its v is worked out exactly
  // (to the nearest 1/65536), and only the visible run adds the rounded slope.
  const long long slope = dv * 65536 / adu;
  long long v = v0 * 65536;
  if (adu != 0 && from != u0) {
    const __int128 num = static_cast<__int128>((from - u0) * step) * dv * 65536;
    const __int128 den = adu;
    const __int128 half = den / 2;
    v += static_cast<long long>(num >= 0 ? (num + half) / den : -((-num + half) / den));
  }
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
