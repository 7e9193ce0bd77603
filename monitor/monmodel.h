// The widget-free model of one group's monitor window: slots, readings, series, ranges, time axis.
#pragma once

#include "graph/pointsource.h"
#include "model/netconfig.h"
#include "model/readings.h"
#include "model/unittree.h"

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qz {

struct MonitorRangeSetting;

struct MonitorSelection;

constexpr int kMonitorMaxSlots = 32;
constexpr int kMonitorRowsPerPane = 16;
// Points kept per series.
constexpr std::size_t kMonitorMaxPoints = 3168;
// A new point needs a reading more than this many seconds newer than the last point.
constexpr double kMonitorPointGap = 2.0;
// Monitoring interval used when the schedule gives 0 or less.
constexpr int kMonitorDefaultInterval = 600;
// A row's curve breaks where the patrol did not read the row's unit when it should have: a pass
// ran without its reading (the unit did not answer, the pass found no base unit), or no pass ran
// for longer than the patrol's own spacing allows. That spacing is the larger of the
// monitoring interval and the time a pass takes to read the network (passes that take longer
// than the interval run back to back); a pass may come up to half a spacing (at least
// kMonitorPassSlack seconds) later than that before the readings count as missed. A reading
// that brings no newer measurement (the unit's own reading interval is longer than the patrol's)
// misses nothing.
constexpr double kMonitorPassSlack = 2.0;
// A set-forward of the clock undoes the set-backs before it when it comes within this many
// seconds (or one monitoring interval, when that is longer) of them.
constexpr std::int64_t kMonitorClockUndoTolerance = 300;
// Graph term (hours) when the profile holds none or a negative one.
constexpr int kMonitorDefaultGraphTerm = 12;

// One point of a row series: x the measurement time in seconds since 1970 UTC (the time axis
// shows it in local time), y the value (DBL_MAX, an error reading, breaks the line). Points
// follow one another in UTC, also through the hour that local time repeats when summer time
// ends.
struct MonPoint {
  double t = 0.0;
  double v = 0.0;
};

// The value of the mark a series holds where no reading was taken (kMonitorPassSlack): it breaks
// the line like an error reading but is no reading at all.
constexpr double kMonGapMark = std::numeric_limits<double>::quiet_NaN();
inline bool IsGapMark(double v) {
  return std::isnan(v);
}

// One series of a row, which the row's graph reads in place: the points ascending in time, each
// held in 12 bytes (the time as whole seconds from the series' base, and the value). Moving the
// base moves every point.
class MonSeries final : public PointSource {
 public:
  std::size_t size() const { return values_.size() - head_; }
  bool empty() const { return size() == 0; }
  double Time(std::size_t i) const { return static_cast<double>(base_ + offsets_[head_ + i]); }
  double Value(std::size_t i) const { return values_[head_ + i]; }
  MonPoint operator[](std::size_t i) const { return {Time(i), Value(i)}; }
  MonPoint front() const { return (*this)[0]; }
  MonPoint back() const { return (*this)[size() - 1]; }

  // Appends a point at `t` seconds, not earlier than the last one.
  void PushBack(std::int64_t t, double v);
  // Removes the `n` oldest points (all when there are fewer).
  void DropFront(std::size_t n);
  // Every point moves by `step` seconds.
  void Shift(std::int64_t step) {
    base_ += step;
    shifted_ += step;
  }
  // Points are numbered as they come: position i holds the point numbered FirstNumber() + i
  // (the count of the points removed so far).
  std::uint64_t FirstNumber() const { return removed_; }
  // The sum of every Shift so far.
  std::int64_t Shifted() const { return shifted_; }
  // Points the series has room for.
  std::size_t Capacity() const { return values_.capacity(); }
  void Clear();

  Points GetPoints() const override;

 private:
  // The points from position head_ on moved to the front.
  void Compact();

  std::int64_t base_ = 0;
  std::int64_t shifted_ = 0;
  std::uint64_t removed_ = 0;
  std::size_t head_ = 0;  // the positions before it hold removed points
  std::vector<std::int32_t> offsets_;
  std::vector<double> values_;
};

// Total and visible range of one axis, kept by the same rules as the graph's axes: a new total
// range (ignored when unchanged or empty) also becomes the visible range; a visible range is
// clamped into the total range.
struct MonAxisRange {
  double totalMin = -90.0;
  double totalMax = 900.0;
  double visMin = 0.0;
  double visMax = 100.0;

  // True when the range changed.
  bool SetTotal(double min, double max);
  bool SetVisible(double min, double max);
};

// The highest and lowest values of a series from one of its points on (by number,
// MonSeries::FirstNumber), kept as points come and the start moves forward: each point is looked
// at once, not at every pass.
class MonSeriesExtremes {
 public:
  // Forgets everything: the next Fold starts from the series' oldest point.
  void Reset() { valid_ = false; }
  bool Valid() const { return valid_; }
  // Takes the series' points not yet seen (values that are DBL_MAX or gap marks count not),
  // starting afresh (true) when it held nothing, or the series moved in time or lost points not
  // yet seen.
  bool Fold(const MonSeries &series);
  // Points numbered below `number` count no more.
  void StartAt(std::uint64_t number);
  std::uint64_t Start() const { return start_; }
  // False when no point counts.
  bool Get(double &min, double &max) const;

 private:
  bool valid_ = false;
  std::int64_t shifted_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t folded_ = 0;  // the points numbered below it are seen
  // Candidates for the highest (values falling) and the lowest (values rising), by number,
  // from their heads on (a row of a thousand-unit network holds them: nothing is taken before
  // the first point).
  std::vector<std::pair<std::uint64_t, double>> high_, low_;
  std::size_t highHead_ = 0, lowHead_ = 0;
};

// What one channel row shows: its text panel, its series and its value axis.
struct MonRow {
  // Text panel.
  QString valueText;
  QString secondText;
  CurrentReading shown;           // the reading last shown in the panel
  std::int64_t lastTextTime = 0;  // measurement time of that reading
  // Series (the second one empty but for a unit of two values).
  MonSeries first;
  MonSeries second;
  bool hasSecond = false;
  std::int64_t lastPointTime = 0;  // measurement time (UTC) of the newest point, 0 before the first
  // Value axis.
  double storedMin = -90.0;  // widest values met so far
  double storedMax = 900.0;
  double coveredMin = -90.0;  // what the total range last covered
  double coveredMax = 900.0;
  int labelDecimals = 0;  // only grows
  int seriesKind = 0;     // 0 plain, 1 illuminance, 2 UV, 3 pulse or scaled channel
  MonAxisRange valueAxis;
  bool rangeApplied = false;
  // Since the newest point the patrol missed a reading of the row's unit: the next point comes
  // after a gap.
  bool missed = false;
  // Since the last refresh the row's texts, series, value axis or label decimals changed: its
  // graph is drawn again at the next refresh (the others keep their pixels).
  bool changed = false;
  // The automatic range's points (ComputeAutoValueRange): the extremes of both series from the
  // newest point older than the graph's term on, and how far that point's search went.
  MonSeriesExtremes firstExtremes;
  MonSeriesExtremes secondExtremes;
  double extremesOldest = 0.0;        // the term's start the search went by
  std::uint64_t extremesScanned = 0;  // points numbered below it are older than that start
};

// What the monitor window displays. The model calls these while it works; every call has an
// empty default so that a window implements only what it draws.
class MonitorView {
 public:
  virtual ~MonitorView() = default;
  // The row's texts (MonRow::valueText, secondText, shown) changed: redraw the panel now.
  virtual void RowTextChanged(int slot) { (void)slot; }
  // The row's series changed: a point was appended (and the oldest dropped), or every point
  // moved with a clock step.
  virtual void RowPointAdded(int slot) { (void)slot; }
  // The value axis's label decimals grew.
  virtual void RowDecimalsChanged(int slot, int decimals) { (void)slot, (void)decimals; }
  // The row's value axis (MonRow::valueAxis) changed.
  virtual void RowValueAxisChanged(int slot) { (void)slot; }
  // Redraw the row's graph.
  virtual void RowRefresh(int slot) { (void)slot; }
  virtual void StatusLineChanged(const QString &text) { (void)text; }
  // The shared time range changed; the window copies it to the strip and every row graph.
  virtual void TimeAxisChanged(double start, double end) { (void)start, (void)end; }
  // Redraw the time strip.
  virtual void StripRefresh() {}
};

// Which series a row holds and how its values read, from the slot's unit and a reading.
struct MonRowSeries {
  bool illuminance = false;  // QZ-852 illuminance series
  bool uv = false;           // QZ-852 UV series
  bool co2Part = false;      // QZ-857 CO2 part
  bool qz828 = false;
  int kind = 0;  // resolved channel kind of a QZ-828, the descriptor kind of a CO2 part, else 0
  bool pulseOrScaled = false;
  bool twoSeries = false;
  bool unitFound = false;
  RemoteUnitInfo unit;
};

// The tree-list index of the first remote-unit item named exactly `name`; -1 when none.
int FindUnitByName(const std::vector<UnitTreeItem> &tree, const QString &name);

// The channel slots of a group: from the selection (file order, each entry found among the
// group's own remote units by serial, else by name) when one is given, else the group's remote
// units in tree order. A QZ-852 takes 3 slots, a QZ-857 2, every other model 1; a unit that does
// not fit into the 32 slots is skipped.
std::vector<int> BuildChannelSlots(const std::vector<UnitTreeItem> &tree, int groupIndex,
                                   const std::vector<MonitorSelection> *selection);

// The starting value extremes of a group's window: -90..900, widened by its models.
void InitialValueExtremes(const PrmNetConfig &config, const GroupId &groupId, double &min,
                          double &max);

// The first reading of `serial` with remote number c + 1 (c - 1 when `upward` is false for
// FindCompanionReading); `out` is an empty reading when there is none.
bool FindReadingByChannel(const std::vector<CurrentReading> &list, std::uint32_t serial, int c,
                          CurrentReading &out);
bool FindCompanionReading(const std::vector<CurrentReading> &list, int c, std::uint32_t serial,
                          bool upward, CurrentReading &out);

// Reading time less the age and the delay, for a valid reading; else the reading time.
std::int64_t GetMeasurementTime(const CurrentReading &r);

// The interval part of the status line: "45 秒", "1 分 30 秒", "2 分".
QString MonitorIntervalText(int seconds);

// The sub-series (0 illuminance, 1 UV) of a QZ-852 reading is kept in the reading's spare byte.
inline std::uint8_t SubSeriesOf(const CurrentReading &r) {
  return r.spare;
}
inline void SetSubSeries(CurrentReading &r, std::uint8_t s) {
  r.spare = s;
}

// The network the monitor windows show: one copy of the configuration and of the unit tree,
// shared by every window made from it and by their rows.
struct MonitorNetwork {
  MonitorNetwork(PrmNetConfig networkConfig, std::vector<UnitTreeItem> networkTree);

  PrmNetConfig config;
  std::vector<UnitTreeItem> tree;

  // Whether another item of the tree has the level, kind and name of the item at `index` (two
  // groups of one name: each window names its CSV file apart). Looked at once, at load.
  bool NameShared(int index) const;

 private:
  std::vector<bool> nameShared_;
};

// The readings of one pass as the monitor windows look them up: the first reading of each tree
// item and of each remote number of a unit, found in one walk over the pass however many windows
// take it. It refers to the pass, which must outlive it.
class MonitorPassReadings {
 public:
  explicit MonitorPassReadings(const std::vector<CurrentReading> &pass);
  explicit MonitorPassReadings(std::vector<CurrentReading> &&pass) = delete;

  // Null when the pass holds none.
  const CurrentReading *OfItem(int treeIndex) const;
  const CurrentReading *OfNumber(std::uint32_t serial, int number) const;
  // Seconds between the first and the last reception of a unit's reading (0 for fewer than two),
  // the receptions after `now` taken `step` seconds earlier (a clock set back by -`step` while
  // the pass read).
  double Span(std::int64_t now, std::int64_t step) const;

 private:
  static std::uint64_t Key(std::uint32_t serial, int number) {
    return static_cast<std::uint64_t>(serial) << 32 | static_cast<std::uint32_t>(number);
  }
  std::unordered_map<int, const CurrentReading *> byItem_;
  std::unordered_map<std::uint64_t, const CurrentReading *> byNumber_;
  // Reception times of the units' readings, ascending.
  std::vector<std::int64_t> times_;
};

// The monitor model of one group.
class MonitorModel {
 public:
  // Keeps the shared network, builds the slots (reading the group's selection file), fixes the
  // CSV file name, sets the value extremes and initialises the time axis. A monitoring interval
  // of 0 or less counts as 600 s.
  MonitorModel(std::shared_ptr<const MonitorNetwork> network, int groupIndex,
               int monitoringInterval, std::int64_t nextMonitoringTime);

  // The view (not owned; may be null).
  void SetView(MonitorView *view) { view_ = view; }

  // After every pass that read the network (the patrol's and the menu's current values): picks
  // one reading per slot (an empty reading, tree index 0, where the slot's unit did not answer)
  // and widens the value extremes and every row's stored range. A row without a valid reading,
  // and every row when no pass came for longer than the patrol's spacing allows, missed a
  // reading (kMonitorPassSlack). A reading received after now was taken before a set-back of the
  // clock that fell inside the pass: when the rows have followed that set-back (the step told
  // last, since the last pass), it moves with it, so that no row's newest time lies ahead of
  // the clock.
  void SetCurrentRecords(const MonitorPassReadings &pass);
  void SetCurrentRecords(const std::vector<CurrentReading> &pass);
  // Shows the merged readings: per row the text, a point and the value range; then the status
  // line, the time range, the strip and, with `writeCsv`, one monitoring CSV row. Called alone,
  // without the pass's readings before it, it follows a pass that failed: every row missed a
  // reading.
  void RefreshMonitor(std::int64_t nextTime, bool writeCsv);
  // After the graph settings: re-reads the graph term and re-applies every row's range, forced.
  void ApplyGraphTerm();
  // The wall clock was stepped by `step` seconds, as measured against the time that passed (the
  // patrol tells every step it measures; one of no more than the monitoring interval is none):
  // - set back: FollowClockSetBack;
  // - set forward by as much as the set-backs not yet undone (within the larger of a
  //   monitoring interval and kMonitorClockUndoTolerance): the set-backs are undone, everything
  //   moves forward by the step, and the points drawn before them are back at their times;
  // - any other set-forward (a resume from suspend looks like one; a slow clock put right) moves
  //   nothing: the points stay at the times they were measured and the curve breaks over the
  //   time in which no reading was taken.
  void FollowClockStep(std::int64_t step);
  // The wall clock was set back by -`step` seconds (`step` < 0): every point, the times of the
  // newest point and text of every row and the time axis move by `step`, so that the readings
  // of the next pass are shown and drawn after the earlier points. The step is kept as not yet
  // undone.
  void FollowClockSetBack(std::int64_t step);
  // Fills every row that has a point with the most points a series keeps, one monitoring
  // interval apart up to its newest point, as a long run of passes leaves them (the memory
  // benchmark's full history).
  void FillHistory();

  // Steps, public so that the window and tests can drive them one at a time.
  void InitTimeAxis();
  void UpdateTimeAxisRange(double oldestShown);
  void SetTimeAxisRange(double start, double end);
  void UpdateStatusLine(std::int64_t nextTime);
  // The status line while no pass runs although one is due: `heldText` stands for the next
  // time (the interval stays). UpdateStatusLine brings the time back.
  void ShowNextPassHeld(const QString &heldText);
  void UpdateRowText(int slot, const CurrentReading &r);
  void AddRowPoint(int slot, const CurrentReading &r);
  // The group's range setting is read once by the caller for all rows.
  void ApplyYRange(int slot, const CurrentReading &r, bool forced,
                   const MonitorRangeSetting &setting);
  bool ComputeAutoValueRange(double &min, double &max, int slot, const CurrentReading &r);
  void SetRowValueRange(int slot, double low, double high);
  double OldestShownPointTime(int slot, double soFar) const;
  // Hands one row for the group's monitoring CSV file to the data-folder writer (with the
  // file's header when the writer finds no file); false when there was nothing to write.
  bool AppendMonitoringCsvRow();

  // What the series, kinds and values of a row are for a reading.
  MonRowSeries RowSeries(int slot, const CurrentReading &r) const;

  // Now on the time axis: seconds since 1970 UTC on the installed clock.
  double AxisNow() const;

  const PrmNetConfig &Config() const { return network_->config; }
  const std::vector<UnitTreeItem> &Tree() const { return network_->tree; }
  const std::shared_ptr<const MonitorNetwork> &Network() const { return network_; }
  int GroupIndex() const { return groupIndex_; }
  const GroupId &GetGroupId() const { return groupId_; }
  QString GroupName() const;
  // The group part of the monitoring CSV file name: the group name, followed by "_" and the group
  // identifier when another group of the tree has the same name, so each group has its own file.
  const QString &CsvGroupName() const { return csvGroupName_; }
  const std::vector<int> &Slots() const { return slots_; }
  int SlotCount() const { return static_cast<int>(slots_.size()); }
  // Pane (0 first, 1 second) and row in the pane of a slot.
  static int PaneOfSlot(int slot) { return slot < kMonitorRowsPerPane ? 0 : 1; }
  static int RowOfSlot(int slot) { return slot % kMonitorRowsPerPane; }
  // After a merge, one reading per slot in slot order; empty before the first.
  const std::vector<CurrentReading> &Readings() const { return readings_; }
  // True when a merged reading has a unit (tree index above 0).
  bool HasReadings() const;
  const MonRow &Row(int slot) const { return rows_.at(static_cast<std::size_t>(slot)); }
  double ExtremeMin() const { return extremeMin_; }
  double ExtremeMax() const { return extremeMax_; }
  int TemperatureUnit() const { return tempUnit_; }
  int MonitoringInterval() const { return interval_; }
  int GraphTerm() const { return graphTerm_; }
  std::int64_t NextMonitoringTime() const { return nextTime_; }
  const QString &StatusLine() const { return statusLine_; }
  const MonAxisRange &TimeAxis() const { return timeAxis_; }
  const QString &CsvFileName() const { return csvFileName_; }
  void SetCsvFileName(const QString &name) { csvFileName_ = name; }

 private:
  void WidenExtremes(const CurrentReading &r);
  // The row's stored range widened to [low, high]; the total range follows.
  void ExtendValueRange(int slot, double low, double high);
  void SetValueKind(int slot, int decimals, int kind);
  static int ReadGraphTerm();
  // Every point, the rows' newest point and text times and the time axis move by `step`.
  void MoveTimes(std::int64_t step);
  // No reading was taken: every row's next point comes after a gap.
  void MarkReadingsMissed();

  std::shared_ptr<const MonitorNetwork> network_;
  int groupIndex_ = -1;
  GroupId groupId_{};
  std::vector<int> slots_;
  std::vector<MonRow> rows_;
  std::vector<CurrentReading> readings_;
  int interval_ = kMonitorDefaultInterval;
  int tempUnit_ = 0;
  std::int64_t nextTime_ = 0;
  int graphTerm_ = kMonitorDefaultGraphTerm;
  double extremeMin_ = -90.0;
  double extremeMax_ = 900.0;
  QString statusLine_;
  QString csvGroupName_;
  QString csvFileName_;
  // A failed row was reported; shared with the writes under way.
  std::shared_ptr<bool> csvFailureReported_ = std::make_shared<bool>(false);
  MonAxisRange timeAxis_;
  std::int64_t setBackNotUndone_ = 0;
  // The set-back the rows followed with the step told last, until the next pass's readings
  // come (0: none).
  std::int64_t followedSetBack_ = 0;
  // The last pass: when its readings came (steady clock, milliseconds) and how long it read
  // (seconds between its first and its last reading).
  bool passSeen_ = false;
  std::int64_t lastPassSteadyMs_ = 0;
  double lastPassSpan_ = 0.0;
  // A pass's readings came since the last refresh.
  bool fedSinceRefresh_ = false;
  MonitorView *view_ = nullptr;
};

}  // namespace qz
