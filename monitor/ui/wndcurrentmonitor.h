// The graph of one monitor row, the monitor window's time strip and the row background glyph.
#pragma once

#include "common/profile.h"
#include "graph/decor.h"
#include "graph/effects.h"
#include "graph/raster.h"
#include "graph/wndgraph.h"
#include "model/netconfig.h"

#include <QRgb>

#include <array>
#include <memory>
#include <vector>

namespace qz {

// A graph background drawn by its own rectangle drawer (outline, one fill colour or a two-colour
// gradient, no shadow).
class CurrentMonitorBack : public GlyGraphBack {
 public:
  CurrentMonitorBack();
  void Draw(Dc *dc) override;
  const std::shared_ptr<GdiDrawRect> &DrawRect() const { return rect_; }

 private:
  std::shared_ptr<GdiDrawRect> rect_;
};

// A background with no outline and one fill colour.
std::shared_ptr<CurrentMonitorBack> MakePlainBack(COLORREF fill);

// The text drawer of the value pop-up's text box.
std::shared_ptr<GdiDrawStr> PopupTextDrawStr(EffPopupValue &popup);

// The time axis's label formatter from the configuration's date-time format (month names in
// English when the date part names the month). The axis runs on UTC seconds; its labels fall on
// and read in local time (monitor/ui/localtimelabels.h).
void ApplyTimeLabelFormat(GlyAxis &axis, const PrmNetConfig &config);

// A row curve: the engine's line drawer's picture without anti-aliasing (the polylines, then
// the drawer's symbol on every point). It writes the lines' pixels itself, one logical pixel as
// n x n device pixels on a picture of whole device pixel ratio n, and has the engine stamp the
// symbols; on a picture of any other ratio the engine's drawer draws it all.
class MonitorCurve : public GlyChVector {
 public:
  void Draw(Dc *dc) override;

 private:
  std::vector<Point> points_;  // reused from call to call
};

// The graph of one channel row: a hidden time axis, a value axis and two curves.
class WndCurrentMonitor : public WndGraph {
 public:
  WndCurrentMonitor() = default;
  ~WndCurrentMonitor() override;

  void BuildGlyphs() override;
  void SetTimeLabelFormat(const PrmNetConfig &config);
  void SetValueDecimals(int decimals);

  // The user's colours: curve pens, background, scale lines and value labels.
  void ApplyColors(const MonitorColors &colors);

  const std::shared_ptr<GlyAxis> &TimeAxis() const { return time_; }
  const std::shared_ptr<GlyAxis> &ValueAxis() const { return value_; }
  const std::shared_ptr<GlyChVector> &Ch1() const { return ch1_; }
  const std::shared_ptr<GlyChVector> &Ch2() const { return ch2_; }
  std::shared_ptr<EffPopupValue> PopupValue();

 private:
  std::shared_ptr<GlyAxis> time_;
  std::shared_ptr<GlyAxis> value_;
  std::shared_ptr<GlyChVector> ch1_;
  std::shared_ptr<GlyChVector> ch2_;
};

// The strip under the rows: a time scale with its labels and scroll bar only.
class WndAxisX : public WndGraph {
 public:
  WndAxisX() = default;
  ~WndAxisX() override;
  bool Create(QWidget *parent) override;
  const std::shared_ptr<GlyAxis> &TimeAxis() const { return time_; }

 private:
  std::shared_ptr<GlyAxis> time_;
};

}  // namespace qz
