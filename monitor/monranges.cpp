/*
 * Keeps the value axes of the monitor rows. MonAxisRange holds a total and a visible range,
 * clamped by the graph axis's rules, and the group's fixed range setting goes to and from the
 * profile in thousandths. MonSeriesExtremes keeps a series' highest and lowest values in two
 * candidate lists as points come and the start moves forward. ComputeAutoValueRange joins the
 * current reading with those extremes since the graph term's start. ApplyYRange picks the fixed
 * setting, that automatic range or 0 to 100, and SetRowValueRange and ExtendValueRange bring the
 * total range up to date before the visible range is set.
 */
#include "monitor/monranges.h"

#include "common/clock.h"
#include "common/folders.h"
#include "common/profile.h"
#include "model/chkindvalue.h"
#include "monitor/monmodel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qz {
namespace {

// Keys of the group's profile section; lower and upper are stored as whole thousandths.
const char kAutofixKey[] = "monGraph_autofix";
const char kLowerKey[] = "monGraph_lower";
const char kUpperKey[] = "monGraph_upper";

// The graph axis's nudges for a visible range that would collapse onto a total-range end.
double Below(double v) {
  // Example: for v = 1e9, v - 1e-12 rounds back to v, so nextafter gives the nearest double below
  // instead.
  const double n = v - 1e-12;
  return n < v ? n : std::nextafter(v, -INFINITY);
}
double Above(double v) {
  const double n = v + 1e-12;
  return n > v ? n : std::nextafter(v, INFINITY);
}

}  // namespace

bool MonAxisRange::SetTotal(double min, double max) {
  // An empty range (min not below max, or a NaN) is refused like an unchanged one, and the visible
  // range is left as it was.
  if ((min == totalMin && max == totalMax) || !(min < max)) return false;
  totalMin = visMin = min;
  totalMax = visMax = max;
  return true;
}

bool MonAxisRange::SetVisible(double min, double max) {
  // The unchanged test looks at the requested values before clamping. Example: total -90..900 and
  // a request of 950..1000: min becomes Below(900), max is cut to 900.
  if ((min == visMin && max == visMax) || !(min < max)) return false;
  if (min < totalMin) min = totalMin;
  if (totalMax <= min) min = Below(totalMax);
  if (max > totalMax) max = totalMax;
  if (totalMin >= max) max = Above(totalMin);
  // Both clamps can land on one value; the nudge keeps the visible range from collapsing to a
  // point.
  if (min == max) max = Above(max);
  visMin = min;
  visMax = max;
  return true;
}

QString MonitorRangeSection(const QString &groupName) {
  return SafeFileName(groupName);
}

MonitorRangeSetting ReadMonitorRangeSetting(const QString &groupName) {
  const QString section = MonitorRangeSection(groupName);
  MonitorRangeSetting s;
  s.autofix = ProfileGetInt(section, QLatin1String(kAutofixKey), 0);
  // Example: a stored 12500 reads as 12.5.
  s.lower = ProfileGetInt(section, QLatin1String(kLowerKey), 0) / 1000.0;
  s.upper = ProfileGetInt(section, QLatin1String(kUpperKey), 0) / 1000.0;
  return s;
}

void WriteMonitorRangeSetting(const QString &groupName, const MonitorRangeSetting &setting) {
  const QString section = MonitorRangeSection(groupName);
  ProfileWriteInt(section, QLatin1String(kAutofixKey), setting.autofix);
  // lround turns 12.3456 into 12346 thousandths, which reads back as 12.346.
  ProfileWriteInt(section, QLatin1String(kLowerKey),
                  static_cast<int>(std::lround(setting.lower * 1000.0)));
  ProfileWriteInt(section, QLatin1String(kUpperKey),
                  static_cast<int>(std::lround(setting.upper * 1000.0)));
}

namespace {

// Appends (number, v) to the candidates from `head` on, after those that can no longer be the
// extreme (`beaten`: v is at least as extreme as theirs).
template <typename Beaten>
void PushCandidate(std::vector<std::pair<std::uint64_t, double>> &list, std::size_t head,
                   std::uint64_t number, double v, Beaten beaten) {
  while (list.size() > head && beaten(list.back().second, v)) list.pop_back();
  // Popping the beaten candidates keeps the high list strictly falling and the low list strictly
  // rising from the head on, so the head holds the extreme. Example: highs 3, 5, 4 leave [5, 4].
  list.emplace_back(number, v);
}

// Drops the candidates numbered below `number`; the room of those dropped goes back now and
// then.
void DropCandidates(std::vector<std::pair<std::uint64_t, double>> &list, std::size_t &head,
                    std::uint64_t number) {
  while (head < list.size() && list[head].first < number) ++head;
  // Room is given back only when more than 32 candidates are dropped and they fill over half the
  // list (head 40 of 70), so the cost of erasing spreads over many drops.
  if (head > 32 && 2 * head > list.size()) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
  }
}

}  // namespace

bool MonSeriesExtremes::Fold(const MonSeries &series) {
  const std::uint64_t first = series.FirstNumber();
  const std::uint64_t end = first + series.size();
  // Folding starts afresh when nothing was folded, the series was shifted since, points were
  // removed before they were seen, or more points count as seen than the series now reaches.
  const bool fresh = !valid_ || shifted_ != series.Shifted() || folded_ < first || folded_ > end;
  if (fresh) {
    valid_ = true;
    shifted_ = series.Shifted();
    start_ = first;
    folded_ = first;
    high_.clear();
    low_.clear();
    highHead_ = lowHead_ = 0;
  }
  for (; folded_ < end; ++folded_) {
    const double v = series.Value(static_cast<std::size_t>(folded_ - first));
    // Error readings (DBL_MAX) and gap marks never become candidates.
    if (v == DBL_MAX || IsGapMark(v)) continue;
    PushCandidate(high_, highHead_, folded_, v, [](double old, double v) { return old <= v; });
    PushCandidate(low_, lowHead_, folded_, v, [](double old, double v) { return old >= v; });
  }
  // Points the series has removed count no more, so the start is at least its oldest held point.
  StartAt(first);
  return fresh;
}

void MonSeriesExtremes::StartAt(std::uint64_t number) {
  if (number <= start_) return;
  start_ = number;
  DropCandidates(high_, highHead_, number);
  DropCandidates(low_, lowHead_, number);
}

bool MonSeriesExtremes::Get(double &min, double &max) const {
  // Both lists hold the same points, so an empty high list means an empty low list.
  if (highHead_ >= high_.size()) return false;
  min = low_[lowHead_].second;
  max = high_[highHead_].second;
  return true;
}

AutoRangeMargin AutoMarginFor(const MonRowSeries &s) {
  if (s.illuminance) return {0.2, 0.1};
  if (s.uv) return {0.02, 0.01};
  if (s.co2Part || !s.pulseOrScaled) return {2.0, 2.0};
  if (s.unit.scale1.inUse != 0 && s.unit.scale1.digits > 0) return {0.02, 0.01};
  if (IsCurrentChannelKind(s.kind)) return {0.2, 0.1};
  if (IsPulseChannelKind(s.kind)) return {2.0, 2.0};
  if (s.unit.scale1.range == 10) return {0.02, 0.01};
  return {0.2, 0.5};
}

void MonitorModel::ExtendValueRange(int slot, double low, double high) {
  MonRow &row = rows_.at(static_cast<std::size_t>(slot));
  if (low < row.storedMin) row.storedMin = low;
  if (high > row.storedMax) row.storedMax = high;
  const double min = row.storedMin;
  const double max = row.storedMax;
  // A new total range only widens the limits of scrolling: what the row shows stays (0 to 100
  // until a range was applied to it, as for a unit that never answered beside one whose values
  // reach millions), within the new limits.
  const double visMin = row.valueAxis.visMin;
  const double visMax = row.valueAxis.visMax;
  bool changed = false;
  // Illuminance, UV and scaled rows always recompute the total range in display units; SetTotal
  // ignores it when unchanged. Example: a scaled row with 3 decimals and stored -90..900 gets
  // (-92)/100..902/100, that is -0.92..9.02.
  if (row.seriesKind == 1) {
    changed = row.valueAxis.SetTotal((min - 2) / 10, (max + 2) / 10);
  } else if (row.seriesKind == 2) {
    changed = row.valueAxis.SetTotal((min - 2) / 100, (max + 2) / 100);
  } else if (row.seriesKind == 3 && row.labelDecimals >= 2) {
    const double d = std::pow(10.0, row.labelDecimals - 1);
    changed = row.valueAxis.SetTotal((min - 2) / d, (max + 2) / d);
  } else if (row.coveredMin > min || row.coveredMax < max) {
    changed = row.valueAxis.SetTotal(min - 2, max + 2);
    row.coveredMin = min;
    row.coveredMax = max;
  }
  if (!changed) return;
  // SetTotal also overwrote the visible range, so the earlier one is put back, clamped into the
  // new total.
  row.valueAxis.SetVisible(visMin, visMax);
  row.changed = true;
  if (view_) view_->RowValueAxisChanged(slot);
}

void MonitorModel::SetValueKind(int slot, int decimals, int kind) {
  MonRow &row = rows_.at(static_cast<std::size_t>(slot));
  if (row.labelDecimals < decimals) {
    row.labelDecimals = decimals;
    row.changed = true;
    if (view_) view_->RowDecimalsChanged(slot, decimals);
  }
  // The kind is set on every call, while the decimals only grow.
  row.seriesKind = kind;
}

void MonitorModel::SetRowValueRange(int slot, double low, double high) {
  MonRow &row = rows_.at(static_cast<std::size_t>(slot));
  // Widening by the stored range itself widens nothing but recomputes the total range for the
  // row's current kind and decimals before the visible range is clamped into it.
  ExtendValueRange(slot, row.storedMin, row.storedMax);
  if (!row.valueAxis.SetVisible(low, high)) return;
  row.changed = true;
  if (view_) view_->RowValueAxisChanged(slot);
}

bool MonitorModel::ComputeAutoValueRange(double &min, double &max, int slot,
                                         const CurrentReading &r) {
  const MonRowSeries s = RowSeries(slot, r);
  const int b = r.raw1;
  const int d = r.raw2;
  // Pulse, scaled and kind-66 rows treat 0xF000..0xF00F as unusable; the others use 0xEEEE and
  // 0xF000.
  const bool wideErrors = s.pulseOrScaled || s.kind == 66;
  // A first value that cannot be shown.
  const bool bUnusable = wideErrors ? (b >= 0xF000 && b <= 0xF00F) : (b == 0xEEEE || b == 0xF000);
  if (s.twoSeries) {
    // A two-series row gives up only when neither value can be shown.
    if (bUnusable && (IsErrorRaw(s.kind, d, 1) || d == kReadingNoData)) return false;
  } else {
    if (wideErrors && b >= 0xF000 && b <= 0xF00F) return false;
    if (!wideErrors && b == 0xEEEE) return false;
    if (b == kReadingNoData) return false;
    if (s.qz828 && !IsValidRaw(s.kind, b)) return false;
  }

  double current = 0.0;
  double second = 0.0;
  if (s.illuminance) {
    current = ConvertIllumi(b);
  } else if (s.uv) {
    current = ConvertUv(d);
  } else if (s.co2Part) {
    current = ConvertRawToValue(b, 7);
  } else if (s.pulseOrScaled) {
    const ScaleBlock &k = s.unit.scale1;
    QString text;
    current = ConvertFloatRawToValue(b, s.kind, static_cast<int>(k.range), k.inUse != 0, k.slope,
                                     k.offset, static_cast<int>(k.digits), text);
  } else {
    current = ConvertRawToValue(b, tempUnit_);
    second = ConvertHumidity(d);
  }
  min = max = current;
  const bool firstIsError = IsErrorRaw(s.kind, b, 1) || b == kReadingNoData;
  // When the first value is an error, the range starts from the second series' value.
  if (s.twoSeries && firstIsError) min = max = second;

  MonRow &row = rows_.at(static_cast<std::size_t>(slot));
  // Example: a term of 12 hours puts the start 43200 seconds before now.
  const double oldest = AxisNow() - static_cast<double>(graphTerm_) * 3600.0;
  // The newest points back to the first one older than the graph's term (that one included;
  // a mark of a gap is no point), at most the points a row keeps; then the values among them,
  // a series at a time. Both are kept from pass to pass: the start only moves forward while the
  // term's start does and the points stay where they are.
  MonSeriesExtremes &firstExtremes = row.firstExtremes;
  bool fresh = firstExtremes.Fold(row.first);
  // A start that moved back would leave out points already dropped from the candidates, so the
  // extremes are built again.
  if (oldest < row.extremesOldest && !fresh) {
    // The term's start went back (the clock, a longer term): the start is searched anew.
    firstExtremes.Reset();
    fresh = firstExtremes.Fold(row.first);
  }
  const std::uint64_t base = row.first.FirstNumber();
  if (fresh) {
    // After a rebuild the term's start is searched again from the oldest held point, and the
    // second series starts afresh with it.
    row.extremesScanned = base;
    row.secondExtremes.Reset();
  }
  row.extremesScanned = std::max(row.extremesScanned, base);
  row.extremesOldest = oldest;
  std::uint64_t start = firstExtremes.Start();
  const std::uint64_t end = base + row.first.size();
  // The scan resumes where the last one stopped; start ends on the newest non-gap point older than
  // the term's start. Example: points at 100, 200, 300 and a start of 250 give the point at 200.
  for (std::uint64_t &k = row.extremesScanned; k < end; ++k) {
    const auto at = static_cast<std::size_t>(k - base);
    if (!(row.first.Time(at) < oldest)) break;
    if (!IsGapMark(row.first.Value(at))) start = k;
  }
  firstExtremes.StartAt(start);
  double lowest = 0.0, highest = 0.0;
  if (firstExtremes.Get(lowest, highest)) {
    min = std::min(min, lowest);
    max = std::max(max, highest);
  }
  if (s.twoSeries) {
    MonSeriesExtremes &second = row.secondExtremes;
    second.Fold(row.second);
    // The second series starts at the same distance from its oldest point as the first, so both
    // count the same positions.
    second.StartAt(row.second.FirstNumber() + (firstExtremes.Start() - base));
    if (second.Get(lowest, highest)) {
      min = std::min(min, lowest);
      max = std::max(max, highest);
    }
  }

  const AutoRangeMargin m = AutoMarginFor(s);
  const double span = std::fabs(max - min);
  // A narrow span is widened by a quarter of itself, at least the margin. Example with margins of
  // 2: values 20..21 give 18..23.
  if (span < m.h) {
    const double margin = std::max(span * 0.25, m.g);
    min -= margin;
    max += margin;
    return true;
  }
  // A wide span is applied only when the current value sets one of its edges.
  if (!firstIsError && (current == min || current == max)) return true;
  if (s.twoSeries && (second == min || second == max)) return true;
  return false;
}

void MonitorModel::ApplyYRange(int slot, const CurrentReading &r, bool forced,
                               const MonitorRangeSetting &setting) {
  // A reading with mode 0 changes no range.
  if (r.mode == 0) return;
  MonRow &row = rows_.at(static_cast<std::size_t>(slot));
  // A fixed range from the profile wins over the automatic one.
  if (setting.autofix != 0) {
    SetRowValueRange(slot, setting.lower, setting.upper);
    row.rangeApplied = true;
    return;
  }
  double min = 0.0;
  double max = 0.0;
  if (ComputeAutoValueRange(min, max, slot, r)) {
    SetRowValueRange(slot, min, max);
    row.rangeApplied = true;
    return;
  }
  // Forced, the computed range is applied even when the current value is inside it, provided it is
  // not empty.
  if (forced && max > min) {
    SetRowValueRange(slot, min, max);
    row.rangeApplied = true;
  }
  // min and max stay 0 when the reading could not be used, and a row never ranged then shows 0 to
  // 100.
  if (!row.rangeApplied && min == 0.0 && max == 0.0) SetRowValueRange(slot, 0, 100);
}

void MonitorModel::ApplyGraphTerm() {
  if (slots_.empty()) return;
  // The term is read before the ranges are applied, so ComputeAutoValueRange uses the new one.
  graphTerm_ = ReadGraphTerm();
  if (readings_.empty()) return;
  const int count = std::min(SlotCount(), static_cast<int>(readings_.size()));
  const MonitorRangeSetting range = ReadMonitorRangeSetting(GroupName());
  for (int i = 0; i < count; ++i) {
    const CurrentReading r = readings_[static_cast<std::size_t>(i)];
    // A slot whose unit did not answer holds an empty reading and is skipped.
    if (r.treeIndex < 1) continue;
    ApplyYRange(i, r, true, range);
    if (view_) {
      view_->RowRefresh(i);
      view_->RowTextChanged(i);
    }
  }
}

}  // namespace qz
