/*
 * Turns the unit tree and network settings into a scan's work and the scan's records into
 * readings. BuildScanOrder lists each remote item, with two entries for the qz852 and qz857
 * models, keyed by group position and relay route length, then sorts by key while keeping tree
 * order among equal keys. The Build*Reading functions find a record's unit by group and remote
 * number through FillCommon and fill a CurrentReading. FinishFormat1Cycle pads units still unread
 * once the cycles run out, and the Select*FollowUps functions pick units whose first reading calls
 * for another request. Window work goes through the context's toWindows hook, and one process-wide
 * atomic flag marks a running monitoring.
 */
#include "app/scan.h"

#include "app/msgdlg.h"
#include "common/bytes.h"
#include "common/clock.h"
#include "common/datetext.h"
#include "common/modelcode.h"
#include "common/parsers.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "model/radioaddr.h"
#include "model/unitutil.h"
#include "monitor/rscanlog.h"
#include "monitor/ui/batinfoview.h"
#include "protocol/recordheader.h"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <limits>
#include <unordered_map>
#include <utility>

namespace qz {

namespace {

// Process-wide. SetMonitoringRunning sets or clears it, and TakeMonitoringRunning sets it only
// when it is clear.
std::atomic<bool> g_monitoringRunning{false};

bool IsRemoteItem(const UnitTreeItem &item) {
  return IsRemoteModelCode(item.kind);
}

// Matches only the exact three-letter kind "grp"; a longer kind that starts with those letters is
// not a group.
bool IsGroupItem(const UnitTreeItem &item) {
  const QString &kind = item.kind;
  return kind.size() == 3 && kind[0] == u'g' && kind[1] == u'r' && kind[2] == u'p';
}

// A tree item's remote number as QString::toInt reads it; the plain digits the tree writes are
// read here directly.
int ItemNumber(const UnitTreeItem &item) {
  const QString &text = item.number;
  // Empty text, text longer than four characters and any non-digit below fall back to toInt. At
  // most four digits keep the value under 10000, so the loop cannot overflow. For example, "0123"
  // gives 123 here, while "-5" goes to toInt.
  if (text.isEmpty() || text.size() > 4) return text.toInt();
  int value = 0;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') return text.toInt();
    value = value * 10 + (c.unicode() - u'0');
  }
  return value;
}

// The lookups and fields every reading shares. False when the record names no unit of the tree;
// otherwise `unitFound` and `groupFound` point at the unit's record and its group.
bool FillCommon(const ScanContext &context, const GroupId &group, std::int64_t time,
                std::int32_t last, std::uint8_t number, std::uint8_t descriptor,
                CurrentReading &reading, const RemoteUnitInfo *&unitFound,
                const GroupInfo *&groupFound) {
  // A zero serial means the group has no unit with that number, so the record is dropped.
  const std::uint32_t serial = FindSerialByUnitNumber(context.config, group, number);
  if (serial == 0) return false;
  unitFound = FindRemoteUnitRecord(context.config, serial, &groupFound);
  if (unitFound == nullptr) return false;
  const RemoteUnitInfo &unit = *unitFound;
  const int itemIndex = context.remoteItems.Find(serial);
  // The index must fit the int16 treeIndex field; a larger one is refused rather than truncated.
  if (itemIndex < 0 || itemIndex > std::numeric_limits<std::int16_t>::max()) return false;
  const UnitTreeItem &item = context.treeItems[static_cast<std::size_t>(itemIndex)];
  reading.mode = 1;
  reading.time = time;
  reading.treeIndex = static_cast<std::int16_t>(itemIndex);
  reading.serial = serial;
  reading.descriptor = descriptor;
  reading.received = 1;
  // Bit 0 of the unit's flags.
  reading.warningsMonitored = unit.flags & 1;
  for (std::size_t i = 0; i < 6; ++i) {
    reading.upper[i] = static_cast<std::uint16_t>(unit.upper[i]);
    reading.lower[i] = static_cast<std::uint16_t>(unit.lower[i]);
  }
  reading.number = number;
  reading.groupId = group;
  reading.modelText = item.kind.left(7);
  reading.last = last;
  const std::uint8_t model = ModelCodeOf(serial);
  const int slot = GetTreeItemSlot(itemIndex, context.treeItems, number);
  // Only slot 1 or 2 is kept as the sub-number, and any other slot gives 0. It goes only into the
  // field of the unit's own model, and the other field stays 0.
  const std::uint8_t flag = (slot == 1 || slot == 2) ? static_cast<std::uint8_t>(slot) : 0;
  reading.qz852Number = model == kModelQz852 ? flag : 0;
  reading.qz857Number = model == kModelQz857 ? flag : 0;
  return true;
}

bool IsPulseDescriptor(std::uint8_t descriptor) {
  // The descriptor is read as a qz828 channel type, and kinds 77 and 78 count as pulse channels.
  const int kind = ChTypeFromDescriptor(1, descriptor, kModelQz828);
  return kind == 77 || kind == 78;
}

std::int32_t Signed32(std::uint32_t value) {
  return static_cast<std::int32_t>(value);
}

// The difference of two 32-bit counters, kept as a 32-bit count (a wrapped counter still gives
// the pulses between the two readings).
std::int32_t CounterDifference(std::int32_t now, std::int32_t before) {
  // The difference is taken in 64 bits and masked to the low 32. For example, now 0x80000001
  // (-2147483647) and before 0x7FFFFFFF give 2, the pulses across the wrap.
  const std::int64_t difference = static_cast<std::int64_t>(now) - before;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(difference & 0xFFFFFFFF));
}

// The first reading of each (serial, remote number) of a pass.
class ReadingsByUnit {
 public:
  explicit ReadingsByUnit(const std::vector<CurrentReading> &readings) {
    // emplace does not overwrite, so a later reading with the same key is ignored. The map holds
    // pointers into `readings`, which must outlive it unchanged.
    for (const CurrentReading &r : readings) first_.emplace(Key(r.serial, r.number), &r);
  }
  const CurrentReading *Find(std::uint32_t serial, int number) const {
    const auto it = first_.find(Key(serial, number));
    return it == first_.end() ? nullptr : it->second;
  }

 private:
  static std::uint64_t Key(std::uint32_t serial, int number) {
    // The serial goes in the high 32 bits and the number's bit pattern in the low 32, so a
    // negative number still gives its own key.
    return static_cast<std::uint64_t>(serial) << 32 | static_cast<std::uint32_t>(number);
  }
  std::unordered_map<std::uint64_t, const CurrentReading *> first_;
};

// The length of a unit's relay route (BuildRelayRoute), worked out once for each relay of each
// group a scan order meets: the units of a group share the few routes its relays give.
class RouteLengths {
 public:
  explicit RouteLengths(const PrmNetConfig &config) : groups_(config.Groups()) {}
  std::uint32_t Of(const RemoteUnitInfo &unit, const GroupInfo &group) {
    // On the base unit itself: the route is the single 0.
    if (unit.route == 0) return 1;
    // The group's position in the config's group vector. A group outside that vector is measured
    // on each call and never cached.
    const auto position = static_cast<std::size_t>(&group - groups_.data());
    if (position >= groups_.size()) return Measure(unit, group);
    // The cache key is the group position shifted left 8 with the relay number in the low bits.
    // try_emplace inserts 0 first, so Measure runs only for a new key.
    const auto [it, added] = known_.try_emplace(position << 8 | unit.route, 0);
    if (added) it->second = Measure(unit, group);
    return it->second;
  }

 private:
  static std::uint32_t Measure(const RemoteUnitInfo &unit, const GroupInfo &group) {
    return static_cast<std::uint32_t>(BuildRelayRoute(unit, group).size());
  }
  const std::vector<GroupInfo> &groups_;
  std::unordered_map<std::size_t, std::uint32_t> known_;  // by group position and relay number
};

// Orders the entries by key, those of one key in the order they came. The tree lists its
// groups in order and the units that hang on the base unit first, so the keys mostly come
// ordered already; otherwise the sort moves positions, not entries.
void SortByKeyKeepingTreeOrder(std::vector<ScanOrderEntry> &order) {
  const auto byKey = [](const ScanOrderEntry &a, const ScanOrderEntry &b) { return a.key < b.key; };
  // Input that is already sorted returns without any copying.
  if (std::is_sorted(order.begin(), order.end(), byKey)) return;
  std::vector<std::uint64_t> places;
  places.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    places.push_back(static_cast<std::uint64_t>(order[i].key) << 32 | i);
  std::sort(places.begin(), places.end());
  std::vector<ScanOrderEntry> sorted;
  sorted.reserve(order.size());
  // The low 32 bits recover the original position, and each entry is moved out exactly once.
  for (const std::uint64_t place : places) sorted.push_back(std::move(order[place & 0xFFFFFFFF]));
  order = std::move(sorted);
}

}  // namespace

// Maps each remote item's serial, parsed from its hex key, to its tree index. Find gives -1 for a
// serial the tree lacks.
RemoteItemIndex::RemoteItemIndex(const std::vector<UnitTreeItem> &items) {
  bySerial_.reserve(items.size());
  // The first item of a serial is kept.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (IsRemoteItem(items[i])) bySerial_.try_emplace(ParseHexText(items[i].key), int(i));
  }
}

int RemoteItemIndex::Find(std::uint32_t serial) const {
  const auto it = bySerial_.find(serial);
  return it != bySerial_.end() ? it->second : -1;
}

bool MonitoringRunning() {
  return g_monitoringRunning.load();
}
void SetMonitoringRunning(bool running) {
  g_monitoringRunning.store(running);
}
bool TakeMonitoringRunning() {
  bool clear = false;
  // Succeeds only when the flag was false, so of two callers racing for it, only one gets true.
  return g_monitoringRunning.compare_exchange_strong(clear, true);
}

// Builds the no-base-unit text, adds the relay note in parentheses when `relay` is set, then
// appends the separator and the string picked by `tailId`.
QString NoBaseUnitText(bool relay, const QString &separator, StrId tailId) {
  QString text = LoadResString(StrId::kNoBaseUnit);
  if (relay)
    text += QStringLiteral("(") + LoadResString(StrId::kRelayConnected) + QStringLiteral(")");
  return text + separator + LoadResString(tailId);
}

// What a scan tells a window, on that window's side.
static void ToWindows(const ScanContext &context, std::function<void()> work) {
  // Without a hook, the work runs at once on the calling thread.
  if (context.toWindows) {
    context.toWindows(std::move(work));
  } else {
    work();
  }
}

void ReportNoBaseUnit(const ScanContext &context, bool relay) {
  if (context.connectErrors == nullptr) return;
  // The text is built now, on the scan's side. The QPointer lets the handed-over work skip a
  // window that was deleted before it runs.
  ToWindows(context, [errors = QPointer<MessageWindow>(context.connectErrors),
                      text = NoBaseUnitText(relay, QStringLiteral(" "), StrId::kMonitoringFailed)] {
    if (errors) errors->AddMessage(text);
  });
}

void ClearNoBaseUnit(const ScanContext &context) {
  if (context.connectErrors == nullptr) return;
  ToWindows(context, [errors = QPointer<MessageWindow>(context.connectErrors)] {
    if (errors) errors->OnOk();
  });
}

void BuildScanOrder(const ScanContext &context, std::vector<ScanOrderEntry> &order) {
  order.clear();
  const auto &items = context.treeItems;
  order.reserve(items.size());
  RouteLengths routes(context.config);
  // Remote items before the first group item carry kNoGroupPosition in their key.
  std::uint32_t groupPosition = kNoGroupPosition;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const UnitTreeItem &item = items[i];
    // A group item's tree index becomes the group position of the remote items after it.
    if (IsGroupItem(item)) groupPosition = static_cast<std::uint32_t>(i);
    if (!IsRemoteItem(item)) continue;
    ScanOrderEntry entry;
    entry.serial = ParseHexText(item.key);
    entry.number = ItemNumber(item);
    entry.name = item.name;
    // The key holds the low 16 bits of the group position in its high half and the relay route
    // length in its low half, so units sort by group and then by route length. For example, a
    // group at tree index 4 and a route of length 3 give 0x00040003.
    entry.key = (groupPosition & 0xFFFF) << 16;
    const GroupInfo *group = nullptr;
    if (const RemoteUnitInfo *unit = FindRemoteUnitRecord(context.config, entry.serial, &group))
      entry.key |= routes.Of(*unit, *group) & 0xFFFF;
    order.push_back(entry);
    const std::uint8_t model = ModelCodeOf(entry.serial);
    // These two models answer on two remote numbers, so a second entry with the number plus one
    // follows the first.
    if (model == kModelQz852 || model == kModelQz857) {
      ++entry.number;
      order.push_back(entry);
    }
  }
  SortByKeyKeepingTreeOrder(order);

  const RscanLogSwitch &rscan = context.rscanLog;
  // The scan-order log is written only while the rscan log switch is on.
  if (!rscan.On()) return;
  const QString log = rscan.MonthlyPath();
  rscan.WriteLine(log, QStringLiteral("\r\n-- Scan Order -- (%1)")
                           .arg(FormatDateTemplate(NowSeconds(), context.dateTemplate)));
  for (const ScanOrderEntry &entry : order) {
    // One arg call: a name holding "%2" stays as it is.
    rscan.WriteLine(log, QStringLiteral("name=%1, remote_serial=%2, remNo=%3, nGrp=%4, rlyNum=%5 ")
                             .arg(entry.name, QString::number(entry.serial, 16).toUpper(),
                                  QString::number(entry.number),
                                  QString::number(static_cast<int>(entry.key >> 16)),
                                  QString::number(static_cast<int>(entry.key & 0xFFFF))));
  }
  rscan.WriteLine(log, QStringLiteral("---"));
}

bool BuildFormat1Reading(const ScanContext &context, const GroupId &group, std::int64_t time,
                         std::int32_t last, const Format1Record &record, CurrentReading &reading,
                         int mode) {
  const RemoteUnitInfo *unit = nullptr;
  const GroupInfo *groupInfo = nullptr;
  if (!FillCommon(context, group, time, last, record.number, record.descriptor, reading, unit,
                  groupInfo))
    return false;
  const auto &w = record.words;
  const std::uint8_t d = record.descriptor;
  if (IsTwoValueDescriptor(d)) {
    // Two-value channels take words 4 and 9 as their two raw values.
    reading.raw1 = w[4];
    reading.raw2 = w[9];
  } else if (IsPulseDescriptor(d)) {
    std::int32_t count = 0;
    // Mode 1 counts the pulses as the difference of the two latest counters, and any other mode
    // takes word 4 as the count.
    if (mode == 1) {
      const std::int32_t now = Signed32(PulseCounter(record, kLatestPulseCounter));
      const std::int32_t before = Signed32(PulseCounter(record, kLatestPulseCounter - 1));
      count = CounterDifference(now, before);
    } else {
      count = w[4];
    }
    reading.pulseCount = count;
    // raw1 keeps only the low 16 bits of the count, while pulseCount keeps all of it.
    reading.raw1 = static_cast<std::uint16_t>(count & 0xFFFF);
    reading.raw2 = kReadingOneValue;
  } else {
    // Single-value channels take word 9 in mode 1 and word 4 otherwise.
    reading.raw1 = mode == 1 ? w[9] : w[4];
    reading.raw2 = kReadingOneValue;
  }
  reading.format1 = record;
  // In mode 5 the stored record of a qz852 unit on slot 1 or 2 has words 0 and 5 replaced by words
  // 3 and 8.
  if (mode == 5 && (reading.qz852Number == 1 || reading.qz852Number == 2)) {
    reading.format1.words[0] = w[3];
    reading.format1.words[5] = w[8];
  }
  // The battery code is the low four bits of the status. The report goes through toWindows and is
  // dropped if the battery view is gone by then.
  if (context.batteryView != nullptr) {
    ToWindows(context,
              [view = QPointer<CBatInfoView>(context.batteryView),
               code = static_cast<std::uint8_t>(record.status & 0x0F), unitName = unit->NameText(),
               groupName = groupInfo->NameText(), serial = reading.serial] {
                if (view) ReportLowBattery(code, unitName, view, groupName, serial);
              });
  }
  return true;
}

bool BuildFormat2Reading(const ScanContext &context, const GroupId &group, std::int64_t time,
                         std::int32_t last, const Format2Record &record, CurrentReading &reading) {
  const RemoteUnitInfo *unit = nullptr;
  const GroupInfo *groupInfo = nullptr;
  if (!FillCommon(context, group, time, last, record.number, record.descriptor, reading, unit,
                  groupInfo))
    return false;
  reading.raw1 = record.raw1;
  reading.raw2 = record.raw2;
  // The counter difference replaces raw1 only for pulse descriptors that are not two-value ones.
  if (!IsTwoValueDescriptor(record.descriptor) && IsPulseDescriptor(record.descriptor)) {
    // pulseBlock holds record bytes 18-29: 22-25 the earlier counter, 26-29 the later one.
    const ByteView block(record.pulseBlock);
    // Block offsets 8 and 4 are record bytes 26 and 22, and a value that cannot be read counts as
    // 0.
    const std::int32_t now = Signed32(ReadLe32(block, 8).value_or(0));
    const std::int32_t before = Signed32(ReadLe32(block, 4).value_or(0));
    reading.pulseCount = CounterDifference(now, before);
    reading.raw1 = static_cast<std::uint16_t>(reading.pulseCount & 0xFFFF);
  }
  reading.format2 = record;
  return true;
}

bool BuildFormat3Reading(const ScanContext &context, const GroupId &group, std::int64_t time,
                         std::int32_t last, const Format3Record &record, CurrentReading &reading) {
  const RemoteUnitInfo *unit = nullptr;
  const GroupInfo *groupInfo = nullptr;
  if (!FillCommon(context, group, time, last, record.number, record.descriptor, reading, unit,
                  groupInfo))
    return false;
  reading.raw1 = record.value1;
  reading.raw2 = record.value2;
  reading.format3 = record;
  return true;
}

// A linear search by group and remote number.
bool IsAlreadyScanned(const GroupId &group, int number, const std::vector<CurrentReading> &list) {
  return std::any_of(list.begin(), list.end(), [&](const CurrentReading &r) {
    return r.groupId == group && r.number == number;
  });
}

// A linear search by serial and remote number.
bool IsRequested(const std::vector<ScanRequest> &requests, std::uint32_t serial, int number) {
  return std::any_of(requests.begin(), requests.end(), [&](const ScanRequest &r) {
    return r.serial == serial && r.number == number;
  });
}

// Keeps one flag per tree item, set once a reading names that index.
Format1Progress::Format1Progress(const ScanContext &context)
    : context_(context), read_(context.treeItems.size(), 0) {}

void Format1Progress::Take(const std::vector<CurrentReading> &readings) {
  // taken_ remembers how far the list was read, so each call looks only at readings appended since
  // the last one. The list must only grow between calls.
  for (; taken_ < readings.size(); ++taken_) {
    const CurrentReading &r = readings[taken_];
    if (r.treeIndex >= 0 && static_cast<std::size_t>(r.treeIndex) < read_.size())
      read_[static_cast<std::size_t>(r.treeIndex)] = 1;
  }
}

bool Format1Progress::Waiting(std::size_t i) const {
  const UnitTreeItem &item = context_.treeItems[i];
  // An item waits only while it is unread, remote and present in the config, so group items and
  // unknown serials never hold up a cycle.
  return !read_[i] && IsRemoteItem(item) &&
         FindRemoteUnitRecord(context_.config, ParseHexText(item.key)) != nullptr;
}

bool Format1Progress::AllRead() {
  while (next_ < read_.size() && !Waiting(next_)) ++next_;
  return next_ == read_.size();
}

bool FinishFormat1Cycle(const ScanContext &context, Format1Progress &progress, int cyclesDone,
                        std::vector<CurrentReading> &readings, std::int64_t time, int cycles) {
  progress.Take(readings);
  // The cycle is done once every waiting unit has a reading. Otherwise it goes on until `cycles`
  // cycles are done.
  if (progress.AllRead()) return true;
  if (cyclesDone < cycles) return false;
  const auto &items = context.treeItems;
  // After the last cycle, each unread unit gets a mode 0 reading with no-data values, so it still
  // appears in the pass.
  progress.ForEachUnread([&](int i) {
    const UnitTreeItem &item = items[static_cast<std::size_t>(i)];
    const std::uint32_t serial = ParseHexText(item.key);
    const GroupInfo *group = nullptr;
    const RemoteUnitInfo *found = FindRemoteUnitRecord(context.config, serial, &group);
    if (found == nullptr) return;
    const RemoteUnitInfo &unit = *found;
    CurrentReading padding;
    padding.mode = 0;
    padding.raw1 = kReadingNoData;
    padding.raw2 = kReadingNoData;
    padding.time = time;
    padding.treeIndex = static_cast<std::int16_t>(i);
    padding.serial = serial;
    padding.descriptor = 0;
    padding.received = 1;
    padding.warningsMonitored = unit.flags & 1;
    for (std::size_t k = 0; k < 6; ++k) {
      padding.upper[k] = static_cast<std::uint16_t>(unit.upper[k]);
      padding.lower[k] = static_cast<std::uint16_t>(unit.lower[k]);
    }
    // Unlike FillCommon, the number comes from the unit record and the group from the found
    // group's id.
    padding.number = unit.number;
    padding.groupId = group->id;
    padding.modelText = item.kind.left(7);
    readings.push_back(padding);
  });
  return true;
}

bool SelectWarningFollowUps(const std::vector<UnitWarningState> &states,
                            const std::vector<CurrentReading> &basic,
                            std::vector<ScanRequest> &requests) {
  requests.clear();
  bool any = false;
  // Only the first reading of each serial and number is compared.
  const ReadingsByUnit byUnit(basic);
  for (const UnitWarningState &state : states) {
    const CurrentReading *it = byUnit.Find(state.serial, state.number);
    if (it == nullptr) continue;
    const Format1Record &record = it->format1;
    int kept = state.kept.warningCount;
    // For two-value channels the kept count includes the interval code. For example, a kept count
    // of 3 and interval code 1 give 4, so a record count of 5 asks for a follow-up and 4 does not.
    if (IsTwoValueDescriptor(record.descriptor)) kept += state.kept.intervalCode;
    if (record.warningCount != kept) {
      requests.push_back({state.serial, state.number});
      any = true;
    }
  }
  return any;
}

bool SelectIntegratedFollowUps(std::vector<UnitWarningState> &states,
                               const std::vector<CurrentReading> &basic,
                               std::vector<ScanRequest> &requests) {
  requests.clear();
  bool any = false;
  const ReadingsByUnit byUnit(basic);
  for (UnitWarningState &state : states) {
    // Only qz852 units are checked, and only on their first number (qz852Number 1).
    if (ModelCodeOf(state.serial) != kModelQz852) continue;
    const CurrentReading *it = byUnit.Find(state.serial, state.number);
    if (it == nullptr || it->qz852Number != 1) continue;
    const Format1Record &record = it->format1;
    bool write = false;
    // When the kept value converts to more than the record's word does, that quantity's kept state
    // is reset to zero, and the change is written to the profile below.
    if (ConvertIntegIlm(state.integIllumValue) > ConvertIntegIlm(record.words[0])) {
      state.integIllumReported = 0;
      state.integIllumValue = 0;
      write = true;
    }
    if (ConvertIntegUv(state.integUvValue) > ConvertIntegUv(record.words[5])) {
      state.integUvReported = 0;
      state.integUvValue = 0;
      write = true;
    }
    if (write) {
      WriteProfileIntegWarnState(state.serial, {state.integIllumReported, state.integUvReported,
                                                state.integIllumValue, state.integUvValue});
    }
    // Decided for each unit on its own record.
    const bool due = (state.integIllumReported == 0 && (record.status & 0x40) != 0) ||
                     (state.integUvReported == 0 && (record.status & 0x80) != 0);
    // Status bit 0x40 pairs with integIllumReported and bit 0x80 with integUvReported. Either one
    // set while its flag is 0 asks for a follow-up.
    if (due) {
      requests.push_back({state.serial, state.number});
      any = true;
    }
  }
  return any;
}

}  // namespace qz
