// Interaction states of an axis and of the parts of its scroll bar.
#pragma once

#include "graph/state.h"

namespace qz {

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

// The pointer over an axis's scroll bar: dispatches to the state of the part under it.
class SttAxisScrollBar : public SttState {
 public:
  SttAxisScrollBar();
  void SetAxis(std::shared_ptr<GlyAxis> axis);
  std::shared_ptr<GlyAxis> GetAxis() const { return axis_; }
  std::shared_ptr<EffDisplayAxisRange> GetDisplayAxisRange() const { return effect_; }
  std::shared_ptr<GlyScrollBar> GetScrollBar() const;
  bool IsVertical() const;
  bool IsHot(GlyScrollBar::Hot code) const;
  void SetHot(GlyScrollBar::Hot code) const;
  void ScrollBy(int step) const;
  void ResetRange() const;
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override { Enter(p); }

 protected:
  Point ToBar(const Point &p) const;
  bool OnPart(const Point &barPoint, const Rect &part) const { return PtInRect(part, barPoint); }
  // A part of the bar (a button, a track, the thumb, an edge) has no range boxes of its own:
  // it shows the bar's, handed over with the axis when the pointer moves onto it.
  struct PartOfBar {};
  explicit SttAxisScrollBar(PartOfBar) {}
  void MoveTo(SttAxisScrollBar *part);
  void BackToBar();
  void ShowEffect() const;
  std::shared_ptr<GlyAxis> axis_;
  std::shared_ptr<EffDisplayAxisRange> effect_;
};

// A part that acts while the button is held on it: the arrow buttons and the tracks. The first
// step comes with the press, the next after 500 ms and then every 50 ms, on timers of the
// window.
class SttAxisScrollBarRepeat : public SttAxisScrollBar {
 public:
  using Hot = GlyScrollBar::Hot;
  // The part's hot codes while hovered, pressed, and pressed with the pointer off it.
  SttAxisScrollBarRepeat(Hot hover, Hot pressed, Hot off)
      : SttAxisScrollBar(PartOfBar{}), hover_(hover), pressed_(pressed), off_(off) {}
  ~SttAxisScrollBarRepeat() override;
  void StopRepeat();
  bool RepeatPending() const { return timer_ != 0; }
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override { OnLButtonDown(p); }

 protected:
  void StartRepeat(int ms);
  // The part's rectangle in bar coordinates, one step of it, and a repeat's step.
  virtual Rect Part() const = 0;
  virtual void Step() const = 0;
  virtual void Tick() = 0;
  const Hot hover_, pressed_, off_;

 private:
  int timer_ = 0;
  WndGraph *timerHost_ = nullptr;
};

class SttAxisScrollBarButton : public SttAxisScrollBarRepeat {
 public:
  // inc: the increment button (hot codes 1, 2, 3), else the decrement button (4, 5, 6).
  explicit SttAxisScrollBarButton(bool inc)
      : SttAxisScrollBarRepeat(inc ? Hot::kIncBtnHover : Hot::kDecBtnHover,
                               inc ? Hot::kIncBtnPressed : Hot::kDecBtnPressed,
                               inc ? Hot::kIncBtnOff : Hot::kDecBtnOff),
        inc_(inc) {}

 protected:
  Rect Part() const override;
  void Step() const override { ScrollBy(inc_ ? 2 : -2); }
  void Tick() override;

 private:
  bool inc_;
};

class SttAxisScrollBarIncBtn : public SttAxisScrollBarButton {
 public:
  SttAxisScrollBarIncBtn() : SttAxisScrollBarButton(true) {}
};
class SttAxisScrollBarDecBtn : public SttAxisScrollBarButton {
 public:
  SttAxisScrollBarDecBtn() : SttAxisScrollBarButton(false) {}
};

class SttAxisScrollBarTrack : public SttAxisScrollBarRepeat {
 public:
  // inc: the increment track (hot codes 16, 17, 18), else the decrement track (19, 20, 21).
  explicit SttAxisScrollBarTrack(bool inc)
      : SttAxisScrollBarRepeat(inc ? Hot::kIncTrackHover : Hot::kDecTrackHover,
                               inc ? Hot::kIncTrackPressed : Hot::kDecTrackPressed,
                               inc ? Hot::kIncTrackOff : Hot::kDecTrackOff),
        inc_(inc) {}

 protected:
  Rect Part() const override;
  // One page.
  void Step() const override;
  void Tick() override;

 private:
  bool inc_;
};

class SttAxisScrollBarIncScr : public SttAxisScrollBarTrack {
 public:
  SttAxisScrollBarIncScr() : SttAxisScrollBarTrack(true) {}
};
class SttAxisScrollBarDecScr : public SttAxisScrollBarTrack {
 public:
  SttAxisScrollBarDecScr() : SttAxisScrollBarTrack(false) {}
};

class SttAxisScrollBarScrBtn : public SttAxisScrollBar {
 public:
  SttAxisScrollBarScrBtn() : SttAxisScrollBar(PartOfBar{}) {}
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override;

 private:
  Point grab_;
};

class SttAxisScrollBarEdge : public SttAxisScrollBar {
 public:
  explicit SttAxisScrollBarEdge(bool inc) : SttAxisScrollBar(PartOfBar{}), inc_(inc) {}
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnLButtonDown(const Point &p) override;
  void OnLButtonUp(const Point &p) override;
  void OnLButtonDblClk(const Point &p) override { OnLButtonDown(p); }

 private:
  GraphCursor Cursor() const { return IsVertical() ? kCursorSizeNS : kCursorSizeWE; }
  using Hot = GlyScrollBar::Hot;
  Hot Hover() const { return inc_ ? Hot::kIncEdgeHover : Hot::kDecEdgeHover; }
  Hot Drag() const { return inc_ ? Hot::kIncEdgeDrag : Hot::kDecEdgeDrag; }
  bool inc_;
};

class SttAxisScrollBarIncEdge : public SttAxisScrollBarEdge {
 public:
  SttAxisScrollBarIncEdge() : SttAxisScrollBarEdge(true) {}
};
class SttAxisScrollBarDecEdge : public SttAxisScrollBarEdge {
 public:
  SttAxisScrollBarDecEdge() : SttAxisScrollBarEdge(false) {}
};

}  // namespace qz
