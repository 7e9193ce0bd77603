// The glyph tree: every visible part of a graph is a glyph that can lay itself out and draw.
//
// A glyph knows its place, its extent and whether it must be laid out or drawn again.
#pragma once

#include <cstdint>
#include <memory>

#include "graph/dc.h"
#include "graph/geom.h"
#include "graph/observer.h"

namespace qz {

class MementoGlyph;

// Observes the glyphs below it and is observed by its parent, so a flag raised anywhere reaches
// the root.
class GlyGlyph : public Observer, public Subject {
 public:
  // NeedsLayout is raised by a change and cleared by DoLayout, which raises NeedsRedraw; DrawAt
  // clears that, but only on a visible glyph.
  enum Flag : std::uint32_t { Visible = 1, NeedsRedraw = 2, NeedsLayout = 4, Locked = 8 };

  // A parent that is null or the glyph itself is stored but not attached as an observer.
  explicit GlyGlyph(GlyGlyph *parent = nullptr);
  ~GlyGlyph() override = default;

  // Takes on the flags of a change below and passes them up.
  void Update(Subject *subject, int flags) override;
  // The base marks the glyph for layout and passes that up.
  virtual void SetMemento(std::shared_ptr<MementoGlyph> memento);
  virtual Point GetReferencePoint() const { return {0, 0}; }

  virtual void SetOrigin(const Point &p) = 0;
  virtual void SetOrigin(int x, int y) = 0;
  virtual void SetX(int x) = 0;
  virtual void SetY(int y) = 0;
  virtual Point GetOrigin() const = 0;
  virtual int GetX() const = 0;
  virtual int GetY() const = 0;

  virtual void SetRect(int left, int top, int right, int bottom) = 0;
  virtual void SetRect(const Rect &r) = 0;
  virtual void SetLeft(int v) = 0;
  virtual void SetRight(int v) = 0;
  virtual void SetTop(int v) = 0;
  virtual void SetBottom(int v) = 0;
  virtual Rect GetRect() const = 0;
  virtual int GetLeft() const = 0;
  virtual int GetRight() const = 0;
  virtual int GetTop() const = 0;
  virtual int GetBottom() const = 0;
  // Derived from the rectangle, e.g. left 5 and right 25 give width 20; a rectangle that is not
  // normalised gives a negative width.
  virtual int GetWidth() const { return GetRight() - GetLeft(); }
  virtual int GetHeight() const { return GetBottom() - GetTop(); }

  // p in the glyph's own coordinates.
  virtual bool HitTest(const Point &p) const { return PtInRect(GetRect(), p); }
  virtual void Layout(bool force);
  virtual void Draw(Dc *dc);

  // Ignores the glyph itself; otherwise the old parent stops observing before the new one is
  // attached.
  void SetParent(GlyGlyph *parent);
  GlyGlyph *GetParent() const { return parent_; }

  void DoLayout(bool force);
  void DrawAt(Dc *dc);

  std::uint32_t GetFlags() const { return flags_; }
  // Replaces every flag at once, with no notification.
  void SetFlags(std::uint32_t flags) { flags_ = flags; }
  bool HasFlag(std::uint32_t f) const { return (flags_ & f) != 0; }
  void SetFlag(std::uint32_t f, bool on) { flags_ = on ? (flags_ | f) : (flags_ & ~f); }
  bool IsVisible() const { return HasFlag(Visible); }

 private:
  GlyGlyph *parent_ = nullptr;
  // A new glyph is only visible: nothing asks for its first layout until a change or a forced
  // DoLayout.
  std::uint32_t flags_ = Visible;
};

// A glyph with integer origin and rectangle.
class GlyGlyphInt : public GlyGlyph {
 public:
  explicit GlyGlyphInt(GlyGlyph *parent = nullptr) : GlyGlyph(parent) {}

  // Each setter goes through SetOrigin or SetRect, so an unchanged value raises no flag.
  void SetOrigin(const Point &p) override { SetOrigin(p.x, p.y); }
  void SetOrigin(int x, int y) override;
  void SetX(int x) override { SetOrigin(x, y_); }
  void SetY(int y) override { SetOrigin(x_, y); }
  Point GetOrigin() const override { return {x_, y_}; }
  int GetX() const override { return x_; }
  int GetY() const override { return y_; }

  void SetRect(int left, int top, int right, int bottom) override;
  void SetRect(const Rect &r) override { SetRect(r.left, r.top, r.right, r.bottom); }
  void SetLeft(int v) override { SetRect(v, rect_.top, rect_.right, rect_.bottom); }
  void SetRight(int v) override { SetRect(rect_.left, rect_.top, v, rect_.bottom); }
  void SetTop(int v) override { SetRect(rect_.left, v, rect_.right, rect_.bottom); }
  void SetBottom(int v) override { SetRect(rect_.left, rect_.top, rect_.right, v); }
  Rect GetRect() const override { return rect_; }
  int GetLeft() const override { return rect_.left; }
  int GetRight() const override { return rect_.right; }
  int GetTop() const override { return rect_.top; }
  int GetBottom() const override { return rect_.bottom; }

 private:
  // The origin places the glyph in its parent; rect_ is its extent in its own coordinates.
  int x_ = 0, y_ = 0;
  Rect rect_;
};

}  // namespace qz
