// The root glyph of one graph: its axes, curves, shapes and overlay, laid out and composed.
//
// It forwards pointer and key events to the current interaction state and composes the
// picture from a static layer and an overlay.
#pragma once

#include <QRegion>
#include <memory>
#include <vector>

#include "graph/axis.h"
#include "graph/channel.h"
#include "graph/decor.h"
#include "graph/effects.h"
#include "graph/gdidraw.h"
#include "graph/glyph.h"
#include "graph/shape.h"
#include "graph/states.h"

namespace qz {

class WndGraph;

using AxisList = std::vector<std::shared_ptr<GlyAxis>>;

class GlyGraph : public GlyGlyphInt {
 public:
  GlyGraph();
  ~GlyGraph() override;

  void Layout(bool force) override;
  void Draw(Dc *dc) override;
  // Notes which part of the picture a change below touches: curves and shapes alone, or the
  // background and axes under them too.
  void Update(Subject *subject, int flags) override;

  virtual int AttachHost(WndGraph *host);
  virtual void OnMouseMove(const Point &p);
  // The wheel and key events return whether the current state used them.
  virtual bool OnMouseWheel(unsigned flags, int delta, const Point &screen);
  virtual void OnLButtonDown(const Point &p);
  virtual void OnLButtonUp(const Point &p);
  virtual void OnLButtonDblClk(const Point &p);
  virtual void OnRButtonDown(const Point &p);
  virtual void OnRButtonUp(const Point &p);
  virtual void OnRButtonDblClk(const Point &p);
  virtual bool OnKeyDown(unsigned key, unsigned repeat, unsigned flags);
  virtual bool OnKeyUp(unsigned key, unsigned repeat, unsigned flags);
  virtual void OnSpare(int a, int b);

  void SetMode(int mode);
  int GetMode() const { return mode_; }
  void SetMargins(int left, int right);
  Rect GetMargins() const { return margins_; }

  void SetBack(std::shared_ptr<GlyGlyph> back);
  std::shared_ptr<GlyGlyph> GetBack() const { return back_; }
  std::shared_ptr<GlyGraphFrame> GetFrame() const { return frame_; }
  std::shared_ptr<GlyGraphScaleLine> GetScaleLine() const { return scale_; }
  void SetEffect(std::shared_ptr<EffEffect> effect);
  void ResetEffect();
  std::shared_ptr<EffEffect> GetEffect() const { return effect_; }

  AxisList *GetAxisList(AxisSide side);
  std::shared_ptr<GlyAxis> GetFirstAxis(AxisSide side);
  int AddAxis(std::shared_ptr<GlyAxis> axis);
  void RemoveAxis(const std::shared_ptr<GlyAxis> &axis);
  void MoveAxisForward(const std::shared_ptr<GlyAxis> &axis);
  void MoveAxisBackward(const std::shared_ptr<GlyAxis> &axis);
  void MoveAxisToSide(const std::shared_ptr<GlyAxis> &axis, AxisSide side);
  // Every axis, lists in the order side 1, 8, 2, 4, 32.
  std::vector<std::shared_ptr<GlyAxis>> AllAxes() const;

  int AddCh(std::shared_ptr<GlyCh> ch);
  const std::vector<std::shared_ptr<GlyCh>> &GetChList() const { return channels_; }
  void AddShape(std::shared_ptr<GlyShape> shape);
  void RemoveShape(const std::shared_ptr<GlyShape> &shape);
  const std::vector<std::shared_ptr<GlyShape>> &GetShapeList() const { return shapes_; }

  WndGraph *GetHost() const { return host_; }
  SttState *GetState() const { return current_; }
  void SetState(SttState *state) { current_ = state; }
  SttSet &States() { return *states_; }
  const QRegion &GetClipRegion() const { return clip_; }
  // Device pixels per logical pixel the layers are painted at (the window's, on a
  // high-density screen 2); a change lays the graph out again.
  void SetDevicePixelRatio(qreal dpr);
  qreal DevicePixelRatio() const { return dpr_; }
  // Curves are drawn anti-aliased unless this is turned off (the pixel rules then hold).
  void SetAntialias(bool on);
  bool Antialias() const { return antialias_; }
  // Whether the picture under the curves is kept, so that a change of curves or shapes alone
  // does not draw it again (on unless turned off: a graph whose base is quickly drawn, such as
  // a monitor row, may spare the memory of a second picture).
  void SetKeepBase(bool on);
  // Whether the static picture is kept between paints (on unless turned off). Off, a graph
  // shown without an overlay is drawn whole at every paint into a picture that all such graphs
  // of the thread share: a window of many rows then holds one picture, not one per row.
  void SetKeepStatic(bool on) { keepStatic_ = on; }
  // How often the static picture was drawn; overlay-only paints leave it alone.
  long long StaticDrawCount() const { return staticDraws_; }
  // How often the picture under the curves (background, grid lines, axes) was drawn; a change
  // of curves or shapes alone leaves it alone.
  long long BaseDrawCount() const { return baseDraws_; }
  // The plot rectangle in graph coordinates.
  Rect PlotRect() const;
  // The window's picture with the value pop-up over it, as kept between paints.
  const PopupOverlay &GetPopupOverlay() const { return popupShown_; }

 private:
  static constexpr AxisSide kSideOrder[5] = {kSideLeft, kSideBottom, kSideRight, kSideTop,
                                             kSideExtra};
  AxisList *ListForSide(AxisSide side);
  bool FindAxis(const std::shared_ptr<GlyAxis> &axis, const AxisSide (&order)[5], AxisList **list,
                size_t *index);

  Rect margins_;
  AxisList left_, bottom_, right_, top_, extra_;
  std::shared_ptr<GlyGlyph> back_;
  std::shared_ptr<GlyGraphFrame> frame_;
  std::shared_ptr<GlyGraphScaleLine> scale_;
  std::shared_ptr<EffEffect> effect_;
  std::vector<std::shared_ptr<GlyCh>> channels_;
  std::vector<std::shared_ptr<GlyShape>> shapes_;
  WndGraph *host_ = nullptr;
  void DrawBase(Dc *dc);
  bool IsCurveGlyph(const Subject *subject) const;
  bool IsHiddenAxis(const Subject *subject) const;
  bool BaseChanged() const;

  // The picture under the curves, the finished static picture and the overlay's layer; the
  // background alone is kept too, since it changes only with its size or colours: an opaque one
  // as its lines unlike the line above them only (a plain background keeps one line), a
  // translucent one whole.
  Layer base_, static_, overlay_;
  PopupOverlay popupShown_;  // what overlay_ holds when the pop-up is shown on a window
  QImage backCache_;
  QSize backSize_;  // of the background, device pixels
  qreal backDpr_ = 1.0;
  bool baseDirty_ = true;
  // Changed only by a hidden axis or by the grid lines following an axis: drawn again only if
  // the grid lines moved.
  bool baseMaybeDirty_ = false;
  std::vector<int> baseLines_;
  bool backDirty_ = true;
  bool backOpaque_ = false;    // the background covers every pixel
  std::vector<int> backRows_;  // per line of an opaque background, its line in backCache_
  // base_ holds the picture under the curves as last drawn; it served a redraw of the curves
  // alone since.
  bool baseKept_ = false;
  bool baseServed_ = true;
  Rect baseRect_;
  qreal baseDpr_ = 0;
  QRegion clip_;
  int mode_ = 0;
  std::unique_ptr<SttSet> states_;
  SttState *current_ = nullptr;
  long long staticDraws_ = 0;
  long long baseDraws_ = 0;
  qreal dpr_ = 1.0;
  bool antialias_ = true;
  bool keepBase_ = true;
  bool keepStatic_ = true;
  bool staticReleased_ = false;
};

// Searches in graph coordinates; the first hit in list order, or empty.
std::shared_ptr<GlyAxis> FindAxisAt(GlyGraph *graph, const Point &p);
std::shared_ptr<GlyShape> FindShapeAt(GlyGraph *graph, const Point &p);
std::shared_ptr<GlyCh> FindChAt(GlyGraph *graph, const Point &p);

}  // namespace qz
