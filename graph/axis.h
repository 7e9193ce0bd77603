// One axis of a graph: a value range mapped onto a run of pixels, with ticks, labels, an
// optional title and its own scroll bar.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graph/gdidraw.h"
#include "graph/glyph.h"
#include "graph/labels.h"
#include "graph/scrollbar.h"
#include "graph/shape.h"

namespace qz {

class GlyAxis : public GlyGlyphInt {
 public:
  enum Side : std::uint8_t { kLeft = 1, kRight = 2, kTop = 4, kBottom = 8, kExtra = 32 };

  explicit GlyAxis(std::uint8_t side);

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
  void SetSide(std::uint8_t side);

  std::shared_ptr<LabelFormat> GetLabelFormat() const { return format_; }
  std::shared_ptr<LabelGenerate> GetLabelGenerate() const { return generate_; }
  std::shared_ptr<GlyScrollBar> GetScrollBar() const { return scrollBar_; }
  std::shared_ptr<GdiDrawStr> GetLabelDrawStr() const { return labelDrawer_; }
  std::shared_ptr<GdiDrawLine> GetTickDrawLine() const { return tickDrawer_; }
  std::shared_ptr<GlyShapeText> GetTitle() const { return title_; }
  const std::vector<std::shared_ptr<GlyShapeText>> &GetLabels() const { return labels_; }

  std::uint8_t GetSide() const { return side_; }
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

  // Pixel offset of a value from the axis's low-value end (before the inset is added).
  int ValueOffset(double v) const;

 private:
  std::uint8_t side_;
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

// (int) floor(x / unit + 1e-6), saturated; the value-to-pixel rule of axes and curves.
int PixelOffset(double x, double unit);

}  // namespace qz
