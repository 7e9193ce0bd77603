// The monitor window of one group: title band, channel rows, time strip and status line.
#pragma once

#include "graph/geom.h"
#include "graph/observer.h"
#include "model/netconfig.h"
#include "model/readings.h"
#include "model/unittree.h"
#include "monitor/monmodel.h"

#include <QFont>
#include <QRect>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;

namespace qz {

class CMonSplitGraphBase;
class WndAxisX;

class CMonitorWin : public QWidget, public Observer, public MonitorView {
 public:
  static constexpr int kHelpContext = 0x14780A;
  static constexpr COLORREF kTitleColor = 0x908080;

  // Creates the window hidden, showing the group at `groupIndex` of the shared network.
  CMonitorWin(QWidget *mainView, std::shared_ptr<const MonitorNetwork> network, int groupIndex,
              int monitoringInterval, std::int64_t nextMonitoringTime);
  ~CMonitorWin() override;

  // After every monitoring pass: merge, then show. With QZ800_BENCH_FULL_HISTORY set in the
  // environment (the memory benchmark, bench/app/memory_bench.py), the first refresh with
  // readings leaves every row a full history (MonitorModel::FillHistory).
  void SetCurrentRecords(const std::vector<CurrentReading> &pass);
  // The same with the pass looked up once for every window that takes it.
  void SetCurrentRecords(const MonitorPassReadings &pass);
  void RefreshMonitor(std::int64_t nextTime, bool writeCsv);

  // After the graph settings dialog closed with OK, in this order.
  void ApplyGraphColors();
  void ApplyRowHeight();
  void ApplyGraphTerm();

  MonitorModel &Model() { return *model_; }
  CMonSplitGraphBase *Host() const { return host_; }
  WndAxisX &Strip() { return *strip_; }
  QLabel *StatusLabel() const { return status_; }
  // The text in place of the rows of a window without units; null when it has rows.
  QLabel *NoUnitsLabel() const { return noUnits_; }
  QPushButton *CloseButton() const { return close_; }
  QPushButton *MinimizeButton() const { return minimize_; }
  QPushButton *HelpButton() const { return help_; }
  const QRect &TitleRect() const { return title_; }
  // Client width of the first row's text panel.
  int FirstPanelWidth() const;
  // Lays the window out (also on every size change).
  void LayoutControls();

  // The registered width-changed message: 1 the first pane is the source, else the second.
  void OnGraphWidthChanged(int source);

  // Observer of the strip's time axis.
  void Update(Subject *subject, int flags) override;

  // MonitorView.
  void RowTextChanged(int slot) override;
  void RowPointAdded(int slot) override;
  void RowDecimalsChanged(int slot, int decimals) override;
  void RowValueAxisChanged(int slot) override;
  void RowRefresh(int slot) override;
  void StatusLineChanged(const QString &text) override;
  void TimeAxisChanged(double start, double end) override;
  void StripRefresh() override;

  // Opens the help topic; the application connects it to its help file.
  std::function<void(int)> onHelp;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

 private:
  void PlaceStrip(int panelWidth);
  void CopyTimeRangeToRows();

  // Shared with the row graphs, which read the rows' series in place.
  std::shared_ptr<MonitorModel> model_;
  QFont titleFont_;
  QFont axisFont_;
  QRect title_;
  QPushButton *minimize_ = nullptr;
  QPushButton *close_ = nullptr;
  QPushButton *help_ = nullptr;
  QLabel *status_ = nullptr;
  // Says that no unit is chosen; only in a window without rows.
  QLabel *noUnits_ = nullptr;
  CMonSplitGraphBase *host_ = nullptr;
  std::unique_ptr<WndAxisX> strip_;
  bool copying_ = false;
  bool historyFilled_ = false;
  std::array<double, 4> copiedRange_{};
};

// What the main view calls on every monitor window after the graph settings closed with OK.
void ApplyGraphSettings(const std::vector<CMonitorWin *> &windows);
// The same for the main view's map from group index to window.
void ApplyGraphSettings(const std::map<int, CMonitorWin *> &windows);

}  // namespace qz
