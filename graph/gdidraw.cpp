/*
 * Drawers the glyphs paint with: lines with end markers, curves with point symbols, boxes and
 * ellipses with gradients, frames and shadows, and aligned text, plus a layer's images. The
 * drawers select their pen, brush, font or clip into the Dc for one call and put the previous ones
 * back, through the scope guards or by hand, so pen, brush, font and clip are as callers left
 * them. Setters compare first and notify only on a real change. Rounded gradient boxes and point
 * symbols are rendered once and copied, keyed by what their pixels depend on.
 */
#include "graph/gdidraw.h"

#include <QPainterPath>
#include <QStringList>
#include <QtMath>
#include <algorithm>
#include <atomic>
#include <cmath>

namespace qz {

namespace {

// Selects pen and brush into a context and puts the previous ones back when leaving.
class PenBrushScope {
 public:
  PenBrushScope(Dc *dc, const Pen &pen, const Brush &brush)
      : dc_(dc), oldPen_(dc->SelectPen(pen)), oldBrush_(dc->SelectBrush(brush)) {}
  ~PenBrushScope() {
    dc_->SelectPen(oldPen_);
    dc_->SelectBrush(oldBrush_);
  }

 private:
  Dc *dc_;
  Pen oldPen_;
  Brush oldBrush_;
};

// Clip region in force intersected with a further region (device coordinates); the previous
// clip comes back when leaving.
class ClipScope {
 public:
  // A clip already in force is narrowed; with none, the region becomes the clip. Leaving restores
  // old_, including the no-clip state.
  ClipScope(Dc *dc, const QRegion &rgn) : dc_(dc), old_(dc->GetClipRgn()) {
    dc_->SelectClipRgn(old_ ? old_->intersected(rgn) : rgn);
  }
  ~ClipScope() { dc_->SelectClipRgn(old_); }

 private:
  Dc *dc_;
  std::optional<QRegion> old_;
};

}  // namespace

// The counter is shared by all threads; the first value returned is 1.
std::uint64_t NextDrawerRevision() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// ---- GdiDrawLine ------------------------------------------------------------------------------

GdiDrawLine::GdiDrawLine(Observer *owner) : GdiDrawObject(owner) {}

void GdiDrawLine::SetColor(COLORREF c) {
  // The brush follows the colour so that a filled arrow head matches the stroke.
  if (pen_.color == c && brush_.color == c) return;
  pen_.color = c;
  brush_ = SolidBrush(c);
  Notify(2);
}

void GdiDrawLine::SetWidth(int width) {
  if (pen_.width == width) return;
  pen_.width = width;
  Notify(2);
}

void GdiDrawLine::SetStartMarker(std::uint8_t kind, std::uint8_t size) {
  if (startKind_ == kind && startSize_ == size) return;
  startKind_ = kind;
  startSize_ = size;
  Notify(2);
}

void GdiDrawLine::SetEndMarker(std::uint8_t kind, std::uint8_t size) {
  if (endKind_ == kind && endSize_ == size) return;
  endKind_ = kind;
  endSize_ = size;
  Notify(2);
}

void GdiDrawLine::Draw(Dc *dc, int x1, int y1, int x2, int y2) {
  PenBrushScope scope(dc, pen_, brush_);
  dc->MoveTo(x1, y1);
  dc->LineTo(x2, y2);
  // A marker needs both a kind and a size; with neither end marked only the line is drawn.
  const bool hasStart = startKind_ != 0 && startSize_ != 0;
  const bool hasEnd = endKind_ != 0 && endSize_ != 0;
  if (!hasStart && !hasEnd) return;
  // The start marker faces a - π so that both heads point outward. Sizes scale with pen width; for
  // example, size 3 at width 2 gives 6.
  const double a = std::atan2(double(y2) - y1, double(x2) - x1);
  if (hasStart) DrawMarker(dc, startKind_, x1, y1, a - M_PI, startSize_ * pen_.width);
  if (hasEnd) DrawMarker(dc, endKind_, x2, y2, a, endSize_ * pen_.width);
}

void GdiDrawLine::DrawMarker(Dc *dc, std::uint8_t kind, int x, int y, double angle, int size) {
  switch (kind) {
    case kCircle:
      DrawCircleMarker(dc, x, y, angle, size);
      break;
    case kOpenArrow:
      DrawOpenArrow(dc, x, y, angle, size);
      break;
    case kFilledArrow:
      DrawFilledArrow(dc, x, y, angle, size);
      break;
    default:
      break;
  }
}

void GdiDrawLine::DrawCircleMarker(Dc *dc, int x, int y, double, int s) {
  // The circle has radius s about the end point, with +1 on right and bottom because rectangles
  // exclude those edges.
  dc->Ellipse({x - s, y - s, x + s + 1, y + s + 1});
}

namespace {
void ArrowWings(int x, int y, double angle, int s, Point *w1, Point *w2) {
  // Wings lie s√3 back along the direction and s to either side, giving a triangle with sides of
  // about 2s; at angle 0 both are d left of the tip, one s above and one s below.
  const int d = SatInt(-s * std::sqrt(3.0));
  const double c = std::cos(angle), sn = std::sin(angle);
  auto wing = [&](int t) { return Point{x + SatInt(d * c - t * sn), y + SatInt(d * sn + t * c)}; };
  *w1 = wing(s);
  *w2 = wing(-s);
}
}  // namespace

void GdiDrawLine::DrawOpenArrow(Dc *dc, int x, int y, double angle, int s) {
  Point w1, w2;
  ArrowWings(x, y, angle, s, &w1, &w2);
  dc->MoveTo(x, y);
  dc->LineTo(w1.x, w1.y);
  dc->MoveTo(x, y);
  dc->LineTo(w2.x, w2.y);
}

void GdiDrawLine::DrawFilledArrow(Dc *dc, int x, int y, double angle, int s) {
  Point w1, w2;
  ArrowWings(x, y, angle, s, &w1, &w2);
  // The repeated first point closes the outline, and the line's brush fills it.
  dc->Polygon({{x, y}, w1, w2, {x, y}});
}

// ---- GdiDrawLineGraph -------------------------------------------------------------------------

std::uint64_t GdiDrawSymbol::Key() const {
  // Each present value is mixed in by xor then multiply; the tags 1 and 2 keep a missing pen apart
  // from a missing brush.
  std::uint64_t k = 0xcbf29ce484222325ull;
  const auto mix = [&k](std::uint64_t v) { k = (k ^ v) * 0x100000001b3ull; };
  mix(pen ? 1 : 0);
  if (pen)
    mix((std::uint64_t(pen->null) << 56) ^ (std::uint64_t(std::uint32_t(pen->width)) << 24) ^
        pen->color);
  mix(brush ? 2 : 0);
  if (brush) mix((std::uint64_t(brush->null) << 56) ^ brush->color);
  // Zero is kept out because Stamp keeps no rendering for key 0.
  return k ? k : 1;
}

void GdiDrawSymbol::Draw(Dc *dc, int x, int y) {
  const Pen oldPen = dc->CurrentPen();
  const Brush oldBrush = dc->CurrentBrush();
  // An unset pen or brush leaves the caller's in place, so in StampSymbols an unset pen draws with
  // the curve's pen.
  if (pen) dc->SelectPen(*pen);
  if (brush) dc->SelectBrush(*brush);
  dc->Ellipse({x - 2, y - 2, x + 2, y + 2});
  if (pen) dc->SelectPen(oldPen);
  if (brush) dc->SelectBrush(oldBrush);
}

GdiDrawLineGraph::GdiDrawLineGraph(Observer *owner) : GdiDrawObject(owner) {}

void GdiDrawLineGraph::SetColor(COLORREF c) {
  if (pen_.color == c) return;
  pen_.color = c;
  Notify(2);
}

void GdiDrawLineGraph::Draw(Dc *dc, const std::vector<Polyline> &lines) {
  const Pen old = dc->SelectPen(pen_);
  // Reused from call to call: a monitor draws many curves many times.
  thread_local std::vector<Point> at;
  size_t total = 0;
  for (const Polyline &line : lines) total += line.size();
  // Every point of every piece goes into one buffer so that the symbols are stamped at all of them
  // in one call; empty pieces add nothing to total or from.
  at.resize(total);
  size_t from = 0;
  for (const Polyline &line : lines) {
    if (line.empty()) continue;
    Point *to = at.data() + from;
    for (size_t i = 0; i < line.size(); ++i) to[i] = {line[i].x, line[i].y};
    // A one-point piece has no segment, so it shows as one pixel in the pen colour.
    if (line.size() == 1)
      dc->SetPixel(line[0].x, line[0].y, pen_.color);
    else
      dc->Polyline(at.data() + from, line.size());
    from += line.size();
  }
  StampSymbols(dc, at);
  dc->SelectPen(old);
}

void GdiDrawLineGraph::DrawSymbols(Dc *dc, const std::vector<Point> &at) {
  const Pen old = dc->SelectPen(pen_);
  StampSymbols(dc, at);
  dc->SelectPen(old);
}

void GdiDrawLineGraph::StampSymbols(Dc *dc, const std::vector<Point> &at) {
  // One symbol per point, rendered once and stamped.
  dc->Stamp(
      {-3, -3, 4, 4}, [this](Dc &d) { symbol_.Draw(&d, 0, 0); }, at, symbol_.Key());
}

// ---- GdiDrawRect ------------------------------------------------------------------------------

void GdiDrawRect::RebuildPen() {
  // A missing colour or zero width gives a null pen, and DrawBox then fills instead of framing.
  pen_ = (penColor_ == kNoColor || penWidth_ == 0) ? NullPen() : SolidPen(penWidth_, penColor_);
}

void GdiDrawRect::SetPenColor(COLORREF c) {
  if (penColor_ == c) return;
  penColor_ = c;
  RebuildPen();
  Changed(2);
}

void GdiDrawRect::SetPenWidth(int width) {
  if (penWidth_ == width) return;
  penWidth_ = width;
  RebuildPen();
  Changed(2);
}

void GdiDrawRect::SetFillColor(COLORREF c) {
  if (fillStart_ == c && fillEnd_ == c) return;
  fillStart_ = fillEnd_ = c;
  // Equal ends mean no gradient, so the brush does the filling.
  brush_ = c == kNoColor ? NullBrush() : SolidBrush(c);
  Changed(2);
}

void GdiDrawRect::SetGradient(COLORREF start, COLORREF end) {
  if (fillStart_ == start && fillEnd_ == end) return;
  fillStart_ = start;
  fillEnd_ = end;
  // The brush is cleared so that the frame's Rectangle, drawn with brush_, leaves the gradient
  // showing.
  brush_ = NullBrush();
  Changed(2);
}

void GdiDrawRect::SetGradientAngle(int degrees) {
  if (angle_ == degrees) return;
  angle_ = degrees;
  Changed(2);
}

void GdiDrawRect::SetShadow(int depth) {
  if (shadow_ == depth) return;
  shadow_ = depth;
  Changed(2);
}

int GdiDrawRect::Reach() const {
  return std::max(shadow_, 0) + FrameReach(penWidth_);
}

void GdiDrawRect::SetCorner(int width, int height) {
  if (cornerW_ == width && cornerH_ == height) return;
  cornerW_ = width;
  cornerH_ = height;
  Changed(2);
}

void GdiDrawRect::Draw(Dc *dc, const Rect &r) {
  const bool rounded = cornerW_ > 0 && cornerH_ > 0;
  if (shadow_ > 0) {
    int d = shadow_;
    // The depth is capped at the smaller side; for example, a 2-pixel-high box with shadow 3 gets
    // depth 2.
    if (r.Width() < d || r.Height() < d) d = std::min(r.Width(), r.Height());
    DrawingManager(*dc).DrawShadow(r, d, 100, 50);
  }
  // A rounded box with a gradient (the value pop-up) is drawn once per size and colours and
  // then copied: its pixels are all opaque, so the copy shows exactly what drawing it would.
  if (rounded && fillStart_ != fillEnd_ && dc->Image() && r.Width() > 0 && r.Height() > 0 &&
      r.Width() < 4096 && r.Height() < 4096) {
    const qreal dpr = dc->DevicePixelRatio();
    // A margin of whole device pixels (an even number of pixels at 1.5), so that the box's
    // corner lies on a device pixel of the picture and lands on the device grid.
    int m = FrameReach(penWidth_);
    // m becomes the first margin from the frame reach, up to 7 beyond it, whose k·dpr is whole.
    // For example, reach 1 at 1.5 gives 2, which is 3 device pixels; when none is found, m stays
    // the reach.
    for (int k = m; k < m + 8; ++k)
      if (std::abs(k * dpr - std::round(k * dpr)) < 1e-9) {
        m = k;
        break;
      }
    // The position is left out because GridPlace can place the one picture anywhere.
    const BoxKey key{r.Width(), r.Height(), dpr,      fillStart_, fillEnd_,
                     angle_,    cornerW_,   cornerH_, pen_,       brush_};
    if (boxImage_.isNull() || !(boxKey_ == key)) {
      // The shadow was drawn straight on dc, so the picture only needs room for the box and its
      // frame margin.
      QImage img(qCeil((r.Width() + 2 * m) * dpr), qCeil((r.Height() + 2 * m) * dpr),
                 QImage::Format_ARGB32_Premultiplied);
      img.setDevicePixelRatio(dpr);
      img.fill(Qt::transparent);
      {
        Dc bdc(&img);
        // The box uses the same anti-aliasing as the target, so the copy matches drawing in place.
        bdc.SetAntialias(dc->Antialias());
        DrawBox(&bdc, Rect{m, m, m + r.Width(), m + r.Height()});
      }
      boxImage_ = std::move(img);
      boxKey_ = key;
    }
    // The box's corner in device pixels is the anchor that GridPlace puts on the device pixel
    // nearest (r.left, r.top); m 2 at 1.5 gives 3.
    const int mm = static_cast<int>(std::lround(m * dpr));
    dc->Painter().drawImage(dc->GridPlace(r.left, r.top, QPoint(mm, mm)), boxImage_);
    return;
  }
  DrawBox(dc, r);
}

void GdiDrawRect::DrawBox(Dc *dc, const Rect &r) {
  const bool rounded = cornerW_ > 0 && cornerH_ > 0;
  if (fillStart_ != fillEnd_) {
    if (rounded) {
      const QRect dev = dc->ToDevice(r);
      QPainterPath path;
      // The path is in device coordinates, one pixel wider and taller than r, with radii half the
      // corner sizes; its polygon clips the gradient to the rounded outline.
      path.addRoundedRect(QRectF(dev.x(), dev.y(), r.Width() + 1, r.Height() + 1), cornerW_ / 2.0,
                          cornerH_ / 2.0);
      ClipScope clip(dc, QRegion(path.toFillPolygon().toPolygon()));
      DrawingManager(*dc).FillGradient2(r, fillStart_, fillEnd_, angle_);
    } else {
      DrawingManager(*dc).FillGradient2(r, fillStart_, fillEnd_, angle_);
    }
  }
  // With a pen, the frame is drawn with brush_, which is null after a gradient; without a pen,
  // brush_ alone fills r.
  if (penColor_ != kNoColor && penWidth_ != 0) {
    PenBrushScope scope(dc, pen_, brush_);
    if (rounded)
      dc->RoundRect(r, cornerW_, cornerH_);
    else
      dc->Rectangle(r);
  } else {
    dc->FillRect(r, brush_);
  }
}

// ---- GdiDrawEllipse ---------------------------------------------------------------------------

void GdiDrawEllipse::SetPenColor(COLORREF c) {
  if (penColor_ == c) return;
  penColor_ = c;
  pen_ = (penColor_ == kNoColor || penWidth_ == 0) ? NullPen() : SolidPen(penWidth_, penColor_);
  Notify(2);
}

void GdiDrawEllipse::SetGradient(COLORREF start, COLORREF end) {
  if (fillStart_ == start && fillEnd_ == end) return;
  fillStart_ = start;
  fillEnd_ = end;
  brush_ = NullBrush();
  Notify(2);
}

int GdiDrawEllipse::Reach() const {
  return FrameReach(penWidth_);
}

void GdiDrawEllipse::ClearFill() {
  // Equal ends make Draw skip the gradient.
  if (fillStart_ == kNoColor && fillEnd_ == kNoColor) return;
  fillStart_ = fillEnd_ = kNoColor;
  brush_ = NullBrush();
  Notify(2);
}

void GdiDrawEllipse::Draw(Dc *dc, const Rect &r) {
  if (fillStart_ != fillEnd_) {
    const QRect dev = dc->ToDevice(r);
    ClipScope clip(
        dc, QRegion(QRect(dev.x(), dev.y(), r.Width() + 1, r.Height() + 1), QRegion::Ellipse));
    DrawingManager(*dc).FillGradient2(r, fillStart_, fillEnd_, angle_);
  }
  if (penColor_ != kNoColor && penWidth_ != 0) {
    PenBrushScope scope(dc, pen_, brush_);
    dc->Ellipse(r);
  } else if (!brush_.null) {
    PenBrushScope scope(dc, NullPen(), brush_);
    const QRect dev = dc->ToDevice(r);
    ClipScope clip(dc, QRegion(QRect(dev.x(), dev.y(), r.Width(), r.Height()), QRegion::Ellipse));
    dc->FillRect(r, brush_);
  }
}

// ---- text -------------------------------------------------------------------------------------

Rect AlignRect(const Rect &in, std::uint8_t align) {
  Rect r = in;
  const int w = r.Width(), h = r.Height();
  // 0x20 centres the box horizontally on the anchor, otherwise 0x40 puts it left of the anchor;
  // 0x02 centres it vertically, otherwise 0x04 puts it above. For example, {0,0,30,15} with 0x22
  // gives {-15,-7,15,8}.
  if (align & 0x20)
    OffsetRect(r, -(w / 2), 0);
  else if (align & 0x40)
    OffsetRect(r, -w, 0);
  if (align & 0x02)
    OffsetRect(r, 0, -(h / 2));
  else if (align & 0x04)
    OffsetRect(r, 0, -h);
  return r;
}

GdiDrawStr::GdiDrawStr(Observer *owner) : GdiDrawObject(owner), font_(DefaultGraphFont()) {}

void GdiDrawStr::SetColor(COLORREF c) {
  if (color_ == c) return;
  color_ = c;
  Changed(2);
}

void GdiDrawStr::SetAlign(std::uint8_t align) {
  if (align_ == align) return;
  align_ = align;
  Changed(4);
}

void GdiDrawStr::SetFont(const LogFont &lf) {
  if (logFont_ == lf) return;
  logFont_ = lf;
  font_ = MakeFont(lf);
  Changed(4);
}

namespace {
// The lines that Measure counts: empty pieces take no room, so they are not drawn either.
QString MeasuredLines(const QString &text) {
  if (!text.contains(QLatin1Char('\n'))) return text;
  // For example, "a\n\nb\n" becomes "a\nb".
  return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QLatin1Char('\n'));
}
}  // namespace

void GdiDrawStr::Draw(Dc *dc, const QString &fullText, Rect r) {
  const QString text = MeasuredLines(fullText);
  const int oldMode = dc->SetBkMode(kTransparent);
  const QFont oldFont = dc->SelectFont(font_);
  const COLORREF oldColor = dc->SetTextColor(color_);
  unsigned format = DT_NOPREFIX | DT_WORDBREAK;
  if (align_ & 0x10)
    format |= DT_LEFT;
  else if (align_ & 0x40)
    format |= DT_RIGHT;
  else
    format |= DT_CENTER;
  // With 0x01 the text goes straight into r. Otherwise r moves down by the free height, or by half
  // of it with 0x02, which aligns the text to the bottom or the middle.
  if (align_ & 0x01) {
    dc->DrawText(text, &r, format);
  } else {
    // The clip is taken before r moves, so the moved text is still cut at the original box.
    const QRegion rgn(dc->ToDevice(r));
    Rect calc = r;
    dc->DrawText(text, &calc, format | DT_CALCRECT | DT_NOCLIP);
    int f = r.Height() - calc.Height();
    if (align_ & 0x02) f /= 2;
    OffsetRect(r, 0, f);
    ClipScope clip(dc, rgn);
    dc->DrawText(text, &r, format | DT_NOCLIP);
  }
  dc->SetTextColor(oldColor);
  dc->SelectFont(oldFont);
  dc->SetBkMode(oldMode);
}

Rect GdiDrawStr::Measure(Dc *dc, const QString &text) {
  const QFont oldFont = dc->SelectFont(font_);
  int width = 0, height = 0;
  // Widths take the maximum and heights add up: lines of 40×12 and 25×12 give 40 by 24, which is
  // then aligned about the origin.
  for (const QString &piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    Rect r{0, 0, 0, 0};
    dc->DrawText(piece, &r, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
    width = std::max(width, r.Width());
    height += r.Height();
  }
  dc->SelectFont(oldFont);
  return AlignRect({0, 0, width, height}, align_);
}

// ---- Layer ------------------------------------------------------------------------------------

QImage *Layer::SharedImage() const {
  // A few sizes are kept (a window's rows and its time strip take turns); a new size replaces
  // the one asked for least recently.
  constexpr size_t kSizes = 4;
  thread_local std::vector<QImage> shared;
  if (width_ <= 0 || height_ <= 0) return nullptr;
  const int w = qCeil(width_ * dpr_), h = qCeil(height_ * dpr_);
  auto it = std::find_if(shared.begin(), shared.end(), [&](const QImage &i) {
    return i.width() == w && i.height() == h && i.devicePixelRatio() == dpr_;
  });
  if (it == shared.end()) {
    if (shared.size() == kSizes) shared.erase(shared.begin());
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr_);
    shared.push_back(std::move(image));
  } else {
    // A hit moves to the back, so the front is always the size asked for least recently and is
    // erased first.
    std::rotate(it, it + 1, shared.end());
  }
  // The slot is shared, so a later call on this thread may put another image there.
  return &shared.back();
}

void Layer::Resize(int w, int h, qreal dpr) {
  if (w != width_ || h != height_ || dpr != dpr_) {
    image_ = QImage();
    width_ = w;
    height_ = h;
    dpr_ = dpr;
  }
}

QImage *Layer::Image() {
  // The image is made when first asked for, with width_·dpr_ rounded up (101 at 1.5 gives 152),
  // and its pixels are not filled.
  if (image_.isNull() && width_ > 0 && height_ > 0) {
    image_ =
        QImage(qCeil(width_ * dpr_), qCeil(height_ * dpr_), QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(dpr_);
  }
  return image_.isNull() ? nullptr : &image_;
}

}  // namespace qz
