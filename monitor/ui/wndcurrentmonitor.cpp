#include "monitor/ui/wndcurrentmonitor.h"

#include "common/intervaltext.h"
#include "graph/labels.h"
#include "model/netquery.h"

#include <QApplication>

#include <cstring>

namespace qz {

CurrentMonitorBack::CurrentMonitorBack() : rect_(std::make_shared<GdiDrawRect>()) {
  rect_->Attach(this);
}

void CurrentMonitorBack::Draw(Dc *dc) {
  rect_->Draw(dc, GetRect());
}

std::shared_ptr<CurrentMonitorBack> MakePlainBack(COLORREF fill) {
  auto back = std::make_shared<CurrentMonitorBack>();
  back->DrawRect()->SetPenColor(kNoColor);
  back->DrawRect()->SetFillColor(fill);
  back->DrawRect()->SetGradientAngle(0);
  return back;
}

std::shared_ptr<GdiDrawStr> PopupTextDrawStr(EffPopupValue &popup) {
  return popup.TextBox().GetDrawStr();
}

void ApplyTimeLabelFormat(GlyAxis &axis, const PrmNetConfig &config) {
  bool monthName = false;
  const QString format = GetAxisDateFormat(GetDateTimeFormatOrDefault(config), monthName);
  auto formatter = std::make_shared<LabelFormatDateTime>();
  formatter->SetDateFormat(format);
  formatter->SetEnglishMonths(monthName);
  axis.SetLabelFormat(formatter);
}

void MonitorCurve::BuildStamp(COLORREF pen, const Brush &brush) {
  // The engine's symbol: Ellipse(x - 2, y - 2, x + 2, y + 2) with the line's pen and the
  // context's brush, drawn once around (8, 8).
  QImage pattern(16, 16, QImage::Format_ARGB32_Premultiplied);
  pattern.fill(Qt::transparent);
  {
    Dc dc(&pattern);
    dc.SelectPen(SolidPen(1, pen));
    dc.SelectBrush(brush);
    dc.Ellipse({6, 6, 10, 10});
  }
  stamp_ = raster::MakeSprite(pattern);
  // Row by row, when every row of the opaque pattern is one run of four pixels (as the small
  // filled circle's are): then each copy is four short copies of colours.
  runs_.clear();
  bool runs = stamp_.opaque;
  for (const raster::Sprite::Pixel &px : stamp_.pixels) {
    if (!runs) break;
    if (!runs_.empty() && runs_.back().dy == px.dy) {
      StampRun &run = runs_.back();
      if (px.dx != run.dx + run.n || run.n == static_cast<int>(run.c.size()))
        runs = false;
      else
        run.c[static_cast<std::size_t>(run.n++)] = px.c;
    } else {
      runs_.push_back({px.dy, px.dx, 1, {}, 0});
      runs_.back().c[0] = px.c;
    }
  }
  for (const StampRun &run : runs_) runs = runs && run.n == 4;
  if (!runs) runs_.clear();
  runBox_ = QRect();
  for (const StampRun &run : runs_) runBox_ |= QRect(run.dx, run.dy, run.n, 1);
  runsWidth_ = -1;
  stampPen_ = pen;
  stampBrush_ = brush;
  stampMade_ = true;
}

void MonitorCurve::Draw(Dc *dc) {
  QImage *image = dc->Image();
  const QRegion *clip = dc->GetClipRgn() ? &*dc->GetClipRgn() : nullptr;
  const bool simpleClip = !clip || clip->rectCount() <= 1;
  // The pixels below are written one logical pixel to one image pixel: on a picture of any
  // other density the engine's drawer places every figure in device pixels. Either way the
  // row's lines and circles are not anti-aliased.
  if (!image || !simpleClip || image->format() != QImage::Format_ARGB32_Premultiplied ||
      dc->DevicePixelRatio() != 1.0) {
    const bool antialias = dc->Antialias();
    dc->SetAntialias(false);
    GlyChVector::Draw(dc);
    dc->SetAntialias(antialias);
    return;
  }
  const COLORREF color = GetDrawLineGraph()->GetColor();
  QRect bounds = image->rect();
  if (clip) bounds &= clip->boundingRect();
  if (bounds.isEmpty()) return;
  const Point org = dc->GetWindowOrg();
  const long long width = image->width();
  auto *bits = reinterpret_cast<QRgb *>(image->bits());
  const QRgb ink = ToQColor(color).rgba();

  const long long left = bounds.left(), right = bounds.right();
  const long long top = bounds.top(), bottom = bounds.bottom();
  for (const Polyline &seg : GetSegments()) {
    if (seg.empty()) continue;
    if (seg.size() == 1) {
      const long long x = static_cast<long long>(seg[0].x) - org.x;
      const long long y = static_cast<long long>(seg[0].y) - org.y;
      if (x >= left && x <= right && y >= top && y <= bottom) bits[y * width + x] = ink;
      continue;
    }
    // A dense curve steps to the next pixel or stays: such a step draws its first pixel alone.
    long long ax = static_cast<long long>(seg[0].x) - org.x;
    long long ay = static_cast<long long>(seg[0].y) - org.y;
    for (std::size_t i = 1; i < seg.size(); ++i) {
      const long long bx = static_cast<long long>(seg[i].x) - org.x;
      const long long by = static_cast<long long>(seg[i].y) - org.y;
      const long long dx = bx - ax, dy = by - ay;
      if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) {
        if ((dx | dy) != 0 && ax >= left && ax <= right && ay >= top && ay <= bottom)
          bits[ay * width + ax] = ink;
      } else {
        raster::ForThinLinePixels(ax, ay, bx, by, bounds,
                                  [&](long long x, long long y) { bits[y * width + x] = ink; });
      }
      ax = bx;
      ay = by;
    }
  }

  const Brush &brush = dc->CurrentBrush();
  if (!stampMade_ || stampPen_ != color ||
      !(stampBrush_.null == brush.null && stampBrush_.color == brush.color))
    BuildStamp(color, brush);
  // The patterns merge where they overlap; all their pixels are opaque, so the result is the
  // same as stamping one after the other.
  if (runs_.empty()) {
    origins_.clear();
    for (const Polyline &line : GetSegments())
      for (const PlotPoint &p : line) {
        const long long x = static_cast<long long>(p.x) - org.x - 8;
        const long long y = static_cast<long long>(p.y) - org.y - 8;
        if (x + 16 <= left || x > right || y + 16 <= top || y > bottom) continue;
        origins_.emplace_back(static_cast<int>(x), static_cast<int>(y));
      }
    raster::StampSprite(image, bounds, stamp_, origins_);
    return;
  }
  // Straight into the picture, one copy after the other; a copy at the point of the one before
  // changes nothing.
  if (runsWidth_ != width) {
    for (StampRun &run : runs_) run.offset = static_cast<long long>(run.dy) * width + run.dx;
    runsWidth_ = width;
  }
  const long long boxLeft = runBox_.left(), boxRight = runBox_.right();
  const long long boxTop = runBox_.top(), boxBottom = runBox_.bottom();
  long long lastX = 0, lastY = 0;
  bool any = false;
  for (const Polyline &line : GetSegments())
    for (const PlotPoint &p : line) {
      const long long x = static_cast<long long>(p.x) - org.x - 8;
      const long long y = static_cast<long long>(p.y) - org.y - 8;
      if (any && x == lastX && y == lastY) continue;
      any = true;
      lastX = x;
      lastY = y;
      if (x + boxRight < left || x + boxLeft > right || y + boxBottom < top || y + boxTop > bottom)
        continue;
      if (x + boxLeft >= left && x + boxRight <= right && y + boxTop >= top &&
          y + boxBottom <= bottom) {
        // Rows of four pixels, the small circle's.
        const long long at = y * width + x;
        for (const StampRun &run : runs_)
          std::memcpy(bits + (at + run.offset), run.c.data(), 4 * sizeof(QRgb));
        continue;
      }
      for (const StampRun &run : runs_) {
        const long long py = y + run.dy;
        if (py < top || py > bottom) continue;
        for (int k = 0; k < run.n; ++k) {
          const long long px = x + run.dx + k;
          if (px >= left && px <= right) bits[py * width + px] = run.c[static_cast<std::size_t>(k)];
        }
      }
    }
}

WndCurrentMonitor::~WndCurrentMonitor() {
  // The kept pointers go before the graph they belong to.
  ch1_.reset();
  ch2_.reset();
  value_.reset();
  time_.reset();
}

void WndCurrentMonitor::BuildGlyphs() {
  WndGraph::BuildGlyphs();
  GlyGraph &graph = Graph();
  time_ = graph.GetFirstAxis(kSideBottom);
  value_ = graph.GetFirstAxis(kSideLeft);
  graph.SetMargins(8, 48);

  ch1_ = std::make_shared<MonitorCurve>();
  ch2_ = std::make_shared<MonitorCurve>();
  for (const auto &ch : {ch1_, ch2_}) {
    ch->SetAxisX(time_);
    ch->SetAxisY(value_);
    graph.AddCh(ch);
  }
  graph.GetScaleLine()->SetAxis(time_);
  graph.GetScaleLine()->SetAxis(value_);

  auto back = std::make_shared<CurrentMonitorBack>();
  back->DrawRect()->SetPenColor(kNoColor);
  back->DrawRect()->SetGradient(0x400000, 0x806060);
  back->DrawRect()->SetGradientAngle(90);
  graph.SetBack(back);

  LogFont lf;
  const QFont ui = QApplication::font();
  lf.faceName = ui.family();
  lf.height = -10;
  lf.charSet = 0;
  value_->GetLabelDrawStr()->SetFont(lf);
  value_->GetLabelDrawStr()->SetColor(0xFFFFC0);

  value_->GetScrollBar()->SetFlag(GlyGlyph::Visible, false);
  time_->SetFlag(GlyGlyph::Visible, false);
  graph.Update(&graph, GlyGlyph::NeedsLayout);

  if (auto popup = PopupValue()) {
    const auto drawer = PopupTextDrawStr(*popup);
    if (drawer && drawer->GetLogFont().height != -10) {
      LogFont small = drawer->GetLogFont();
      small.height = -10;
      drawer->SetFont(small);
    }
    popup->SetLineMode(0);
    popup->Layout(true);
    popup->SetFlag(GlyGlyph::NeedsLayout, false);
    popup->SetFlag(GlyGlyph::NeedsRedraw, true);
  }
}

std::shared_ptr<EffPopupValue> WndCurrentMonitor::PopupValue() {
  return Graph().States().ch.GetPopupValue();
}

void WndCurrentMonitor::SetTimeLabelFormat(const PrmNetConfig &config) {
  if (time_) ApplyTimeLabelFormat(*time_, config);
}

void WndCurrentMonitor::SetValueDecimals(int decimals) {
  if (!value_) return;
  auto format = std::dynamic_pointer_cast<LabelFormatValue>(value_->GetLabelFormat());
  if (format) format->SetDecimals(decimals < 0 ? 0 : decimals);
}

void WndCurrentMonitor::ApplyColors(const MonitorColors &colors) {
  if (!ch1_) return;
  ch1_->GetDrawLineGraph()->SetColor(colors.line1);
  ch2_->GetDrawLineGraph()->SetColor(colors.line2);
  Graph().GetScaleLine()->GetDrawLine()->SetColor(colors.scale);
  value_->GetLabelDrawStr()->SetColor(colors.scaleText);
  Graph().SetBack(MakePlainBack(colors.background));
}

WndAxisX::~WndAxisX() {
  time_.reset();
}

bool WndAxisX::Create(QWidget *parent) {
  if (!WndGraph::Create(parent)) return false;
  GlyGraph &graph = Graph();
  time_ = graph.GetFirstAxis(kSideBottom);
  if (auto value = graph.GetFirstAxis(kSideLeft)) value->SetFlag(GlyGlyph::Visible, false);
  if (auto frame = graph.GetFrame()) frame->SetFlag(GlyGlyph::Visible, false);
  graph.Update(&graph, GlyGlyph::NeedsLayout);
  return true;
}

}  // namespace qz
