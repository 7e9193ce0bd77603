// Channel curves: a series of points drawn as pixel polylines against an x and a y axis.
#pragma once

#include <cfloat>
#include <memory>
#include <utility>
#include <vector>

#include "graph/axis.h"
#include "graph/gdidraw.h"
#include "graph/glyph.h"
#include "graph/pointsource.h"

namespace qz {

class GlyCh;

// A y of this value breaks the curve.
inline constexpr double kGapY = DBL_MAX;

class PlotGenerate : public Subject {
 public:
  using Subject::Subject;
  virtual std::shared_ptr<PlotGenerate> Clone() const = 0;
  virtual std::vector<Polyline> Generate(GlyCh *channel) = 0;
};

// Reduces each pixel column to at most its first, topmost, bottommost and last points.
class PlotGenerateLineGraph : public PlotGenerate {
 public:
  using PlotGenerate::PlotGenerate;
  std::shared_ptr<PlotGenerate> Clone() const override;
  std::vector<Polyline> Generate(GlyCh *channel) override;
  // Generate into out, reusing the storage of the segments it holds.
  void GenerateInto(GlyCh *channel, std::vector<Polyline> &out);
  PlotPoint ToPixel(double x, double y) const;

 private:
  std::vector<Polyline> segments_;
  double xMin_ = 0, xMax_ = 0;
  std::shared_ptr<GlyAxis> axisX_, axisY_;
};

class GlyCh : public GlyGlyphInt {
 public:
  enum Found { kNothing = 0, kOnPoint = 1, kOnLine = 2 };
  GlyCh();

  // A channel's rectangle stays empty.
  void SetRect(int, int, int, int) override {}
  void SetRect(const Rect &) override {}
  void SetLeft(int) override {}
  void SetRight(int) override {}
  void SetTop(int) override {}
  void SetBottom(int) override {}

  void Layout(bool force) override;
  void Draw(Dc *dc) override;
  // Positions [first, last) of the points from x from to x to, widened by before/after.
  virtual std::pair<size_t, size_t> GetRange(double from, double to, int before,
                                             int after) const = 0;
  // Data point at a position (GetRange positions).
  virtual std::pair<double, double> PointAt(size_t i) const = 0;

  void SetAxisX(std::shared_ptr<GlyAxis> axis);
  void SetAxisY(std::shared_ptr<GlyAxis> axis);
  void SetPlotGenerate(std::shared_ptr<PlotGenerate> generate);
  std::shared_ptr<GlyAxis> GetAxisX() const { return axisX_; }
  std::shared_ptr<GlyAxis> GetAxisY() const { return axisY_; }
  std::shared_ptr<GdiDrawLineGraph> GetDrawLineGraph() const { return drawer_; }
  std::shared_ptr<PlotGenerate> GetPlotGenerate() const { return generate_; }
  const std::vector<Polyline> &GetSegments() const { return segments_; }

  // p in the channel's coordinates; out (when given) receives the point found.
  Found FindPoint(const Point &p, PlotPoint *out) const;

 private:
  void SetAxis(std::shared_ptr<GlyAxis> &member, std::shared_ptr<GlyAxis> axis);
  std::shared_ptr<GlyAxis> axisX_, axisY_;
  std::shared_ptr<GdiDrawLineGraph> drawer_;
  std::shared_ptr<PlotGenerate> generate_;
  std::vector<Polyline> segments_;
};

struct DataPoint {
  double x = 0.0;
  double y = 0.0;
};

class GlyChVector : public GlyCh {
 public:
  GlyChVector();
  bool HitTest(const Point &p) const override { return FindPoint(p, nullptr) != kNothing; }
  std::pair<size_t, size_t> GetRange(double from, double to, int before, int after) const override;
  std::pair<double, double> PointAt(size_t i) const override;
  // How many points the channel draws from.
  size_t PointCount() const;

  // The channel reads its points in place from `source`, which its owner keeps, instead of
  // from `points` (null: from `points` again). The owner has the graph laid out again when it
  // changes the source's points.
  void SetSource(std::shared_ptr<const PointSource> source);
  const std::shared_ptr<const PointSource> &GetSource() const { return source_; }

  // Ascending in x; the owner edits it directly and then has the graph laid out again.
  std::vector<DataPoint> points;

 private:
  std::shared_ptr<const PointSource> source_;
};

}  // namespace qz
