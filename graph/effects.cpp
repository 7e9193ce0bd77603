/*
 * Overlay effects drawn over a graph's finished picture: a line, a highlighted rubber band, a
 * value pop-up at a data point and boxes showing an axis's visible range. The pop-up lays its box
 * out about its origin, which is the data point, and sums up what its pixels depend on in a Look.
 * PopupOverlay compares that Look, both images' cache keys and a redraw count to choose between
 * copying the whole picture and putting back only the part the last pop-up covered. It then draws
 * the pop-up clipped to its new part.
 */
#include "graph/effects.h"

#include "graph/raster.h"

#include <QPainter>
#include <QRegion>
#include <QtMath>
#include <algorithm>

namespace qz {

EffInsertLine::EffInsertLine() : line_(std::make_shared<GdiDrawLine>()) {
  line_->SetColor(0x00FFFF);
  line_->SetWidth(1);
}

void EffInsertLine::Draw(Dc *dc) {
  line_->Draw(dc, x1, y1, x2, y2);
}

EffInsertRect::EffInsertRect() : rect_(std::make_shared<GdiDrawRect>()) {}

Rect EffInsertRect::BandRect() const {
  Rect r = GetRect();
  // Kind 0 takes only x from the points, 1 only y, and any other kind both; for example, x1 50 and
  // x2 20 give left 20, right 50.
  if (kind != 0) {
    r.top = std::min(y1, y2);
    r.bottom = std::max(y1, y2);
  }
  if (kind != 1) {
    r.left = std::min(x1, x2);
    r.right = std::max(x1, x2);
  }
  return r;
}

void EffInsertRect::Draw(Dc *dc) {
  const Rect r = BandRect();
  DrawingManager(*dc).HighlightRect(r, 120);
  rect_->Draw(dc, r);
}

// ---- EffPopupValue ----------------------------------------------------------------------------

EffPopupValue::EffPopupValue() : ring_(std::make_shared<GdiDrawEllipse>(this)) {
  auto rect = box_.GetDrawRect();
  rect->SetCorner(5, 5);
  rect->SetGradient(0x808080, 0x000000);
  rect->SetGradientAngle(270);
  rect->SetShadow(3);
  box_.GetDrawStr()->SetAlign(0x21);
  ring_->ClearFill();
}

void EffPopupValue::SetData(const GlyCh &channel, const PlotPoint &point) {
  const auto ax = channel.GetAxisX();
  const auto ay = channel.GetAxisY();
  const QString xText =
      ax && ax->GetLabelFormat() ? ax->GetLabelFormat()->Format(point.dx) : QString();
  // Without a newline the date is empty and the whole text is the time.
  const qsizetype nl = xText.indexOf(QLatin1Char('\n'));
  if (nl < 0) {
    date_.clear();
    time_ = xText;
  } else {
    date_ = xText.left(nl);
    time_ = xText.mid(nl + 1);
  }
  value_ = ay && ay->GetLabelFormat() ? ay->GetLabelFormat()->Format(point.dy) : QString();
  color_ = channel.GetDrawLineGraph()->GetColor();
  // The layout is done at once, so no layout is left pending and only a redraw is asked for.
  Layout(true);
  SetFlag(NeedsLayout, false);
  SetFlag(NeedsRedraw, true);
}

void EffPopupValue::Layout(bool) {
  QString text;
  // Mode 0 shows date, time and value, 1 date and value, 2 time and value, and any other mode only
  // the value.
  if (lineMode_ == 0 || lineMode_ == 1) text += date_ + QLatin1Char('\n');
  if (lineMode_ == 0 || lineMode_ == 2) text += time_ + QLatin1Char('\n');
  text += value_;
  box_.SetText(text);
  box_.DoLayout(false);
  box_.GetDrawRect()->SetPenColor(color_);
  ring_->SetPenColor(color_);
  const int w = box_.GetWidth(), h = box_.GetHeight();
  int x, y;
  // The box goes above the point when it fits under bounds_.top, otherwise below. It goes right
  // only when above and when it fits, but always right when left would pass bounds_.left; for
  // example, w 60 with left bound 0 gives x 5.
  const bool above = -5 - h >= bounds_.top;
  y = above ? -5 - h : 5;
  if (above)
    x = 5 + w <= bounds_.right ? 5 : -5 - w;
  else
    x = -5 - w;
  if (-5 - w < bounds_.left) x = 5;
  box_.SetOrigin(x, y);
  const Rect b = box_.GetRect();
  // The glyph's rectangle is the placed box, grown where needed to hold the ring's -3..4 square
  // about the point.
  SetRect(b.left + x <= -3 ? b.left + x : -3, b.top + y <= -3 ? b.top + y : -3,
          b.right + x >= 4 ? b.right + x : 4, b.bottom + y >= 4 ? b.bottom + y : 4);
}

void EffPopupValue::Draw(Dc *dc) {
  ring_->Draw(dc, {-3, -3, 4, 4});
  box_.DrawAt(dc);
}

EffPopupValue::Look EffPopupValue::GetLook() const {
  Look look;
  look.visible = IsVisible();
  look.boxVisible = box_.IsVisible();
  look.origin = GetOrigin();
  look.boxOrigin = box_.GetOrigin();
  look.rect = GetRect();
  look.boxRect = box_.GetRect();
  look.marginX = box_.GetMarginX();
  look.marginY = box_.GetMarginY();
  look.text = box_.GetText();
  look.color = color_;
  // Taking the larger reach of ring and frame makes the restored part cover whichever draws
  // further out.
  look.reach = ring_->Reach();
  if (const auto rect = box_.GetDrawRect()) {
    look.rectRevision = rect->Revision();
    look.reach = std::max(look.reach, rect->Reach());
  }
  if (const auto str = box_.GetDrawStr()) look.strRevision = str->Revision();
  return look;
}

// ---- PopupOverlay -----------------------------------------------------------------------------

void PopupOverlay::Compose(const QImage &picture, long long pictureDraws, EffPopupValue &popup,
                           QImage *shown) {
  const EffPopupValue::Look look = popup.GetLook();
  const qreal dpr = shown->devicePixelRatio();
  // Whole-byte pixels of one size, format and ratio are copied raw; otherwise Source composition
  // paints the picture over, replacing rather than blending.
  const bool alike = picture.size() == shown->size() && picture.format() == shown->format() &&
                     picture.depth() % 8 == 0 && picture.devicePixelRatio() == dpr;
  // Any layout difference, no earlier compose, a changed cache key of either image or a new
  // picture redraw means pixels outside part_ may differ from the picture.
  const bool whole = !alike || !valid_ || shown->cacheKey() != shownKey_ ||
                     picture.cacheKey() != pictureKey_ || pictureDraws != pictureDraws_;
  if (!whole && look == look_) return;
  if (whole) {
    if (alike) {
      raster::CopyPixels(picture, shown, shown->rect());
    } else {
      QPainter p(shown);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.drawImage(0, 0, picture);
    }
    ++fullCopies_;
  } else {
    raster::CopyPixels(picture, shown, part_);
  }
  // The part the pop-up covers, with room for what it draws outside its rectangle (the box's
  // shadow and anti-aliased edges); the pop-up is clipped to it, so that putting it back takes
  // the pop-up away.
  QRect part;
  if (look.visible) {
    const Rect e = look.rect;
    const int margin = look.reach;
    // For example, rect 0..40 by 0..20 at origin (100, 50) with reach 3 gives x 97, y 47, 46 wide
    // and 26 high, then cut to the image's logical size.
    part = QRect(e.left + look.origin.x - margin, e.top + look.origin.y - margin,
                 e.Width() + 2 * margin, e.Height() + 2 * margin) &
           QRect(0, 0, qFloor(shown->width() / dpr), qFloor(shown->height() / dpr));
  }
  // Cleared first, so a hidden or fully cut pop-up leaves nothing to put back next time.
  part_ = QRect();
  if (!part.isEmpty()) {
    {
      Dc dc(shown);
      dc.SelectClipRgn(QRegion(part));
      popup.DrawAt(&dc);
    }
    // Logical pixels become device pixels outward, floor at the start and ceiling at the end: at
    // 1.5, x 97..142 gives 145..214.
    part_ =
        QRect(QPoint(qFloor(part.left() * dpr), qFloor(part.top() * dpr)),
              QPoint(qCeil((part.right() + 1) * dpr) - 1, qCeil((part.bottom() + 1) * dpr) - 1)) &
        shown->rect();
  }
  look_ = look;
  shownKey_ = shown->cacheKey();
  pictureKey_ = picture.cacheKey();
  pictureDraws_ = pictureDraws;
  valid_ = true;
  ++composed_;
}

// ---- EffDisplayAxisRange ----------------------------------------------------------------------

EffDisplayAxisRange::EffDisplayAxisRange()
    : max_(std::make_shared<ShpTextBox>(this)), min_(std::make_shared<ShpTextBox>(this)) {
  max_->GetDrawStr()->SetColor(0xFFFFFF);
  auto rect = max_->GetDrawRect();
  rect->SetGradient(0x808080, 0x000000);
  rect->SetPenColor(0xFFFFFF);
  rect->SetGradientAngle(270);
  // Both boxes share one text drawer and one rectangle drawer, so styling max_ styles min_, and
  // the alignment set on max_'s drawer applies to both.
  min_->SetDrawStr(max_->GetDrawStr());
  min_->SetDrawRect(max_->GetDrawRect());
}

void EffDisplayAxisRange::Layout(bool) {
  const AxisSide side = axis_ ? axis_->GetSide() : kSideExtra;
  if (side == kSideLeft || side == kSideBottom || side == kSideRight || side == kSideTop) {
    // Boxes sit 4 pixels outside the axis. A vertical axis runs up L from Y, so the maximum is
    // near the top end, inset by e, and the minimum sits above Y by s.
    const int X = axis_->GetX(), Y = axis_->GetY(), L = axis_->GetLength();
    const int s = axis_->GetStartInset(), e = axis_->GetEndInset();
    Point maxAt, minAt;
    std::uint8_t align = 0;
    switch (side) {
      case kSideLeft:
        maxAt = {X - 4, Y + e - L};
        minAt = {X - 4, Y - s};
        align = 0x42;
        break;
      case kSideBottom:
        maxAt = {X + L - e, Y + 4};
        minAt = {X + s, Y + 4};
        align = 0x21;
        break;
      case kSideRight:
        maxAt = {X + 4, Y + e - L};
        minAt = {X + 4, Y - s};
        align = 0x12;
        break;
      default:
        maxAt = {X + L - e, Y - 4};
        minAt = {X + s, Y - 4};
        align = 0x24;
        break;
    }
    max_->SetOrigin(maxAt);
    min_->SetOrigin(minAt);
    if (auto f = axis_->GetLabelFormat()) {
      max_->SetText(f->Format(axis_->GetVisibleMax()));
      min_->SetText(f->Format(axis_->GetVisibleMin()));
    }
    max_->GetDrawStr()->SetAlign(align);
    // The boxes are placed about their anchors as their areas are, not hung from them.
    for (ShpTextBox *box : {max_.get(), min_.get()}) {
      if (box->align == align) continue;
      box->align = align;
      box->Update(box, NeedsLayout);
    }
    max_->DoLayout(false);
    min_->DoLayout(false);
    // Each area lies beyond its anchor away from the axis and is centred along it; for example, h
    // 15 at y 100 gives 93..108.
    auto area = [&](const Point &at, int w, int h) {
      switch (side) {
        case kSideLeft:
          return Rect{at.x - w, at.y - h / 2, at.x, at.y - h / 2 + h};
        case kSideRight:
          return Rect{at.x, at.y - h / 2, at.x + w, at.y - h / 2 + h};
        case kSideBottom:
          return Rect{at.x - w / 2, at.y, at.x - w / 2 + w, at.y + h};
        default:
          return Rect{at.x - w / 2, at.y - h, at.x - w / 2 + w, at.y};
      }
    };
    if (side == kSideLeft || side == kSideRight) {
      const int w = std::max(max_->GetWidth(), min_->GetWidth());
      maxArea_ = area(maxAt, w, max_->GetHeight());
      minArea_ = area(minAt, w, min_->GetHeight());
    } else {
      const int h = std::max(max_->GetHeight(), min_->GetHeight());
      maxArea_ = area(maxAt, max_->GetWidth(), h);
      minArea_ = area(minAt, min_->GetWidth(), h);
    }
    KeepInside(*max_, &maxArea_);
    KeepInside(*min_, &minArea_);
  } else {
    maxArea_ = minArea_ = Rect{};
  }
  InflateRect(maxArea_, 2, 2);
  InflateRect(minArea_, 2, 2);
}

// Moves a box and its area into the graph when the area would reach past an edge, so that no
// box is cut by the window.
void EffDisplayAxisRange::KeepInside(ShpTextBox &box, Rect *area) const {
  const GlyGlyph *graph = axis_ ? axis_->GetParent() : nullptr;
  if (!graph) return;
  const Rect g = graph->GetRect();
  // There is no move when the area is wider than the graph or already inside it; otherwise it
  // moves back by the overshoot, so 90..110 in 0..100 moves by -10.
  auto shift = [](int lo, int hi, int min, int max) {
    if (hi - lo > max - min) return 0;
    if (hi > max) return max - hi;
    if (lo < min) return min - lo;
    return 0;
  };
  const int dx = shift(area->left, area->right, g.left, g.right);
  const int dy = shift(area->top, area->bottom, g.top, g.bottom);
  if (dx == 0 && dy == 0) return;
  OffsetRect(*area, dx, dy);
  Rect r = box.GetRect();
  OffsetRect(r, dx, dy);
  box.SetRect(r);
}

void EffDisplayAxisRange::Draw(Dc *dc) {
  max_->DrawAt(dc);
  min_->DrawAt(dc);
}

}  // namespace qz
