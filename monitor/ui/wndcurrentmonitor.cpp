#include "monitor/ui/wndcurrentmonitor.h"

#include "common/intervaltext.h"
#include "graph/labels.h"
#include "model/netquery.h"
#include "monitor/ui/localtimelabels.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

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
  auto formatter = std::make_shared<LocalTimeLabelFormat>();
  formatter->SetDateFormat(format);
  formatter->SetEnglishMonths(monthName);
  axis.SetLabelFormat(formatter);
  if (!std::dynamic_pointer_cast<LocalTimeLabelGenerate>(axis.GetLabelGenerate()))
    axis.SetLabelGenerate(std::make_shared<LocalTimeLabelGenerate>());
}

void MonitorCurve::Draw(Dc *dc) {
  QImage *image = dc->Image();
  const QRegion *clip = dc->GetClipRgn() ? &*dc->GetClipRgn() : nullptr;
  const bool simpleClip = !clip || clip->rectCount() <= 1;
  const qreal ratio = dc->DevicePixelRatio();
  const long long n = std::lround(ratio);
  const bool antialias = dc->Antialias();
  // The row's lines and symbols are not anti-aliased at any ratio.
  dc->SetAntialias(false);
  if (!image || !simpleClip || image->format() != QImage::Format_ARGB32_Premultiplied || n < 1 ||
      ratio != static_cast<qreal>(n)) {
    GlyChVector::Draw(dc);
    dc->SetAntialias(antialias);
    return;
  }
  // The device pixels that may change, and the logical pixels that reach them.
  QRect device = image->rect();
  if (clip) {
    const QRect c = clip->boundingRect();
    device &= QRect(static_cast<int>(c.left() * n), static_cast<int>(c.top() * n),
                    static_cast<int>(c.width() * n), static_cast<int>(c.height() * n));
  }
  const COLORREF color = GetDrawLineGraph()->GetColor();
  const Point org = dc->GetWindowOrg();
  const long long stride = image->bytesPerLine() / static_cast<long long>(sizeof(QRgb));
  auto *bits = reinterpret_cast<QRgb *>(image->bits());
  const QRgb ink = ToQColor(color).rgba();
  const long long dl = device.left(), dr = device.right(), dt = device.top(), db = device.bottom();
  const QRect logical(QPoint(static_cast<int>(dl / n), static_cast<int>(dt / n)),
                      QPoint(static_cast<int>(dr / n), static_cast<int>(db / n)));
  const long long left = logical.left(), right = logical.right();
  const long long top = logical.top(), bottom = logical.bottom();
  // One logical pixel: n x n device pixels, those within the device pixels that may change.
  const auto plot = [&](long long x, long long y) {
    if (n == 1) {
      bits[y * stride + x] = ink;
      return;
    }
    const long long x0 = std::max(x * n, dl), x1 = std::min(x * n + n - 1, dr);
    const long long y0 = std::max(y * n, dt), y1 = std::min(y * n + n - 1, db);
    for (long long py = y0; py <= y1; ++py)
      for (long long px = x0; px <= x1; ++px) bits[py * stride + px] = ink;
  };
  if (!device.isEmpty()) {
    for (const Polyline &seg : GetSegments()) {
      if (seg.empty()) continue;
      if (seg.size() == 1) {
        const long long x = static_cast<long long>(seg[0].x) - org.x;
        const long long y = static_cast<long long>(seg[0].y) - org.y;
        if (x >= left && x <= right && y >= top && y <= bottom) plot(x, y);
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
            plot(ax, ay);
        } else {
          raster::ForThinLinePixels(ax, ay, bx, by, logical, plot);
        }
        ax = bx;
        ay = by;
      }
    }
  }
  // The symbols: which points, and the line drawer's figure, which the engine stamps.
  std::size_t count = 0;
  for (const Polyline &line : GetSegments()) count += line.size();
  // With room for a few more: a pass adds a point or two, which must not double the buffer.
  if (count > points_.capacity()) points_.reserve(count + count / 8 + 16);
  points_.resize(count);
  Point *to = points_.data();
  for (const Polyline &line : GetSegments())
    for (const PlotPoint &p : line) *to++ = {p.x, p.y};
  GetDrawLineGraph()->DrawSymbols(dc, points_);
  dc->SetAntialias(antialias);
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
  // The picture under a row's curves (one colour, grid lines and labels) is quickly drawn
  // again; a window of many rows keeps no second picture of each for it.
  graph.SetKeepBase(false);
  // Nor a picture of its own for what it shows, unless the value pop-up is over it: every pass
  // draws each row in view again anyway.
  graph.SetKeepStatic(false);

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
    // Laid out when it is given a point to show.
    popup->SetLineMode(0);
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
  // A scale and a scroll bar are quickly drawn: no picture of its own is kept for them.
  graph.SetKeepBase(false);
  graph.SetKeepStatic(false);
  graph.Update(&graph, GlyGlyph::NeedsLayout);
  return true;
}

}  // namespace qz
