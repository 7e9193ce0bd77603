// A device context over a QImage, with the figure operations the glyphs draw with.
//
// It keeps a window origin, the selected pen, brush and font and a clip region. Pixel
// coverage follows the classic rules: rectangles exclude their right and bottom edges, a
// one-pixel line leaves out its last point, and wide lines have flat ends.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "graph/geom.h"

namespace qz {

struct Pen {
  bool null = false;  // draws nothing
  int width = 1;
  COLORREF color = 0;
  friend bool operator==(const Pen &, const Pen &) = default;
};
inline Pen NullPen() {
  return Pen{true, 0, 0};
}
inline Pen SolidPen(int width, COLORREF color) {
  return Pen{false, width, color};
}

struct Brush {
  bool null = true;  // fills nothing
  COLORREF color = 0;
  friend bool operator==(const Brush &, const Brush &) = default;
};
inline Brush NullBrush() {
  return Brush{};
}
inline Brush SolidBrush(COLORREF color) {
  return Brush{false, color};
}

// Font description as the drawers keep it.
struct LogFont {
  int height = -16;  // negative: character height in pixels
  int width = 0;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  int charSet = 128;
  int outPrecision = 3;
  int clipPrecision = 2;
  int quality = 1;
  int pitchAndFamily = 0x31;
  QString faceName = QStringLiteral("ＭＳ ゴシック");
  friend bool operator==(const LogFont &, const LogFont &) = default;
};
QFont MakeFont(const LogFont &lf);
// MakeFont(LogFont{}), made once: what a context and a text drawer start with.
const QFont &DefaultGraphFont();

// Text format flags.
inline constexpr unsigned DT_LEFT = 0x0;
inline constexpr unsigned DT_CENTER = 0x1;
inline constexpr unsigned DT_RIGHT = 0x2;
inline constexpr unsigned DT_VCENTER = 0x4;
inline constexpr unsigned DT_BOTTOM = 0x8;
inline constexpr unsigned DT_WORDBREAK = 0x10;
inline constexpr unsigned DT_SINGLELINE = 0x20;
inline constexpr unsigned DT_NOCLIP = 0x100;
inline constexpr unsigned DT_CALCRECT = 0x400;
inline constexpr unsigned DT_NOPREFIX = 0x800;

inline constexpr int kTransparent = 1;
inline constexpr int kOpaque = 2;

class Dc {
 public:
  // Paints into image, which must outlive the context.
  explicit Dc(QImage *image);
  // Paints on any device (a window); the pixel operations then do nothing.
  explicit Dc(QPaintDevice *device);
  ~Dc();
  Dc(const Dc &) = delete;
  Dc &operator=(const Dc &) = delete;

  // A context for measuring text only, with the same resolution as the layers.
  static QImage MeasureImage();

  QImage *Image() const { return image_; }
  QPainter &Painter() { return painter_; }
  // Device pixels per logical pixel of the device (2 on a high-density screen). Above 1 the
  // figures are drawn by the painter at that resolution instead of pixel by pixel.
  qreal DevicePixelRatio() const { return dpr_; }
  // Curves (Polyline) are drawn anti-aliased while this is on; off, they follow the pixel
  // rules exactly.
  void SetAntialias(bool on) { antialias_ = on; }
  bool Antialias() const { return antialias_; }

  Point GetWindowOrg() const { return org_; }
  void SetWindowOrg(int x, int y);
  void SetWindowOrg(Point p) { SetWindowOrg(p.x, p.y); }

  Pen SelectPen(const Pen &pen);
  Brush SelectBrush(const Brush &brush);
  QFont SelectFont(const QFont &font);
  COLORREF SetTextColor(COLORREF c);
  int SetBkMode(int mode);
  const Pen &CurrentPen() const { return pen_; }
  const Brush &CurrentBrush() const { return brush_; }
  const QFont &CurrentFont() const { return font_; }

  void MoveTo(int x, int y) { pos_ = {x, y}; }
  void LineTo(int x, int y);
  // MoveTo the first point, then LineTo each next one, in one batch.
  void Polyline(const std::vector<Point> &pts) { Polyline(pts.data(), pts.size()); }
  void Polyline(const Point *pts, size_t n);
  void SetPixel(int x, int y, COLORREF c);
  void Rectangle(const Rect &r);
  void RoundRect(const Rect &r, int cw, int ch);
  void Ellipse(const Rect &r);
  void Polygon(const std::vector<Point> &pts);
  void FillRect(const Rect &r, const Brush &brush);
  void FillSolidRect(const Rect &r, COLORREF c) { FillRect(r, SolidBrush(c)); }
  // Draws text with the selected font and text colour; with DT_CALCRECT only measures and
  // widens/heightens *r. Returns the text height.
  int DrawText(const QString &text, Rect *r, unsigned format);

  // Draws the figure that draw makes about (0, 0), inside bounds, at every point, as drawing
  // it there with the selected pen and brush would: rendered once and its pixels copied.
  // A non-zero figureKey names the figure, so that its rendering is kept for later calls with
  // the same key, bounds, pen, brush and resolution.
  void Stamp(const Rect &bounds, const std::function<void(Dc &)> &draw,
             const std::vector<Point> &at, std::uint64_t figureKey = 0);

  // Clip region in device coordinates; empty optional = no clipping.
  void SelectClipRgn(const std::optional<QRegion> &rgn);
  const std::optional<QRegion> &GetClipRgn() const { return clip_; }

  // Logical rectangle to device coordinates.
  QRect ToDevice(const Rect &r) const;

  // Where to draw (QPainter::drawImage) a picture made at this context's resolution whose
  // anchor is its device pixel anchor, so that the anchor lands on the device pixel nearest
  // to the logical point (x, y): kept pictures then sit on the device grid at every ratio.
  QPointF GridPlace(int x, int y, QPoint anchor) const;

 private:
  friend class DrawingManager;
  void ApplyPen();
  void ApplyBrush();
  void PlotThinLine(Point a, Point b);
  void CollectThinLine(Point a, Point b, QPolygon *out) const;
  void DrawDevicePoints(const QPolygon &pts);
  // Whether figures may be written straight into the image's pixels, and where (the image
  // within the clip in force, device pixels).
  bool DirectTarget(QRect *allowed) const;

  const QString &FontKey() const;
  // Texts measured and rendered once per thread, by text, font, format, box and colour.
  struct TextCache {
    struct Picture {
      QImage image;   // the glyphs on a transparent ground; null when nothing shows
      QPoint anchor;  // the box's top left in the image, device pixels
      int height = 0;
      bool uncached = false;  // too large to keep: drawn straight each time
    };
    struct Store;
    static Store &Shared();
    static QSize Measure(const Dc &dc, const QString &text, int flags, int width);
    static const Picture &Render(const Dc &dc, const QString &text, int flags, int width,
                                 int height);
  };

  // Device pixels exactly as the logical ones: the pixel-by-pixel rules apply.
  bool PixelExact() const { return dpr_ == 1.0; }

  QPaintDevice *device_;
  QImage *image_;
  QPainter painter_;
  qreal dpr_ = 1.0;
  bool antialias_ = false;
  Point org_;
  Point pos_;
  Pen pen_{false, 1, 0};
  Brush brush_{false, 0xFFFFFF};
  QFont font_;
  mutable QString fontKey_;  // of font_, made when first needed
  COLORREF textColor_ = 0;
  int bkMode_ = kOpaque;
  std::optional<QRegion> clip_;
};

// Restores a context's window origin when leaving a scope.
class WindowOrgSaver {
 public:
  explicit WindowOrgSaver(Dc *dc) : dc_(dc), org_(dc->GetWindowOrg()) {}
  ~WindowOrgSaver() { dc_->SetWindowOrg(org_); }

 private:
  Dc *dc_;
  Point org_;
};

// Pixel operations on a context's image: gradients, shadows, highlighting and greying. Each
// honours the clip region in force.
class DrawingManager {
 public:
  explicit DrawingManager(Dc &dc) : dc_(dc) {}
  // Linear gradient from start to end; angle in degrees, counter-clockwise from the direction
  // left-to-right (0: start at the left; 90: start at the bottom).
  void FillGradient2(const Rect &r, COLORREF start, COLORREF end, int angle);
  // Darkens a band of depth pixels outside the right and bottom edges of r, offset by depth
  // from its left and top; brightness runs from maxBright percent next to r to minBright percent
  // at the band's far side.
  void DrawShadow(const Rect &r, int depth, int minBright = 100, int maxBright = 50);
  // Lightens the pixels of r by percentage (130 by default).
  void HighlightRect(const Rect &r, int percentage = -1);
  // Makes the pixels of r grey (R = G = B), scaled by percentage when it is given.
  void GrayRect(const Rect &r, int percentage = -1);

 private:
  template <typename F>
  void ForPixels(const QRect &deviceRect, F f);
  Dc &dc_;
};

}  // namespace qz
