// The same picture as one of our graphs, drawn with plain QPainter calls: the floor a
// straightforward QPainter program sets for the graph benchmarks.
//
// What it draws is read once from a laid-out graph of ours (the places of the axes, scroll bars,
// labels and grid lines, the texts, fonts and colours, the plot area and the pop-up's box), the
// way a program would keep its own layout. The curves it maps itself from the same data and
// ranges when asked to (an axis change: every point mapped to its pixel, a point in the pixel
// of the one before it skipped), or reuses its last mapping (a repaint of unchanged curves).
// Then per paint: the gradient and its shadow, the grid, the axes (scroll bars, ticks, lines,
// labels through drawText), the anti-aliased curves through drawPolyline, a symbol on every
// point (a picture of the symbol made once, drawn with drawImage), and the frame.
#pragma once

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>
#include <QString>
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "graph/axis.h"
#include "graph/decor.h"
#include "graph/effects.h"
#include "graph/graph.h"
#include "graph/scrollbar.h"
#include "graph/shape.h"

namespace qz::bench {

inline QColor RgbOf(COLORREF c) {
  return QColor(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
}

// The drop shadow right of and below the rectangle (x, y, w, h): three rings, darkest next to
// it, each a source-over of black that keeps 50, 67 and 83 % of the colour beneath.
inline void DrawDropShadow(QPainter &p, int x, int y, int w, int h, int depth = 3) {
  const int right = x + w, bottom = y + h;
  for (int i = 0; i < depth; ++i) {
    const double keep = (50 + 50.0 * i / depth) / 100.0;
    const QColor shade(0, 0, 0, int(std::lround((1 - keep) * 255)));
    p.fillRect(QRect(right + i, y + depth, 1, bottom + i - (y + depth) + 1), shade);
    p.fillRect(QRect(x + depth, bottom + i, right + i - (x + depth), 1), shade);
  }
}

class QPainterFloor {
 public:
  QPainterFloor(GlyGraph &graph, int width, int height) : width_(width), height_(height) {
    const auto frame = graph.GetFrame();
    const Point origin = frame->GetOrigin();
    const Rect plot = frame->GetRect();
    plotOrigin_ = QPoint(origin.x, origin.y);
    // The plot area: the frame's rectangle, the curves clipped to it.
    const int xl = origin.x, yb = origin.y, yt = plot.top + yb + 1, xr = plot.right + xl - 1;
    clip_ = QRect(xl, yt - 1, xr + 1 - xl, yb - (yt - 1));
    frame_ = QRect(origin.x + plot.left + 1, origin.y + plot.top + 1, plot.Width() - 2,
                   plot.Height() - 1);
    const auto xAxis = graph.GetFirstAxis(kSideBottom);
    const auto yAxis = graph.GetFirstAxis(kSideLeft);
    for (const auto &label : xAxis->GetLabels())
      grid_.push_back(QRect(xl + label->GetX(), yb - plot.Height() + 1, 1, plot.Height()));
    for (const auto &label : yAxis->GetLabels())
      grid_.push_back(QRect(xl, yb + label->GetY(), plot.Width(), 1));
    for (const auto &axis : graph.AllAxes()) {
      if (!axis->IsVisible()) continue;
      const QPoint a = Abs(*axis);
      const auto bar = axis->GetScrollBar();
      if (bar->IsVisible()) {
        const QPoint b = Abs(*bar);
        const bool vertical = bar->IsVertical();
        bars_.push_back({At(b, bar->GetRect()), At(b, bar->GetIncBtnRect()),
                         At(b, bar->GetDecBtnRect()), At(b, bar->GetThumbRect()),
                         At(b, bar->GetIncEdgeRect()), At(b, bar->GetDecEdgeRect()), vertical,
                         bar->IsOperable()});
      }
      const bool vertical = axis->IsVertical();
      for (const auto &label : axis->GetLabels()) {
        const Point o = label->GetOrigin();
        // The tick, from the axis line to the label's point (that point left out).
        if (vertical)
          white_.push_back(o.x >= 0 ? QRect(a.x(), a.y() + o.y, o.x, 1)
                                    : QRect(a.x() + o.x + 1, a.y() + o.y, -o.x, 1));
        else
          white_.push_back(o.y >= 0 ? QRect(a.x() + o.x, a.y(), 1, o.y)
                                    : QRect(a.x() + o.x, a.y() + o.y + 1, 1, -o.y));
        if (!label->IsVisible()) continue;
        const auto str = label->GetDrawStr();
        labels_.push_back({At(Abs(*label), label->GetRect()), label->text, str->GetFont(),
                           RgbOf(str->GetColor()), TextFlags(str->GetAlign())});
      }
      const int length = axis->GetLength();
      white_.push_back(vertical ? QRect(a.x(), a.y() - length + 1, 1, length)
                                : QRect(a.x(), a.y(), length, 1));
    }
    for (const auto &ch : graph.GetChList()) {
      Curve c;
      const auto *vec = dynamic_cast<const GlyChVector *>(ch.get());
      if (vec)
        for (const auto &p : vec->points) c.data.push_back({p.x, p.y});
      c.colour = RgbOf(ch->GetDrawLineGraph()->GetColor());
      c.symbol = SymbolImage(c.colour);
      const auto ax = ch->GetAxisX(), ay = ch->GetAxisY();
      c.xMin = ax->GetVisibleMin();
      c.yMin = ay->GetVisibleMin();
      c.xPerPixel = (ax->GetVisibleMax() - c.xMin) /
                    (ax->GetLength() - ax->GetStartInset() - ax->GetEndInset());
      c.yPerPixel = (ay->GetVisibleMax() - c.yMin) /
                    (ay->GetLength() - ay->GetStartInset() - ay->GetEndInset());
      c.xInset = ax->GetStartInset();
      c.yInset = ay->GetStartInset();
      // Our kept points, for a comparison with the same reduction.
      for (const auto &seg : ch->GetSegments())
        for (const auto &p : seg) c.kept.push_back(QPoint(p.x + ch->GetX(), p.y + ch->GetY()));
      curves_.push_back(std::move(c));
    }
    MapCurves();
  }

  // The curves' pixels from the data and the ranges, as after an axis change.
  void MapCurves() {
    for (Curve &c : curves_) {
      c.line.clear();
      c.at.clear();
      QPoint last(INT_MIN, INT_MIN);
      for (const auto &[x, y] : c.data) {
        const QPoint p(
            plotOrigin_.x() + c.xInset + int(std::floor((x - c.xMin) / c.xPerPixel + 1e-6)),
            plotOrigin_.y() - c.yInset - int(std::floor((y - c.yMin) / c.yPerPixel + 1e-6)));
        if (p == last) continue;
        last = p;
        c.at.push_back(p);
        c.line.append(QPointF(p.x() + 0.5, p.y() + 0.5));
      }
    }
  }

  // Draws through our own reduction's kept points instead of the floor's mapping, which shows
  // how much of a difference in pixels the mapping makes.
  void UseKeptPoints() {
    for (Curve &c : curves_) {
      c.at = c.kept;
      c.line.clear();
      for (const QPoint &p : c.kept) c.line.append(QPointF(p.x() + 0.5, p.y() + 0.5));
    }
  }

  void Paint(QPainter &p) const {
    // Background: a gradient across the graph, and its shadow.
    QLinearGradient g(0.5, 0, std::max(width_ - 1, 1) + 0.5, 0);
    g.setColorAt(0, QColor(100, 0, 0));
    g.setColorAt(1, QColor(255, 0, 0));
    p.fillRect(QRect(0, 0, width_, height_), QBrush(g));
    DrawDropShadow(p, 0, 0, width_ - 3, height_ - 3);
    const QColor grid(192, 192, 192), white(255, 255, 255);
    for (const QRect &r : grid_) p.fillRect(r, grid);
    // Axes: scroll bars, ticks and lines, labels.
    for (const Bar &b : bars_) {
      p.fillRect(b.back, QColor(0, 0, 255));
      Arrow(p, b.incBtn, b.vertical ? 0 : 3);
      Arrow(p, b.decBtn, b.vertical ? 1 : 2);
      if (!b.operable) continue;
      Face(p, b.thumb);
      Face(p, b.incEdge);
      Face(p, b.decEdge);
    }
    for (const QRect &r : white_) p.fillRect(r, white);
    for (const Label &l : labels_) {
      p.setFont(l.font);
      p.setPen(l.colour);
      p.drawText(l.rect, l.flags, l.text);
    }
    // The curves and their symbols, anti-aliased, within the plot area.
    p.save();
    p.setClipRect(clip_);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    for (const Curve &c : curves_) {
      QPen pen(c.colour, 1);
      pen.setCapStyle(Qt::FlatCap);
      pen.setJoinStyle(Qt::BevelJoin);
      p.setPen(pen);
      p.drawPolyline(c.line);
      for (const QPoint &at : c.at) p.drawImage(at.x() - 3, at.y() - 3, c.symbol);
    }
    p.restore();
    // The frame: a wide white line and a thin one within it.
    p.setBrush(Qt::NoBrush);
    QPen wide(white, 3);
    wide.setCapStyle(Qt::FlatCap);
    wide.setJoinStyle(Qt::MiterJoin);
    p.setPen(wide);
    p.drawRect(frame_.adjusted(0, 0, -1, -1));
    QPen thin(QColor(0xB4, 0x9E, 0x53), 1);
    thin.setCapStyle(Qt::FlatCap);
    thin.setJoinStyle(Qt::BevelJoin);
    p.setPen(thin);
    p.drawRect(frame_.adjusted(0, 0, -1, -1));
  }

  // The value pop-up as our graph lays it out: a ring on the point, a rounded box with a
  // gradient, a shadow and an outline in the channel's colour, and its lines of text.
  struct Popup {
    QRect ring, box, text;
    QString lines;
    QColor colour;
    int penWidth = 1;
  };
  static Popup PopupOf(EffPopupValue &popup) {
    const EffPopupValue::Look look = popup.GetLook();
    Popup out;
    const QPoint o(look.origin.x, look.origin.y);
    out.ring = QRect(o.x() - 3, o.y() - 3, 6, 6);
    const QPoint b = o + QPoint(look.boxOrigin.x, look.boxOrigin.y);
    out.box = At(b, look.boxRect);
    out.text = out.box.adjusted(look.marginX, look.marginY, -look.marginX, -look.marginY);
    out.lines = popup.TextBox().GetText();
    out.colour = RgbOf(look.color);
    out.penWidth = std::max(1, popup.TextBox().GetDrawRect()->GetPenWidth());
    return out;
  }
  static void PaintPopup(QPainter &p, const Popup &u, const QFont &font) {
    p.setBrush(Qt::NoBrush);
    p.setPen(u.colour);
    p.drawEllipse(u.ring);
    DrawDropShadow(p, u.box.x(), u.box.y(), u.box.width(), u.box.height());
    QLinearGradient g(0, u.box.top() + 0.5, 0, u.box.top() + std::max(u.box.height() - 1, 1) + 0.5);
    g.setColorAt(0, QColor(128, 128, 128));
    g.setColorAt(1, QColor(0, 0, 0));
    p.setBrush(g);
    p.setPen(QPen(u.colour, u.penWidth));
    p.drawRoundedRect(QRectF(u.box.x(), u.box.y(), u.box.width() - 1, u.box.height() - 1), 2.5,
                      2.5);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(u.text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, u.lines);
  }

 private:
  struct Bar {
    QRect back, incBtn, decBtn, thumb, incEdge, decEdge;
    bool vertical, operable;
  };
  struct Label {
    QRect rect;
    QString text;
    QFont font;
    QColor colour;
    int flags;
  };
  struct Curve {
    std::vector<std::pair<double, double>> data;
    double xMin = 0, yMin = 0, xPerPixel = 1, yPerPixel = 1;
    int xInset = 0, yInset = 0;
    QColor colour;
    QImage symbol;
    std::vector<QPoint> kept;
    QPolygonF line;
    std::vector<QPoint> at;
  };

  static QPoint Abs(const GlyGlyph &glyph) {
    QPoint p;
    for (const GlyGlyph *g = &glyph; g; g = g->GetParent()) p += QPoint(g->GetX(), g->GetY());
    return p;
  }
  static QRect At(QPoint o, const Rect &r) {
    return QRect(o.x() + r.left, o.y() + r.top, r.Width(), r.Height());
  }
  static int TextFlags(std::uint8_t align) {
    int f = Qt::TextWordWrap;
    f |= (align & 0x10) ? Qt::AlignLeft : (align & 0x40) ? Qt::AlignRight : Qt::AlignHCenter;
    f |= (align & 0x01) ? Qt::AlignTop : (align & 0x02) ? Qt::AlignVCenter : Qt::AlignBottom;
    return f;
  }
  // A circle of 4 pixels across in the channel's colour, filled white, anti-aliased.
  static QImage SymbolImage(const QColor &colour) {
    QImage image(7, 7, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(colour, 1));
    p.setBrush(Qt::white);
    p.drawEllipse(QRect(1, 1, 3, 3));
    return image;
  }
  // A raised face: grey, lit at the top and left, shaded at the bottom and right.
  static void Face(QPainter &p, const QRect &r) {
    if (r.width() <= 0 || r.height() <= 0) return;
    p.fillRect(r, QColor(192, 192, 192));
    const int l = r.left(), t = r.top(), rt = r.left() + r.width(), b = r.top() + r.height();
    p.fillRect(QRect(l, t + 1, 1, b - 1 - t), Qt::white);
    p.fillRect(QRect(l, t, rt - 1 - l, 1), Qt::white);
    p.fillRect(QRect(rt - 1, t, 1, b - 1 - t), QColor(128, 128, 128));
    p.fillRect(QRect(l + 1, b - 1, rt - 1 - l, 1), QColor(128, 128, 128));
  }
  static void Arrow(QPainter &p, const QRect &r, int direction) {
    Face(p, r);
    const int cx = r.left() + r.width() / 2, cy = r.top() + r.height() / 2;
    const int s = std::max(1, std::min(r.width(), r.height()) / 4);
    QPolygon tri;
    switch (direction) {
      case 0:
        tri << QPoint(cx - s, cy + s / 2) << QPoint(cx + s, cy + s / 2)
            << QPoint(cx, cy - s / 2 - 1);
        break;
      case 1:
        tri << QPoint(cx - s, cy - s / 2) << QPoint(cx + s, cy - s / 2)
            << QPoint(cx, cy + s / 2 + 1);
        break;
      case 2:
        tri << QPoint(cx + s / 2, cy - s) << QPoint(cx + s / 2, cy + s)
            << QPoint(cx - s / 2 - 1, cy);
        break;
      default:
        tri << QPoint(cx - s / 2, cy - s) << QPoint(cx - s / 2, cy + s)
            << QPoint(cx + s / 2 + 1, cy);
        break;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(tri);
  }

  int width_, height_;
  QPoint plotOrigin_;
  QRect clip_, frame_;
  std::vector<QRect> grid_, white_;
  std::vector<Bar> bars_;
  std::vector<Label> labels_;
  std::vector<Curve> curves_;
};

}  // namespace qz::bench
