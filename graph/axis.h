// One axis of a graph: a value range on a run of pixels, with ticks, labels and a scroll bar.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "graph/gdidraw.h"
#include "graph/glyph.h"
#include "graph/labels.h"
#include "graph/scrollbar.h"
#include "graph/shape.h"

namespace qz {

// The side of the plot an axis stands on, which is also the list the graph keeps it in.
enum AxisSide : std::uint8_t {
  kSideLeft = 1,
  kSideRight = 2,
  kSideTop = 4,
  kSideBottom = 8,
  kSideExtra = 32,  // a list of axes that are not placed
};

class GlyAxis : public GlyGlyphInt {
 public:
  explicit GlyAxis(AxisSide side);

  void Update(Subject *subject, int flags) override;
  void Layout(bool force) override;
  void Draw(Dc *dc) override;

  virtual void AlignTitle();
  virtual void BuildLabels();
  virtual void PlaceScrollBar();
  virtual void UpdateScale();

  void SetTotalRange(double min, double max);
  void SetVisibleRange(double min, double max);
  void SetLength(int pixels);
  void SetLabelFormat(std::shared_ptr<LabelFormat> format);
  void SetLabelGenerate(std::shared_ptr<LabelGenerate> generate);
  // Moves the axis to another side list; used by the graph.
  void SetSide(AxisSide side);

  std::shared_ptr<LabelFormat> GetLabelFormat() const { return format_; }
  std::shared_ptr<LabelGenerate> GetLabelGenerate() const { return generate_; }
  std::shared_ptr<GlyScrollBar> GetScrollBar() const { return scrollBar_; }
  std::shared_ptr<GdiDrawStr> GetLabelDrawStr() const { return labelDrawer_; }
  std::shared_ptr<GdiDrawLine> GetTickDrawLine() const { return tickDrawer_; }
  std::shared_ptr<GlyShapeText> GetTitle() const { return title_; }
  const std::vector<std::shared_ptr<GlyShapeText>> &GetLabels() const { return labels_; }

  AxisSide GetSide() const { return side_; }
  bool IsVertical() const { return !(side_ & 0x1C); }
  int GetLength() const { return length_; }
  int GetStartInset() const { return startInset_; }
  int GetEndInset() const { return endInset_; }
  int GetTickLength() const { return tickLength_; }
  double GetTotalMin() const { return totalMin_; }
  double GetTotalMax() const { return totalMax_; }
  double GetVisibleMin() const { return visMin_; }
  double GetVisibleMax() const { return visMax_; }
  double GetUnitsPerPixel() const { return unitsPerPixel_; }
  int GetLabelWidth() const { return labelWidth_; }
  int GetLabelHeight() const { return labelHeight_; }

  // Keeps every second label (then every fourth, ...) while neighbouring labels overlap; the
  // graph does this after its layout, so that no labels of a graph print over each other.
  void ThinLabels();
  // Top and bottom axes: moves each label's text sideways, where it would cross `left` or
  // `right` (axis coordinates), to lie inside them; the label's tick stays at its value.
  void KeepLabelsWithin(int left, int right);

  // Pixel offset of a value from the axis's low-value end (before the inset is added).
  int ValueOffset(double v) const;

 private:
  AxisSide side_;
  std::shared_ptr<GlyShapeText> title_;
  std::vector<std::shared_ptr<GlyShapeText>> labels_;
  std::shared_ptr<GlyScrollBar> scrollBar_;
  std::shared_ptr<LabelGenerate> generate_;
  std::shared_ptr<LabelFormat> format_;
  std::shared_ptr<GdiDrawStr> labelDrawer_;
  std::shared_ptr<GdiDrawLine> tickDrawer_;
  int tickLength_ = 5;
  int length_ = 33;
  int startInset_ = 16;
  int endInset_ = 16;
  double totalMin_ = -50, totalMax_ = 100;
  double visMin_ = -50, visMax_ = 100;
  double unitsPerPixel_ = 150;
  int labelWidth_ = 0;
  int labelHeight_ = 0;
};

// Added to a value's position in pixels before it is floored, so that a value that rounding put a
// hair below a pixel's edge still maps to that pixel.
inline constexpr double kPixelBias = 1e-6;

// (int) floor(x / unit + kPixelBias), saturated (NaN gives 0); the value-to-pixel rule of axes
// and curves. Inline: curves map every point with it.
inline int PixelOffset(double x, double unit) {
  const double v = x / unit + kPixelBias;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (!(v > -2147483648.0)) return v != v ? 0 : std::numeric_limits<int>::min();
  const int i = static_cast<int>(v);  // towards zero
  return i > v ? i - 1 : i;
}

}  // namespace qz
