/*
 * A Qt widget hosts one GlyGraph: it keeps the graph sized to the client area, paints it under a
 * process-wide lock and forwards mouse, wheel and key input as integer points, MK_ flags and
 * virtual-key codes. Every pointer event first passes Track, which floors the position, applies
 * the optional clamp rectangle and remembers it for CursorPos. The zoom methods turn a pixel span
 * into visible ranges on the axes of one direction. Create must run first: it attaches the graph
 * to this window and builds the default axes.
 */
#include "graph/wndgraph.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>
#include <algorithm>
#include <mutex>

namespace qz {

namespace {
// Graph paints are mutually exclusive across the process.
std::mutex &PaintLock() {
  static std::mutex m;
  return m;
}
}  // namespace

// The graph paints every pixel itself, so Qt skips erasing the background; mouse tracking delivers
// moves with no button held, and StrongFocus lets the graph receive keys.
WndGraph::WndGraph(QWidget *parent) : QWidget(parent), timers_(std::make_unique<QtTimerHost>()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

WndGraph::~WndGraph() = default;

void WndGraph::SetTimerHost(std::unique_ptr<TimerHost> timers) {
  // A null host is ignored, so Timers() always has a host to dereference.
  if (timers) timers_ = std::move(timers);
}

bool WndGraph::Create(QWidget *parent) {
  if (parent && parentWidget() != parent) setParent(parent);
  // The graph is attached to this window before the glyphs are built and before it takes the
  // window's size.
  graph_.AttachHost(this);
  BuildGlyphs();
  graph_.SetRect(0, 0, width(), height());
  show();
  return true;
}

void WndGraph::Refresh() {
  // Lays out at once, then marks the layout done and a redraw due so the next paint draws the new
  // layout.
  graph_.Layout(true);
  graph_.SetFlag(GlyGlyph::NeedsLayout, false);
  graph_.SetFlag(GlyGlyph::NeedsRedraw, true);
  update();
}

std::shared_ptr<ShpLine> WndGraph::NewLine() {
  return std::make_shared<ShpLine>();
}
std::shared_ptr<ShpLine> WndGraph::NewArrow() {
  return std::make_shared<ShpLine>();
}
std::shared_ptr<ShpRect> WndGraph::NewRect() {
  return std::make_shared<ShpRect>();
}
std::shared_ptr<ShpTextBox> WndGraph::NewTextBox() {
  return std::make_shared<ShpTextBox>();
}
std::shared_ptr<ShpBallon> WndGraph::NewBallon() {
  return std::make_shared<ShpBallon>();
}
std::shared_ptr<GlyAxis> WndGraph::NewAxis(AxisSide side) {
  return std::make_shared<GlyAxis>(side);
}

void WndGraph::SetMode(int mode) {
  graph_.SetMode(mode);
}

void WndGraph::ResetZoom() {
  for (AxisSide side : {kSideLeft, kSideTop, kSideRight, kSideBottom, kSideExtra})
    for (const auto &a : *graph_.GetAxisList(side))
      a->SetVisibleRange(a->GetTotalMin(), a->GetTotalMax());
  update();
}

namespace {
// Maps pixel offsets from the frame to values as visible minimum + units per pixel × (offset −
// start inset); with minimum 0, 0.5 units per pixel, inset 10 and offsets 30 and 50 the new range
// is 10 to 20.
void ZoomAxis(GlyAxis &a, int lo, int hi) {
  const double m = a.GetVisibleMin(), u = a.GetUnitsPerPixel();
  const int s = a.GetStartInset();
  a.SetVisibleRange(m + u * (double(lo) - s), m + u * (double(hi) - s));
}
}  // namespace

void WndGraph::ZoomX(int x1, int x2) {
  const int fx = graph_.GetFrame() ? graph_.GetFrame()->GetX() : 0;
  // Either drag direction gives the same span, measured from the frame's X.
  const int lo = std::min(x1, x2) - fx, hi = std::max(x1, x2) - fx;
  for (AxisSide side : {kSideTop, kSideBottom})
    for (const auto &a : *graph_.GetAxisList(side)) ZoomAxis(*a, lo, hi);
  update();
}

void WndGraph::ZoomY(int y1, int y2) {
  const int fy = graph_.GetFrame() ? graph_.GetFrame()->GetY() : 0;
  // Offsets count upward from the frame's Y, so the lower screen point gives lo: with fy 300 and y
  // values 100 and 200, lo is 100 and hi 200.
  const int lo = fy - std::max(y1, y2), hi = fy - std::min(y1, y2);
  for (AxisSide side : {kSideLeft, kSideRight, kSideExtra})
    for (const auto &a : *graph_.GetAxisList(side)) ZoomAxis(*a, lo, hi);
  update();
}

void WndGraph::ZoomXY(int x1, int x2, int y1, int y2) {
  ZoomX(x1, x2);
  ZoomY(y1, y2);
}

void WndGraph::BuildGlyphs() {
  AddAxis(NewAxis(kSideLeft));
  auto time = NewAxis(kSideBottom);
  time->SetLabelGenerate(std::make_shared<LabelGenerateAutoTime>());
  time->SetLabelFormat(std::make_shared<LabelFormatDateTime>());
  AddAxis(time);
}

void WndGraph::SetCursorKind(GraphCursor kind) {
  static const Qt::CursorShape kShapes[] = {
      Qt::ArrowCursor,   Qt::WaitCursor,    Qt::CrossCursor,     Qt::UpArrowCursor,
      Qt::SizeAllCursor, Qt::ArrowCursor,   Qt::SizeFDiagCursor, Qt::SizeBDiagCursor,
      Qt::SizeHorCursor, Qt::SizeVerCursor, Qt::SizeAllCursor};
  // Kinds outside kCursorArrow..kCursorSizeAll fall back to kCursorArrow; the shape table is
  // indexed by kind minus one.
  cursorKind_ = kind >= kCursorArrow && kind <= kCursorSizeAll ? kind : kCursorArrow;
  setCursor(kShapes[cursorKind_ - 1]);
}

int WndGraph::AddAxis(std::shared_ptr<GlyAxis> axis) {
  return graph_.AddAxis(std::move(axis));
}
void WndGraph::RemoveAxis(const std::shared_ptr<GlyAxis> &axis) {
  graph_.RemoveAxis(axis);
}
void WndGraph::MoveAxisForward(const std::shared_ptr<GlyAxis> &axis) {
  graph_.MoveAxisForward(axis);
}
void WndGraph::MoveAxisBackward(const std::shared_ptr<GlyAxis> &axis) {
  graph_.MoveAxisBackward(axis);
}
void WndGraph::MoveAxisToSide(const std::shared_ptr<GlyAxis> &axis, AxisSide side) {
  graph_.MoveAxisToSide(axis, side);
}
void WndGraph::AddShape(std::shared_ptr<GlyShape> shape) {
  graph_.AddShape(std::move(shape));
}
void WndGraph::RemoveShape(const std::shared_ptr<GlyShape> &shape) {
  graph_.RemoveShape(shape);
}

Point WndGraph::CursorPos() const {
  // Before any pointer event has been tracked, the global cursor position is mapped into client
  // coordinates instead.
  if (lastPos_) return *lastPos_;
  const QPoint p = mapFromGlobal(QCursor::pos());
  return {p.x(), p.y()};
}

// A widget receives the moves of a held button anyway (Qt grabs implicitly while a button is
// down), so the capture is a flag that the states read.
void WndGraph::SetCapture() {
  captured_ = true;
}

void WndGraph::ReleaseCapture() {
  captured_ = false;
  // Ending the capture also drops the clamp rectangle, so later moves reach the graph unclamped.
  clamp_.reset();
}

Point WndGraph::Track(const QPointF &pos) {
  Point p{SatInt(std::floor(pos.x())), SatInt(std::floor(pos.y()))};
  // The clamp applies only to a non-empty rectangle and treats right and bottom as exclusive: with
  // 0,0,100,50 a point at (120, 70) becomes (99, 49).
  if (clamp_ && clamp_->right > clamp_->left && clamp_->bottom > clamp_->top) {
    p.x = std::clamp(p.x, clamp_->left, clamp_->right - 1);
    p.y = std::clamp(p.y, clamp_->top, clamp_->bottom - 1);
  }
  lastPos_ = p;
  return p;
}

void WndGraph::paintEvent(QPaintEvent *) {
  // The ratio is set before each draw, so the graph always draws at the widget's current device
  // pixel ratio.
  std::lock_guard<std::mutex> lock(PaintLock());
  graph_.SetDevicePixelRatio(devicePixelRatioF());
  Dc dc(static_cast<QPaintDevice *>(this));
  graph_.DrawAt(&dc);
}

void WndGraph::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  graph_.SetRect(0, 0, width(), height());
  update();
}

void WndGraph::mouseMoveEvent(QMouseEvent *event) {
  graph_.OnMouseMove(Track(event->position()));
}

void WndGraph::mousePressEvent(QMouseEvent *event) {
  const Point p = Track(event->position());
  if (event->button() == Qt::LeftButton) {
    // Focus is taken on left and right presses so the following key events reach the graph; other
    // buttons are tracked but not passed on.
    setFocus();
    graph_.OnLButtonDown(p);
  } else if (event->button() == Qt::RightButton) {
    setFocus();
    graph_.OnRButtonDown(p);
  }
}

void WndGraph::mouseReleaseEvent(QMouseEvent *event) {
  const Point p = Track(event->position());
  if (event->button() == Qt::LeftButton)
    graph_.OnLButtonUp(p);
  else if (event->button() == Qt::RightButton)
    graph_.OnRButtonUp(p);
}

void WndGraph::mouseDoubleClickEvent(QMouseEvent *event) {
  const Point p = Track(event->position());
  if (event->button() == Qt::LeftButton)
    graph_.OnLButtonDblClk(p);
  else if (event->button() == Qt::RightButton)
    graph_.OnRButtonDblClk(p);
}

void WndGraph::wheelEvent(QWheelEvent *event) {
  unsigned flags = 0;
  const auto buttons = event->buttons();
  const auto mods = event->modifiers();
  if (buttons & Qt::LeftButton) flags |= MK_LBUTTON;
  if (buttons & Qt::RightButton) flags |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) flags |= MK_MBUTTON;
  if (mods & Qt::ShiftModifier) flags |= MK_SHIFT;
  if (mods & Qt::ControlModifier) flags |= MK_CONTROL;
  const QPointF g = event->globalPosition();
  // The graph receives the floored screen position of the pointer, not the client position, and
  // only the vertical angle delta.
  const bool used = graph_.OnMouseWheel(flags, event->angleDelta().y(),
                                        {SatInt(std::floor(g.x())), SatInt(std::floor(g.y()))});
  // What the graph does not use scrolls the parent (a row host, a dialog).
  event->setAccepted(used);
}

unsigned WndGraph::VirtualKey(int key) {
  switch (key) {
    case Qt::Key_Escape:
      return 0x1B;
    case Qt::Key_Left:
      return 0x25;
    case Qt::Key_Up:
      return 0x26;
    case Qt::Key_Right:
      return 0x27;
    case Qt::Key_Down:
      return 0x28;
    case Qt::Key_PageUp:
      return 0x21;
    case Qt::Key_PageDown:
      return 0x22;
    case Qt::Key_End:
      return 0x23;
    case Qt::Key_Home:
      return 0x24;
    case Qt::Key_Delete:
      return 0x2E;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 0x0D;
    case Qt::Key_Space:
      return 0x20;
    case Qt::Key_Shift:
      return 0x10;
    case Qt::Key_Control:
      return 0x11;
    case Qt::Key_Alt:
      return 0x12;
    default:
      break;
  }
  // Digits and letters pass through as their Qt key value; any other key not listed above gives 0.
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
    return static_cast<unsigned>(key);
  return 0;
}

void WndGraph::keyPressEvent(QKeyEvent *event) {
  // Repeat count 1; bit 14 of the flags tells a key that was already down.
  const bool used =
      graph_.OnKeyDown(VirtualKey(event->key()), 1u, event->isAutoRepeat() ? 0x4000u : 0u);
  // Keys the graph does not use (Escape outside a mode, Tab, Enter) belong to the parent.
  event->setAccepted(used);
}

void WndGraph::keyReleaseEvent(QKeyEvent *event) {
  // Releases always report a repeat count of 1 and flags 0xC000, bits 14 and 15 set; whether the
  // graph used the key decides acceptance, as on press.
  event->setAccepted(graph_.OnKeyUp(VirtualKey(event->key()), 1u, 0xC000u));
}

}  // namespace qz
