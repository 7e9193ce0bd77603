// The annotation shapes: line, rectangle, text box and balloon.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "graph/bitmask.h"
#include "graph/shape.h"

namespace qz {

class ShpLine : public GlyShape {
 public:
  // Where a point hits the line: one of its ends or along it.
  enum Part : int { kNone = 0, kStart = 1, kEnd = 2, kBody = 16 };
  explicit ShpLine(GlyGlyph *parent = nullptr);

  void SetMemento(std::shared_ptr<MementoGlyph> memento) override;
  std::shared_ptr<MementoGlyph> CreateMemento() const override;

  // The rectangle follows from the end offset; the setters do nothing.
  void SetRect(int, int, int, int) override {}
  void SetRect(const Rect &) override {}
  void SetLeft(int) override {}
  void SetRight(int) override {}
  void SetTop(int) override {}
  void SetBottom(int) override {}
  // The rectangle always spans from the local origin to the end, whatever the end's sign: an end
  // of (-5, 8) gives left -5, top 0, right 0, bottom 8.
  Rect GetRect() const override { return {GetLeft(), GetTop(), GetRight(), GetBottom()}; }
  // The stored offsets are doubles and pass through SatInt before each comparison with 0, so every
  // getter returns an int.
  int GetLeft() const override { return std::min(SatInt(dx_), 0); }
  int GetRight() const override { return std::max(SatInt(dx_), 0); }
  int GetTop() const override { return std::min(SatInt(dy_), 0); }
  int GetBottom() const override { return std::max(SatInt(dy_), 0); }

  // Any part other than kNone counts as a hit, so the two ends and the body all hit.
  bool HitTest(const Point &p) const override { return HitPart(p) != kNone; }
  void Draw(Dc *dc) override;

  void SetEnd(const Point &p);
  // Only the returned point is converted to int; the stored offsets keep their fractions.
  Point GetEnd() const { return {SatInt(dx_), SatInt(dy_)}; }
  int GetHitTolerance() const;
  Part HitPart(const Point &p) const;
  std::shared_ptr<GdiDrawLine> GetDrawLine() const { return drawer_; }

 private:
  // The end of the line relative to its start, which sits at the local origin.
  double dx_ = 0.0, dy_ = 0.0;
  // Held shared and handed out as is by GetDrawLine, so callers that change it change this line's
  // drawing.
  std::shared_ptr<GdiDrawLine> drawer_;
};

// A rectangle kept as four double sides, each converted with SatInt when read. Every side setter
// goes through StoreSide, which is the only writer of the side fields here.
class ShpRect : public GlyShape {
 public:
  // Where a point hits the rectangle: a set of the sides it lies on (a corner is two), or inside.
  // Also the set of sides a resize moves.
  enum Part : int {
    kNone = 0,
    kLeft = 1,
    kRight = 2,
    kTop = 4,
    // Each corner is the sum of its two side bits: kTop 4 plus kLeft 1 gives 5. The static_assert
    // below the classes checks all four corners.
    kTopLeft = 5,
    kTopRight = 6,
    kBottom = 8,
    kBottomLeft = 9,
    kBottomRight = 10,
    // kInside lies above every side bit.
    kInside = 4096,
  };
  explicit ShpRect(GlyGlyph *parent = nullptr);

  void SetMemento(std::shared_ptr<MementoGlyph> memento) override;
  std::shared_ptr<MementoGlyph> CreateMemento() const override;

  void SetRect(int left, int top, int right, int bottom) override;
  // Forwards to the four-int overload through a virtual call, so an override of that form also
  // serves this one.
  void SetRect(const Rect &r) override { SetRect(r.left, r.top, r.right, r.bottom); }
  void SetLeft(int v) override { StoreSide(&left_, v); }
  void SetRight(int v) override { StoreSide(&right_, v); }
  void SetTop(int v) override { StoreSide(&top_, v); }
  void SetBottom(int v) override { StoreSide(&bottom_, v); }
  Rect GetRect() const override { return {GetLeft(), GetTop(), GetRight(), GetBottom()}; }
  int GetLeft() const override { return SatInt(left_); }
  int GetRight() const override { return SatInt(right_); }
  int GetTop() const override { return SatInt(top_); }
  int GetBottom() const override { return SatInt(bottom_); }

  bool HitTest(const Point &p) const override { return HitPart(p) != kNone; }
  void Draw(Dc *dc) override;

  int GetHitTolerance() const;
  Part HitPart(const Point &p) const;
  std::shared_ptr<GdiDrawRect> GetDrawRect() const { return drawer_; }
  // Shares another drawer without observing it.
  void SetDrawRect(std::shared_ptr<GdiDrawRect> drawer) { drawer_ = std::move(drawer); }

 protected:
  std::shared_ptr<MementoShpRect> CreateRectMemento() const;
  bool RestoreRectMemento(const std::shared_ptr<MementoGlyph> &m);

 private:
  void StoreSide(double *side, int v);
  double left_ = 0.0, top_ = 0.0, right_ = 0.0, bottom_ = 0.0;
  std::shared_ptr<GdiDrawRect> drawer_;
};

// A rectangle that also holds a string, its margins and a string drawer of its own, next to the
// rectangle drawer it inherits.
class ShpTextBox : public ShpRect {
 public:
  explicit ShpTextBox(GlyGlyph *parent = nullptr);

  void SetMemento(std::shared_ptr<MementoGlyph> memento) override;
  std::shared_ptr<MementoGlyph> CreateMemento() const override;
  void Layout(bool force) override;
  void Draw(Dc *dc) override;

  void SetText(const QString &text);
  const QString &GetText() const { return text_; }
  std::shared_ptr<GdiDrawStr> GetDrawStr() const { return drawStr_; }
  void SetDrawStr(std::shared_ptr<GdiDrawStr> drawer) { drawStr_ = std::move(drawer); }
  int GetMarginX() const { return marginX_; }
  int GetMarginY() const { return marginY_; }

  // Plain members; users notify 4 themselves when they want a new layout.
  std::uint8_t autoSize = 1;
  std::uint8_t align = 0x11;

 private:
  // Read through GetMarginX and GetMarginY; this class declares no setter for them.
  int marginX_ = 0, marginY_ = 0;
  QString text_;
  std::shared_ptr<GdiDrawStr> drawStr_;
};

// A balloon made of a line and a text box held by value. Its own rectangle is empty and its
// setters do nothing, so its geometry is kept only in those two members, reached through Line()
// and TextBox().
class ShpBallon : public GlyShape {
 public:
  // Where a point hits the balloon: the text box's sides as the bits 256 to 2048 (a corner is
  // two), or one value below 256 for the inside of the box, the line, or one of its ends.
  enum Part : int {
    kNone = 0,
    // The values below 256 are whole codes, not bits: kStart 48 equals kLine 16 plus kInside 32.
    // Compare these for equality rather than testing bits.
    kLine = 16,
    kInside = 32,
    kStart = 48,
    kEnd = 64,
    // The box sides are ShpRect's side bits shifted left by 8: kTop 4 becomes kBoxTop 1024.
    kBoxLeft = 256,
    kBoxRight = 512,
    kBoxTop = 1024,
    // kBoxTop 1024 plus kBoxLeft 256 gives 1280. The second static_assert below checks all four
    // corners.
    kBoxTopLeft = 1280,
    kBoxTopRight = 1536,
    kBoxBottom = 2048,
    kBoxBottomLeft = 2304,
    kBoxBottomRight = 2560,
  };
  explicit ShpBallon(GlyGlyph *parent = nullptr);

  void SetMemento(std::shared_ptr<MementoGlyph> memento) override;
  std::shared_ptr<MementoGlyph> CreateMemento() const override;

  // The balloon's own rectangle is always empty.
  void SetRect(int, int, int, int) override {}
  void SetRect(const Rect &) override {}
  void SetLeft(int) override {}
  void SetRight(int) override {}
  void SetTop(int) override {}
  void SetBottom(int) override {}
  Rect GetRect() const override { return {}; }
  int GetLeft() const override { return 0; }
  int GetRight() const override { return 0; }
  int GetTop() const override { return 0; }
  int GetBottom() const override { return 0; }
  // Width and height are also 0, so they match the empty rectangle.
  int GetWidth() const override { return 0; }
  int GetHeight() const override { return 0; }

  bool HitTest(const Point &p) const override { return HitPart(p) != kNone; }
  void Layout(bool force) override;
  void Draw(Dc *dc) override;

  void SetTextPos(int x, int y);
  Part HitPart(const Point &p) const;
  ShpLine &Line() { return line_; }
  ShpTextBox &TextBox() { return box_; }
  const ShpLine &Line() const { return line_; }
  const ShpTextBox &TextBox() const { return box_; }

 private:
  ShpLine line_;
  ShpTextBox box_;
};

// Marks both rectangle-style Part enums as bitmask types for graph/bitmask.h.
template <>
inline constexpr bool kIsBitmask<ShpRect::Part> = true;
template <>
inline constexpr bool kIsBitmask<ShpBallon::Part> = true;

// Checked at compile time: every corner equals the OR of its two sides, so a corner result can be
// tested one side at a time.
static_assert((ShpRect::kTop | ShpRect::kLeft) == ShpRect::kTopLeft &&
              (ShpRect::kTop | ShpRect::kRight) == ShpRect::kTopRight &&
              (ShpRect::kBottom | ShpRect::kLeft) == ShpRect::kBottomLeft &&
              (ShpRect::kBottom | ShpRect::kRight) == ShpRect::kBottomRight);
// The same check for the balloon's box sides, eight bits higher.
static_assert((ShpBallon::kBoxTop | ShpBallon::kBoxLeft) == ShpBallon::kBoxTopLeft &&
              (ShpBallon::kBoxTop | ShpBallon::kBoxRight) == ShpBallon::kBoxTopRight &&
              (ShpBallon::kBoxBottom | ShpBallon::kBoxLeft) == ShpBallon::kBoxBottomLeft &&
              (ShpBallon::kBoxBottom | ShpBallon::kBoxRight) == ShpBallon::kBoxBottomRight);

}  // namespace qz
