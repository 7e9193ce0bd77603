// Decorations every graph gets: background, plot frame and grid (scale) lines.
#pragma once

#include <memory>
#include <vector>

#include "graph/axis.h"
#include "graph/gdidraw.h"
#include "graph/glyph.h"

namespace qz {

class GlyGraphBack : public GlyGlyphInt {
 public:
  using GlyGlyphInt::GlyGlyphInt;
  void Draw(Dc *dc) override;
};

class GlyGraphFrame : public GlyGlyphInt {
 public:
  using GlyGlyphInt::GlyGlyphInt;
  void Draw(Dc *dc) override;

 private:
  Pen wide_ = SolidPen(3, 0xFFFFFF);
  Pen thin_ = SolidPen(1, 0x539EB4);
};

class GlyGraphScaleLine : public GlyGlyphInt {
 public:
  explicit GlyGraphScaleLine(GlyGlyph *parent = nullptr);
  void Draw(Dc *dc) override;
  // A horizontal axis (sides 4, 8, 16) becomes the x axis, any other the y axis.
  void SetAxis(std::shared_ptr<GlyAxis> axis);
  std::shared_ptr<GlyAxis> GetAxisX() const { return axisX_; }
  std::shared_ptr<GlyAxis> GetAxisY() const { return axisY_; }
  std::shared_ptr<GdiDrawLine> GetDrawLine() const { return line_; }

  // A change of an axis moves the lines only when it moves the axis's labels: the size and
  // the line positions, to compare with the ones last drawn.
  void Update(Subject *subject, int flags) override;
  std::vector<int> LinePositions() const;
  // Whether anything but an axis changed since this was last cleared.
  bool StyleChanged() const { return styleChanged_; }
  void ClearStyleChanged() { styleChanged_ = false; }

 private:
  std::shared_ptr<GdiDrawLine> line_;
  std::shared_ptr<GlyAxis> axisX_, axisY_;
  bool styleChanged_ = true;
};

}  // namespace qz
