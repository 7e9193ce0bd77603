// Freely placed glyphs (shapes and text labels), their snapshots, and the hit-test helpers.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <typeinfo>

#include "graph/gdidraw.h"
#include "graph/glyph.h"

namespace qz {

class Memento {
 public:
  virtual ~Memento() = default;
  virtual int Kind() const = 0;
};

class MementoGlyph : public Memento {
 public:
  int Kind() const override { return 0; }
};

class MementoGlyShape : public MementoGlyph {
 public:
  double x = 0.0, y = 0.0;
};

class MementoShpLine : public MementoGlyph {
 public:
  std::shared_ptr<MementoGlyShape> base;
  double dx = 0.0, dy = 0.0;
};

class MementoShpRect : public MementoGlyph {
 public:
  std::shared_ptr<MementoGlyShape> base;
  double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
};

class MementoShpTextBox : public MementoGlyph {
 public:
  std::shared_ptr<MementoShpRect> base;
  std::uint8_t autoSize = 0;
  std::uint8_t align = 17;
};

class MementoShpBallon : public MementoGlyph {
 public:
  std::shared_ptr<MementoGlyShape> base;
  std::shared_ptr<MementoShpLine> line;
  std::shared_ptr<MementoShpTextBox> textBox;
};

// The memento when its dynamic type is exactly T, else null.
template <typename T>
std::shared_ptr<T> ExactMemento(const std::shared_ptr<MementoGlyph> &m) {
  if (!m || typeid(*m) != typeid(T)) return nullptr;
  return std::static_pointer_cast<T>(m);
}

class GlyShape : public GlyGlyph {
 public:
  explicit GlyShape(GlyGlyph *parent = nullptr) : GlyGlyph(parent) {}

  void SetMemento(std::shared_ptr<MementoGlyph> memento) override;
  void SetOrigin(const Point &p) override { SetOrigin(p.x, p.y); }
  void SetOrigin(int x, int y) override;
  void SetX(int x) override;
  void SetY(int y) override;
  Point GetOrigin() const override { return {GetX(), GetY()}; }
  int GetX() const override { return SatInt(x_); }
  int GetY() const override { return SatInt(y_); }
  double GetXd() const { return x_; }
  double GetYd() const { return y_; }

  bool HitTest(const Point &p) const override { return PtInRect(GetRect(), p); }
  virtual std::shared_ptr<MementoGlyph> CreateMemento() const;

 protected:
  std::shared_ptr<MementoGlyShape> CreateShapeMemento() const;
  // Restores the origin from an exact MementoGlyShape (notifies 4 first); false otherwise.
  bool RestoreShapeMemento(const std::shared_ptr<MementoGlyph> &m);

 private:
  double x_ = 0.0, y_ = 0.0;
};

// A text placed by its drawer's alignment; measures itself until given a rectangle.
class GlyShapeText : public GlyShape {
 public:
  explicit GlyShapeText(GlyGlyph *parent = nullptr);

  void SetRect(int left, int top, int right, int bottom) override;
  void SetRect(const Rect &r) override { SetRect(r.left, r.top, r.right, r.bottom); }
  void SetLeft(int v) override;
  void SetRight(int v) override;
  void SetTop(int v) override;
  void SetBottom(int v) override;
  Rect GetRect() const override { return rect_; }
  int GetLeft() const override { return rect_.left; }
  int GetRight() const override { return rect_.right; }
  int GetTop() const override { return rect_.top; }
  int GetBottom() const override { return rect_.bottom; }

  void Layout(bool force) override;
  void Draw(Dc *dc) override;

  bool GetMeasure() const { return measure_; }
  void SetMeasure(bool on) { measure_ = on; }
  std::shared_ptr<GdiDrawStr> GetDrawStr() const { return drawer_; }
  // Shares another drawer (not observed).
  void SetDrawStr(std::shared_ptr<GdiDrawStr> drawer) { drawer_ = std::move(drawer); }
  // Moves the text sideways by dx, its origin staying; the next measuring layout undoes it.
  void ShiftText(int dx) { OffsetRect(rect_, dx, 0); }

  QString text;

 private:
  void StoreSide(int *side, int v);
  bool measure_ = true;
  Rect rect_;
  std::shared_ptr<GdiDrawStr> drawer_;
};

// 1, 0 or -1 as |(B.y-A.y)(P.x-A.x)| is greater than, equal to or less than |(P.y-A.y)(B.x-A.x)|.
int LineSide(Point a, Point p, Point b);
// True when p lies in the 5-pixel band around the segment a-b.
bool HitSegment(Point a, Point b, Point p);
// p reduced by the origins of the glyph and of each of its parents.
Point RootToLocal(const GlyGlyph *glyph, Point p);

}  // namespace qz
