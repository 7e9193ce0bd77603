#include "graph/graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "graph/raster.h"
#include "graph/wndgraph.h"

namespace qz {

constexpr AxisSide GlyGraph::kSideOrder[5];

namespace {
// Makes every pixel of dc's picture transparent (through its painter, which holds it).
void ClearPicture(Dc *dc, const QImage &picture) {
  QPainter &p = dc->Painter();
  const auto mode = p.compositionMode();
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.fillRect(QRectF(0, 0, picture.width(), picture.height()), Qt::transparent);
  p.setCompositionMode(mode);
}

constexpr AxisSide kRemoveOrder[5] = {kSideLeft, kSideRight, kSideExtra, kSideBottom, kSideTop};

// Puts picture onto the context's device at the graph's origin. replace: its pixels take the
// place of those under it; opaque: it covers every pixel, so drawing it over them is the same.
// Onto a picture of the same kind, shifted by whole pixels and without a clip, the lines are
// copied as they are; else the painter draws it (drawing over, which Qt does on the calling
// thread and copies opaque runs, where the two are the same).
void CopyPicture(Dc *dc, const QImage &picture, bool replace, bool opaque) {
  QPainter &p = dc->Painter();
  QImage *img = dc->Image();
  const QTransform t = p.transform();
  if ((replace || opaque) && img && img->isDetached() && img->format() == picture.format() &&
      img->format() == QImage::Format_ARGB32_Premultiplied && img->devicePixelRatio() == 1.0 &&
      picture.devicePixelRatio() == 1.0 && t.type() <= QTransform::TxTranslate &&
      !p.hasClipping() && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy())) {
    // A picture placed beyond the int range lies wholly outside the image.
    if (std::abs(t.dx()) > std::numeric_limits<int>::max() / 2 ||
        std::abs(t.dy()) > std::numeric_limits<int>::max() / 2)
      return;
    const QPoint shift(static_cast<int>(t.dx()), static_cast<int>(t.dy()));
    raster::CopyPixels(picture, img, QRect(shift, picture.size()), shift);
    return;
  }
  // An opaque picture is drawn as it is. Read as a picture without alpha Qt would copy its
  // lines instead of blending them, but that measured slower here on window-sized pictures,
  // and slowed the drawing that followed it.
  const auto mode = p.compositionMode();
  if (replace && !opaque) p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(0, 0, picture);
  p.setCompositionMode(mode);
}
}  // namespace

GlyGraph::GlyGraph() : GlyGlyphInt(nullptr), states_(std::make_unique<SttSet>()) {}

GlyGraph::~GlyGraph() {
  current_ = nullptr;
  states_.reset();
  clip_ = QRegion();
  shapes_.clear();
  channels_.clear();
  effect_.reset();
  scale_.reset();
  frame_.reset();
  back_.reset();
  extra_.clear();
  top_.clear();
  right_.clear();
  bottom_.clear();
  left_.clear();
}

AxisList *GlyGraph::ListForSide(AxisSide side) {
  switch (side) {
    case kSideLeft:
      return &left_;
    case kSideRight:
      return &right_;
    case kSideTop:
      return &top_;
    case kSideBottom:
      return &bottom_;
    case kSideExtra:
      return &extra_;
    default:
      return nullptr;
  }
}

AxisList *GlyGraph::GetAxisList(AxisSide side) {
  return ListForSide(side);
}

std::shared_ptr<GlyAxis> GlyGraph::GetFirstAxis(AxisSide side) {
  AxisList *list = ListForSide(side);
  return list && !list->empty() ? list->front() : nullptr;
}

std::vector<std::shared_ptr<GlyAxis>> GlyGraph::AllAxes() const {
  std::vector<std::shared_ptr<GlyAxis>> out;
  for (const AxisList *list : {&left_, &bottom_, &right_, &top_, &extra_})
    out.insert(out.end(), list->begin(), list->end());
  return out;
}

bool GlyGraph::FindAxis(const std::shared_ptr<GlyAxis> &axis, const AxisSide (&order)[5],
                        AxisList **list, size_t *index) {
  for (AxisSide side : order) {
    AxisList *l = ListForSide(side);
    auto it = std::find(l->begin(), l->end(), axis);
    if (it != l->end()) {
      *list = l;
      *index = static_cast<size_t>(it - l->begin());
      return true;
    }
  }
  return false;
}

int GlyGraph::AddAxis(std::shared_ptr<GlyAxis> axis) {
  if (!axis) return 10;
  for (int n = 0; n < 5; ++n) {
    const AxisList *l = ListForSide(kSideOrder[n]);
    if (std::find(l->begin(), l->end(), axis) != l->end()) return n + 1;
  }
  AxisList *list = ListForSide(axis->GetSide());
  if (!list) return 10;
  axis->SetParent(this);
  list->push_back(std::move(axis));
  Update(this, NeedsLayout);
  return 0;
}

void GlyGraph::RemoveAxis(const std::shared_ptr<GlyAxis> &axis) {
  AxisList *list = nullptr;
  size_t i = 0;
  if (!axis || !FindAxis(axis, kRemoveOrder, &list, &i)) return;
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
  axis->Detach(this);
  Update(this, NeedsLayout);
}

void GlyGraph::MoveAxisForward(const std::shared_ptr<GlyAxis> &axis) {
  AxisList *list = nullptr;
  size_t i = 0;
  if (!axis || !FindAxis(axis, kRemoveOrder, &list, &i) || i == 0) return;
  std::swap((*list)[i], (*list)[i - 1]);
  Update(this, NeedsLayout);
}

void GlyGraph::MoveAxisBackward(const std::shared_ptr<GlyAxis> &axis) {
  AxisList *list = nullptr;
  size_t i = 0;
  if (!axis || !FindAxis(axis, kRemoveOrder, &list, &i) || i + 1 >= list->size()) return;
  std::swap((*list)[i], (*list)[i + 1]);
  Update(this, NeedsLayout);
}

void GlyGraph::MoveAxisToSide(const std::shared_ptr<GlyAxis> &axis, AxisSide side) {
  if (!axis) return;
  AxisList *from = ListForSide(axis->GetSide());
  if (!from) return;
  auto it = std::find(from->begin(), from->end(), axis);
  if (it == from->end()) return;
  from->erase(it);
  axis->SetSide(side);
  if (AxisList *to = ListForSide(side)) to->push_back(axis);
}

int GlyGraph::AddCh(std::shared_ptr<GlyCh> ch) {
  if (!ch) return 1;
  if (std::find(channels_.begin(), channels_.end(), ch) != channels_.end()) return 3;
  ch->SetAxisX(GetFirstAxis(kSideBottom));
  ch->SetAxisY(GetFirstAxis(kSideLeft));
  ch->SetParent(this);
  channels_.push_back(std::move(ch));
  Update(this, NeedsLayout);
  return 0;
}

void GlyGraph::AddShape(std::shared_ptr<GlyShape> shape) {
  if (!shape) return;
  shape->Attach(this);
  shapes_.push_back(std::move(shape));
  Update(this, NeedsLayout);
}

void GlyGraph::RemoveShape(const std::shared_ptr<GlyShape> &shape) {
  auto it = std::find(shapes_.begin(), shapes_.end(), shape);
  if (it == shapes_.end()) return;
  shapes_.erase(it);
  // A shape listed twice stays observed while one entry remains.
  if (std::find(shapes_.begin(), shapes_.end(), shape) == shapes_.end()) shape->Detach(this);
  Update(this, NeedsLayout);
}

void GlyGraph::SetMargins(int left, int right) {
  const Rect m{left, 8, right, 8};
  if (m == margins_) return;
  margins_ = m;
  Update(this, NeedsLayout);
}

void GlyGraph::SetBack(std::shared_ptr<GlyGlyph> back) {
  if (back == back_) return;
  if (back_) back_->Detach(this);
  back_ = std::move(back);
  if (back_) back_->Attach(this);
  backDirty_ = true;
  Update(this, NeedsLayout);
}

// Effects are not observed: changing an overlay repaints the overlay alone, never the static
// picture.
void GlyGraph::SetEffect(std::shared_ptr<EffEffect> effect) {
  if (!effect) {
    ResetEffect();
    return;
  }
  if (effect == effect_) return;
  effect_ = std::move(effect);
}

void GlyGraph::ResetEffect() {
  effect_ = std::make_shared<EffEffect>();
}

int GlyGraph::AttachHost(WndGraph *host) {
  if (!host) return 10;
  host_ = host;
  back_ = std::make_shared<GlyGraphBack>(this);
  frame_ = std::make_shared<GlyGraphFrame>(this);
  scale_ = std::make_shared<GlyGraphScaleLine>(this);
  ResetEffect();
  SetMode(0);
  return 0;
}

void GlyGraph::SetMode(int mode) {
  Point p{};
  if (host_) p = host_->CursorPos();
  p.x = SatSub(p.x, GetX());
  p.y = SatSub(p.y, GetY());
  mode_ = mode;
  current_ = &states_->idle;
  states_->idle.graph = this;
  states_->idle.Enter(p);
  if (host_) host_->Invalidate();
}

Rect GlyGraph::PlotRect() const {
  if (!frame_) return {};
  Rect r = frame_->GetRect();
  OffsetRect(r, frame_->GetX(), frame_->GetY());
  return r;
}

void GlyGraph::OnMouseMove(const Point &p) {
  if (current_) current_->OnMouseMove(p);
}
bool GlyGraph::OnMouseWheel(unsigned flags, int delta, const Point &screen) {
  return current_ && current_->OnMouseWheel(flags, delta, screen);
}
void GlyGraph::OnLButtonDown(const Point &p) {
  if (current_) current_->OnLButtonDown(p);
}
void GlyGraph::OnLButtonUp(const Point &p) {
  if (current_) current_->OnLButtonUp(p);
}
void GlyGraph::OnLButtonDblClk(const Point &p) {
  if (current_) current_->OnLButtonDblClk(p);
}
void GlyGraph::OnRButtonDown(const Point &p) {
  if (current_) current_->OnRButtonDown(p);
}
void GlyGraph::OnRButtonUp(const Point &p) {
  if (current_) current_->OnRButtonUp(p);
}
void GlyGraph::OnRButtonDblClk(const Point &p) {
  if (current_) current_->OnRButtonDblClk(p);
}
bool GlyGraph::OnKeyDown(unsigned key, unsigned repeat, unsigned flags) {
  return current_ && current_->OnKeyDown(key, repeat, flags);
}
bool GlyGraph::OnKeyUp(unsigned key, unsigned repeat, unsigned flags) {
  return current_ && current_->OnKeyUp(key, repeat, flags);
}
void GlyGraph::OnSpare(int a, int b) {
  if (current_) current_->OnSpare(a, b);
}

void GlyGraph::Layout(bool force) {
  if (force) baseDirty_ = true;
  const int w = GetWidth(), h = GetHeight();
  if (w > 0 && h > 0) {
    base_.Resize(w, h, dpr_);
    static_.Resize(w, h, dpr_);
    overlay_.Resize(w, h, dpr_);
  }
  const auto axes = AllAxes();
  for (const auto &a : axes) a->DoLayout(force);
  int xl = margins_.left, yt = margins_.top;
  int xr = SatSub(w, margins_.right), yb = SatSub(h, margins_.bottom);
  for (auto it = left_.rbegin(); it != left_.rend(); ++it) {
    (*it)->SetX(SatSub(xl, (*it)->GetLeft()));
    xl = SatAdd(xl, (*it)->GetWidth());
  }
  for (auto it = right_.rbegin(); it != right_.rend(); ++it) {
    (*it)->SetX(SatSub(xr, (*it)->GetRight()));
    xr = SatSub(xr, (*it)->GetWidth());
  }
  for (auto it = top_.rbegin(); it != top_.rend(); ++it) {
    (*it)->SetY(SatSub(yt, (*it)->GetTop()));
    yt = SatAdd(yt, (*it)->GetHeight());
  }
  for (auto it = bottom_.rbegin(); it != bottom_.rend(); ++it) {
    (*it)->SetY(SatSub(yb, (*it)->GetBottom()));
    yb = SatSub(yb, (*it)->GetHeight());
  }
  const Point P{xl, yb};
  const Rect R{0, yt - yb - 1, xr - xl + 1, 0};
  for (GlyGlyph *g :
       {static_cast<GlyGlyph *>(frame_.get()), static_cast<GlyGlyph *>(scale_.get())}) {
    if (!g) continue;
    g->SetOrigin(P);
    g->SetRect(R);
    g->DoLayout(force);
  }
  if (back_) {
    back_->SetRect(GetRect());
    back_->DoLayout(force);
  }
  for (const auto &a : left_) {
    a->SetY(yb);
    a->SetLength(yb - yt + 1);
  }
  for (const auto &a : right_) {
    a->SetY(yb);
    a->SetLength(yb - yt + 1);
  }
  for (const auto &a : top_) {
    a->SetX(xl);
    a->SetLength(xr - xl + 1);
  }
  for (const auto &a : bottom_) {
    a->SetX(xl);
    a->SetLength(xr - xl + 1);
  }
  for (const auto &a : axes) {
    a->DoLayout(force);
    // A label at either end of a time axis would be cut by the graph's edge.
    a->KeepLabelsWithin(SatSub(0, a->GetX()), SatSub(w, a->GetX()));
    a->ThinLabels();
  }
  for (const auto &c : channels_) c->SetOrigin(P);
  for (const auto &c : channels_) c->DoLayout(force);
  for (const auto &s : shapes_) s->DoLayout(force);
  clip_ = QRegion(QRect(xl, yt - 1, xr + 1 - xl, yb - (yt - 1)));
}

void GlyGraph::Update(Subject *subject, int flags) {
  if (subject && (subject == scale_.get() || IsHiddenAxis(subject))) {
    baseMaybeDirty_ = true;
  } else if (!IsCurveGlyph(subject)) {
    baseDirty_ = true;
    // Only the background itself, or the graph's own size and settings, change the background.
    if (subject == this || subject == back_.get()) backDirty_ = true;
  }
  GlyGlyph::Update(subject, flags);
}

bool GlyGraph::IsCurveGlyph(const Subject *subject) const {
  if (!subject || subject == this) return false;
  for (const auto &c : channels_)
    if (static_cast<const Subject *>(c.get()) == subject) return true;
  for (const auto &s : shapes_)
    if (static_cast<const Subject *>(s.get()) == subject) return true;
  return false;
}

bool GlyGraph::IsHiddenAxis(const Subject *subject) const {
  for (const AxisList *list : {&left_, &bottom_, &right_, &top_, &extra_})
    for (const auto &a : *list)
      if (static_cast<const Subject *>(a.get()) == subject) return !a->IsVisible();
  return false;
}

bool GlyGraph::BaseChanged() const {
  if (baseDirty_ || baseRect_ != GetRect() || baseDpr_ != dpr_) return true;
  if (!baseMaybeDirty_) return false;
  return !scale_ || scale_->StyleChanged() || scale_->LinePositions() != baseLines_;
}

// Draws the background, grid lines and axes into dc, which paints on a picture of the graph's
// size (the kept base or the static picture).
void GlyGraph::DrawBase(Dc *dc) {
  QImage *target = dc->Image();
  if (!target) return;
  if (back_) {
    if (backDirty_ || backSize_ != target->size() || backDpr_ != target->devicePixelRatio()) {
      QImage whole(target->size(), QImage::Format_ARGB32_Premultiplied);
      whole.setDevicePixelRatio(target->devicePixelRatio());
      whole.fill(Qt::transparent);
      {
        Dc bdc(&whole);
        bdc.SetAntialias(antialias_);
        back_->DrawAt(&bdc);
      }
      backDirty_ = false;
      backSize_ = whole.size();
      backDpr_ = whole.devicePixelRatio();
      // A background that covers every pixel makes every layer over it opaque.
      backOpaque_ = true;
      for (int y = 0; y < whole.height() && backOpaque_; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(whole.constScanLine(y));
        for (int x = 0; x < whole.width(); ++x)
          if (qAlpha(line[x]) != 255) {
            backOpaque_ = false;
            break;
          }
      }
      if (backOpaque_) {
        // Each line that repeats the one above it is the same line of the cache (a plain
        // background, or a gradient across the graph, repeats most lines).
        const size_t bytes = static_cast<size_t>(whole.width()) * 4;
        std::vector<int> first;  // the lines of whole that the cache keeps
        backRows_.assign(static_cast<size_t>(whole.height()), 0);
        for (int y = 0; y < whole.height(); ++y) {
          if (first.empty() ||
              std::memcmp(whole.constScanLine(y), whole.constScanLine(first.back()), bytes) != 0)
            first.push_back(y);
          backRows_[static_cast<size_t>(y)] = static_cast<int>(first.size()) - 1;
        }
        backCache_ = QImage(whole.width(), static_cast<int>(first.size()), whole.format());
        for (size_t k = 0; k < first.size(); ++k)
          std::memcpy(backCache_.scanLine(static_cast<int>(k)), whole.constScanLine(first[k]),
                      bytes);
      } else {
        backRows_.clear();
        backCache_ = std::move(whole);
      }
    }
    const QPainter &p = dc->Painter();
    const bool lines = backOpaque_ && target->isDetached() &&
                       target->format() == backCache_.format() && target->size() == backSize_ &&
                       p.transform().isIdentity() && !p.hasClipping();
    if (lines) {
      const size_t bytes = static_cast<size_t>(backCache_.width()) * 4;
      for (int y = 0; y < target->height(); ++y)
        std::memcpy(target->scanLine(y),
                    backCache_.constScanLine(backRows_[static_cast<size_t>(y)]), bytes);
    } else if (backOpaque_) {
      // Drawn through the painter: the kept lines make the whole background again.
      QImage whole(backSize_, backCache_.format());
      whole.setDevicePixelRatio(backDpr_);
      const size_t bytes = static_cast<size_t>(backCache_.width()) * 4;
      for (int y = 0; y < whole.height(); ++y)
        std::memcpy(whole.scanLine(y), backCache_.constScanLine(backRows_[static_cast<size_t>(y)]),
                    bytes);
      CopyPicture(dc, whole, false, true);
    } else {
      // What a translucent background leaves uncovered starts empty.
      ClearPicture(dc, *target);
      CopyPicture(dc, backCache_, false, false);
    }
  } else {
    ClearPicture(dc, *target);
  }
  if (scale_) scale_->DrawAt(dc);
  for (const auto &a : AllAxes()) a->DrawAt(dc);
}

void GlyGraph::Draw(Dc *dc) {
  // A graph that is not attached, or has no area, has nothing to show.
  if (!current_ || GetWidth() <= 0 || GetHeight() <= 0) return;
  if (HasFlag(NeedsLayout)) {
    Layout(false);
    SetFlag(NeedsLayout, false);
    SetFlag(NeedsRedraw, true);
  }
  const bool plain = !effect_ || typeid(*effect_) == typeid(EffEffect);
  QImage *stat = nullptr;
  if (!keepStatic_ && plain) {
    // Drawn whole into the thread's shared picture; nothing is kept for the next paint.
    static_.Release();
    overlay_.Release();
    popupShown_.Reset();
    staticReleased_ = true;
    SetFlag(NeedsRedraw, true);
    stat = static_.SharedImage();
  } else {
    // A graph drawn into the shared picture last time draws its own again whole.
    if (staticReleased_) SetFlag(NeedsRedraw, true);
    staticReleased_ = false;
    // The pictures under the curves and of the overlay are made when first needed.
    stat = static_.Image();
  }
  if (!stat) return;
  if (HasFlag(NeedsRedraw)) {
    const bool changed = BaseChanged();
    if (changed) baseKept_ = false;
    // A base drawn again before the kept one served a redraw of the curves alone (as while
    // scrolling or zooming) goes straight into the static picture, sparing a copy of the whole
    // picture; it is kept again when the curves alone change.
    const bool direct = !keepBase_ || (!baseKept_ && changed && !baseServed_);
    if (!baseKept_) {
      {
        // A context of its own: the curves start from a fresh one either way.
        Dc bdc(direct ? stat : base_.Image());
        bdc.SetAntialias(antialias_);
        DrawBase(&bdc);
      }
      baseKept_ = !direct;
      baseServed_ = false;
      if (scale_) {
        scale_->ClearStyleChanged();
        baseLines_ = scale_->LinePositions();
      }
      baseDirty_ = false;
      baseRect_ = GetRect();
      baseDpr_ = dpr_;
      ++baseDraws_;
    } else {
      baseServed_ = true;
    }
    baseMaybeDirty_ = false;
    Dc sdc(stat);
    sdc.SetAntialias(antialias_);
    if (!direct) CopyPicture(&sdc, *base_.Image(), true, back_ && backOpaque_);
    sdc.SelectClipRgn(clip_);
    for (const auto &c : channels_) c->DrawAt(&sdc);
    for (const auto &s : shapes_) s->DrawAt(&sdc);
    sdc.SelectClipRgn(std::nullopt);
    if (frame_) frame_->DrawAt(&sdc);
    ++staticDraws_;
  }
  auto layoutEffect = [this] {
    effect_->Layout(true);
    effect_->SetFlag(NeedsLayout, false);
    effect_->SetFlag(NeedsRedraw, true);
  };
  // Without an overlay, or onto a picture whose pixels the overlay can work on, the static
  // picture goes straight to the target and the overlay is drawn over it there.
  const bool opaque = back_ && backOpaque_;
  if (plain || dc->Image()) {
    CopyPicture(dc, *stat, false, opaque);
    if (!plain) {
      layoutEffect();
      effect_->DrawAt(dc);
    }
    return;
  }
  // A window: the pixel operations of an overlay need a picture. The value pop-up, which
  // follows the pointer, is kept composed over a copy of the static picture: a paint with
  // nothing changed only copies it, a move composes again only the pop-up's part.
  layoutEffect();
  if (typeid(*effect_) == typeid(EffPopupValue)) {
    QImage *over = overlay_.Image();
    popupShown_.Compose(*stat, staticDraws_, static_cast<EffPopupValue &>(*effect_), over);
    CopyPicture(dc, *over, false, opaque);
    return;
  }
  popupShown_.Reset();
  QImage *over = overlay_.Image();
  {
    Dc odc(over);
    CopyPicture(&odc, *stat, true, opaque);
    effect_->DrawAt(&odc);
  }
  CopyPicture(dc, *over, false, opaque);
}

void GlyGraph::SetDevicePixelRatio(qreal dpr) {
  if (!(dpr > 0) || dpr == dpr_) return;
  dpr_ = dpr;
  Update(this, NeedsLayout);
}

void GlyGraph::SetKeepBase(bool on) {
  if (on == keepBase_) return;
  keepBase_ = on;
  baseKept_ = false;
  if (!on) base_.Resize(0, 0, dpr_);
  Update(this, NeedsRedraw);
}

void GlyGraph::SetAntialias(bool on) {
  if (on == antialias_) return;
  antialias_ = on;
  Update(this, NeedsRedraw);
}

// ---- searches ---------------------------------------------------------------------------------

namespace {
template <typename T>
std::shared_ptr<T> FirstHit(const std::vector<std::shared_ptr<T>> &list, const Point &p) {
  for (const auto &g : list)
    if (g->HitTest({SatSub(p.x, g->GetX()), SatSub(p.y, g->GetY())})) return g;
  return nullptr;
}
}  // namespace

std::shared_ptr<GlyAxis> FindAxisAt(GlyGraph *graph, const Point &p) {
  return FirstHit(graph->AllAxes(), p);
}

std::shared_ptr<GlyShape> FindShapeAt(GlyGraph *graph, const Point &p) {
  return FirstHit(graph->GetShapeList(), p);
}

std::shared_ptr<GlyCh> FindChAt(GlyGraph *graph, const Point &p) {
  return FirstHit(graph->GetChList(), p);
}

}  // namespace qz
