// Interaction states: every mouse and key event of a graph window goes to the graph's current
// state, which decides what it means.
#pragma once

#include <memory>

#include "graph/axis.h"
#include "graph/channel.h"
#include "graph/effects.h"
#include "graph/geom.h"
#include "graph/shape.h"

namespace qz {

class GlyGraph;
class WndGraph;

// Windows virtual-key codes the states react to.
inline constexpr unsigned VK_ESCAPE = 0x1B;
inline constexpr unsigned VK_LEFT = 0x25;
inline constexpr unsigned VK_UP = 0x26;
inline constexpr unsigned VK_RIGHT = 0x27;
inline constexpr unsigned VK_DOWN = 0x28;
// Key-state flags of mouse events.
inline constexpr unsigned MK_LBUTTON = 0x1;
inline constexpr unsigned MK_RBUTTON = 0x2;
inline constexpr unsigned MK_SHIFT = 0x4;
inline constexpr unsigned MK_CONTROL = 0x8;
inline constexpr unsigned MK_MBUTTON = 0x10;

class SttState {
 public:
  virtual ~SttState() = default;
  virtual void Enter(const Point &) {}
  virtual void OnMouseMove(const Point &) {}
  virtual void OnMouseWheel(unsigned, int, const Point &) {}
  virtual void OnLButtonDown(const Point &) {}
  virtual void OnLButtonUp(const Point &) {}
  virtual void OnLButtonDblClk(const Point &) {}
  virtual void OnRButtonDown(const Point &) {}
  virtual void OnRButtonUp(const Point &) {}
  virtual void OnRButtonDblClk(const Point &) {}
  virtual void OnKeyDown(unsigned, unsigned, unsigned) {}
  virtual void OnKeyUp(unsigned, unsigned, unsigned) {}
  virtual void OnSpare(int, int) {}

  // Leaves this state for another: releases capture and clamp, enters the target at the
  // cursor position and invalidates the window.
  void ChangeState(SttState *to);

  GlyGraph *graph = nullptr;

 protected:
  WndGraph *Host() const;
  void SetCursorKind(int kind) const;
  void Invalidate() const;
};

class SttIdle : public SttState {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnRButtonUp(const Point &p) override;
  // The editing state for a shape under the pointer; none while no editing states exist.
  virtual SttState *StateForShape(const std::shared_ptr<GlyShape> &shape);
};

class SttAxis : public SttState {
 public:
  void SetAxis(std::shared_ptr<GlyAxis> axis) { axis_ = std::move(axis); }
  std::shared_ptr<GlyAxis> GetAxis() const { return axis_; }
  void OnMouseMove(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override;
  void OnRButtonUp(const Point &p) override;

 private:
  std::shared_ptr<GlyAxis> axis_;
};

class SttCh : public SttState {
 public:
  SttCh();
  void SetChannel(std::shared_ptr<GlyCh> ch) { ch_ = std::move(ch); }
  std::shared_ptr<GlyCh> GetChannel() const { return ch_; }
  std::shared_ptr<EffPopupValue> GetPopupValue() const { return popup_; }
  int GetResult() const { return result_; }
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnRButtonUp(const Point &p) override;

 private:
  // Looks for a data point near p; shows the pop-up when one is found.
  int Search(const Point &p);
  int result_ = 0;
  std::shared_ptr<GlyCh> ch_;
  std::shared_ptr<EffPopupValue> popup_;
};

// One member of each state class, living as long as its graph.
struct SttSet {
  SttIdle idle;
  SttAxis axis;
  SttCh ch;
};

SttAxis *SelectAxisState(GlyGraph *graph, std::shared_ptr<GlyAxis> axis);
SttCh *SelectChState(GlyGraph *graph, std::shared_ptr<GlyCh> ch);

}  // namespace qz
