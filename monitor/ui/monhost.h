// The scrolling host of a monitor window's rows: one or two column-synchronised grids of up to
// 16 rows, each row a text panel and a graph view.
#pragma once

#include "common/profile.h"
#include "monitor/monmodel.h"

#include <QSplitter>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QScrollBar;

namespace qz {

class CMonInfoView;
class WndCurrentMonitor;

// Row height of every host: Monitoring_Settings/gview_height (144 when absent, negative or above
// the 500 the graph settings offer).
int ReadRowHeight();

// The graph column of one row: hosts the row's graph and keeps the row's value-axis state.
class CMonGraphView : public QWidget {
 public:
  explicit CMonGraphView(const MonitorColors &colors, QWidget *parent = nullptr);
  ~CMonGraphView() override;

  WndCurrentMonitor &Graph() { return *graph_; }
  // Redraws the graph on its next paint, laying out again only what changed (new points, new
  // ranges), so that an unchanged curve keeps its reduction.
  void RefreshGraph();
  // The user's monitor colours (read once by the window for all its rows); the value axis takes
  // the stored range, and with `reset` the visible range 0 to 100.
  void ApplyMonitorColors(const MonitorColors &colors, bool reset);
  void SetStoredRange(double min, double max) {
    storedMin_ = min;
    storedMax_ = max;
  }
  int LabelDecimals() const { return labelDecimals_; }
  // Decimals never decrease.
  void SetValueKind(int decimals, int kind);

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

 private:
  int labelDecimals_ = 0;
  WndCurrentMonitor *graph_ = nullptr;
  double storedMin_ = -90.0;
  double storedMax_ = 900.0;
  int seriesKind_ = 0;
};

// One grid of rows: column 0 the text panels, column 1 the graph views.
class CMyGraphSplitter : public QSplitter {
 public:
  CMyGraphSplitter(int paneNumber, QWidget *parent);

  int PaneNumber() const { return pane_; }
  int RowCount() const { return static_cast<int>(infos_.size()); }
  void AddRow(CMonInfoView *info, CMonGraphView *graph);
  CMonInfoView *Info(int row) const { return infos_.at(static_cast<std::size_t>(row)); }
  CMonGraphView *GraphView(int row) const { return graphs_.at(static_cast<std::size_t>(row)); }
  // Width of pane (0, 0).
  int FirstColumnWidth() const;
  void SetFirstColumnWidth(int width);
  // Every row gets this height (at least 5) and the rows are placed again.
  void SetRowHeight(int height);
  // Sum over the rows of (height + 7).
  int TotalHeight() const;
  // A graph view changed size: tells the host (posted).
  void PostWidthChanged();

 private:
  class Column;
  int pane_;
  int rowHeight_ = 144;
  Column *left_ = nullptr;
  Column *right_ = nullptr;
  std::vector<CMonInfoView *> infos_;
  std::vector<CMonGraphView *> graphs_;
};

class CMonSplitGraphBase : public QWidget {
 public:
  // Scroll codes.
  enum { kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3, kThumbTrack = 5, kEndScroll = 8 };
  static constexpr int kLineStep = 20;

  explicit CMonSplitGraphBase(QWidget *parent);

  // The rows' units are the slots' items of the shared network's tree.
  void SetData(std::shared_ptr<const MonitorNetwork> network, int groupIndex,
               const std::vector<int> &slotList);
  // Makes the panes (the first, and the second for more than 16 slots).
  void CreatePanes();
  // Told when a column width changed, with the source pane number (posted).
  void SetWidthChangedHandler(std::function<void(int)> handler) { onWidth_ = std::move(handler); }

  CMyGraphSplitter *Splitter(int pane) const { return pane == 0 ? first_ : second_; }
  int SlotCount() const { return static_cast<int>(slots_.size()); }
  // The row of a slot.
  CMonInfoView *Info(int slot) const;
  CMonGraphView *GraphView(int slot) const;
  void ForEachGraphView(const std::function<void(CMonGraphView &)> &fn) const;

  void LayoutPanes();
  void OnVScroll(int code, int thumb);
  void SetRowHeight(int height);
  void OnSplitterWidthChanged(int pane);

  int Position() const { return pos_; }
  int ContentHeight() const { return content_; }
  int PageHeight() const { return page_; }
  int FirstTotal() const { return total1_; }
  int SecondTotal() const { return total2_; }
  bool SinglePane() const { return single_; }
  bool HasVScrollBar() const;
  QScrollBar *ScrollBar() const { return bar_; }
  int ClientWidth() const;
  int ClientHeight() const { return height(); }

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  CMyGraphSplitter *CreatePane(int pane, int firstSlot, int count, const MonitorColors &colors,
                               int &total);
  void PlacePanes();
  void OnBarAction(int action);

  std::shared_ptr<const MonitorNetwork> network_;
  int groupIndex_ = -1;
  std::vector<int> slots_;
  int total1_ = 0;
  int total2_ = 0;
  CMyGraphSplitter *first_ = nullptr;
  CMyGraphSplitter *second_ = nullptr;
  bool single_ = true;
  int content_ = 0;
  int page_ = 0;
  int pos_ = 0;
  int rowHeight_ = 144;
  QScrollBar *bar_ = nullptr;
  std::function<void(int)> onWidth_;
};

// Scrolls the host that holds `view` by one line: down for a delta of 0 or less (posted).
void ForwardWheelToHost(QWidget *view, int delta);

}  // namespace qz
