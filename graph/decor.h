// Decorations every graph gets: background, plot frame and grid (scale) lines.
#pragma once

#include <memory>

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

 private:
  std::shared_ptr<GdiDrawLine> line_;
  std::shared_ptr<GlyAxis> axisX_, axisY_;
};

}  // namespace qz
