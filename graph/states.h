// Interaction states: every mouse and key event of a graph window goes to the graph's current
// state, which decides what it means.
#pragma once

#include <memory>
#include <vector>

#include "graph/axis.h"
#include "graph/channel.h"
#include "graph/effects.h"
#include "graph/geom.h"
#include "graph/shape.h"
#include "graph/shapes.h"

namespace qz {

class GlyGraph;
class WndGraph;
struct SttSet;

// Windows virtual-key codes the states react to.
inline constexpr unsigned VK_ESCAPE = 0x1B;
inline constexpr unsigned VK_LEFT = 0x25;
inline constexpr unsigned VK_UP = 0x26;
inline constexpr unsigned VK_RIGHT = 0x27;
inline constexpr unsigned VK_DOWN = 0x28;
// Key-state flags of mouse events.
inline constexpr unsigned MK_LBUTTON = 0x1;
inline constexpr unsigned MK_RBUTTON = 0x2;
inline constexpr unsigned MK_SHIFT = 0x4;
inline constexpr unsigned MK_CONTROL = 0x8;
inline constexpr unsigned MK_MBUTTON = 0x10;

class SttState {
 public:
  virtual ~SttState() = default;
  virtual void Enter(const Point &) {}
  virtual void OnMouseMove(const Point &) {}
  virtual void OnMouseWheel(unsigned, int, const Point &) {}
  virtual void OnLButtonDown(const Point &) {}
  virtual void OnLButtonUp(const Point &) {}
  virtual void OnLButtonDblClk(const Point &) {}
  virtual void OnRButtonDown(const Point &) {}
  virtual void OnRButtonUp(const Point &) {}
  virtual void OnRButtonDblClk(const Point &) {}
  virtual void OnKeyDown(unsigned, unsigned, unsigned) {}
  virtual void OnKeyUp(unsigned, unsigned, unsigned) {}
  virtual void OnSpare(int, int) {}

  // Leaves this state for another: releases capture and clamp, enters the target at the
  // cursor position and invalidates the window.
  void ChangeState(SttState *to);

  GlyGraph *graph = nullptr;

 protected:
  WndGraph *Host() const;
  SttSet &States() const;
  void SetCursorKind(int kind) const;
  void Invalidate() const;
  // Mouse capture with the pointer kept inside the window, and its release.
  void CaptureAndClip() const;
  void Release() const;
  void BackToIdle();
  void LeaveMode();
};

class SttShape;

class SttIdle : public SttState {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnRButtonUp(const Point &p) override;
  // The editing state for a shape under the pointer, with the shape bound to it.
  virtual SttState *StateForShape(const std::shared_ptr<GlyShape> &shape);
  SttState *MoveStateFor(const std::shared_ptr<GlyShape> &shape);
  SttState *EdgeStateFor(int code, const std::shared_ptr<GlyShape> &shape);
};

class SttAxis : public SttState {
 public:
  void SetAxis(std::shared_ptr<GlyAxis> axis) { axis_ = std::move(axis); }
  std::shared_ptr<GlyAxis> GetAxis() const { return axis_; }
  void OnMouseMove(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override;
  void OnRButtonUp(const Point &p) override;

 private:
  std::shared_ptr<GlyAxis> axis_;
};

// The pointer over an axis's scroll bar: dispatches to the state of the part under it.
class SttAxisScrollBar : public SttState {
 public:
  SttAxisScrollBar();
  void SetAxis(std::shared_ptr<GlyAxis> axis);
  std::shared_ptr<GlyAxis> GetAxis() const { return axis_; }
  std::shared_ptr<EffDisplayAxisRange> GetDisplayAxisRange() const { return effect_; }
  std::shared_ptr<GlyScrollBar> GetScrollBar() const;
  bool IsVertical() const;
  bool IsHot(int code) const;
  void SetHot(int code) const;
  void ScrollBy(int step) const;
  void ResetRange() const;
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override { Enter(p); }

 protected:
  Point ToBar(const Point &p) const;
  bool OnPart(const Point &barPoint, const Rect &part) const { return PtInRect(part, barPoint); }
  void MoveTo(SttAxisScrollBar *part);
  void BackToBar();
  void ShowEffect() const;
  std::shared_ptr<GlyAxis> axis_;
  std::shared_ptr<EffDisplayAxisRange> effect_;
};

// Held arrow buttons and tracks repeat on timers of the window: first after 500 ms, then
// every 50 ms.
class SttAxisScrollBarRepeat : public SttAxisScrollBar {
 public:
  ~SttAxisScrollBarRepeat() override;
  void StopRepeat();
  bool RepeatPending() const { return timer_ != 0; }

 protected:
  void StartRepeat(int ms);
  virtual void Tick() = 0;

 private:
  int timer_ = 0;
  WndGraph *timerHost_ = nullptr;
};

class SttAxisScrollBarButton : public SttAxisScrollBarRepeat {
 public:
  // inc: the increment button (hot codes 1, 2, 3), else the decrement button (4, 5, 6).
  explicit SttAxisScrollBarButton(bool inc) : inc_(inc) {}
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override { OnLButtonDown(p); }

 protected:
  void Tick() override;

 private:
  Rect Part() const;
  int Hover() const { return inc_ ? 1 : 4; }
  int Pressed() const { return inc_ ? 2 : 5; }
  int Off() const { return inc_ ? 3 : 6; }
  bool inc_;
};

class SttAxisScrollBarIncBtn : public SttAxisScrollBarButton {
 public:
  SttAxisScrollBarIncBtn() : SttAxisScrollBarButton(true) {}
};
class SttAxisScrollBarDecBtn : public SttAxisScrollBarButton {
 public:
  SttAxisScrollBarDecBtn() : SttAxisScrollBarButton(false) {}
};

class SttAxisScrollBarTrack : public SttAxisScrollBarRepeat {
 public:
  // inc: the increment track (hot codes 16, 17, 18), else the decrement track (19, 20, 21).
  explicit SttAxisScrollBarTrack(bool inc) : inc_(inc) {}
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override { OnLButtonDown(p); }

 protected:
  void Tick() override;

 private:
  Rect Part() const;
  void Page() const;
  int Hover() const { return inc_ ? 16 : 19; }
  int Pressed() const { return inc_ ? 17 : 20; }
  int Off() const { return inc_ ? 18 : 21; }
  bool inc_;
};

class SttAxisScrollBarIncScr : public SttAxisScrollBarTrack {
 public:
  SttAxisScrollBarIncScr() : SttAxisScrollBarTrack(true) {}
};
class SttAxisScrollBarDecScr : public SttAxisScrollBarTrack {
 public:
  SttAxisScrollBarDecScr() : SttAxisScrollBarTrack(false) {}
};

class SttAxisScrollBarScrBtn : public SttAxisScrollBar {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override;

 private:
  Point grab_;
};

class SttAxisScrollBarEdge : public SttAxisScrollBar {
 public:
  explicit SttAxisScrollBarEdge(bool inc) : inc_(inc) {}
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override { OnLButtonDown(p); }

 private:
  int Cursor() const { return IsVertical() ? 10 : 9; }
  bool inc_;
};

class SttAxisScrollBarIncEdge : public SttAxisScrollBarEdge {
 public:
  SttAxisScrollBarIncEdge() : SttAxisScrollBarEdge(true) {}
};
class SttAxisScrollBarDecEdge : public SttAxisScrollBarEdge {
 public:
  SttAxisScrollBarDecEdge() : SttAxisScrollBarEdge(false) {}
};

class SttCh : public SttState {
 public:
  SttCh();
  void SetChannel(std::shared_ptr<GlyCh> ch) { ch_ = std::move(ch); }
  std::shared_ptr<GlyCh> GetChannel() const { return ch_; }
  std::shared_ptr<EffPopupValue> GetPopupValue() const { return popup_; }
  int GetResult() const { return result_; }
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnRButtonUp(const Point &p) override;

 private:
  // Looks for a data point near p; shows the pop-up when one is found.
  int Search(const Point &p);
  int result_ = 0;
  std::shared_ptr<GlyCh> ch_;
  std::shared_ptr<EffPopupValue> popup_;
};

struct AxisRangeSnapshot {
  std::shared_ptr<GlyAxis> axis;
  double unitsPerPixel = 0, min = 0, max = 0;
};

// Mode 1: drag the plot to pan, wheel to zoom about the range centres, arrow keys to pan.
class SttScrollGraph : public SttState {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnMouseWheel(unsigned flags, int delta, const Point &screen) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
  void OnRButtonUp(const Point &p) override;
  void OnKeyDown(unsigned key, unsigned repeat, unsigned flags) override;

  void Capture();
  void ApplyShift(int dx, int dy);
  void ZoomIn();
  void ZoomOut();
  bool Dragging() const { return drag_; }
  int HMax() const { return hMax_; }
  int HMin() const { return hMin_; }
  int VMax() const { return vMax_; }
  int VMin() const { return vMin_; }

 private:
  bool InPlot(const Point &p) const;
  void Shift(int dx, int dy);
  bool drag_ = false;
  Point start_;
  int hMax_ = 2147483647, vMax_ = 2147483647;
  int hMin_ = -2147483647 - 1, vMin_ = -2147483647 - 1;
  std::vector<AxisRangeSnapshot> h_, v_;
};

// Modes 2 to 4: rubber-band zoom in x, y or both.
class SttZoom : public SttState {
 public:
  SttZoom();
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
  void OnRButtonUp(const Point &p) override;
  void OnKeyDown(unsigned key, unsigned repeat, unsigned flags) override;
  std::shared_ptr<EffZoom> GetEffect() const { return effect_; }
  bool Pressed() const { return pressed_; }

 private:
  bool pressed_ = false;
  std::shared_ptr<EffZoom> effect_;
};

// Modes 5 to 9: drag out a new shape.
class SttInsert : public SttState {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
  void OnRButtonUp(const Point &p) override;
  void OnKeyDown(unsigned key, unsigned repeat, unsigned flags) override;

 protected:
  virtual void SetPlotRect(const Rect &r) = 0;
  virtual void SetStart(const Point &p) = 0;
  virtual void SetEnd(const Point &p) = 0;
  virtual Point Start() const = 0;
  virtual std::shared_ptr<EffEffect> Effect() const = 0;
  virtual std::shared_ptr<GlyShape> Create(const Point &s, const Point &p) = 0;
  bool drag_ = false;
};

class SttInsertLine : public SttInsert {
 public:
  SttInsertLine() : effect_(std::make_shared<EffInsertLine>()) {}
  std::shared_ptr<EffInsertLine> GetEffect() const { return effect_; }

 protected:
  void SetPlotRect(const Rect &r) override { effect_->SetRect(r); }
  void SetStart(const Point &p) override { effect_->x1 = p.x, effect_->y1 = p.y; }
  void SetEnd(const Point &p) override { effect_->x2 = p.x, effect_->y2 = p.y; }
  Point Start() const override { return {effect_->x1, effect_->y1}; }
  std::shared_ptr<EffEffect> Effect() const override { return effect_; }
  std::shared_ptr<GlyShape> Create(const Point &s, const Point &p) override;
  virtual std::shared_ptr<ShpLine> Make();

 private:
  std::shared_ptr<EffInsertLine> effect_;
};

class SttInsertArrow : public SttInsertLine {
 protected:
  std::shared_ptr<ShpLine> Make() override;
};

class SttInsertRectBase : public SttInsert {
 public:
  SttInsertRectBase() : effect_(std::make_shared<EffInsertRect>()) {}
  std::shared_ptr<EffInsertRect> GetEffect() const { return effect_; }

 protected:
  void SetPlotRect(const Rect &r) override { effect_->SetRect(r); }
  void SetStart(const Point &p) override { effect_->x1 = p.x, effect_->y1 = p.y; }
  void SetEnd(const Point &p) override { effect_->x2 = p.x, effect_->y2 = p.y; }
  Point Start() const override { return {effect_->x1, effect_->y1}; }
  std::shared_ptr<EffEffect> Effect() const override { return effect_; }

 private:
  std::shared_ptr<EffInsertRect> effect_;
};

class SttInsertRect : public SttInsertRectBase {
 protected:
  std::shared_ptr<GlyShape> Create(const Point &s, const Point &p) override;
};

class SttInsertTextBox : public SttInsertRectBase {
 protected:
  std::shared_ptr<GlyShape> Create(const Point &s, const Point &p) override;
};

class SttInsertBallon : public SttInsertRectBase {
 protected:
  std::shared_ptr<GlyShape> Create(const Point &s, const Point &p) override;
};

// A state bound to one shape; the plain one ignores all input.
class SttShape : public SttState {
 public:
  void SetShape(std::shared_ptr<GlyShape> shape) { shape_ = std::move(shape); }
  std::shared_ptr<GlyShape> GetShape() const { return shape_; }

 protected:
  Point Local(const Point &p) const;
  void HoverEnter();
  void EndDrag();
  std::shared_ptr<GlyShape> shape_;
};

class SttShapeLock : public SttShape {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
};

class SttShapeMove : public SttShape {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonUp(const Point &) override { EndDrag(); }

 private:
  Point origin_, start_;
};

// Resizes a rectangle-like shape by an edge or a corner; the sides that stay are fixed in
// graph coordinates.
class SttShapeEdge : public SttShape {
 public:
  void SetCode(int code) { code_ = code; }
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonUp(const Point &) override { EndDrag(); }

 private:
  int code_ = 0;
  Rect start_;
};

class SttLine : public SttShape {
 public:
  void Enter(const Point &) override { HoverEnter(); }
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override;
  void OnRButtonUp(const Point &p) override;
};

class SttLineEdge : public SttLine {
 public:
  void SetCode(int code) { code_ = code; }
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonUp(const Point &) override { EndDrag(); }

 private:
  int code_ = 0;
  Point start_, end0_;
};

class SttRect : public SttShape {
 public:
  void Enter(const Point &) override { HoverEnter(); }
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override;
  void OnRButtonUp(const Point &p) override;

 protected:
  virtual void PressEdge(int code);
  virtual void DblClkHook();
  virtual void RButtonHook();
};

class SttRectEdge : public SttRect {
 public:
  void SetCode(int code) { code_ = code; }
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonUp(const Point &) override { EndDrag(); }

 private:
  int code_ = 0;
  Rect start_;
};

class SttTextBox : public SttRect {
 protected:
  void PressEdge(int code) override;
  void DblClkHook() override;
  void RButtonHook() override;
};

class SttBallon : public SttShape {
 public:
  void Enter(const Point &) override { HoverEnter(); }
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override;
  void OnRButtonUp(const Point &p) override;

 protected:
  ShpBallon *Ballon() const { return dynamic_cast<ShpBallon *>(shape_.get()); }
};

class SttBallonMoveText : public SttBallon {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonUp(const Point &) override { EndDrag(); }

 private:
  Point last_;
};

class SttBallonMoveStartPoint : public SttBallon {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonUp(const Point &) override { EndDrag(); }

 private:
  Point last_;
};

class SttBallonEdge : public SttBallon {
 public:
  void SetCode(int code) { code_ = code; }
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonUp(const Point &) override { EndDrag(); }

 private:
  int code_ = 0;
  Rect start_;
};

// One member of each state class, living as long as its graph.
struct SttSet {
  SttIdle idle;
  SttAxis axis;
  SttAxisScrollBar axisScrollBar;
  SttAxisScrollBarIncBtn incBtn;
  SttAxisScrollBarDecBtn decBtn;
  SttAxisScrollBarScrBtn scrBtn;
  SttAxisScrollBarIncEdge incEdge;
  SttAxisScrollBarDecEdge decEdge;
  SttAxisScrollBarIncScr incScr;
  SttAxisScrollBarDecScr decScr;
  SttCh ch;
  SttZoom zoom;
  SttScrollGraph scrollGraph;
  SttInsertTextBox insertTextBox;
  SttInsertRect insertRect;
  SttInsertLine insertLine;
  SttInsertArrow insertArrow;
  SttInsertBallon insertBallon;
  SttShape shape;
  SttShapeLock shapeLock;
  SttShapeMove shapeMove;
  SttShapeEdge shapeEdge;
  SttLine line;
  SttLineEdge lineEdge;
  SttRect rect;
  SttRectEdge rectEdge;
  SttTextBox textBox;
  SttBallon ballon;
  SttBallonMoveText ballonMoveText;
  SttBallonMoveStartPoint ballonMoveStartPoint;
  SttBallonEdge ballonEdge;
};

SttAxis *SelectAxisState(GlyGraph *graph, std::shared_ptr<GlyAxis> axis);
SttCh *SelectChState(GlyGraph *graph, std::shared_ptr<GlyCh> ch);
SttAxisScrollBar *SelectScrollBarState(GlyGraph *graph, std::shared_ptr<GlyAxis> axis);

}  // namespace qz
