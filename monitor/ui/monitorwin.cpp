/*
 * Runs the frameless monitor window of one group: a painted title band, three buttons and a status
 * label at the top, the split host of row graphs in the middle and a separate time strip at the
 * bottom. The MonitorModel keeps the rows' data; the window registers as its view and forwards
 * each row callback (text, new point, decimals, value axis, refresh) to that slot's info panel or
 * graph view. The window also observes the strip's time axis and copies its range to every row
 * graph. Layout is redone on show and resize, and the strip is aligned to the first row's panel
 * width and value-axis margin.
 */
#include "monitor/ui/monitorwin.h"

#include "common/notice.h"
#include "common/resstring.h"
#include "common/ui/windowmove.h"
#include "graph/dc.h"
#include "monitor/ui/monhost.h"
#include "monitor/ui/moninfoview.h"
#include "monitor/ui/wndcurrentmonitor.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <array>

namespace qz {
namespace {

// Dialog units of the window's template in pixels ("MS Shell Dlg" 8 point).
int DluX(int x) {
  // Horizontal factor 3/2 with truncation, e.g. DluX(496) = 744 and DluX(1) = 1.
  return x * 3 / 2;
}
int DluY(int y) {
  // Vertical factor 13/8 with truncation, e.g. DluY(279) = 3627 / 8 = 453 and DluY(12) = 19.
  return y * 13 / 8;
}

QFont WindowFont(int height, int weight) {
  LogFont lf;
  lf.height = height;
  lf.weight = weight;
  lf.faceName = LoadResString(StrId::kTitleFontFace);
  lf.charSet = IsJapaneseUi() ? 128 : 0;
  lf.quality = 5;
  lf.pitchAndFamily = 48;
  QFont f = MakeFont(lf);
  // The listed families follow the resource face, so a face missing on the system falls back to
  // them in order.
  f.setFamilies({lf.faceName, QStringLiteral("Noto Sans CJK JP"), QStringLiteral("DejaVu Sans")});
  return f;
}

}  // namespace

CMonitorWin::CMonitorWin(QWidget *mainView, std::shared_ptr<const MonitorNetwork> network,
                         int groupIndex, int monitoringInterval, std::int64_t nextMonitoringTime)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  (void)mainView;  // owned by the desktop; the main view keeps and deletes the object
  // Made first: the host, the row graphs and the strip below all read the model's network, slots,
  // rows and time axis.
  model_ = std::make_shared<MonitorModel>(std::move(network), groupIndex, monitoringInterval,
                                          nextMonitoringTime);
  resize(DluX(496), DluY(279));

  titleFont_ = WindowFont(12, 600);
  axisFont_ = WindowFont(11, 400);
  setWindowTitle(model_->GroupName());
  // Only the height set here lasts; LayoutControls re-derives the left, top and width.
  title_ = QRect(DluX(4), DluY(4), DluX(488), DluY(16));

  minimize_ = new QPushButton(LoadResString(StrId::kMonitorWinMinimize), this);
  minimize_->setGeometry(DluX(4), DluY(24), DluX(50), DluY(12));
  close_ = new QPushButton(LoadResString(StrId::kMonitorWinClose), this);
  close_->setGeometry(DluX(60), DluY(24), DluX(50), DluY(12));
  help_ = new QPushButton(LoadResString(StrId::kMonitorHelp), this);
  help_->setGeometry(DluX(116), DluY(24), DluX(50), DluY(12));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("statusLine"));
  status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_->setGeometry(DluX(200), DluY(24), DluX(292), DluY(12));
  for (QPushButton *b : {minimize_, close_, help_}) b->setFocusPolicy(Qt::NoFocus);
  connect(close_, &QPushButton::clicked, this, &QWidget::hide);
  connect(minimize_, &QPushButton::clicked, this, &QWidget::showMinimized);
  connect(help_, &QPushButton::clicked, this, [this] {
    // With onHelp unset the button does nothing.
    if (onHelp) onHelp(kHelpContext);
  });

  host_ = new CMonSplitGraphBase(this);
  host_->SetData(model_->Network(), model_->GroupIndex(), model_->Slots());
  // Temporary size; LayoutControls gives the real geometry once the strip exists.
  host_->setGeometry(0, 0, 10, 10);
  host_->CreatePanes();
  host_->SetWidthChangedHandler([this](int source) { OnGraphWidthChanged(source); });
  // Each row graph draws the row's series where the model keeps them (the rows are made once,
  // with the model).
  for (int i = 0; i < host_->SlotCount(); ++i) {
    if (CMonGraphView *view = host_->GraphView(i)) {
      const MonRow &row = model_->Row(i);
      // Aliasing shared_ptr: it points at the row's series but shares ownership of the whole
      // model, so the series stays valid while any graph holds it, even after the window releases
      // model_.
      view->Graph().Ch1()->SetSource(std::shared_ptr<const PointSource>(model_, &row.first));
      view->Graph().Ch2()->SetSource(std::shared_ptr<const PointSource>(model_, &row.second));
    }
  }
  host_->show();
  // Zero slots also means no splitter, so LayoutControls hides the strip.
  if (host_->SlotCount() == 0) {
    // No unit chosen for the group: the window says so where the rows would be.
    noUnits_ = new QLabel(LoadResString(StrId::kMonitorNoUnitChosen), this);
    noUnits_->setObjectName(QStringLiteral("noUnitChosen"));
    noUnits_->setAlignment(Qt::AlignCenter);
    noUnits_->setWordWrap(true);
  }

  strip_ = std::make_unique<WndAxisX>();
  strip_->Create(this);
  GlyGraph &strip = strip_->Graph();
  // Registers the window as observer, so the strip's axis changes reach Update; the destructor
  // detaches before the strip is destroyed.
  strip_->TimeAxis()->Attach(this);
  if (auto boxes = strip.States().axisScrollBar.GetDisplayAxisRange())
    boxes->SetFlag(GlyGlyph::Visible, false);
  LogFont axisLf;
  axisLf.height = 11;
  axisLf.weight = 400;
  axisLf.faceName = LoadResString(StrId::kTitleFontFace);
  axisLf.charSet = IsJapaneseUi() ? 128 : 0;
  axisLf.quality = 5;
  axisLf.pitchAndFamily = 48;
  strip_->TimeAxis()->GetLabelDrawStr()->SetFont(axisLf);
  strip_->TimeAxis()->GetLabelDrawStr()->SetColor(0x202020);
  const QColor face = palette().color(QPalette::Button);
  strip.SetBack(
      MakePlainBack(static_cast<COLORREF>(face.red() | (face.green() << 8) | (face.blue() << 16))));

  ApplyTimeLabelFormat(*strip_->TimeAxis(), model_->Config());
  // Registered only after the strip exists, since the model's TimeAxisChanged and StripRefresh
  // callbacks dereference strip_.
  model_->SetView(this);
  const MonAxisRange &t = model_->TimeAxis();
  // Seeds the strip with the model's current total time range; the callback only fires on later
  // changes.
  TimeAxisChanged(t.totalMin, t.totalMax);
  LayoutControls();
  strip_->Refresh();
  status_->setText(model_->StatusLine());
  // Moved by a press on its body, the title band among it: the window has no frame.
  new WindowMover(this);
}

CMonitorWin::~CMonitorWin() {
  // Cleared first so no model callback reaches a window being destroyed; the model itself may
  // outlive the window through the row graphs' shared pointers.
  model_->SetView(nullptr);
  if (strip_ && strip_->TimeAxis()) strip_->TimeAxis()->Detach(this);
  strip_.reset();
}

int CMonitorWin::FirstPanelWidth() const {
  CMyGraphSplitter *s = host_ ? host_->Splitter(0) : nullptr;
  // 0 without a host or without rows, where there is no first splitter.
  return s ? s->FirstColumnWidth() : 0;
}

void CMonitorWin::LayoutControls() {
  if (!host_) return;
  const int w = width();
  const int h = height();
  title_ = QRect(5, 5, w - 10, title_.height());
  // The status line keeps its place and width where the window is as wide as designed; in a
  // narrower one (a small screen) it moves left towards the buttons so as to stay whole.
  const int statusX =
      std::min(DluX(200), std::max(help_->geometry().right() + 1 + DluX(4), w - 5 - DluX(292)));
  status_->setGeometry(statusX, DluY(24), std::min(DluX(292), w - 5 - statusX), DluY(12));
  // The host runs from y = 68 to 62 pixels above the bottom, leaving room for the strip placed at
  // height() - 59.
  host_->setGeometry(5, 68, w - 10, h - 130);
  if (host_->Splitter(0)) {
    PlaceStrip(FirstPanelWidth());
  } else if (strip_) {
    // Without rows there is no time scale to show.
    strip_->hide();
  }
  // The notice covers exactly the area the rows would take.
  if (noUnits_) noUnits_->setGeometry(host_->geometry());
}

// Aligns the strip's plot with the first row graph's: left margin is the value axis width plus the
// row's left margin, right margin the row's right margin plus the scroll bar width when one shows.
void CMonitorWin::PlaceStrip(int p) {
  if (!strip_ || !host_) return;
  CMonGraphView *first = host_->GraphView(0);
  if (!first) return;
  GlyGraph &row = first->Graph().Graph();
  // Row graphs are laid out when they are painted; the strip needs the first one's value axis
  // width now.
  if (row.HasFlag(GlyGlyph::NeedsLayout)) {
    row.Layout(false);
    row.SetFlag(GlyGlyph::NeedsLayout, false);
    row.SetFlag(GlyGlyph::NeedsRedraw, true);
  }
  int right = row.GetMargins().right + 2;
  if (host_->HasVScrollBar()) right += host_->ScrollBar()->sizeHint().width();
  GlyGraph &strip = strip_->Graph();
  strip.SetMargins(first->Graph().ValueAxis()->GetWidth() + row.GetMargins().left, right);
  if (strip.HasFlag(GlyGlyph::NeedsLayout)) {
    strip.Layout(false);
    strip.SetFlag(GlyGlyph::NeedsLayout, false);
    strip.SetFlag(GlyGlyph::NeedsRedraw, true);
  }
  // Starts 13 pixels past the panel width and ends at w - 5, the same right edge as the host (5 +
  // w - 10).
  strip_->setGeometry(p + 13, height() - 59, width() - p - 18, 56);
  strip_->update();
}

void CMonitorWin::OnGraphWidthChanged(int source) {
  if (!host_) return;
  int p = 0;
  // Up to 16 rows only the first splitter sets the width; with more, the other pane's first column
  // is made equal to the source's, a negative width clamped to 0, and the strip follows the
  // source.
  if (host_->SlotCount() <= 16) {
    p = FirstPanelWidth();
  } else {
    CMyGraphSplitter *src = host_->Splitter(source == 1 ? 0 : 1);
    CMyGraphSplitter *other = host_->Splitter(source == 1 ? 1 : 0);
    if (!src || !other) return;
    other->SetFirstColumnWidth(std::max(src->FirstColumnWidth(), 0));
    p = src->FirstColumnWidth();
  }
  PlaceStrip(p);
}

void CMonitorWin::CopyTimeRangeToRows() {
  const std::shared_ptr<GlyAxis> &axis = strip_->TimeAxis();
  const std::array<double, 4> range = {axis->GetTotalMin(), axis->GetTotalMax(),
                                       axis->GetVisibleMin(), axis->GetVisibleMax()};
  // The strip also notifies layout changes that leave its range alone.
  if (range == copiedRange_) return;
  // Stored before the copy so a notification raised by the row graphs sees an equal range and
  // returns early.
  copiedRange_ = range;
  host_->ForEachGraphView([&](CMonGraphView &v) {
    const std::shared_ptr<GlyAxis> &t = v.Graph().TimeAxis();
    t->SetTotalRange(range[0], range[1]);
    t->SetVisibleRange(range[2], range[3]);
    v.RefreshGraph();
  });
}

void CMonitorWin::Update(Subject *, int flags) {
  // Only notifications with bit 4 set copy the range; copying_ blocks re-entry while the rows are
  // being updated.
  if (!(flags & 4) || !host_ || !strip_ || copying_) return;
  copying_ = true;
  CopyTimeRangeToRows();
  copying_ = false;
}

void CMonitorWin::RowTextChanged(int slot) {
  CMonInfoView *info = host_ ? host_->Info(slot) : nullptr;
  if (!info) return;
  const MonRow &row = model_->Row(slot);
  info->SetReading(row.valueText, row.secondText, row.shown);
  // Drawn at once rather than scheduled, so the panel shows the new reading immediately.
  info->RedrawNow();
}

void CMonitorWin::RowPointAdded(int slot) {
  CMonGraphView *view = host_ ? host_->GraphView(slot) : nullptr;
  if (!view) return;
  // The curves read the row's series in place: they are laid out again from it.
  for (GlyChVector *ch : {view->Graph().Ch1().get(), view->Graph().Ch2().get()})
    ch->Update(ch, GlyGlyph::NeedsLayout);
}

void CMonitorWin::RowDecimalsChanged(int slot, int decimals) {
  if (CMonGraphView *view = host_ ? host_->GraphView(slot) : nullptr)
    view->SetValueKind(decimals, model_->Row(slot).seriesKind);
}

void CMonitorWin::RowValueAxisChanged(int slot) {
  CMonGraphView *view = host_ ? host_->GraphView(slot) : nullptr;
  if (!view) return;
  const MonAxisRange &a = model_->Row(slot).valueAxis;
  // The view keeps its own copy of the total range as well as setting its axis.
  view->SetStoredRange(a.totalMin, a.totalMax);
  view->Graph().ValueAxis()->SetTotalRange(a.totalMin, a.totalMax);
  view->Graph().ValueAxis()->SetVisibleRange(a.visMin, a.visMax);
}

void CMonitorWin::RowRefresh(int slot) {
  if (CMonGraphView *view = host_ ? host_->GraphView(slot) : nullptr) view->RefreshGraph();
}

void CMonitorWin::StatusLineChanged(const QString &text) {
  status_->setText(text);
}

void CMonitorWin::TimeAxisChanged(double start, double end) {
  // Only the total range changes; the strip's visible range is left as it was.
  strip_->TimeAxis()->SetTotalRange(start, end);
}

void CMonitorWin::StripRefresh() {
  // The row graphs are laid out by now: the strip's margins follow their value axes.
  PlaceStrip(FirstPanelWidth());
  strip_->Refresh();
}

void CMonitorWin::SetCurrentRecords(const std::vector<CurrentReading> &pass) {
  model_->SetCurrentRecords(pass);
}

void CMonitorWin::SetCurrentRecords(const MonitorPassReadings &pass) {
  model_->SetCurrentRecords(pass);
}

void CMonitorWin::RefreshMonitor(std::int64_t nextTime, bool writeCsv) {
  model_->RefreshMonitor(nextTime, writeCsv);
  // The memory benchmark's hook: the first pass with readings leaves every row a full history.
  static const bool fullHistory = qEnvironmentVariableIsSet("QZ800_BENCH_FULL_HISTORY");
  if (fullHistory && !historyFilled_ && model_->HasReadings()) {
    historyFilled_ = true;
    model_->FillHistory();
  }
}

void CMonitorWin::ApplyGraphColors() {
  if (!host_ || host_->SlotCount() == 0) return;
  // Read once from the profile and applied to every row graph and every panel.
  const MonitorColors colors = ReadProfileMonitorColors();
  host_->ForEachGraphView([&colors](CMonGraphView &v) {
    v.ApplyMonitorColors(colors, false);
    v.Graph().Refresh();
  });
  // The panels' legend lines take the new line colours.
  for (int i = 0; i < host_->SlotCount(); ++i) {
    host_->Info(i)->SetLegendColors(colors);
    host_->Info(i)->update();
  }
}

void CMonitorWin::ApplyRowHeight() {
  if (!host_ || host_->SlotCount() == 0) return;
  host_->SetRowHeight(ReadRowHeight());
  // Relaid out so the strip is placed again against the resized rows.
  LayoutControls();
}

void CMonitorWin::ApplyGraphTerm() {
  model_->ApplyGraphTerm();
}

void ApplyGraphSettings(const std::vector<CMonitorWin *> &windows) {
  for (CMonitorWin *w : windows) {
    // Null entries are skipped; each window gets colours, row height, then graph term.
    if (!w) continue;
    w->ApplyGraphColors();
    w->ApplyRowHeight();
    w->ApplyGraphTerm();
  }
}

void ApplyGraphSettings(const std::map<int, CMonitorWin *> &windows) {
  std::vector<CMonitorWin *> list;
  // The map yields the windows in ascending group index.
  for (const auto &entry : windows) list.push_back(entry.second);
  ApplyGraphSettings(list);
}

void CMonitorWin::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(title_, ToQColor(kTitleColor));
  p.setFont(titleFont_);
  p.setPen(ToQColor(0xF0F0F0));
  const QFontMetrics fm(titleFont_);
  // Centres the text in the band: a 26-pixel band and a 15-pixel font give y = top + 5; the max
  // keeps a taller font from starting above the band.
  const int y = title_.top() + std::max((title_.height() - fm.height()) / 2, 0);
  p.drawText(title_.left() + 12, y + fm.ascent(), model_->GroupName());
}

void CMonitorWin::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  LayoutControls();
}

void CMonitorWin::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  LayoutControls();
  update();
}

void CMonitorWin::closeEvent(QCloseEvent *event) {
  // The main view keeps the window for the program's run: a close request only hides it.
  event->ignore();
  hide();
}

void CMonitorWin::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape ||
      (event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier))) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace qz
