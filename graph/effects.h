// Overlay effects: glyphs drawn over the finished picture of a graph on every paint.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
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

  // All that the pop-up's pixels are made from, once laid out: two equal looks draw the same
  // pixels over the same picture.
  struct Look {
    bool visible = false, boxVisible = false;
    Point origin, boxOrigin;
    Rect rect, boxRect;
    int marginX = 0, marginY = 0;
    QString text;
    COLORREF color = 0;
    std::uint64_t rectRevision = 0, strRevision = 0;
    // How far outside `rect` the pop-up draws: the box's shadow and the anti-aliased edges.
    int reach = 0;
    friend bool operator==(const Look &, const Look &) = default;
  };
  Look GetLook() const;

 private:
  QString date_, time_, value_;
  COLORREF color_ = 0;
  ShpTextBox box_;
  Rect bounds_;
  int lineMode_ = 0;
  std::shared_ptr<GdiDrawEllipse> ring_;
};

// A window's picture with the value pop-up composed over it, kept between paints: painted
// again with nothing changed, the window only copies it; after a move or a new value only the
// pop-up's part is put back from the picture and composed again.
class PopupOverlay {
 public:
  // Makes *shown the picture with the pop-up drawn over it, as drawing the pop-up over a copy
  // of picture gives. pictureDraws counts the picture's redraws. Both images are of one size,
  // format and resolution (the graph's layers).
  void Compose(const QImage &picture, long long pictureDraws, EffPopupValue &popup, QImage *shown);
  // Forgets what *shown holds (something else was drawn into it).
  void Reset() { valid_ = false; }
  // How often the pop-up was composed, and how often with the whole picture copied first.
  long long Composed() const { return composed_; }
  long long FullCopies() const { return fullCopies_; }

 private:
  bool valid_ = false;
  qint64 shownKey_ = 0, pictureKey_ = 0;
  long long pictureDraws_ = 0;
  EffPopupValue::Look look_;
  QRect part_;  // the pixels of *shown the pop-up may have changed
  long long composed_ = 0, fullCopies_ = 0;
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
