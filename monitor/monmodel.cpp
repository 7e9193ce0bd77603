/*
 * Builds and feeds the monitoring chart model of one group. The group's remote units in the
 * network tree, or those of a saved selection, each take one or more slots, and each slot has one
 * row. MonitorPassReadings indexes a pass's readings, and SetCurrentRecords spreads them into
 * exactly one entry per slot, adding placeholder partners for the two-channel QZ852 and QZ857
 * units. RefreshMonitor, called after it, turns those entries into row text, MonSeries points, the
 * time axis and the view callbacks, then optionally writes the CSV row. MonSeries keeps its points
 * as int32 offsets from a base time, with a head index in front of the points it has dropped.
 * Clock steps reach the rows through FollowClockStep and FollowClockSetBack, which either shift
 * the stored times or mark the readings missed; a set-back is then consumed by the next
 * SetCurrentRecords.
 */
#include "monitor/monmodel.h"

#include "common/ansitext.h"
#include "common/clock.h"
#include "common/datetext.h"
#include "common/modelcode.h"
#include "common/parsers.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "model/chkindtext.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "model/regcodec.h"
#include "model/unitutil.h"
#include "monitor/moncsv.h"
#include "monitor/monranges.h"
#include "monitor/monselfile.h"
#include "protocol/cmdbase.h"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <unordered_map>
#include <utility>

namespace qz {
namespace {

// Room for this many points beyond a full series: removed points are moved out of the way once
// in so many passes, not at every one.
constexpr std::size_t kSeriesSlack = 32;

// The remote-unit items of the group item at `groupIndex`, in tree order: those whose nearest
// earlier group item of a lower level is that one. They follow it, up to the next group item of
// its level or a lower one; none when `groupIndex` is no group item.
std::vector<int> RemoteItemsOfGroup(const std::vector<UnitTreeItem> &tree, int groupIndex) {
  std::vector<int> items;
  if (groupIndex < 0 || groupIndex >= static_cast<int>(tree.size())) return items;
  const auto isGroup = [&tree](std::size_t i) { return tree[i].kind == QLatin1String("grp"); };
  const auto g = static_cast<std::size_t>(groupIndex);
  if (!isGroup(g)) return items;
  // The group items met since, each of a higher level than the one before it: the nearest
  // earlier one of a lower level than an item is the last of them below the item's level.
  std::vector<std::size_t> groups{g};
  // A group item of the same level as `g` or a lower one ends the group's span, so the loop stops
  // there.
  for (std::size_t i = g + 1; i < tree.size(); ++i) {
    const int level = tree[i].level;
    if (isGroup(i)) {
      if (level <= tree[g].level) break;
      while (tree[groups.back()].level >= level) groups.pop_back();
      groups.push_back(i);
      continue;
    }
    if (!IsRemoteModelCode(tree[i].kind)) continue;
    // Walks back to the last group item below the item's level. With stack levels 0 (g) and 1, an
    // item of level 1 stops at g and is kept; an item of level 2 stops at the level-1 group and is
    // not.
    auto k = groups.size();
    while (k > 0 && tree[groups[k - 1]].level >= level) --k;
    if (k > 0 && groups[k - 1] == g) items.push_back(static_cast<int>(i));
  }
  return items;
}

// Adds `index` `count` times when fewer than 32 - count + 1 slotList are in use.
void AddSlots(std::vector<int> &slotList, int index, int count) {
  // All or nothing: a unit whose areas would not fit gets no slot at all, so a unit's slots stay
  // together. With two slots free, a count of 3 is refused while a count of 2 fits.
  if (static_cast<int>(slotList.size()) + count <= kMonitorMaxSlots)
    slotList.insert(slotList.end(), static_cast<std::size_t>(count), index);
}

// Slots per unit by the tree kind text: three for "852", two for "857", one otherwise. This is
// used for selected units and when SetCurrentRecords spreads a unit's readings over its slots.
int AreasOfModelText(const QString &kind) {
  if (kind == QLatin1String("852")) return 3;
  if (kind == QLatin1String("857")) return 2;
  return 1;
}

// Placeholder for a channel the pass did not bring: same unit and time as `r`, but mode 0, which
// AddRowPoint skips, and both raw values set to the no-data mark.
CurrentReading NoDataCopy(const CurrentReading &r) {
  CurrentReading c = r;
  c.mode = 0;
  c.raw1 = kReadingNoData;
  c.raw2 = kReadingNoData;
  return c;
}

// The selected unit among the group's remote units (`members`): by serial, else by name; -1
// when the group has neither.
int FindSelectedUnit(const std::vector<UnitTreeItem> &tree, const std::vector<int> &members,
                     const MonitorSelection &selection) {
  // Selection names are ANSI text; they are converted so they compare with the tree's names.
  const QString name = AnsiToWideString(selection.NameText());
  int byName = -1;
  for (const int i : members) {
    const UnitTreeItem &item = tree[static_cast<std::size_t>(i)];
    // A serial match returns at once, even after an earlier name match. A zero serial never
    // matches, so only the name is used.
    if (selection.serial != 0 && ParseHexText(item.key) == selection.serial) return i;
    if (byName < 0 && item.name == name) byName = i;
  }
  return byName;
}

}  // namespace

void MonSeries::PushBack(std::int64_t t, double v) {
  // An empty series restarts its vectors, so the point below also becomes the new base.
  if (empty()) Clear();
  if (values_.empty()) base_ = t;
  constexpr std::int64_t kReach = std::numeric_limits<std::int32_t>::max();
  // Offsets are int32 seconds from base_, so a time more than INT32_MAX seconds from the base in
  // either direction cannot be stored.
  if (t - base_ > kReach || t - base_ < -kReach) {
    // Out of the offsets' reach: the series is based on its oldest point again, and points
    // further back than the reach (decades: a clock set far ahead) go.
    Compact();
    // Counts the leading points older than the reach measured back from `t`.
    std::size_t old = 0;
    while (old < values_.size() && base_ + offsets_[old] < t - kReach) ++old;
    DropFront(old);
    Compact();
    // The new base is the oldest surviving point, or `t` when none survive; the loop re-expresses
    // every offset from it.
    const std::int64_t base = values_.empty() ? t : base_ + offsets_.front();
    for (std::int32_t &o : offsets_) o = static_cast<std::int32_t>(base_ + o - base);
    base_ = base;
    // Earlier than the series by more than the reach: only the new point stays.
    if (t - base_ < -kReach) {
      Clear();
      base_ = t;
    }
  }
  // When the vectors are full, space is either taken back from dropped points or added by growing.
  if (values_.size() == values_.capacity()) {
    const std::size_t limit = kMonitorMaxPoints + kSeriesSlack;
    // Compacts once kSeriesSlack points are dropped, or once the capacity is at its limit and any
    // point is dropped. Otherwise it grows by doubling from 16, up to kMonitorMaxPoints +
    // kSeriesSlack: a full capacity of 16 with head 0 grows to 32.
    if (head_ >= kSeriesSlack || (head_ > 0 && values_.capacity() >= limit)) {
      Compact();
    } else {
      const std::size_t grown = std::max<std::size_t>(2 * values_.capacity(), 16);
      const std::size_t capacity = std::max(std::min(grown, limit), values_.size() + 1);
      offsets_.reserve(capacity);
      values_.reserve(capacity);
    }
  }
  offsets_.push_back(static_cast<std::int32_t>(t - base_));
  values_.push_back(v);
}

// Only moves head_: the points stay in the vectors until Compact or Clear. removed_ counts every
// point ever removed.
void MonSeries::DropFront(std::size_t n) {
  const std::size_t dropped = std::min(n, size());
  head_ += dropped;
  removed_ += dropped;
}

void MonSeries::Clear() {
  // The live points count as removed before the vectors are emptied.
  removed_ += size();
  head_ = 0;
  offsets_.clear();
  values_.clear();
}

// Erases the dropped prefix so index 0 is the oldest live point. base_ is kept, so the remaining
// offsets stay valid.
void MonSeries::Compact() {
  if (head_ == 0) return;
  offsets_.erase(offsets_.begin(), offsets_.begin() + static_cast<std::ptrdiff_t>(head_));
  values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
}

MonitorNetwork::MonitorNetwork(PrmNetConfig networkConfig, std::vector<UnitTreeItem> networkTree)
    : config(std::move(networkConfig)), tree(std::move(networkTree)) {
  // Items by level, kind and name, in one walk over the tree.
  std::unordered_map<QString, int> count;
  std::vector<QString> keys;
  keys.reserve(tree.size());
  for (const UnitTreeItem &item : tree) {
    // A control character separates level, kind and name, so different splits of the same text
    // cannot make equal keys.
    keys.push_back(QString::number(item.level) + QChar(0x1F) + item.kind + QChar(0x1F) + item.name);
    ++count[keys.back()];
  }
  nameShared_.reserve(tree.size());
  // True when another item of the same level and kind has the same name; the model then adds the
  // group key to its CSV name.
  for (const QString &key : keys) nameShared_.push_back(count[key] > 1);
}

bool MonitorNetwork::NameShared(int index) const {
  return index >= 0 && index < static_cast<int>(nameShared_.size()) &&
         nameShared_[static_cast<std::size_t>(index)];
}

// Holds pointers into `pass`, so `pass` must outlive this object. On a duplicate key, emplace
// keeps the first reading.
MonitorPassReadings::MonitorPassReadings(const std::vector<CurrentReading> &pass) {
  byItem_.reserve(pass.size());
  byNumber_.reserve(pass.size());
  for (const CurrentReading &r : pass) {
    byItem_.emplace(r.treeIndex, &r);
    byNumber_.emplace(Key(r.serial, r.number), &r);
    // Only readings with a positive tree index count toward the span.
    if (r.treeIndex > 0) times_.push_back(r.time);
  }
  std::sort(times_.begin(), times_.end());
}

const CurrentReading *MonitorPassReadings::OfItem(int treeIndex) const {
  const auto it = byItem_.find(treeIndex);
  return it == byItem_.end() ? nullptr : it->second;
}

const CurrentReading *MonitorPassReadings::OfNumber(std::uint32_t serial, int number) const {
  const auto it = byNumber_.find(Key(serial, number));
  return it == byNumber_.end() ? nullptr : it->second;
}

// The span between the earliest and latest read time, in seconds. With times 100, 110 and 130, now
// 120 and a step of -20, the 130 moves to 110, giving first 100, last 110 and a span of 10.
double MonitorPassReadings::Span(std::int64_t now, std::int64_t step) const {
  if (times_.empty()) return 0.0;
  std::int64_t first = times_.front();
  std::int64_t last = times_.back();
  if (step != 0) {
    // Those up to now as they are, the later ones moved: each part keeps its order.
    const auto later = std::upper_bound(times_.begin(), times_.end(), now);
    if (later != times_.end()) {
      // Each part is already sorted, so only its ends can be the overall minimum or maximum.
      first = later == times_.begin() ? *later + step : std::min(times_.front(), *later + step);
      last = later == times_.begin() ? times_.back() + step
                                     : std::max(*(later - 1), times_.back() + step);
    }
  }
  // A single time, or times that collapse together, give 0.
  return first < last ? static_cast<double>(last - first) : 0.0;
}

PointSource::Points MonSeries::GetPoints() const {
  // Points start at head_; each point's time is the base plus its offset.
  return {static_cast<double>(base_), offsets_.data() + head_, values_.data() + head_, size()};
}

int FindUnitByName(const std::vector<UnitTreeItem> &tree, const QString &name) {
  // Searches the whole tree, not one group, and returns the first remote unit with that name.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (IsRemoteModelCode(tree[i].kind) && tree[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

std::vector<int> BuildChannelSlots(const std::vector<UnitTreeItem> &tree, int groupIndex,
                                   const std::vector<MonitorSelection> *selection) {
  std::vector<int> slotList;
  const std::vector<int> members = RemoteItemsOfGroup(tree, groupIndex);
  if (selection) {
    for (const MonitorSelection &s : *selection) {
      const int index = FindSelectedUnit(tree, members, s);
      // Skips a unit that is not found (-1), and also tree item 0.
      if (index <= 0) continue;
      AddSlots(slotList, index, AreasOfModelText(tree[static_cast<std::size_t>(index)].kind));
    }
    return slotList;
  }
  // Without a selection, the areas come from the model code in the key rather than from the kind
  // text.
  for (const int i : members)
    AddSlots(slotList, i, GraphAreasOfModelCode(ModelCodeOf(ParseHexText(tree[i].key))));
  return slotList;
}

void InitialValueExtremes(const PrmNetConfig &config, const GroupId &groupId, double &min,
                          double &max) {
  // Later checks override earlier ones: a group with a QZ828 unit gets -990000..9900000, whatever
  // else it holds.
  min = -90.0;
  max = 900.0;
  if (GroupHasQZ857Unit(config, groupId)) max = 5000.0;
  if (GroupHasQZ852Unit(config, groupId)) max = 2200000.0;
  if (GroupHasQZ828Unit(config, groupId)) {
    min = -990000.0;
    max = 9900000.0;
  }
}

bool FindReadingByChannel(const std::vector<CurrentReading> &list, std::uint32_t serial, int c,
                          CurrentReading &out) {
  // Looks for the reading numbered c + 1 of the same serial.
  return FindCompanionReading(list, c, serial, true, out);
}

bool FindCompanionReading(const std::vector<CurrentReading> &list, int c, std::uint32_t serial,
                          bool upward, CurrentReading &out) {
  // `out` is reset even when nothing is found.
  out = CurrentReading();
  const int wanted = upward ? c + 1 : c - 1;
  for (const CurrentReading &r : list) {
    if (r.serial == serial && r.number == wanted) {
      out = r;
      return true;
    }
  }
  return false;
}

std::int64_t GetMeasurementTime(const CurrentReading &r) {
  if (r.mode != 1) return r.time;
  // For mode 1, goes back from the reception time by the reading's age and by `last` milliseconds,
  // rounded up. Time 1000, age 30 and last 1500 give 1000 - 30 - 2 = 968.
  return r.time - r.format1.age - (static_cast<std::int64_t>(r.last) + 1000) / 1000;
}

// The text takes seconds only below a minute: 45 gives "45 <sec>", 90 gives "1 <min> 30 <sec>" and
// 120 gives "2 <min>".
QString MonitorIntervalText(int s) {
  const QString min = LoadResString(StrId::kMinutes);
  const QString sec = LoadResString(StrId::kSeconds);
  if (s / 60 == 0) return QStringLiteral("%1 %2").arg(s).arg(sec);
  if (s % 60 != 0) return QStringLiteral("%1 %2 %3 %4").arg(s / 60).arg(min).arg(s % 60).arg(sec);
  return QStringLiteral("%1 %2").arg(s / 60).arg(min);
}

MonitorModel::MonitorModel(std::shared_ptr<const MonitorNetwork> network, int groupIndex,
                           int monitoringInterval, std::int64_t nextMonitoringTime)
    : network_(std::move(network)),
      groupIndex_(groupIndex),
      interval_(monitoringInterval > 0 ? monitoringInterval : kMonitorDefaultInterval),
      nextTime_(nextMonitoringTime) {
  // With an invalid index, groupId_ keeps its default, and the selection file and value extremes
  // are looked up with that default.
  if (groupIndex_ >= 0 && groupIndex_ < static_cast<int>(Tree().size()))
    ParseGroupIdText(Tree()[static_cast<std::size_t>(groupIndex_)].key, groupId_);

  std::vector<MonitorSelection> selection;
  const MonitorSelectionFile file(groupId_);
  // The saved selection is used only when its file exists and loads; otherwise every remote unit
  // of the group gets slots.
  const bool fromFile = MonitorSelectionExists(groupId_) && file.Load(selection);
  slots_ = BuildChannelSlots(Tree(), groupIndex_, fromFile ? &selection : nullptr);
  // One row per slot, kept in step with slots_ for the model's life.
  rows_.resize(slots_.size());

  if (groupIndex_ >= 0 && groupIndex_ < static_cast<int>(Tree().size())) {
    const UnitTreeItem &group = Tree()[static_cast<std::size_t>(groupIndex_)];
    // Adding the key keeps two groups of the same name from writing to one CSV file.
    csvGroupName_ =
        network_->NameShared(groupIndex_) ? group.name + QLatin1Char('_') + group.key : group.name;
  }
  // The file name is fixed once, from the creation time.
  csvFileName_ = MonitoringCsvFileName(NowSeconds(), csvGroupName_);
  InitialValueExtremes(Config(), groupId_, extremeMin_, extremeMax_);

  int units = 0;
  // A nonzero return counts as failure, and Celsius (0) is used.
  if (GetItemInt("UNITS", Config().GetUINF().get(), units) != 0) units = 0;
  tempUnit_ = units == 1 ? 1 : 0;
  InitTimeAxis();
  if (nextTime_ != 0) UpdateStatusLine(nextTime_);
}

QString MonitorModel::GroupName() const {
  if (groupIndex_ < 0 || groupIndex_ >= static_cast<int>(Tree().size())) return {};
  return Tree()[static_cast<std::size_t>(groupIndex_)].name;
}

double MonitorModel::AxisNow() const {
  return static_cast<double>(NowSeconds());
}

bool MonitorModel::HasReadings() const {
  // Only entries with a positive tree index count.
  return std::any_of(readings_.begin(), readings_.end(),
                     [](const CurrentReading &r) { return r.treeIndex > 0; });
}

MonRowSeries MonitorModel::RowSeries(int slot, const CurrentReading &r) const {
  MonRowSeries s;
  // The unit record is found from the slot's tree key, but the QZ852 sub-series from the reading's
  // own serial and number.
  const UnitTreeItem &item = Tree().at(static_cast<std::size_t>(slots_.at(slot)));
  const std::uint32_t serial = ParseHexText(item.key);
  SelectQZ852Series(s.illuminance, s.uv, SubSeriesOf(r), r.serial, r.qz852Number);
  s.co2Part = ModelCodeOf(r.serial) == kModelQz857 && r.qz857Number == 1;
  // Only the unit's record, not a copy of its whole group: this runs for every row on every
  // pass.
  const RemoteUnitInfo *unit = FindRemoteUnitRecord(Config(), serial);
  s.unitFound = unit != nullptr;
  s.unit = unit ? *unit : RemoteUnitInfo{};
  s.qz828 = ModelCodeOf(serial) == kModelQz828;
  if (s.qz828) {
    s.kind = ChTypeFromDescriptor(1, r.descriptor, kModelQz828);
    // A QZ828 channel kind of 13 is replaced by the unit's first configured kind when its record
    // exists.
    if (s.kind == 13 && s.unitFound) s.kind = s.unit.kinds[0];
    s.pulseOrScaled = IsPulseOrScaledKind(s.kind);
  } else if (s.co2Part) {
    s.kind = ChTypeFromDescriptor(1, r.descriptor, kModelQz857);
  }
  s.twoSeries = IsMultiChModel(item.kind) && !s.illuminance && !s.uv && !s.co2Part;
  return s;
}

void MonitorModel::WidenExtremes(const CurrentReading &r) {
  const int model = ModelCodeOf(r.serial);
  double first = 0.0;
  double second = 0.0;
  if (model == kModelQz852) {
    first = ConvertIllumi(r.raw1);
    second = ConvertUv(r.raw2);
  } else {
    const RemoteUnitInfo *record = FindRemoteUnitRecord(Config(), r.serial);
    const bool found = record != nullptr;
    // Copied so a missing record converts with default scale settings.
    const RemoteUnitInfo unit = found ? *record : RemoteUnitInfo{};
    int kind = ChTypeFromDescriptor(1, r.descriptor, model);
    if (model == kModelQz828 && kind == 13 && found) kind = unit.kinds[0];
    if (IsPulseOrScaledKind(kind)) {
      QString text;
      first = ConvertFloatRawToValue(r.raw1, kind, static_cast<int>(unit.scale1.range),
                                     unit.scale1.inUse != 0, unit.scale1.slope, unit.scale1.offset,
                                     static_cast<int>(unit.scale1.digits), text);
    } else if (model == kModelQz857 && r.qz857Number == 1) {
      first = ConvertRawToValue(r.raw1, 7);
    } else {
      first = ConvertRawToValue(r.raw1, tempUnit_);
      second = ConvertHumidity(r.raw2);
    }
  }
  // The extremes only ever widen. The second value counts only for multi-channel models, and for
  // QZ852 it is the UV value.
  extremeMin_ = std::min(extremeMin_, first);
  extremeMax_ = std::max(extremeMax_, first);
  if (IsMultiChModel(r.modelText)) {
    extremeMin_ = std::min(extremeMin_, second);
    extremeMax_ = std::max(extremeMax_, second);
  }
}

void MonitorModel::SetCurrentRecords(const std::vector<CurrentReading> &pass) {
  SetCurrentRecords(MonitorPassReadings(pass));
}

void MonitorModel::SetCurrentRecords(const MonitorPassReadings &taken) {
  // A set-back the rows followed just before the pass's readings came fell inside the pass.
  const std::int64_t now = NowSeconds();
  // The set-back is consumed here, so only the first pass after it moves times.
  const std::int64_t setBack = std::exchange(followedSetBack_, 0);
  // How long this pass read, and whether it came later than the patrol's spacing allows.
  const double span = taken.Span(now, setBack);
  const std::int64_t steady = SteadyMilliseconds();
  bool paused = false;
  if (passSeen_) {
    // The steady clock ignores wall-clock steps. With an interval of 60 and shorter spans, the
    // limit is 90 s unless kMonitorPassSlack exceeds 30. A pass 100 s after the last one marks
    // every row missed.
    const double spacing = std::max({static_cast<double>(interval_), span, lastPassSpan_});
    const double allowed = spacing + std::max(spacing / 2, kMonitorPassSlack);
    paused = static_cast<double>(steady - lastPassSteadyMs_) / 1000.0 > allowed;
  }
  passSeen_ = true;
  lastPassSteadyMs_ = steady;
  lastPassSpan_ = span;
  fedSinceRefresh_ = true;

  readings_.clear();
  const int count = SlotCount();
  for (int i = 0; i < count;) {
    const int index = slots_[static_cast<std::size_t>(i)];
    const CurrentReading *found = taken.OfItem(index);
    // Exactly one entry per slot: a unit without a reading keeps its slotList, empty.
    const int width =
        std::min(AreasOfModelText(Tree()[static_cast<std::size_t>(index)].kind), count - i);
    if (found == nullptr) {
      for (int k = 0; k < width; ++k) readings_.emplace_back();
      i += width;
      continue;
    }
    const CurrentReading &r = *found;
    const int model = ModelCodeOf(r.serial);
    std::vector<CurrentReading> add;
    // The found reading is the unit's second QZ852 channel. The first channel's illuminance and UV
    // slots get no-data copies, then the reading itself follows.
    if (model == kModelQz852 && r.qz852Number == 2) {
      CurrentReading c = NoDataCopy(r);
      c.number = static_cast<std::uint8_t>(r.number - 1);
      c.qz852Number = 1;
      SetSubSeries(c, 0);
      add.push_back(c);
      SetSubSeries(c, 1);
      add.push_back(c);
      add.push_back(r);
    } else if (model == kModelQz852) {
      CurrentReading a = r;
      SetSubSeries(a, 0);
      add.push_back(a);
      SetSubSeries(a, 1);
      add.push_back(a);
      const CurrentReading *second = taken.OfNumber(r.serial, r.number + 1);
      CurrentReading partner = second != nullptr ? *second : NoDataCopy(r);
      if (second == nullptr) {
        partner.number = static_cast<std::uint8_t>(r.number + 1);
        partner.qz852Number = 2;
        SetSubSeries(partner, 0);
      }
      add.push_back(partner);
    } else if (model == kModelQz857 && r.qz857Number == 2) {
      CurrentReading c = NoDataCopy(r);
      c.number = static_cast<std::uint8_t>(r.number - 1);
      c.qz857Number = 1;
      add.push_back(c);
      add.push_back(r);
    } else if (model == kModelQz857) {
      add.push_back(r);
      const CurrentReading *second = taken.OfNumber(r.serial, r.number + 1);
      CurrentReading partner = second != nullptr ? *second : NoDataCopy(r);
      if (second == nullptr) {
        partner.number = static_cast<std::uint8_t>(r.number + 1);
        partner.qz857Number = 2;
      }
      add.push_back(partner);
    } else {
      add.push_back(r);
    }
    // The unit's slotList decide how many entries it gets, whatever its reading says.
    if (static_cast<int>(add.size()) > width) add.resize(static_cast<std::size_t>(width));
    while (static_cast<int>(add.size()) < width) add.emplace_back();
    readings_.insert(readings_.end(), add.begin(), add.end());
    i += width;
    // Only a valid reading (mode 1) can widen the value range.
    if (r.mode == 1) WidenExtremes(r);
  }
  if (setBack < 0) {
    // Taken on the clock before the set-back: on the clock now, as the rows are.
    for (CurrentReading &r : readings_) {
      // A reading dated after now was taken before the set-back; adding the negative step brings
      // it onto today's clock, and it is clamped to now.
      if (r.treeIndex > 0 && r.time > now) r.time = std::min(r.time + setBack, now);
    }
  }
  for (int i = 0; i < count; ++i) {
    const CurrentReading &r = readings_[static_cast<std::size_t>(i)];
    // A missed flag makes the next point start a break in the curve.
    if (paused || r.treeIndex <= 0 || r.mode != 1) rows_[static_cast<std::size_t>(i)].missed = true;
    ExtendValueRange(i, extremeMin_, extremeMax_);
  }
}

void MonitorModel::MarkReadingsMissed() {
  for (MonRow &row : rows_) row.missed = true;
}

void MonitorModel::RefreshMonitor(std::int64_t nextTime, bool writeCsv) {
  if (slots_.empty()) return;
  // Alone, the refresh follows a pass that read nothing.
  if (!fedSinceRefresh_) MarkReadingsMissed();
  fedSinceRefresh_ = false;
  double oldest = 0.0;
  // Guards a refresh before any pass has filled readings_.
  const int count = std::min(SlotCount(), static_cast<int>(readings_.size()));
  // The group's range setting, read once for all its rows.
  const MonitorRangeSetting range = ReadMonitorRangeSetting(GroupName());
  for (int i = 0; i < count; ++i) {
    // A copy, because the view callbacks below may reach back into the model.
    const CurrentReading r = readings_[static_cast<std::size_t>(i)];
    if (r.treeIndex <= 0) continue;
    UpdateRowText(i, r);
    AddRowPoint(i, r);
    ApplyYRange(i, r, false, range);
    // Only a row that shows something new is drawn again.
    MonRow &row = rows_[static_cast<std::size_t>(i)];
    if (row.changed && view_) view_->RowRefresh(i);
    row.changed = false;
    // The oldest shown time across rows sets the start of the time axis.
    oldest = OldestShownPointTime(i, oldest);
  }
  UpdateStatusLine(nextTime);
  UpdateTimeAxisRange(oldest);
  if (view_) view_->StripRefresh();
  // The CSV row is written after the rows are updated.
  if (writeCsv) AppendMonitoringCsvRow();
}

void MonitorModel::UpdateRowText(int slot, const CurrentReading &r) {
  MonRow &row = rows_.at(static_cast<std::size_t>(slot));
  const std::int64_t t = GetMeasurementTime(r);
  // Only a newer measurement changes the text, so the same reading refreshed twice does nothing.
  if (t <= row.lastTextTime) return;
  row.lastTextTime = t;
  const UnitTreeItem &item = Tree().at(static_cast<std::size_t>(slots_.at(slot)));
  FormatCurrentValue(Config(), row.valueText, 0, r.mode == 1, r.raw1, r.raw2, r.pulseCount,
                     item.kind, true, row.secondText, r.qz852Number == 1 ? 1 : 0,
                     r.qz857Number == 1 ? 1 : 0, true, r.descriptor, ParseHexText(item.key));
  row.shown = r;
  row.changed = true;
  if (view_) view_->RowTextChanged(slot);
}

void MonitorModel::AddRowPoint(int slot, const CurrentReading &r) {
  if (r.mode == 0) return;
  const int index = slots_.at(slot);
  if (index < 0 || index >= static_cast<int>(Tree().size())) return;
  MonRow &row = rows_.at(static_cast<std::size_t>(slot));
  // Compared and drawn in UTC: the hour that local time repeats when summer time ends adds
  // points after the earlier ones like any other.
  const std::int64_t measured = GetMeasurementTime(r);
  const std::int64_t previous = row.lastPointTime;
  // A measurement no more than kMonitorPointGap seconds after the last point adds nothing.
  if (previous != 0 && measured <= previous + kMonitorPointGap) return;
  row.lastPointTime = measured;

  const MonRowSeries s = RowSeries(slot, r);
  double first = 0.0;
  if (s.illuminance) {
    first = ConvertIllumi(r.raw1);
  } else if (s.uv) {
    first = ConvertUv(r.raw2);
  } else if (s.co2Part) {
    first = ConvertRawToValue(r.raw1, 7);
  } else {
    first = ConvertRawToValue(r.raw1, tempUnit_);
  }
  double second = ConvertHumidity(r.raw2);
  if (!s.unitFound) return;

  int decimals = 1;
  int kind = 0;
  if (s.illuminance) {
    decimals = 2;
    kind = 1;
  } else if (s.uv) {
    decimals = 3;
    kind = 2;
  } else if (s.pulseOrScaled) {
    const ScaleBlock &b = s.unit.scale1;
    QString text;
    first = ConvertFloatRawToValue(r.raw1, s.kind, static_cast<int>(b.range), b.inUse != 0, b.slope,
                                   b.offset, static_cast<int>(b.digits), text);
    kind = 3;
    if (IsErrorRaw(s.kind, r.raw1, 1) || r.raw1 == kReadingNoData) {
      decimals = 1;
    } else if (b.inUse != 0) {
      // The unit's digits setting, capped at 4; 0 digits shows 1 decimal.
      decimals = b.digits > 0 ? std::min<int>(static_cast<int>(b.digits), 4) : 1;
    } else if (IsVoltageChannelKind(s.kind)) {
      // The 10 range of a voltage channel shows 4 decimals; other ranges show 1.
      decimals = b.range == 10 ? 4 : 1;
    } else if (IsCurrentChannelKind(s.kind)) {
      decimals = 2;
    } else {
      decimals = 0;
    }
  }
  SetValueKind(slot, decimals, kind);

  const int testKind = (s.qz828 || s.co2Part) ? s.kind : 0;
  // DBL_MAX marks an error or no-data value. The CO2 part never has a second value.
  if (IsErrorRaw(testKind, r.raw1, 1) || r.raw1 == kReadingNoData) first = DBL_MAX;
  if (IsErrorRaw(testKind, r.raw2, 1) || r.raw2 == kReadingNoData || s.co2Part) second = DBL_MAX;

  row.hasSecond = s.twoSeries;
  // A reading was missed since the last point: the curve breaks just after it.
  const bool gap = !row.first.empty() && row.missed;
  row.missed = false;
  const std::size_t adding = gap ? 2 : 1;
  // Room is made before pushing: a full series that gets a gap mark plus a point drops 2 from the
  // front.
  if (row.first.size() + adding > kMonitorMaxPoints) {
    const std::size_t n = row.first.size() + adding - kMonitorMaxPoints;
    row.first.DropFront(n);
    if (row.hasSecond) row.second.DropFront(n);
  }
  if (gap) {
    // The gap mark sits 1 s after the previous point, ahead of the new one.
    row.first.PushBack(previous + 1, kMonGapMark);
    if (row.hasSecond) row.second.PushBack(previous + 1, kMonGapMark);
  }
  row.first.PushBack(measured, first);
  if (row.hasSecond) row.second.PushBack(measured, second);
  row.changed = true;
  if (view_) view_->RowPointAdded(slot);
}

double MonitorModel::OldestShownPointTime(int slot, double soFar) const {
  const MonRow &row = rows_.at(static_cast<std::size_t>(slot));
  if (row.first.empty()) return soFar;
  const std::size_t count = row.first.size();
  // Only the last kMonitorMaxPoints points count as shown.
  const std::size_t pos = count > kMonitorMaxPoints ? count - kMonitorMaxPoints : 0;
  const double t = row.first.Time(pos);
  // A soFar of 0 means no time yet, so the first row's time is taken.
  return (soFar == 0.0 || soFar > t) ? t : soFar;
}

int MonitorModel::ReadGraphTerm() {
  const int term = ProfileGetInt(QLatin1String(kProfileMonitoring),
                                 QStringLiteral("graph_data_term"), kMonitorDefaultGraphTerm);
  // A negative profile value falls back to the default.
  return term < 0 ? kMonitorDefaultGraphTerm : term;
}

// A step below minus the interval is a set-back; a step within one interval either way is ignored.
void MonitorModel::FollowClockStep(std::int64_t step) {
  followedSetBack_ = 0;
  if (step < -static_cast<std::int64_t>(interval_)) {
    FollowClockSetBack(step);
    return;
  }
  if (step <= interval_) return;
  const std::int64_t tolerance = std::max<std::int64_t>(interval_, kMonitorClockUndoTolerance);
  // A forward step counts as undoing the remembered set-back when it is within `tolerance` of it.
  // After a set-back of 3600, with tolerance 60, a step of 3590 moves the times; a step of 3700
  // only marks readings missed.
  if (setBackNotUndone_ == 0 || step - setBackNotUndone_ > tolerance ||
      setBackNotUndone_ - step > tolerance) {
    // The time stepped over was time without readings (a computer asleep looks like this).
    MarkReadingsMissed();
    return;
  }
  setBackNotUndone_ = 0;
  MoveTimes(step);
}

void MonitorModel::FollowClockSetBack(std::int64_t step) {
  if (step >= 0) return;
  // Set-backs add up until a forward step undoes them.
  setBackNotUndone_ -= step;
  MoveTimes(step);
  // Read by the next SetCurrentRecords to place readings taken before the step.
  followedSetBack_ = step;
}

void MonitorModel::MoveTimes(std::int64_t step) {
  if (step > 0) {
    // Nothing moves past now: a row whose newest reading was already taken on the clock put
    // right would otherwise show its text and drop every later reading until the clock caught
    // up. The whole window moves by no more than that row allows, so the rows keep their order.
    const std::int64_t now = NowSeconds();
    for (const MonRow &row : rows_) {
      for (const std::int64_t t : {row.lastTextTime, row.lastPointTime}) {
        // A step of 3600 when a row's newest time is 100 s before now becomes 100.
        if (t != 0) step = std::min(step, now - t);
      }
      if (!row.first.empty()) {
        step = std::min(step, now - static_cast<std::int64_t>(row.first.back().t));
      }
    }
    // Some row is already at now, so nothing moves.
    if (step <= 0) return;
  }
  double oldest = 0.0;
  for (int i = 0; i < SlotCount(); ++i) {
    MonRow &row = rows_[static_cast<std::size_t>(i)];
    if (row.lastTextTime != 0) row.lastTextTime += step;
    if (row.lastPointTime != 0) row.lastPointTime += step;
    // Both series move, so a second series stays aligned with the first.
    row.first.Shift(step);
    row.second.Shift(step);
    if (!row.first.empty() && view_) {
      view_->RowPointAdded(i);
      view_->RowRefresh(i);
    }
    oldest = OldestShownPointTime(i, oldest);
  }
  // With no slots, the time axis is not updated.
  if (slots_.empty()) return;
  UpdateTimeAxisRange(oldest);
  if (view_) view_->StripRefresh();
}

void MonitorModel::FillHistory() {
  double oldest = 0.0;
  for (int i = 0; i < SlotCount(); ++i) {
    MonRow &row = rows_[static_cast<std::size_t>(i)];
    if (row.first.empty()) continue;
    // Each series is rebuilt as kMonitorMaxPoints points one interval apart, ending at its newest
    // time.
    for (MonSeries *series : {&row.first, &row.second}) {
      if (series->empty()) continue;
      const MonPoint newest = series->back();
      const auto last = static_cast<std::int64_t>(newest.t);
      series->Clear();
      for (std::size_t k = 0; k < kMonitorMaxPoints; ++k) {
        const std::size_t back = kMonitorMaxPoints - 1 - k;
        // A value that wanders a little, as readings do.
        const double wander = newest.v == DBL_MAX ? 0.0 : 0.1 * static_cast<double>(back % 7);
        series->PushBack(last - static_cast<std::int64_t>(back) * interval_, newest.v - wander);
      }
    }
    if (view_) {
      view_->RowPointAdded(i);
      view_->RowRefresh(i);
    }
    oldest = OldestShownPointTime(i, oldest);
  }
  if (slots_.empty()) return;
  UpdateTimeAxisRange(oldest);
  if (view_) view_->StripRefresh();
}

void MonitorModel::InitTimeAxis() {
  graphTerm_ = ReadGraphTerm();
  const double now = AxisNow();
  // The axis starts as one minute from now.
  if (timeAxis_.SetTotal(now, now + 60) && view_) view_->TimeAxisChanged(now, now + 60);
}

void MonitorModel::UpdateTimeAxisRange(double oldestShown) {
  const double now = AxisNow();
  double start = oldestShown != 0.0 ? oldestShown : now;
  // The axis reaches back no further than the graph term in hours: a term of 24 gives no earlier
  // than now - 86400.
  const double earliest = now - static_cast<double>(graphTerm_) * 3600.0;
  if (start < earliest) start = earliest;
  SetTimeAxisRange(start, now);
}

void MonitorModel::SetTimeAxisRange(double start, double end) {
  // Re-read on each call, so a changed profile value applies at the next update.
  graphTerm_ = ReadGraphTerm();
  const double now = AxisNow();
  if (end <= 0) end = now;
  if (start <= 0) start = now;
  // An empty range becomes one interval, and a reversed one becomes 30 s from the start.
  if (end == start) {
    end = start + interval_;
  } else if (end < start) {
    end = start + 30;
  }
  if (timeAxis_.SetTotal(start, end) && view_) view_->TimeAxisChanged(start, end);
}

void MonitorModel::UpdateStatusLine(std::int64_t nextTime) {
  // Zero means no next time is known, so the old line stays.
  if (nextTime == 0) return;
  nextTime_ = nextTime;
  statusLine_ = LoadResString(StrId::kNextLabel) +
                FormatDateTemplate(nextTime, GetDateTimeFormatOrDefault(Config())) +
                QStringLiteral(" / ") + LoadResString(StrId::kIntervalLabel) +
                MonitorIntervalText(interval_);
  if (view_) view_->StatusLineChanged(statusLine_);
}

void MonitorModel::ShowNextPassHeld(const QString &heldText) {
  // The given text replaces the next-pass time; the interval part stays the same.
  statusLine_ = heldText + QStringLiteral(" / ") + LoadResString(StrId::kIntervalLabel) +
                MonitorIntervalText(interval_);
  if (view_) view_->StatusLineChanged(statusLine_);
}

}  // namespace qz
