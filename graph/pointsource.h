// Points that their owner keeps and a channel reads in place (GlyChVector::SetSource), so that a
// long series is held once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

// A series of points ascending in x, held as two arrays of equal length: each x a base plus a
// whole offset (a time series in seconds, say: 4 bytes a point instead of 8), and the y values.
// A y of kGapY (graph/channel.h) breaks the curve.
class PointSource {
 public:
  struct Points {
    double base = 0.0;
    const std::int32_t *offsets = nullptr;
    const double *values = nullptr;
    std::size_t size = 0;
    double X(std::size_t i) const { return base + static_cast<double>(offsets[i]); }
  };

  virtual ~PointSource() = default;
  // Valid until the owner next changes the series.
  virtual Points GetPoints() const = 0;
};

}  // namespace qz
