// Drawing primitives: each keeps its pen, brush or font and draws one kind of figure.
//
// Changing a setting notifies the owner with 2 (appearance) or 4 (size).
#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "graph/dc.h"
#include "graph/geom.h"
#include "graph/observer.h"

namespace qz {

// One point of a pixel polyline: pixel position and the data values it stands for.
struct PlotPoint {
  int x = 0;
  int y = 0;
  double dx = 0.0;
  double dy = 0.0;
};
using Polyline = std::vector<PlotPoint>;

// A number no other call returns: names one state of a drawer, so that a picture kept from
// it can tell whether the drawer changed since.
std::uint64_t NextDrawerRevision();

class GdiDrawObject : public Subject {
 public:
  using Subject::Subject;
  // Changes whenever a setting reported through Changed changes; never the same for two
  // drawers.
  std::uint64_t Revision() const { return revision_; }

 protected:
  // Takes a new revision and tells the observers what changed.
  void Changed(int what) {
    revision_ = NextDrawerRevision();
    Notify(what);
  }

 private:
  std::uint64_t revision_ = NextDrawerRevision();
};

class GdiDrawLine : public GdiDrawObject {
 public:
  enum Marker : std::uint8_t { kNone = 0, kCircle = 1, kOpenArrow = 2, kFilledArrow = 3 };
  explicit GdiDrawLine(Observer *owner = nullptr);

  void Draw(Dc *dc, int x1, int y1, int x2, int y2);
  void DrawCircleMarker(Dc *dc, int x, int y, double angle, int size);
  void DrawOpenArrow(Dc *dc, int x, int y, double angle, int size);
  void DrawFilledArrow(Dc *dc, int x, int y, double angle, int size);

  void SetColor(COLORREF c);
  void SetWidth(int width);
  // End markers: kind and size factor (in pen widths); notifies 2.
  void SetStartMarker(std::uint8_t kind, std::uint8_t size);
  void SetEndMarker(std::uint8_t kind, std::uint8_t size);
  COLORREF GetColor() const { return pen_.color; }
  int GetWidth() const { return pen_.width; }
  const Pen &GetPen() const { return pen_; }

 private:
  void DrawMarker(Dc *dc, std::uint8_t kind, int x, int y, double angle, int size);
  Pen pen_{false, 1, 0};
  Brush brush_{false, 0};
  std::uint8_t startKind_ = 0, startSize_ = 0, endKind_ = 0, endSize_ = 0;
};

// A small circle at a point, drawn with its own pen and brush when it has them, else with
// whatever the context holds.
class GdiDrawSymbol {
 public:
  void Draw(Dc *dc, int x, int y);
  // Names the figure as its pen and brush make it, never 0 (for Dc::Stamp).
  std::uint64_t Key() const;
  std::optional<Pen> pen;
  std::optional<Brush> brush;
};

class GdiDrawLineGraph : public GdiDrawObject {
 public:
  explicit GdiDrawLineGraph(Observer *owner = nullptr);
  // The polylines, then the symbol on every point of them.
  void Draw(Dc *dc, const std::vector<Polyline> &lines);
  // The symbol alone on every point, as Draw puts it there (for a curve that draws its own
  // lines).
  void DrawSymbols(Dc *dc, const std::vector<Point> &at);
  void SetColor(COLORREF c);
  COLORREF GetColor() const { return pen_.color; }
  GdiDrawSymbol &Symbol() { return symbol_; }

 private:
  // With the line's pen selected.
  void StampSymbols(Dc *dc, const std::vector<Point> &at);

  Pen pen_{false, 1, 0};
  GdiDrawSymbol symbol_;
};

class GdiDrawRect : public GdiDrawObject {
 public:
  GdiDrawRect() = default;
  void Draw(Dc *dc, const Rect &r);

  void SetPenColor(COLORREF c);
  void SetPenWidth(int width);
  void SetFillColor(COLORREF c);
  void SetGradient(COLORREF start, COLORREF end);
  void SetGradientAngle(int degrees);
  void SetShadow(int depth);
  void SetCorner(int width, int height);

  COLORREF GetPenColor() const { return penColor_; }
  int GetPenWidth() const { return penWidth_; }
  COLORREF GetFillStart() const { return fillStart_; }
  COLORREF GetFillEnd() const { return fillEnd_; }
  int GetShadow() const { return shadow_; }
  // How far outside the rectangle given to Draw its pixels may lie: the shadow right of and
  // below the box, and the box's anti-aliased frame (FrameReach).
  int Reach() const;

 private:
  void RebuildPen();
  COLORREF penColor_ = 0;
  int penWidth_ = 1;
  int cornerW_ = 0, cornerH_ = 0;
  COLORREF fillStart_ = kNoColor, fillEnd_ = kNoColor;
  int angle_ = 0;
  int shadow_ = 0;
  Pen pen_{false, 1, 0};
  Brush brush_;

  // The box without its shadow, as last drawn, and what it was drawn from.
  void DrawBox(Dc *dc, const Rect &r);
  struct BoxKey {
    int width = 0, height = 0;
    qreal dpr = 0;
    COLORREF fillStart = 0, fillEnd = 0;
    int angle = 0, cornerW = 0, cornerH = 0;
    Pen pen;
    Brush brush;
    bool operator==(const BoxKey &) const = default;
  };
  BoxKey boxKey_;
  QImage boxImage_;
};

class GdiDrawEllipse : public GdiDrawObject {
 public:
  explicit GdiDrawEllipse(Observer *owner = nullptr) : GdiDrawObject(owner) {}
  void Draw(Dc *dc, const Rect &r);
  void SetPenColor(COLORREF c);
  void SetGradient(COLORREF start, COLORREF end);
  void ClearFill();
  // How far outside the rectangle given to Draw its pixels may lie (FrameReach).
  int Reach() const;

 private:
  COLORREF penColor_ = 0;
  int penWidth_ = 1;
  COLORREF fillStart_ = kNoColor, fillEnd_ = kNoColor;
  int angle_ = 0;
  Pen pen_{false, 1, 0};
  Brush brush_;
};

// How far an anti-aliased frame drawn with a pen of this width on a rectangle's edge may reach
// outside it: the pen's whole width (half of it lies outside the edge, the other half leaves room
// for placing the drawing on the device grid) and the pixel its anti-aliasing touches.
constexpr int FrameReach(int penWidth) {
  return (penWidth > 1 ? penWidth : 1) + 1;
}

// Places rectangle r relative to its left/top by the alignment bits: 0x20 centre and 0x40 right
// horizontally, 0x02 middle and 0x04 bottom vertically.
Rect AlignRect(const Rect &r, std::uint8_t align);

class GdiDrawStr : public GdiDrawObject {
 public:
  explicit GdiDrawStr(Observer *owner = nullptr);
  void Draw(Dc *dc, const QString &text, Rect r);
  // Extent of the text's lines, placed by the alignment byte.
  Rect Measure(Dc *dc, const QString &text);

  void SetColor(COLORREF c);
  void SetAlign(std::uint8_t align);
  void SetFont(const LogFont &lf);
  COLORREF GetColor() const { return color_; }
  std::uint8_t GetAlign() const { return align_; }
  const LogFont &GetLogFont() const { return logFont_; }
  const QFont &GetFont() const { return font_; }

 private:
  LogFont logFont_;
  QFont font_;
  COLORREF color_ = 0xC0C0C0;
  std::uint8_t align_ = 0x11;
};

// An off-screen bitmap of the graph's size. Its size is in logical pixels; it holds dpr device
// pixels for each of them.
class Layer {
 public:
  // The layer's picture holds w x h at the resolution dpr from now on; it is made when it is
  // first asked for, so that a graph that is never drawn (a row scrolled out of sight) holds
  // none, and one that was laid out at another size first holds only what it shows.
  void Resize(int w, int h, qreal dpr = 1.0);
  // Gives the picture back; the size stays, and the next Image() makes a new one.
  void Release() { image_ = QImage(); }
  // A picture of the layer's size shared by every layer of this thread that asks for one (its
  // content is undefined); null before any size.
  QImage *SharedImage() const;
  // The picture (its content is undefined when it was just made); null before any size.
  QImage *Image();
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  QImage image_;
  int width_ = 0;
  int height_ = 0;
  qreal dpr_ = 1.0;
};

}  // namespace qz
