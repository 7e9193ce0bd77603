// The interaction states of a graph: idle, curve hover, and the set of every state a graph owns.
#pragma once

#include "graph/state.h"
#include "graph/states_axis.h"
#include "graph/states_scroll.h"
#include "graph/states_shape.h"

namespace qz {

class SttIdle : public SttState {
 public:
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnRButtonUp(const Point &p) override;
  // The editing state for a shape under the pointer, with the shape bound to it.
  virtual SttState *StateForShape(const std::shared_ptr<GlyShape> &shape);
  SttState *MoveStateFor(const std::shared_ptr<GlyShape> &shape);
  SttState *EdgeStateFor(ShpRect::Part sides, const std::shared_ptr<GlyShape> &shape);
};

class SttCh : public SttState {
 public:
  SttCh();
  void SetChannel(std::shared_ptr<GlyCh> ch) { ch_ = std::move(ch); }
  std::shared_ptr<GlyCh> GetChannel() const { return ch_; }
  std::shared_ptr<EffPopupValue> GetPopupValue() const { return popup_; }
  GlyCh::Found GetResult() const { return result_; }
  void Enter(const Point &p) override;
  void OnMouseMove(const Point &p) override;
  void OnRButtonUp(const Point &p) override;

 private:
  // Looks for a data point near p; shows the pop-up when one is found.
  GlyCh::Found Search(const Point &p);
  GlyCh::Found result_ = GlyCh::kNothing;
  std::shared_ptr<GlyCh> ch_;
  std::shared_ptr<EffPopupValue> popup_;
};

// One member of each state class, living as long as its graph.
struct SttSet {
  SttIdle idle;
  SttAxis axis;
  SttAxisScrollBar axisScrollBar;
  SttAxisScrollBarIncBtn incBtn;
  SttAxisScrollBarDecBtn decBtn;
  SttAxisScrollBarScrBtn scrBtn;
  SttAxisScrollBarIncEdge incEdge;
  SttAxisScrollBarDecEdge decEdge;
  SttAxisScrollBarIncScr incScr;
  SttAxisScrollBarDecScr decScr;
  SttCh ch;
  SttZoom zoom;
  SttScrollGraph scrollGraph;
  SttInsertTextBox insertTextBox;
  SttInsertRect insertRect;
  SttInsertLine insertLine;
  SttInsertArrow insertArrow;
  SttInsertBallon insertBallon;
  SttShape shape;
  SttShapeLock shapeLock;
  SttShapeMove shapeMove;
  SttShapeEdge shapeEdge;
  SttLine line;
  SttLineEdge lineEdge;
  SttRect rect;
  SttRectEdge rectEdge;
  SttTextBox textBox;
  SttBallon ballon;
  SttBallonMoveText ballonMoveText;
  SttBallonMoveStartPoint ballonMoveStartPoint;
  SttBallonEdge ballonEdge;
};

SttAxis *SelectAxisState(GlyGraph *graph, std::shared_ptr<GlyAxis> axis);
SttCh *SelectChState(GlyGraph *graph, std::shared_ptr<GlyCh> ch);
SttAxisScrollBar *SelectScrollBarState(GlyGraph *graph, std::shared_ptr<GlyAxis> axis);

}  // namespace qz
