// The window that shows one graph and turns Qt events into graph events.
//
// It paints the composed picture and offers factories, list operations, zooming, the
// interaction mode and hooks for subclasses.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "graph/graph.h"
#include "graph/shapes.h"
#include "graph/timers.h"

namespace qz {

class WndGraph : public QWidget {
 public:
  explicit WndGraph(QWidget *parent = nullptr);
  ~WndGraph() override;

  // Attaches the graph, takes the parent and builds the glyphs.
  virtual bool Create(QWidget *parent);
  virtual void Refresh();
  virtual std::shared_ptr<ShpLine> NewLine();
  virtual std::shared_ptr<ShpLine> NewArrow();
  virtual std::shared_ptr<ShpRect> NewRect();
  virtual std::shared_ptr<ShpTextBox> NewTextBox();
  virtual std::shared_ptr<ShpBallon> NewBallon();
  virtual std::shared_ptr<GlyAxis> NewAxis(AxisSide side);
  virtual void SetMode(int mode);
  virtual void ResetZoom();
  virtual void ZoomX(int x1, int x2);
  virtual void ZoomY(int y1, int y2);
  virtual void ZoomXY(int x1, int x2, int y1, int y2);
  virtual void BeginScroll() {}
  virtual void EndScroll() {}
  virtual void BuildGlyphs();
  virtual void SetCursorKind(GraphCursor kind);
  virtual int AddAxis(std::shared_ptr<GlyAxis> axis);
  virtual void RemoveAxis(const std::shared_ptr<GlyAxis> &axis);
  virtual void MoveAxisForward(const std::shared_ptr<GlyAxis> &axis);
  virtual void MoveAxisBackward(const std::shared_ptr<GlyAxis> &axis);
  virtual void MoveAxisToSide(const std::shared_ptr<GlyAxis> &axis, AxisSide side);
  virtual void AddShape(std::shared_ptr<GlyShape> shape);
  virtual void RemoveShape(const std::shared_ptr<GlyShape> &shape);

  // Hooks for subclasses; empty here.
  virtual void OnShapeEditBegin(std::shared_ptr<GlyShape>) {}
  virtual void OnShapeEditEnd(std::shared_ptr<GlyShape>) {}
  virtual void OnBallonRButtonUp(std::shared_ptr<ShpBallon>) {}
  virtual void OnTextBoxRButtonUp(std::shared_ptr<ShpTextBox>) {}
  virtual void OnRectRButtonUp(std::shared_ptr<ShpRect>) {}
  virtual void OnLineRButtonUp(std::shared_ptr<ShpLine>) {}
  virtual void OnAxisRButtonUp(std::shared_ptr<GlyAxis>) {}
  virtual void OnChRButtonUp(std::shared_ptr<GlyCh>) {}
  virtual void OnGraphRButtonUp() {}
  virtual void OnBallonDblClk(std::shared_ptr<ShpBallon>) {}
  virtual void OnTextBoxDblClk(std::shared_ptr<ShpTextBox>) {}
  virtual void OnRectDblClk(std::shared_ptr<ShpRect>) {}
  virtual void OnLineDblClk(std::shared_ptr<ShpLine>) {}
  virtual void OnAxisDblClk(std::shared_ptr<GlyAxis>) {}

  GlyGraph &Graph() { return graph_; }
  GraphCursor CursorKind() const { return cursorKind_; }
  // The pointer position in client coordinates, as last seen by this window.
  Point CursorPos() const;
  void Invalidate() { update(); }
  void SetCapture();
  void ReleaseCapture();
  bool HasCapture() const { return captured_; }
  // Pointer positions handed to the graph are clamped into this rectangle (client
  // coordinates) while it is set: the stand-in for confining the cursor during drags.
  void ClipPointer(const std::optional<Rect> &r) { clamp_ = r; }
  const std::optional<Rect> &PointerClip() const { return clamp_; }

  // The window's own timers (auto-repeat); replaced by a manual clock in tests.
  TimerHost &Timers() { return *timers_; }
  void SetTimerHost(std::unique_ptr<TimerHost> timers);

  // Windows virtual-key code of a Qt key (0 when there is none).
  static unsigned VirtualKey(int qtKey);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void keyReleaseEvent(QKeyEvent *event) override;

 private:
  Point Track(const QPointF &pos);

  // Declared before the graph so that the states can still kill their timers while the graph
  // is destroyed.
  std::unique_ptr<TimerHost> timers_;
  GlyGraph graph_;
  GraphCursor cursorKind_ = kCursorArrow;
  std::optional<Point> lastPos_;
  std::optional<Rect> clamp_;
  bool captured_ = false;
};

}  // namespace qz
