// Overlay effects: glyphs drawn over the finished picture of a graph on every paint.
#pragma once

#include <QString>
#include <memory>

#include "graph/axis.h"
#include "graph/channel.h"
#include "graph/gdidraw.h"
#include "graph/glyph.h"
#include "graph/shapes.h"

namespace qz {

class EffEffect : public GlyGlyphInt {
 public:
  EffEffect() : GlyGlyphInt(nullptr) {}
};

class EffInsertLine : public EffEffect {
 public:
  EffInsertLine();
  void Draw(Dc *dc) override;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::shared_ptr<GdiDrawLine> GetDrawLine() const { return line_; }

 private:
  std::shared_ptr<GdiDrawLine> line_;
};

// A rubber band: kind 0 spans x only (top and bottom from the effect's own rectangle), 1 y only,
// 2 both.
class EffInsertRect : public EffEffect {
 public:
  EffInsertRect();
  void Draw(Dc *dc) override;
  // The rectangle the band covers.
  Rect BandRect() const;
  int kind = 2;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::shared_ptr<GdiDrawRect> GetDrawRect() const { return rect_; }

 private:
  std::shared_ptr<GdiDrawRect> rect_;
};

class EffZoom : public EffInsertRect {
 public:
  EffZoom() { kind = 0; }
};

// The value pop-up at a data point of a curve.
class EffPopupValue : public EffEffect {
 public:
  EffPopupValue();
  void Layout(bool force) override;
  void Draw(Dc *dc) override;
  virtual void SetData(const GlyCh &channel, const PlotPoint &point);

  void SetPlotBounds(const Rect &r) { bounds_ = r; }
  const Rect &GetPlotBounds() const { return bounds_; }
  void SetLineMode(int mode) { lineMode_ = mode; }
  int GetLineMode() const { return lineMode_; }
  ShpTextBox &TextBox() { return box_; }
  const QString &DateText() const { return date_; }
  const QString &TimeText() const { return time_; }
  const QString &ValueText() const { return value_; }
  COLORREF GetColor() const { return color_; }

 private:
  QString date_, time_, value_;
  COLORREF color_ = 0;
  ShpTextBox box_;
  Rect bounds_;
  int lineMode_ = 0;
  std::shared_ptr<GdiDrawEllipse> ring_;
};

// The visible minimum and maximum of an axis, shown in two boxes at its ends.
class EffDisplayAxisRange : public EffEffect {
 public:
  EffDisplayAxisRange();
  void Layout(bool force) override;
  void Draw(Dc *dc) override;
  void SetAxis(std::shared_ptr<GlyAxis> axis) { axis_ = std::move(axis); }
  std::shared_ptr<GlyAxis> GetAxis() const { return axis_; }
  ShpTextBox &MaxBox() { return *max_; }
  ShpTextBox &MinBox() { return *min_; }
  const Rect &MaxArea() const { return maxArea_; }
  const Rect &MinArea() const { return minArea_; }

 private:
  void KeepInside(ShpTextBox &box, Rect *area) const;
  std::shared_ptr<GlyAxis> axis_;
  std::shared_ptr<ShpTextBox> max_, min_;
  Rect maxArea_, minArea_;
};

}  // namespace qz
