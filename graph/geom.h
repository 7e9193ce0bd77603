// Integer geometry and colour helpers shared by the graph engine.
#pragma once

#include <QColor>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qz {

// A colour as 0x00BBGGRR; -1 (as a signed value) means "none".
using COLORREF = std::uint32_t;
inline constexpr COLORREF kNoColor = 0xFFFFFFFFu;

constexpr COLORREF Rgb(int r, int g, int b) {
  return COLORREF(r & 0xFF) | (COLORREF(g & 0xFF) << 8) | (COLORREF(b & 0xFF) << 16);
}
constexpr int GetRValue(COLORREF c) {
  return int(c & 0xFF);
}
constexpr int GetGValue(COLORREF c) {
  return int((c >> 8) & 0xFF);
}
constexpr int GetBValue(COLORREF c) {
  return int((c >> 16) & 0xFF);
}

// The one conversion from a stored colour to what the painter takes.
inline QColor ToQColor(COLORREF c) {
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
inline COLORREF FromQColor(const QColor &c) {
  return Rgb(c.red(), c.green(), c.blue());
}

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point &, const Point &) = default;
};

// Left and top inclusive, right and bottom exclusive; never normalised implicitly.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  friend bool operator==(const Rect &, const Rect &) = default;
};

inline bool PtInRect(const Rect &r, Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
inline bool EqualRect(const Rect &a, const Rect &b) {
  return a == b;
}
inline bool IsRectEmpty(const Rect &r) {
  return r.right <= r.left || r.bottom <= r.top;
}
inline void InflateRect(Rect &r, int dx, int dy) {
  r.left -= dx;
  r.top -= dy;
  r.right += dx;
  r.bottom += dy;
}
inline void OffsetRect(Rect &r, int dx, int dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

// Double to int32 truncated toward zero, saturating at the int32 limits; NaN gives 0.
inline int SatInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Integer arithmetic that saturates instead of overflowing.
inline int SatAdd(int a, int b) {
  return static_cast<int>(std::clamp<long long>(static_cast<long long>(a) + b,
                                                std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}
inline int SatSub(int a, int b) {
  return static_cast<int>(std::clamp<long long>(static_cast<long long>(a) - b,
                                                std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

}  // namespace qz
