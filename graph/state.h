// The base of the interaction states, which give mouse and key events of a graph their meaning.
#pragma once

#include <memory>
#include <vector>

#include "graph/axis.h"
#include "graph/channel.h"
#include "graph/effects.h"
#include "graph/geom.h"
#include "graph/shape.h"
#include "graph/shapes.h"

namespace qz {

class GlyGraph;
class WndGraph;
struct SttSet;

// Cursor kinds a state asks of its window. 1 to 11 are the system cursors; the state kinds
// from 100 up show the arrow.
enum GraphCursor : int {
  kCursorArrow = 1,
  kCursorWait = 2,
  kCursorCross = 3,
  kCursorUpArrow = 4,
  kCursorSize = 5,
  kCursorIcon = 6,
  kCursorSizeNWSE = 7,
  kCursorSizeNESW = 8,
  kCursorSizeWE = 9,
  kCursorSizeNS = 10,
  kCursorSizeAll = 11,
  kCursorShape = 100,      // over a shape that can be moved
  kCursorInsert = 101,     // a shape-insertion mode
  kCursorLocked = 102,     // pressing on a locked shape
  kCursorScroll = 103,     // scroll mode, over the plot
  kCursorScrolling = 104,  // scroll drag in progress
  kCursorZoom = 105,       // a zoom mode
};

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
  // The wheel and key handlers tell whether they used the event; what a state does not use goes
  // on to the window's parent.
  virtual bool OnMouseWheel(unsigned, int, const Point &) { return false; }
  virtual void OnLButtonDown(const Point &) {}
  virtual void OnLButtonUp(const Point &) {}
  virtual void OnLButtonDblClk(const Point &) {}
  virtual void OnRButtonDown(const Point &) {}
  virtual void OnRButtonUp(const Point &) {}
  virtual void OnRButtonDblClk(const Point &) {}
  virtual bool OnKeyDown(unsigned, unsigned, unsigned) { return false; }
  virtual bool OnKeyUp(unsigned, unsigned, unsigned) { return false; }
  virtual void OnSpare(int, int) {}

  // Leaves this state for another: releases capture and clamp, enters the target at the
  // cursor position and invalidates the window.
  void ChangeState(SttState *to);

  GlyGraph *graph = nullptr;

 protected:
  WndGraph *Host() const;
  SttSet &States() const;
  void SetCursorKind(GraphCursor kind) const;
  void Invalidate() const;
  // Mouse capture with the pointer kept inside the window, and its release.
  void CaptureAndClip() const;
  void Release() const;
  void BackToIdle();
  void LeaveMode();
};

}  // namespace qz
