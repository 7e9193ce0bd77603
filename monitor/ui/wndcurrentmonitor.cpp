#include "monitor/ui/wndcurrentmonitor.h"

#include "common/intervaltext.h"
#include "graph/labels.h"
#include "model/netquery.h"

#include <QApplication>

#include <cmath>
#include <cstdlib>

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
  const Point org = dc->GetWindowOrg();
  const int width = image->width();
  auto *bits = reinterpret_cast<QRgb *>(image->bits());
  auto at = [&](long long x, long long y) -> QRgb & {
    return bits[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x)];
  };
  const QRgb ink = ToQColor(color).rgba();

  // The lines, pixel for pixel as the context draws thin lines: the minor coordinate rounded
  // to the nearest pixel, halves away from the start, the end point left out.
  auto line = [&](Point a, Point b) {
    const long long ax = static_cast<long long>(a.x) - org.x;
    const long long ay = static_cast<long long>(a.y) - org.y;
    const long long bx = static_cast<long long>(b.x) - org.x;
    const long long by = static_cast<long long>(b.y) - org.y;
    const long long dx = std::llabs(bx - ax), dy = std::llabs(by - ay);
    const int sx = bx >= ax ? 1 : -1, sy = by >= ay ? 1 : -1;
    const bool xMajor = dx >= dy;
    const long long n = xMajor ? dx : dy;
    if (n == 0) return;
    const long double step =
        static_cast<long double>(xMajor ? dy : dx) / static_cast<long double>(n);
    for (long long i = 0; i < n; ++i) {
      const long long off = static_cast<long long>(std::floor(step * i + 0.5L));
      const long long x = xMajor ? ax + i * sx : ax + off * sx;
      const long long y = xMajor ? ay + off * sy : ay + i * sy;
      if (x < bounds.left() || y < bounds.top() || x > bounds.right() || y > bounds.bottom())
        continue;
      at(x, y) = ink;
    }
  };
  for (const Polyline &seg : GetSegments()) {
    if (seg.size() == 1) {
      const long long x = static_cast<long long>(seg[0].x) - org.x;
      const long long y = static_cast<long long>(seg[0].y) - org.y;
      if (bounds.contains(static_cast<int>(x), static_cast<int>(y))) at(x, y) = ink;
      continue;
    }
    for (std::size_t i = 1; i < seg.size(); ++i)
      line({seg[i - 1].x, seg[i - 1].y}, {seg[i].x, seg[i].y});
  }

  const Brush &brush = dc->CurrentBrush();
  if (!stampMade_ || stampPen_ != color ||
      !(stampBrush_.null == brush.null && stampBrush_.color == brush.color))
    BuildStamp(color, brush);
  // The patterns merge where they overlap; all their pixels are opaque, so the result is the
  // same as stamping one after the other.
  std::vector<QPoint> origins;
  for (const Polyline &line : GetSegments())
    for (const PlotPoint &p : line) {
      const long long x = static_cast<long long>(p.x) - org.x - 8;
      const long long y = static_cast<long long>(p.y) - org.y - 8;
      if (x + 16 <= bounds.left() || x > bounds.right() || y + 16 <= bounds.top() ||
          y > bounds.bottom())
        continue;
      origins.emplace_back(static_cast<int>(x), static_cast<int>(y));
    }
  raster::StampSprite(image, bounds, stamp_, origins);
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
