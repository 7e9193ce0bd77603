// The scroll bar of an axis: arrow buttons, a thumb with a grip band at each end, and tracks.
//
// It mirrors the axis's ranges in part rectangles and turns moved parts back into a range.
#pragma once

#include "graph/glyph.h"

namespace qz {

class GlyScrollBar : public GlyGlyphInt {
 public:
  // The part under the pointer and its state; drawn highlighted.
  enum Hot : int {
    kNone = 0,
    kIncBtnHover = 1,
    kIncBtnPressed = 2,
    kIncBtnOff = 3,
    kDecBtnHover = 4,
    kDecBtnPressed = 5,
    kDecBtnOff = 6,
    kThumbHover = 7,
    kThumbDrag = 8,
    kIncEdgeHover = 10,
    kIncEdgeDrag = 11,
    kDecEdgeHover = 13,
    kDecEdgeDrag = 14,
    kIncTrackHover = 16,
    kIncTrackPressed = 17,
    kIncTrackOff = 18,
    kDecTrackHover = 19,
    kDecTrackPressed = 20,
    kDecTrackOff = 21,
  };

  explicit GlyScrollBar(GlyGlyph *parent = nullptr) : GlyGlyphInt(parent) {}

  void Layout(bool force) override;
  void Draw(Dc *dc) override;

  virtual void MoveIncEdge(const Point &p);
  virtual void MoveDecEdge(const Point &p);
  virtual void MoveThumb(const Point &p);
  virtual void PageInc();
  virtual void PageDec();
  virtual void SyncRange();

  void SetTotalRange(double min, double max);
  void SetVisibleRange(double min, double max);
  void SetVertical(bool vertical);
  void SetHot(Hot code);

  bool IsVertical() const { return vertical_ != 0; }
  Hot GetHot() const { return hot_; }
  double GetTotalMin() const { return totalMin_; }
  double GetTotalMax() const { return totalMax_; }
  double GetVisibleMin() const { return visMin_; }
  double GetVisibleMax() const { return visMax_; }
  int GetEdge() const { return edge_; }
  int GetButton() const { return button_; }
  const Rect &GetIncBtnRect() const { return incBtn_; }
  const Rect &GetDecBtnRect() const { return decBtn_; }
  const Rect &GetThumbRect() const { return thumb_; }
  const Rect &GetIncEdgeRect() const { return incEdge_; }
  const Rect &GetDecEdgeRect() const { return decEdge_; }
  Rect GetIncScrRect() const;
  Rect GetDecScrRect() const;
  // False while the track between the buttons is too short for the thumb: the bar then shows
  // its buttons but neither moves nor changes any range.
  bool IsOperable() const;

 protected:
  virtual void DrawBack(Dc *dc, const Rect &r);
  virtual void DrawIncBtn(Dc *dc, const Rect &r);
  virtual void DrawDecBtn(Dc *dc, const Rect &r);
  virtual void DrawThumb(Dc *dc, const Rect &r);
  virtual void DrawIncEdge(Dc *dc, const Rect &r);
  virtual void DrawDecEdge(Dc *dc, const Rect &r);
  virtual void DrawIncScr(Dc *dc, const Rect &r);
  virtual void DrawDecScr(Dc *dc, const Rect &r);

 private:
  // Value units per pixel of the track, or 0 when the track is too short.
  double Unit() const;
  void Finish();
  void Highlight(Dc *dc, const Rect &r, Hot hoverCode, Hot pressCode);

  int vertical_ = 1;
  Hot hot_ = kNone;
  double totalMin_ = -100, totalMax_ = 100;
  double visMin_ = -100, visMax_ = 100;
  int edge_ = 4;
  int button_ = 16;
  Rect incBtn_, decBtn_, thumb_, incEdge_, decEdge_;
};

// A raised push-button face, and the same with an arrow (direction 0 up, 1 down, 2 left,
// 3 right), as the scroll bar draws its parts.
void DrawButtonFace(Dc *dc, const Rect &r);
void DrawArrowButton(Dc *dc, const Rect &r, int direction);

}  // namespace qz
