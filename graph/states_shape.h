// Interaction states that insert annotation shapes and move or resize them.
#pragma once

#include "graph/state.h"

namespace qz {

// Modes 5 to 9: drag out a new shape.
class SttInsert : public SttState {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
  void OnRButtonUp(const Point &p) override;
  bool OnKeyDown(unsigned key, unsigned repeat, unsigned flags) override;

 protected:
  // Receives the plot interior computed in Enter, to clip the band.
  virtual void SetPlotRect(const Rect &r) = 0;
  // SetStart and SetEnd store the band's corners in the subclass's effect; Start reads the press
  // point back for the click test and Create.
  virtual void SetStart(const Point &p) = 0;
  virtual void SetEnd(const Point &p) = 0;
  virtual Point Start() const = 0;
  // Installed as the graph overlay on press and removed on release.
  virtual std::shared_ptr<EffEffect> Effect() const = 0;
  // Builds the shape from press and release points in graph coordinates; a null result adds
  // nothing.
  virtual std::shared_ptr<GlyShape> Create(const Point &s, const Point &p) = 0;
  // Set by a press; the band follows the pointer only while it is true.
  bool drag_ = false;
};

// Drags out a line, with the line band as overlay; Create takes its object from Make.
class SttInsertLine : public SttInsert {
 public:
  // One effect is made per state and reused by every insertion.
  SttInsertLine() : effect_(std::make_shared<EffInsertLine>()) {}
  std::shared_ptr<EffInsertLine> GetEffect() const { return effect_; }

 protected:
  void SetPlotRect(const Rect &r) override { effect_->SetRect(r); }
  void SetStart(const Point &p) override { effect_->x1 = p.x, effect_->y1 = p.y; }
  void SetEnd(const Point &p) override { effect_->x2 = p.x, effect_->y2 = p.y; }
  Point Start() const override { return {effect_->x1, effect_->y1}; }
  std::shared_ptr<EffEffect> Effect() const override { return effect_; }
  std::shared_ptr<GlyShape> Create(const Point &s, const Point &p) override;
  // The factory step alone, so the arrow state can share everything else.
  virtual std::shared_ptr<ShpLine> Make();

 private:
  std::shared_ptr<EffInsertLine> effect_;
};

// Differs from the line state only in the object Make returns.
class SttInsertArrow : public SttInsertLine {
 protected:
  std::shared_ptr<ShpLine> Make() override;
};

// The rectangular band shared by the rectangle, text box and balloon insert states.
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
  // Must be called before the state is entered, since Enter and the moves read shape_.
  void SetShape(std::shared_ptr<GlyShape> shape) { shape_ = std::move(shape); }
  std::shared_ptr<GlyShape> GetShape() const { return shape_; }

 protected:
  Point Local(const Point &p) const;
  void HoverEnter();
  // A drag of the shape starts: no overlay, the pointer captured and confined, the window told.
  void BeginDrag();
  void EndDrag();
  // Resizing by an edge or corner (sides): the shape's rectangle at the start, then each move.
  void BeginResize(Rect *start);
  void ResizeTo(ShpRect::Part sides, const Rect &start, const Point &p);
  // Shared with the graph; the drag states check it, or their cast of it, before use.
  std::shared_ptr<GlyShape> shape_;
};

// Resizes a rectangle-like shape by an edge or a corner; the sides that stay are fixed in
// graph coordinates. Base is the state it is entered from.
template <typename Base>
class SttEdgeOf : public Base {
 public:
  void SetSides(ShpRect::Part sides) { sides_ = sides; }
  // The starting rectangle is taken once per resize, and every move is computed from it.
  void Enter(const Point &) override { this->BeginResize(&start_); }
  void OnMouseMove(const Point &p) override { this->ResizeTo(sides_, start_, p); }
  void OnLButtonUp(const Point &) override { this->EndDrag(); }

 private:
  // Set by SetSides before entry; selects which sides follow the pointer.
  ShpRect::Part sides_ = ShpRect::kNone;
  Rect start_;
};

// Entered on a press on a locked shape; holds the pointer until release without changing the
// shape.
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
  // The shape's origin and the pointer at Enter.
  Point origin_, start_;
};

// Resizes a plain shape and returns to idle on release.
class SttShapeEdge : public SttEdgeOf<SttShape> {};

// Hover state for a line: cursors per part, and a press chooses move, lock or end drag.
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
  // The end that the drag moves (kStart or kEnd).
  void SetMovedEnd(ShpLine::Part end) { end_ = end; }
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonUp(const Point &) override { EndDrag(); }

 private:
  ShpLine::Part end_ = ShpLine::kNone;
  // start_ is the press point and end0_ the end offset at Enter.
  Point start_, end0_;
};

// Hover state for rectangle-like shapes; subclasses change only the edge state and host callbacks.
class SttRect : public SttShape {
 public:
  void Enter(const Point &) override { HoverEnter(); }
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override;
  void OnRButtonUp(const Point &p) override;

 protected:
  // PressEdge picks the resize state; the two hooks forward double clicks and right releases to
  // the host.
  virtual void PressEdge(ShpRect::Part sides);
  virtual void DblClkHook();
  virtual void RButtonHook();
};

// Resizes a rectangle by the sides chosen in SttRect::PressEdge.
class SttRectEdge : public SttEdgeOf<SttRect> {};

// Same hit handling as a rectangle, with its own edge state and text box callbacks.
class SttTextBox : public SttRect {
 protected:
  void PressEdge(ShpRect::Part sides) override;
  void DblClkHook() override;
  void RButtonHook() override;
};

// Hover state for a balloon: the line, text, start point and box edges each lead to their own drag
// state.
class SttBallon : public SttShape {
 public:
  void Enter(const Point &) override { HoverEnter(); }
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override;
  void OnRButtonUp(const Point &p) override;

 protected:
  // Null when the shape is not a ShpBallon; every caller checks.
  ShpBallon *Ballon() const { return dynamic_cast<ShpBallon *>(shape_.get()); }
};

class SttBallonMoveText : public SttBallon {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonUp(const Point &) override { EndDrag(); }

 private:
  // The pointer at the previous move; each move applies only the delta since then.
  Point last_;
};

class SttBallonMoveStartPoint : public SttBallon {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonUp(const Point &) override { EndDrag(); }

 private:
  // The pointer at the previous move, for incremental deltas.
  Point last_;
};

class SttBallonEdge : public SttBallon {
 public:
  // Set before entry; the box edges among these parts choose which box sides move.
  void SetSides(ShpBallon::Part sides) { sides_ = sides; }
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonUp(const Point &) override { EndDrag(); }

 private:
  ShpBallon::Part sides_ = ShpBallon::kNone;
  // The box rectangle at Enter, whose opposite sides stay fixed.
  Rect start_;
};

}  // namespace qz
