// Interaction states that pan and zoom the plot: drag, wheel and arrow keys, and rubber bands.
#pragma once

#include "graph/state.h"

namespace qz {

struct AxisRangeSnapshot {
  std::shared_ptr<GlyAxis> axis;
  double unitsPerPixel = 0, min = 0, max = 0;
};

// Mode 1: drag the plot to pan, wheel to zoom about the range centres, arrow keys to pan.
class SttScrollGraph : public SttState {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  // Zooms one step per 120 units of wheel angle, so that the small steps of a touchpad add up.
  bool OnMouseWheel(unsigned flags, int delta, const Point &screen) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
  void OnRButtonUp(const Point &p) override;
  bool OnKeyDown(unsigned key, unsigned repeat, unsigned flags) override;

  void Capture();
  void ApplyShift(int dx, int dy);
  void ZoomIn();
  void ZoomOut();
  bool Dragging() const { return drag_; }
  int HMax() const { return hMax_; }
  int HMin() const { return hMin_; }
  int VMax() const { return vMax_; }
  int VMin() const { return vMin_; }

 private:
  bool InPlot(const Point &p) const;
  void Shift(int dx, int dy);
  bool drag_ = false;
  int wheel_ = 0;  // wheel angle not yet turned into a step
  Point start_;
  int hMax_ = 2147483647, vMax_ = 2147483647;
  int hMin_ = -2147483647 - 1, vMin_ = -2147483647 - 1;
  std::vector<AxisRangeSnapshot> h_, v_;
};

// Modes 2 to 4: rubber-band zoom in x, y or both.
class SttZoom : public SttState {
 public:
  SttZoom();
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
  void OnRButtonUp(const Point &p) override;
  bool OnKeyDown(unsigned key, unsigned repeat, unsigned flags) override;
  std::shared_ptr<EffZoom> GetEffect() const { return effect_; }
  bool Pressed() const { return pressed_; }

 private:
  bool pressed_ = false;
  std::shared_ptr<EffZoom> effect_;
};

}  // namespace qz
