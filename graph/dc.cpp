#include "graph/dc.h"

#include "graph/raster.h"

#include <QFontMetrics>
#include <QHash>
#include <QLinearGradient>
#include <QPolygon>
#include <QtMath>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qz {

namespace {
// The device pixel nearest to v, halves upwards.
long long NearestPixel(double v) {
  return static_cast<long long>(std::floor(v + 0.5));
}
}  // namespace

QFont MakeFont(const LogFont &lf) {
  QFont f;
  f.setFamilies({lf.faceName, QStringLiteral("MS Gothic"), QStringLiteral("Noto Sans Mono CJK JP"),
                 QStringLiteral("Noto Sans CJK JP"), QStringLiteral("DejaVu Sans Mono")});
  int px = lf.height < 0 ? -lf.height : lf.height;
  if (px == 0) px = 12;
  f.setPixelSize(std::clamp(px, 1, 4096));
  int weight = lf.weight == 0 ? 400 : lf.weight;
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  f.setItalic(lf.italic);
  f.setUnderline(lf.underline);
  f.setStrikeOut(lf.strikeOut);
  return f;
}

QImage Dc::MeasureImage() {
  return QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
}

const QFont &DefaultGraphFont() {
  static const QFont font = MakeFont(LogFont{});
  return font;
}

Dc::Dc(QImage *image) : Dc(static_cast<QPaintDevice *>(image)) {}

Dc::Dc(QPaintDevice *device)
    : device_(device),
      image_(dynamic_cast<QImage *>(device)),
      painter_(device),
      font_(DefaultGraphFont()) {
  dpr_ = device ? device->devicePixelRatioF() : 1.0;
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setFont(font_);
  ApplyPen();
  ApplyBrush();
}

Dc::~Dc() {
  if (painter_.isActive()) painter_.end();
}

void Dc::SetWindowOrg(int x, int y) {
  org_ = {x, y};
  painter_.setTransform(QTransform::fromTranslate(-double(x), -double(y)));
}

void Dc::ApplyPen() {
  if (pen_.null) {
    painter_.setPen(Qt::NoPen);
    return;
  }
  QPen p(ToQColor(pen_.color));
  p.setWidth(std::max(1, pen_.width));
  p.setCapStyle(Qt::FlatCap);
  // A thin line turning back on itself (a reduced curve goes down a pixel column and back)
  // would grow a mitred spike at every turn once a pixel is more than one device pixel.
  p.setJoinStyle(pen_.width <= 1 ? Qt::BevelJoin : Qt::MiterJoin);
  painter_.setPen(p);
}

void Dc::ApplyBrush() {
  if (brush_.null)
    painter_.setBrush(Qt::NoBrush);
  else
    painter_.setBrush(ToQColor(brush_.color));
}

Pen Dc::SelectPen(const Pen &pen) {
  Pen old = pen_;
  pen_ = pen;
  ApplyPen();
  return old;
}

Brush Dc::SelectBrush(const Brush &brush) {
  Brush old = brush_;
  brush_ = brush;
  ApplyBrush();
  return old;
}

QFont Dc::SelectFont(const QFont &font) {
  QFont old = font_;
  font_ = font;
  fontKey_.clear();
  painter_.setFont(font_);
  return old;
}

COLORREF Dc::SetTextColor(COLORREF c) {
  COLORREF old = textColor_;
  textColor_ = c;
  return old;
}

int Dc::SetBkMode(int mode) {
  int old = bkMode_;
  bkMode_ = mode;
  return old;
}

void Dc::CollectThinLine(Point a, Point b, QPolygon *pts) const {
  // Device coordinates in 64 bits: logical values may sit anywhere in the int32 range.
  raster::ForThinLinePixels(
      static_cast<long long>(a.x) - org_.x, static_cast<long long>(a.y) - org_.y,
      static_cast<long long>(b.x) - org_.x, static_cast<long long>(b.y) - org_.y,
      QRect(0, 0, device_->width(), device_->height()),
      [pts](long long x, long long y) { pts->append(QPoint(int(x), int(y))); });
}

void Dc::DrawDevicePoints(const QPolygon &pts) {
  if (pts.isEmpty()) return;
  const QTransform t = painter_.transform();
  painter_.resetTransform();
  painter_.setPen(QPen(ToQColor(pen_.color), 0));
  painter_.drawPoints(pts);
  painter_.setTransform(t);
  ApplyPen();
}

void Dc::PlotThinLine(Point a, Point b) {
  if (!PixelExact()) {
    // Through the pixel centres, at the device's resolution.
    painter_.drawLine(QLineF(a.x + 0.5, a.y + 0.5, b.x + 0.5, b.y + 0.5));
    return;
  }
  // A horizontal or vertical line is one run of pixels from a, its end point b left out.
  if ((a.x == b.x || a.y == b.y) && !(a == b)) {
    long long left = std::min<long long>(a.x, b.x), top = std::min<long long>(a.y, b.y);
    long long right = std::max<long long>(a.x, b.x), bottom = std::max<long long>(a.y, b.y);
    if (a.y == b.y)
      (b.x < a.x ? left : right) += b.x < a.x ? 1 : -1;
    else
      (b.y < a.y ? top : bottom) += b.y < a.y ? 1 : -1;
    left = std::max(left - org_.x, 0LL);
    top = std::max(top - org_.y, 0LL);
    right = std::min<long long>(right - org_.x, device_->width() - 1);
    bottom = std::min<long long>(bottom - org_.y, device_->height() - 1);
    if (left > right || top > bottom) return;
    const QTransform t = painter_.transform();
    painter_.resetTransform();
    painter_.fillRect(QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom))),
                      ToQColor(pen_.color));
    painter_.setTransform(t);
    return;
  }
  QPolygon pts;
  CollectThinLine(a, b, &pts);
  DrawDevicePoints(pts);
}

void Dc::Polyline(const Point *pts, size_t n) {
  if (n == 0) return;
  pos_ = pts[0];
  QRect allowed;
  if (!pen_.null && antialias_ && pen_.width <= 1 && PixelExact() && DirectTarget(&allowed)) {
    // Thin anti-aliased curves, the bulk of a dense graph, straight into the image.
    thread_local std::vector<QPoint> device;
    device.resize(n);
    for (size_t i = 0; i < n; ++i)
      device[i] = QPoint(SatSub(pts[i].x, org_.x), SatSub(pts[i].y, org_.y));
    raster::ThinPolylineAa(image_, allowed, device.data(), device.size(),
                           ToQColor(pen_.color).rgb());
    pos_ = pts[n - 1];
    return;
  }
  if (!pen_.null && (antialias_ || !PixelExact())) {
    QPolygonF line;
    line.reserve(static_cast<qsizetype>(n));
    const double c = pen_.width > 1 ? 0.0 : 0.5;  // thin lines through the pixel centres
    for (size_t i = 0; i < n; ++i) line.append(QPointF(pts[i].x + c, pts[i].y + c));
    const bool old = painter_.testRenderHint(QPainter::Antialiasing);
    painter_.setRenderHint(QPainter::Antialiasing, antialias_);
    painter_.drawPolyline(line);
    painter_.setRenderHint(QPainter::Antialiasing, old);
    pos_ = pts[n - 1];
    return;
  }
  if (pen_.null || pen_.width > 1) {
    for (size_t i = 1; i < n; ++i) LineTo(pts[i].x, pts[i].y);
    return;
  }
  QPolygon device;
  for (size_t i = 1; i < n; ++i) {
    CollectThinLine(pts[i - 1], pts[i], &device);
    pos_ = pts[i];
  }
  DrawDevicePoints(device);
}

void Dc::LineTo(int x, int y) {
  const Point from = pos_;
  pos_ = {x, y};
  if (pen_.null) return;
  if (pen_.width <= 1) {
    PlotThinLine(from, pos_);
    return;
  }
  painter_.drawLine(QLineF(from.x, from.y, x, y));
}

void Dc::SetPixel(int x, int y, COLORREF c) {
  // A pixel off the picture is not drawn: one at the end of the int range has no rectangle.
  const long long dx = static_cast<long long>(x) - org_.x, dy = static_cast<long long>(y) - org_.y;
  const QSizeF size = image_
                          ? image_->deviceIndependentSize()
                          : QSizeF(device_ ? device_->width() : 0, device_ ? device_->height() : 0);
  if (dx < 0 || dy < 0 || dx >= size.width() || dy >= size.height()) return;
  const QTransform t = painter_.transform();
  painter_.resetTransform();
  painter_.fillRect(QRect(static_cast<int>(dx), static_cast<int>(dy), 1, 1), ToQColor(c));
  painter_.setTransform(t);
}

namespace {
Rect Normalized(Rect r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}
}  // namespace

void Dc::Rectangle(const Rect &rin) {
  const Rect r = Normalized(rin);
  if (r.Width() <= 0 || r.Height() <= 0) return;
  if (pen_.null) {
    // Without an outline the interior alone is filled, one pixel short at the right and bottom.
    if (!brush_.null && r.Width() > 1 && r.Height() > 1)
      painter_.fillRect(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1),
                        ToQColor(brush_.color));
    return;
  }
  painter_.drawRect(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1));
}

void Dc::RoundRect(const Rect &rin, int cw, int ch) {
  const Rect r = Normalized(rin);
  if (r.Width() <= 0 || r.Height() <= 0) return;
  painter_.drawRoundedRect(QRectF(r.left, r.top, r.Width() - 1, r.Height() - 1), cw / 2.0,
                           ch / 2.0);
}

void Dc::Ellipse(const Rect &rin) {
  const Rect r = Normalized(rin);
  if (r.Width() <= 0 || r.Height() <= 0) return;
  painter_.drawEllipse(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1));
}

void Dc::Polygon(const std::vector<Point> &pts) {
  QPolygon poly;
  for (const Point &p : pts) poly.append(QPoint(p.x, p.y));
  painter_.drawPolygon(poly);
}

void Dc::FillRect(const Rect &r, const Brush &brush) {
  if (brush.null || r.Width() <= 0 || r.Height() <= 0) return;
  painter_.fillRect(QRect(r.left, r.top, r.Width(), r.Height()), ToQColor(brush.color));
}

int Dc::DrawText(const QString &text, Rect *r, unsigned format) {
  int flags = 0;
  if (format & DT_RIGHT)
    flags |= Qt::AlignRight;
  else if (format & DT_CENTER)
    flags |= Qt::AlignHCenter;
  else
    flags |= Qt::AlignLeft;
  if ((format & DT_SINGLELINE) && (format & DT_VCENTER))
    flags |= Qt::AlignVCenter;
  else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM))
    flags |= Qt::AlignBottom;
  else
    flags |= Qt::AlignTop;
  if (format & DT_SINGLELINE) flags |= Qt::TextSingleLine;
  if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) flags |= Qt::TextWordWrap;

  if (format & DT_CALCRECT) {
    int width = r->Width();
    const bool wrap = (flags & Qt::TextWordWrap) && width > 0;
    if (!wrap) {
      flags &= ~Qt::TextWordWrap;
      width = 1 << 24;
    }
    const QSize size = text.isEmpty() ? QSize() : TextCache::Measure(*this, text, flags, width);
    r->right = r->left + size.width();
    r->bottom = r->top + size.height();
    return r->Height();
  }
  if (format & DT_NOCLIP) flags |= Qt::TextDontClip;
  // Clipped to the rectangle (unless DT_NOCLIP) within the clip in force.
  const TextCache::Picture &pic = TextCache::Render(*this, text, flags, r->Width(), r->Height());
  if (pic.uncached) {
    // Too large a picture to keep: drawn straight, as the kept one would have been.
    const QPen pen = painter_.pen();
    painter_.setPen(ToQColor(textColor_));
    painter_.drawText(QRect(r->left, r->top, r->Width(), r->Height()), flags, text);
    painter_.setPen(pen);
  } else if (!pic.image.isNull()) {
    painter_.drawImage(GridPlace(r->left, r->top, pic.anchor), pic.image);
  }
  return pic.height;
}

// Laying out and rasterizing text is most of the cost of an axis or a pop-up, and the same
// labels are drawn again and again: each text is measured and rendered once, then copied.
namespace {
struct TextKey {
  QString text;
  QString font;
  int flags;
  int width, height;
  QRgb color;
  qreal dpr;
  bool operator==(const TextKey &) const = default;
};
size_t qHash(const TextKey &k, size_t seed = 0) {
  return qHashMulti(seed, k.text, k.font, k.flags, k.width, k.height, k.color, k.dpr);
}
}  // namespace

struct Dc::TextCache::Store {
  QHash<TextKey, Picture> pictures;
  QHash<TextKey, QSize> sizes;
  qsizetype bytes = 0;
};

const QString &Dc::FontKey() const {
  if (!fontKey_.isEmpty()) return fontKey_;
  // Making a font's key writes out all its settings; the few fonts in use are compared
  // instead (equal fonts have equal keys).
  struct Known {
    QFont font;
    QString key;
  };
  thread_local std::array<Known, 8> known;
  thread_local size_t next = 0;
  for (const Known &k : known)
    if (!k.key.isEmpty() && k.font == font_) return fontKey_ = k.key;
  Known &k = known[next++ % known.size()];
  k.font = font_;
  k.key = font_.key();
  return fontKey_ = k.key;
}

Dc::TextCache::Store &Dc::TextCache::Shared() {
  thread_local Store store;
  return store;
}

QSize Dc::TextCache::Measure(const Dc &dc, const QString &text, int flags, int width) {
  Store &store = Shared();
  const TextKey key{text, dc.FontKey(), flags, width, 0, 0, dc.dpr_};
  if (auto it = store.sizes.constFind(key); it != store.sizes.constEnd()) return *it;
  const QFontMetrics fm(dc.font_, dc.device_);
  const QSize size = fm.boundingRect(QRect(0, 0, width, 1 << 24), flags, text).size();
  if (store.sizes.size() >= 4096) store.sizes.clear();
  store.sizes.insert(key, size);
  return size;
}

const Dc::TextCache::Picture &Dc::TextCache::Render(const Dc &dc, const QString &text, int flags,
                                                    int width, int height) {
  Store &store = Shared();
  const TextKey key{text,   dc.FontKey(), flags, width, height, ToQColor(dc.textColor_).rgba(),
                    dc.dpr_};
  if (auto it = store.pictures.constFind(key); it != store.pictures.constEnd()) return *it;
  Picture pic;
  const QRect box(0, 0, width, height);
  const QFontMetrics fm(dc.font_, dc.device_);
  // Where the glyphs may reach. A text clipped to a small rectangle (a pop-up's or a label's)
  // is drawn into a picture of the rectangle, without laying it out once more to measure it;
  // else the picture holds the text's extent plus room for overhangs, within the rectangle
  // when clipped.
  const bool clipped = !(flags & Qt::TextDontClip);
  QRect extent, area;
  if (clipped && width >= 1 && height >= 1 && qint64(width) * height <= 256 * 256) {
    area = box;
  } else {
    extent = fm.boundingRect(box, flags, text);
    const int margin = fm.height() / 2 + 2;
    area = extent.adjusted(-margin, -margin, margin, margin);
    if (clipped) area &= box;
  }
  QRect drawn;
  if (!area.isEmpty() && area.width() < 8192 && area.height() < 8192) {
    // The box's top left on a whole device pixel of the image, the area's top left within
    // the image's first pixel.
    const double dpr = dc.dpr_;
    pic.anchor = QPoint(qCeil(-area.left() * dpr - 1e-9), qCeil(-area.top() * dpr - 1e-9));
    pic.image = QImage(qCeil(pic.anchor.x() + (area.left() + area.width()) * dpr - 1e-9),
                       qCeil(pic.anchor.y() + (area.top() + area.height()) * dpr - 1e-9),
                       QImage::Format_ARGB32_Premultiplied);
    pic.image.setDevicePixelRatio(dpr);
    pic.image.fill(Qt::transparent);
    QPainter p(&pic.image);
    p.setFont(dc.font_);
    p.setPen(ToQColor(dc.textColor_));
    p.translate(pic.anchor.x() / dpr, pic.anchor.y() / dpr);
    p.drawText(box, flags, text, &drawn);
  } else {
    drawn = extent;
    pic.uncached = !area.isEmpty();
  }
  pic.height =
      width >= 1 ? drawn.height() : fm.boundingRect(QRect(0, 0, 1, 1 << 24), flags, text).height();
  const qsizetype cost = pic.image.sizeInBytes() + 64;
  if (store.bytes + cost > 32 * 1024 * 1024 || store.pictures.size() >= 4096) {
    store.pictures.clear();
    store.bytes = 0;
  }
  store.bytes += cost;
  return *store.pictures.insert(key, std::move(pic));
}

bool Dc::DirectTarget(QRect *allowed) const {
  if (!image_ || image_->format() != QImage::Format_ARGB32_Premultiplied ||
      painter_.transform().type() > QTransform::TxTranslate || (clip_ && clip_->rectCount() > 1))
    return false;
  // The image within the clip in force (device pixels).
  QRect r(0, 0, image_->width(), image_->height());
  if (clip_) {
    const QRect c = clip_->boundingRect();
    r &= QRect(QPoint(qFloor(c.left() * dpr_), qFloor(c.top() * dpr_)),
               QPoint(qCeil((c.right() + 1) * dpr_) - 1, qCeil((c.bottom() + 1) * dpr_) - 1));
  }
  *allowed = r;
  return true;
}

void Dc::Stamp(const Rect &bounds, const std::function<void(Dc &)> &draw,
               const std::vector<Point> &at, std::uint64_t figureKey) {
  if (at.empty() || bounds.Width() <= 0 || bounds.Height() <= 0) return;
  QRect allowed;
  if (!DirectTarget(&allowed)) {
    const Point org = org_;
    for (const Point &p : at) {
      SetWindowOrg(SatSub(org.x, p.x), SatSub(org.y, p.y));
      draw(*this);
    }
    SetWindowOrg(org);
    return;
  }
  if (allowed.isEmpty()) return;
  // The figure once, at the device's resolution; the last few are kept for the next calls.
  struct Cached {
    Rect bounds;
    Pen pen;
    Brush brush;
    bool antialias;
    qreal dpr;
    std::uint64_t key;
    raster::Sprite sprite;
  };
  thread_local std::vector<Cached> cache;
  const Cached *hit = nullptr;
  if (figureKey != 0) {
    for (const Cached &c : cache)
      if (c.key == figureKey && c.bounds == bounds && c.pen == pen_ && c.brush == brush_ &&
          c.antialias == antialias_ && c.dpr == dpr_)
        hit = &c;
  }
  // The figure's point (0, 0) lies on the whole device pixel `anchor` of the sprite, and every
  // copy puts it on the device pixel nearest to its own point: at a ratio like 1.5 each figure
  // then keeps one place relative to the pixels of the curve through its point.
  const QPoint anchor(qCeil(-bounds.left * dpr_ - 1e-9), qCeil(-bounds.top * dpr_ - 1e-9));
  raster::Sprite made;
  if (!hit) {
    QImage sprite(qCeil(anchor.x() + bounds.right * dpr_ - 1e-9),
                  qCeil(anchor.y() + bounds.bottom * dpr_ - 1e-9),
                  QImage::Format_ARGB32_Premultiplied);
    sprite.setDevicePixelRatio(dpr_);
    sprite.fill(Qt::transparent);
    {
      Dc s(&sprite);
      s.SetAntialias(antialias_);
      s.painter_.setRenderHint(QPainter::Antialiasing, antialias_);
      s.SelectPen(pen_);
      s.SelectBrush(brush_);
      s.SetWindowOrg(bounds.left, bounds.top);
      // What is left of the anchor within its pixel (none at whole ratios).
      const double fx = anchor.x() + bounds.left * dpr_, fy = anchor.y() + bounds.top * dpr_;
      if (fx != 0 || fy != 0) s.painter_.translate(fx / dpr_, fy / dpr_);
      draw(s);
    }
    made = raster::MakeSprite(sprite);
    if (figureKey != 0) {
      if (cache.size() >= 16) cache.erase(cache.begin());
      cache.push_back({bounds, pen_, brush_, antialias_, dpr_, figureKey, made});
      hit = &cache.back();
    }
  }
  const raster::Sprite &sprite = hit ? hit->sprite : made;
  // Only copies that reach the allowed part of the image; far-off points cannot.
  const long long xlo = allowed.left() - static_cast<long long>(sprite.width),
                  xhi = allowed.right();
  const long long ylo = allowed.top() - static_cast<long long>(sprite.height),
                  yhi = allowed.bottom();
  if (dpr_ == 1.0) {
    // Straight from the points, each moved to the sprite's top left.
    raster::StampSprite(image_, allowed, sprite, at.data(), at.size(),
                        static_cast<long long>(bounds.left) - org_.x,
                        static_cast<long long>(bounds.top) - org_.y);
    return;
  }
  thread_local std::vector<QPoint> origins;
  origins.resize(at.size());
  size_t kept = 0;
  for (const Point &p : at) {
    const long long x0 = NearestPixel((static_cast<double>(p.x) - org_.x) * dpr_) - anchor.x();
    const long long y0 = NearestPixel((static_cast<double>(p.y) - org_.y) * dpr_) - anchor.y();
    if (x0 <= xlo || x0 > xhi || y0 <= ylo || y0 > yhi) continue;
    origins[kept++] = QPoint(static_cast<int>(x0), static_cast<int>(y0));
  }
  origins.resize(kept);
  raster::StampSprite(image_, allowed, sprite, origins);
}

void Dc::SelectClipRgn(const std::optional<QRegion> &rgn) {
  clip_ = rgn;
  const QTransform t = painter_.transform();
  painter_.resetTransform();
  if (clip_)
    painter_.setClipRegion(*clip_);
  else
    painter_.setClipping(false);
  painter_.setTransform(t);
}

QPointF Dc::GridPlace(int x, int y, QPoint anchor) const {
  if (dpr_ == 1.0) return QPointF(double(x) - anchor.x(), double(y) - anchor.y());
  const double dx = double(NearestPixel((double(x) - org_.x) * dpr_) - anchor.x());
  const double dy = double(NearestPixel((double(y) - org_.y) * dpr_) - anchor.y());
  return QPointF(dx / dpr_ + org_.x, dy / dpr_ + org_.y);
}

QRect Dc::ToDevice(const Rect &r) const {
  return QRect(SatSub(r.left, org_.x), SatSub(r.top, org_.y), r.Width(), r.Height());
}

// ---------------------------------------------------------------------------------------------

template <typename F>
void DrawingManager::ForPixels(const QRect &deviceRect, F f) {
  QImage *img = dc_.Image();
  if (!img) return;
  const qreal ratio = img->devicePixelRatio();
  const QRect area = deviceRect.intersected(
      QRect(0, 0, qFloor(img->width() / ratio), qFloor(img->height() / ratio)));
  if (area.isEmpty()) return;
  QRect allowed;
  if (img->devicePixelRatio() == 1.0 && dc_.DirectTarget(&allowed)) {
    // Changed in place, within the clip in force.
    const QRect in = area & allowed;
    if (in.isEmpty()) return;
    uchar *bits = img->bits();
    const qsizetype stride = img->bytesPerLine();
    for (int y = in.top(); y <= in.bottom(); ++y) {
      auto *line = reinterpret_cast<QRgb *>(bits + y * stride);
      for (int x = in.left(); x <= in.right(); ++x) line[x] = f(x, y, line[x]);
    }
    return;
  }
  // The rectangle in the image's own pixels; f sees the logical pixel each one belongs to.
  const qreal dpr = img->devicePixelRatio();
  const QRect pixels =
      dpr == 1.0
          ? area
          : QRect(QPoint(qFloor(area.left() * dpr), qFloor(area.top() * dpr)),
                  QPoint(qCeil((area.right() + 1) * dpr) - 1, qCeil((area.bottom() + 1) * dpr) - 1))
                .intersected(QRect(0, 0, img->width(), img->height()));
  if (pixels.isEmpty()) return;
  QImage part = img->copy(pixels);
  part.setDevicePixelRatio(dpr);
  for (int y = 0; y < part.height(); ++y) {
    auto *line = reinterpret_cast<QRgb *>(part.scanLine(y));
    const int ly = dpr == 1.0 ? area.y() + y : qFloor((pixels.y() + y) / dpr);
    for (int x = 0; x < part.width(); ++x) {
      const int lx = dpr == 1.0 ? area.x() + x : qFloor((pixels.x() + x) / dpr);
      line[x] = f(lx, ly, line[x]);
    }
  }
  QPainter &p = dc_.Painter();
  const QTransform t = p.transform();
  const auto mode = p.compositionMode();
  p.resetTransform();
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(QPointF(pixels.x() / dpr, pixels.y() / dpr), part);
  p.setCompositionMode(mode);
  p.setTransform(t);
}

namespace {
int Mix(int a, int b, double t) {
  return static_cast<int>(std::lround(a + (b - a) * t));
}
QRgb Scale(QRgb c, double f) {
  // Rounded half up, as lround does for these non-negative products.
  auto ch = [f](int v) { return std::clamp(static_cast<int>(v * f + 0.5), 0, 255); };
  return qRgba(ch(qRed(c)), ch(qGreen(c)), ch(qBlue(c)), qAlpha(c));
}
}  // namespace

void DrawingManager::FillGradient2(const Rect &r, COLORREF start, COLORREF end, int angle) {
  if (r.Width() <= 0 || r.Height() <= 0) return;
  QPainter &p = dc_.Painter();
  auto colorAt = [&](double t) {
    t = std::clamp(t, 0.0, 1.0);
    return QColor(Mix(GetRValue(start), GetRValue(end), t),
                  Mix(GetGValue(start), GetGValue(end), t),
                  Mix(GetBValue(start), GetBValue(end), t));
  };
  const int a = ((angle % 360) + 360) % 360;
  const int w = r.Width(), h = r.Height();
  // Axis-parallel gradients are one fill, from the centre of the first pixel row or column to
  // the centre of the last.
  if (a == 0 || a == 180 || a == 90 || a == 270) {
    const bool across = a == 0 || a == 180;
    const int n = across ? w : h;
    QLinearGradient g;
    if (across)
      g = QLinearGradient(r.left + 0.5, 0, r.left + std::max(n - 1, 1) + 0.5, 0);
    else
      g = QLinearGradient(0, r.top + 0.5, 0, r.top + std::max(n - 1, 1) + 0.5);
    const bool reversed = a == 180 || a == 90;  // 90 starts at the bottom, 270 at the top
    g.setColorAt(0, colorAt(reversed ? 1.0 : 0.0));
    g.setColorAt(1, colorAt(reversed ? 0.0 : 1.0));
    if (n == 1) g.setColorAt(1, colorAt(reversed ? 1.0 : 0.0));
    p.fillRect(QRect(r.left, r.top, w, h), QBrush(g));
    return;
  }
  const double rad = a * M_PI / 180.0;
  const double ux = std::cos(rad), uy = -std::sin(rad);
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  const double half = std::abs(ux) * cx + std::abs(uy) * cy;
  const QRect dev = dc_.ToDevice(r);
  if (!dc_.Image()) return;
  ForPixels(dev, [&](int x, int y, QRgb) {
    const double px = x - dev.x() - cx, py = y - dev.y() - cy;
    const double t = half > 0 ? (px * ux + py * uy + half) / (2 * half) : 0.0;
    return colorAt(t).rgba();
  });
}

void DrawingManager::DrawShadow(const Rect &r, int depth, int minBright, int maxBright) {
  if (depth <= 0 || r.Width() <= 0 || r.Height() <= 0) return;
  const QRect dev = dc_.ToDevice(r);
  const int right = dev.x() + r.Width(), bottom = dev.y() + r.Height();
  // Every pixel at one distance from the rectangle is scaled by the same factor: the channel
  // values that factor gives are worked out once, and kept for the next shadow of this kind.
  struct Tables {
    int depth = 0, minBright = 0, maxBright = 0;
    std::vector<std::array<std::uint8_t, 256>> scaled;
  };
  thread_local Tables tables;
  if (tables.scaled.empty() || tables.depth != depth || tables.minBright != minBright ||
      tables.maxBright != maxBright) {
    tables = Tables{depth, minBright, maxBright, {}};
    tables.scaled.resize(static_cast<size_t>(depth));
    for (int i = 0; i < depth; ++i) {
      const double f = (maxBright + (minBright - maxBright) * double(i) / depth) / 100.0;
      for (int v = 0; v < 256; ++v)
        tables.scaled[i][v] = static_cast<std::uint8_t>(qBlue(Scale(qRgb(0, 0, v), f)));
    }
  }
  const std::array<std::uint8_t, 256> *scaled = tables.scaled.data();
  auto shade = [scaled, right, bottom, depth](int x, int y, QRgb c) {
    const std::uint8_t *t =
        scaled[std::clamp(std::max(x - right, y - bottom), 0, depth - 1)].data();
    return (c & 0xff000000u) | (QRgb(t[(c >> 16) & 0xff]) << 16) | (QRgb(t[(c >> 8) & 0xff]) << 8) |
           t[c & 0xff];
  };
  // The band right of the rectangle (with the corner), then the band below it.
  ForPixels(QRect(right, dev.y() + depth, depth, r.Height()), shade);
  if (r.Width() > depth) ForPixels(QRect(dev.x() + depth, bottom, r.Width() - depth, depth), shade);
}

void DrawingManager::HighlightRect(const Rect &r, int percentage) {
  const double f = (percentage < 0 ? 130 : percentage) / 100.0;
  ForPixels(dc_.ToDevice(r), [f](int, int, QRgb c) { return Scale(c, f); });
}

void DrawingManager::GrayRect(const Rect &r, int percentage) {
  const double f = percentage < 0 ? 1.0 : percentage / 100.0;
  ForPixels(dc_.ToDevice(r), [f](int, int, QRgb c) {
    const int g = std::clamp(
        static_cast<int>(std::lround((qRed(c) * 30 + qGreen(c) * 59 + qBlue(c) * 11) / 100.0 * f)),
        0, 255);
    return qRgba(g, g, g, qAlpha(c));
  });
}

}  // namespace qz
