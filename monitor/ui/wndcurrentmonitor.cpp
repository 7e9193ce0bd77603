#include "monitor/ui/wndcurrentmonitor.h"

#include "common/intervaltext.h"
#include "graph/labels.h"
#include "model/netquery.h"

#include <QApplication>

namespace qz {

CurrentMonitorBack::CurrentMonitorBack() : rect_(std::make_shared<GdiDrawRect>()) {
  rect_->Attach(this);
}

void CurrentMonitorBack::Draw(Dc *dc) { rect_->Draw(dc, GetRect()); }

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
  time_ = graph.GetFirstAxis(GlyAxis::kBottom);
  value_ = graph.GetFirstAxis(GlyAxis::kLeft);
  graph.SetMargins(8, 48);

  ch1_ = std::make_shared<GlyChVector>();
  ch2_ = std::make_shared<GlyChVector>();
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

WndAxisX::~WndAxisX() { time_.reset(); }

bool WndAxisX::Create(QWidget *parent) {
  if (!WndGraph::Create(parent)) return false;
  GlyGraph &graph = Graph();
  time_ = graph.GetFirstAxis(GlyAxis::kBottom);
  if (auto value = graph.GetFirstAxis(GlyAxis::kLeft)) value->SetFlag(GlyGlyph::Visible, false);
  if (auto frame = graph.GetFrame()) frame->SetFlag(GlyGlyph::Visible, false);
  graph.Update(&graph, GlyGlyph::NeedsLayout);
  return true;
}

}  // namespace qz
