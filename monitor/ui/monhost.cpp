/*
 * Builds and scrolls the rows of a monitor window, each a text panel beside a graph view.
 * CMonGraphView keeps a WndCurrentMonitor covering itself and holds the value-axis range.
 * CMyGraphSplitter places rows in two Columns, panels and graphs, at one row height.
 * CMonSplitGraphBase puts the first 16 slots in one splitter and the rest in a second, stacks them
 * with a 4-pixel gap, and scrolls by moving them up by pos_ under its own scroll bar. Wheel turns
 * on rows and graph-view resizes reach the host as queued calls. SetData must come before
 * CreatePanes.
 */
#include "monitor/ui/monhost.h"

#include "common/profile.h"
#include "monitor/ui/moninfoview.h"
#include "monitor/ui/wndcurrentmonitor.h"

#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace qz {
namespace {

constexpr int kDefaultRowHeight = 144;
constexpr int kMaxRowHeight = 500;  // the largest height the graph settings offer
constexpr int kRowGap = 7;          // border and bar of one splitter row
constexpr int kPaneGap = 4;         // between the two panes
constexpr int kGraphWidth = 400;    // second column at creation

template <typename T>
T *Ancestor(QWidget *w) {
  // The search starts at the parent, not at w itself, and returns the nearest match, or null when
  // w is null or nothing matches.
  for (QWidget *p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
    if (auto *t = dynamic_cast<T *>(p)) return t;
  }
  return nullptr;
}

}  // namespace

int ReadRowHeight() {
  const int h = ProfileGetInt(QLatin1String(kProfileMonitoring), QStringLiteral("gview_height"),
                              kDefaultRowHeight);
  // Zero passes; -1 or 501 gives 144.
  return h < 0 || h > kMaxRowHeight ? kDefaultRowHeight : h;
}

// ---- graph view -----------------------------------------------------------------------------

CMonGraphView::CMonGraphView(const MonitorColors &colors, QWidget *parent) : QWidget(parent) {
  graph_ = new WndCurrentMonitor;
  graph_->Create(this);
  ApplyMonitorColors(colors, true);
  // Laid out at its first paint, at the row's size: a row never scrolled into sight is never.
  graph_->setGeometry(rect());
}

CMonGraphView::~CMonGraphView() = default;

void CMonGraphView::ApplyMonitorColors(const MonitorColors &colors, bool reset) {
  graph_->ApplyColors(colors);
  graph_->Graph().SetMargins(4, 6);
  // The total range comes from storedMin_ and storedMax_, which are -90 to 900 until
  // SetStoredRange; that call must come first to take effect.
  graph_->ValueAxis()->SetTotalRange(storedMin_, storedMax_);
  if (reset) graph_->ValueAxis()->SetVisibleRange(0, 100);
}

void CMonGraphView::RefreshGraph() {
  graph_->Graph().SetFlag(GlyGlyph::NeedsRedraw, true);
  graph_->update();
}

void CMonGraphView::SetValueKind(int decimals, int kind) {
  // A smaller count is ignored, so the graph keeps the largest decimals seen; the kind is stored
  // every time.
  if (labelDecimals_ < decimals) {
    graph_->SetValueDecimals(decimals);
    labelDecimals_ = decimals;
  }
  seriesKind_ = kind;
}

void CMonGraphView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  graph_->setGeometry(rect());
  // The view's parent is a Column inside the splitter, so the nearest splitter ancestor is its own
  // grid.
  if (auto *splitter = Ancestor<CMyGraphSplitter>(this)) splitter->PostWidthChanged();
}

void CMonGraphView::wheelEvent(QWheelEvent *event) {
  ForwardWheelToHost(this, event->angleDelta().y());
  // The event is accepted, so scrolling happens only through the host's queued line step.
  event->accept();
}

// ---- splitter -------------------------------------------------------------------------------

// One column of a grid: its rows one under the other, each of the row height.
class CMyGraphSplitter::Column : public QWidget {
 public:
  explicit Column(QWidget *parent) : QWidget(parent) {}
  std::vector<QWidget *> rows;
  int rowHeight = kDefaultRowHeight;
  void Place() {
    // Rows sit (height + 7) apart, each 3 pixels down; at height 144 they start at y 3, 154 and
    // 305.
    for (std::size_t i = 0; i < rows.size(); ++i)
      rows[i]->setGeometry(0, static_cast<int>(i) * (rowHeight + kRowGap) + kRowGap / 2, width(),
                           rowHeight);
  }

 protected:
  // A width change from the splitter places every row again at the new width.
  void resizeEvent(QResizeEvent *) override { Place(); }
};

CMyGraphSplitter::CMyGraphSplitter(int paneNumber, QWidget *parent)
    : QSplitter(Qt::Horizontal, parent), pane_(paneNumber) {
  setChildrenCollapsible(false);
  setHandleWidth(kRowGap);
  setOpaqueResize(true);
  left_ = new Column(this);
  right_ = new Column(this);
  // Both columns stay at least 20 pixels wide and cannot collapse. Only the graph column takes
  // extra width when the splitter grows.
  left_->setMinimumWidth(20);
  right_->setMinimumWidth(20);
  addWidget(left_);
  addWidget(right_);
  setStretchFactor(0, 0);
  setStretchFactor(1, 1);
  rowHeight_ = ReadRowHeight();
  setSizes({InfoPanelWidth(), kGraphWidth});
}

void CMyGraphSplitter::AddRow(CMonInfoView *info, CMonGraphView *graph) {
  info->setParent(left_);
  graph->setParent(right_);
  left_->rows.push_back(info);
  right_->rows.push_back(graph);
  infos_.push_back(info);
  graphs_.push_back(graph);
  // Rows take the splitter's height, overriding the size they were given before AddRow.
  left_->rowHeight = right_->rowHeight = rowHeight_;
  left_->Place();
  right_->Place();
}

int CMyGraphSplitter::FirstColumnWidth() const {
  return left_->width();
}

void CMyGraphSplitter::SetFirstColumnWidth(int width) {
  // Negative widths become 0 and the sum of both sizes is kept: sizes {170, 400} with width 200
  // become {200, 370}.
  width = std::max(width, 0);
  const QList<int> now = sizes();
  const int all = now.value(0) + now.value(1);
  setSizes({width, std::max(all - width, 0)});
}

void CMyGraphSplitter::SetRowHeight(int height) {
  rowHeight_ = std::max(height, 5);
  left_->rowHeight = right_->rowHeight = rowHeight_;
  left_->Place();
  right_->Place();
}

int CMyGraphSplitter::TotalHeight() const {
  // Example: 16 rows at 144 give 16 × 151 = 2416.
  return RowCount() * (rowHeight_ + kRowGap);
}

void CMyGraphSplitter::PostWidthChanged() {
  // The call is queued, and the QPointer makes it do nothing if the splitter is deleted first. Any
  // pane number other than 2 is reported as 1.
  QPointer<CMyGraphSplitter> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        if (auto *host = Ancestor<CMonSplitGraphBase>(self.data()))
          host->OnSplitterWidthChanged(self->pane_ == 2 ? 2 : 1);
      },
      Qt::QueuedConnection);
}

// ---- host -----------------------------------------------------------------------------------

CMonSplitGraphBase::CMonSplitGraphBase(QWidget *parent) : QWidget(parent) {
  rowHeight_ = ReadRowHeight();
  bar_ = new QScrollBar(Qt::Vertical, this);
  bar_->setSingleStep(kLineStep);
  // The bar stays hidden until LayoutPanes finds the content taller than the host.
  bar_->hide();
  connect(bar_, &QScrollBar::actionTriggered, this, [this](int a) { OnBarAction(a); });
  // Releasing the thumb only repaints; thumb moves arrive through actionTriggered.
  connect(bar_, &QScrollBar::sliderReleased, this, [this] { OnVScroll(kEndScroll, pos_); });
}

void CMonSplitGraphBase::SetData(std::shared_ptr<const MonitorNetwork> network, int groupIndex,
                                 const std::vector<int> &slotList) {
  network_ = std::move(network);
  groupIndex_ = groupIndex;
  slots_ = slotList;
}

CMyGraphSplitter *CMonSplitGraphBase::CreatePane(int pane, int firstSlot, int count,
                                                 const MonitorColors &colors, int &total) {
  total = 0;
  auto *splitter = new CMyGraphSplitter(pane, this);
  const int infoWidth = InfoPanelWidth();
  for (int i = 0; i < count; ++i) {
    // at() throws for a slot or tree index out of range, which is why SetData must run first.
    const int k = slots_.at(static_cast<std::size_t>(firstSlot + i));
    const UnitTreeItem &item = network_->tree.at(static_cast<std::size_t>(k));
    auto *info = new CMonInfoView;
    info->resize(infoWidth, rowHeight_);
    info->SetLegendColors(colors);
    auto *graph = new CMonGraphView(colors);
    graph->resize(kGraphWidth, rowHeight_);
    info->SetUnit(item.name, item.kind, network_);
    graph->Graph().SetTimeLabelFormat(network_->config);
    splitter->AddRow(info, graph);
    // After AddRow each panel has the splitter's row height, so the total equals count × (height +
    // 7), the same as TotalHeight.
    total += info->height() + kRowGap;
  }
  splitter->show();
  return splitter;
}

void CMonSplitGraphBase::CreatePanes() {
  const int n = SlotCount();
  const MonitorColors colors = ReadProfileMonitorColors();
  // Example: 20 slots give pane 1 with slots 0 to 15 and pane 2 with 16 to 19. Zero slots make no
  // pane, and the layout sees content height 0.
  if (n > 0) first_ = CreatePane(1, 0, std::min(n, 16), colors, total1_);
  if (n > 16) {
    second_ = CreatePane(2, 16, n - 16, colors, total2_);
    single_ = false;
  }
  LayoutPanes();
}

CMonInfoView *CMonSplitGraphBase::Info(int slot) const {
  // Slot 17 maps to the second splitter, row 1; the result is null when that pane does not exist.
  CMyGraphSplitter *s = Splitter(slot < 16 ? 0 : 1);
  return s ? s->Info(slot % 16) : nullptr;
}

CMonGraphView *CMonSplitGraphBase::GraphView(int slot) const {
  CMyGraphSplitter *s = Splitter(slot < 16 ? 0 : 1);
  return s ? s->GraphView(slot % 16) : nullptr;
}

void CMonSplitGraphBase::ForEachGraphView(const std::function<void(CMonGraphView &)> &fn) const {
  for (CMyGraphSplitter *s : {first_, second_}) {
    if (!s) continue;
    for (int r = 0; r < s->RowCount(); ++r) fn(*s->GraphView(r));
  }
}

bool CMonSplitGraphBase::HasVScrollBar() const {
  // isVisibleTo reports the bar's own state even before the host is shown.
  return bar_->isVisibleTo(this);
}

int CMonSplitGraphBase::ClientWidth() const {
  return width() - (HasVScrollBar() ? bar_->sizeHint().width() : 0);
}

void CMonSplitGraphBase::PlacePanes() {
  const int w = ClientWidth();
  if (first_) {
    // A single pane shorter than the host is stretched to the host's height; otherwise it keeps
    // its content height. Every pane is shifted up by pos_.
    if (single_ && height() >= total1_)
      first_->setGeometry(0, -pos_, w, height());
    else
      first_->setGeometry(0, -pos_, w, total1_);
  }
  if (second_) second_->setGeometry(0, total1_ + kPaneGap - pos_, w, total2_);
}

void CMonSplitGraphBase::LayoutPanes() {
  const int c = height();
  content_ = single_ ? total1_ : total1_ + kPaneGap + total2_;
  page_ = c;
  // Each layout returns to the top, so a resize or a new row height loses the scroll position.
  pos_ = 0;
  // Example: totals 2416 and 604 give 2416 + 4 + 604 = 3024; a 600-high host shows the bar with
  // range 0 to 2424 and page 600.
  const bool need = content_ > c;
  if (need != HasVScrollBar()) bar_->setVisible(need);
  const int bw = bar_->sizeHint().width();
  bar_->setGeometry(width() - bw, 0, bw, c);
  bar_->setRange(0, std::max(content_ - c, 0));
  bar_->setPageStep(c);
  bar_->setValue(0);
  PlacePanes();
}

void CMonSplitGraphBase::SetRowHeight(int height) {
  // Only negative heights fall back to 144; the splitters raise anything under 5 to 5.
  rowHeight_ = height < 0 ? kDefaultRowHeight : height;
  int totals[2] = {0, 0};
  CMyGraphSplitter *panes[2] = {first_, second_};
  for (int i = 0; i < 2; ++i) {
    if (!panes[i]) continue;
    panes[i]->SetRowHeight(rowHeight_);
    totals[i] = panes[i]->TotalHeight();
  }
  // A pane without rows keeps its old total, and with no rows in the first pane no layout runs.
  if (totals[0] > 0) total1_ = totals[0];
  if (totals[1] > 0) total2_ = totals[1];
  if (totals[0] > 0) LayoutPanes();
}

void CMonSplitGraphBase::OnVScroll(int code, int thumb) {
  const int t = content_;
  const int c = page_;
  int d = 0;
  switch (code) {
    case kLineUp:
    case kPageUp:
      if (pos_ > 0) {
        // The move is 20 pixels or a page, never past the top: at pos 15 a line up moves 15.
        d = std::min(code == kLineUp ? kLineStep : c, pos_);
        pos_ -= d;
        bar_->setValue(pos_);
        PlacePanes();
      }
      // At the top the full layout runs again, which also resets the bar.
      if (pos_ == 0) LayoutPanes();
      break;
    case kLineDown:
    case kPageDown:
      if (pos_ < t - c) {
        // The move is limited to content minus page: with content 3024, page 600 and pos 2410, a
        // line down moves 14 to 2424.
        d = std::min(code == kLineDown ? kLineStep : c, t - c - pos_);
        pos_ += d;
        bar_->setValue(pos_);
        PlacePanes();
      }
      break;
    case kThumbTrack:
      // The thumb value is taken as it stands, without clamping here.
      pos_ = thumb;
      bar_->setValue(pos_);
      PlacePanes();
      break;
    case kEndScroll:
      update();
      break;
    default:
      break;
  }
}

// Qt emits actionTriggered with the slider position already moved but not yet applied, so setting
// it to pos_ at the end makes the bar stop where the clamped scroll stopped.
void CMonSplitGraphBase::OnBarAction(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      OnVScroll(kLineUp, 0);
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      OnVScroll(kLineDown, 0);
      break;
    case QAbstractSlider::SliderPageStepSub:
      OnVScroll(kPageUp, 0);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      OnVScroll(kPageDown, 0);
      break;
    case QAbstractSlider::SliderMove:
      OnVScroll(kThumbTrack, bar_->sliderPosition());
      break;
    default:
      break;
  }
  // The host keeps the position; the bar shows it.
  bar_->setSliderPosition(pos_);
}

void CMonSplitGraphBase::OnSplitterWidthChanged(int pane) {
  if (!onWidth_) return;
  // With up to 16 slots each change is reported. With two panes it is reported only when the
  // first-column widths differ, so a change that leaves them equal is not reported.
  if (SlotCount() <= 16) {
    onWidth_(pane);
  } else if (first_ && second_ && first_->FirstColumnWidth() != second_->FirstColumnWidth()) {
    onWidth_(pane);
  }
}

void CMonSplitGraphBase::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // Every resize relayouts, which also scrolls back to the top.
  LayoutPanes();
  update();
}

void CMonSplitGraphBase::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // This fills the area between the panes and below short content.
  p.fillRect(rect(), palette().color(QPalette::Button));
}

void ForwardWheelToHost(QWidget *view, int delta) {
  QPointer<CMonSplitGraphBase> host(Ancestor<CMonSplitGraphBase>(view));
  if (!host) return;
  // Any positive delta scrolls up one 20-pixel line, whatever its size; zero or negative scrolls
  // down.
  const int code = delta <= 0 ? CMonSplitGraphBase::kLineDown : CMonSplitGraphBase::kLineUp;
  // The call is queued, and the QPointer skips a host deleted before it runs.
  QMetaObject::invokeMethod(
      host.data(),
      [host, code] {
        if (host) host->OnVScroll(code, 0);
      },
      Qt::QueuedConnection);
}

}  // namespace qz
