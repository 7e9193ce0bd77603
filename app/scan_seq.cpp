// The three current-readings scan sequences.
#include "app/scan.h"

#include "common/clock.h"
#include "common/notice.h"
#include "common/textconv.h"
#include "common/wait.h"
#include "model/netquery.h"
#include "model/readingsreq.h"
#include "model/session.h"
#include "monitor/rscanlog.h"

#include <set>
#include <utility>

namespace qz {

namespace {

// What one request to the base unit gave: whether a reply was received, its data and LAST, and
// the reception time.
struct EntryReply {
  bool received = false;
  Bytes data;
  std::int32_t last = 0;
  // Set from the clock after the pause even when the request failed, so the FORMAT 1 sequence
  // always has a reception time to hand to FinishFormat1Cycle for its no-data readings.
  std::int64_t time = 0;
};

// One request to the base unit for the entry's group, with the pause after it and the log
// lines. The group and the unit are read before the first wait only.
Task<EntryReply> AskEntry(const ScanContext &context, const QString &log,
                          const ScanOrderEntry &entry, const GroupInfo &group,
                          const RemoteUnitInfo &unit, int format) {
  // The names are copied into strings so that ShowChannelBusy can still use them after the two
  // waits; `group` and `unit` point into the model and are not touched after the request starts.
  const std::string groupName = group.NameText();
  const std::string unitName = unit.NameText();
  // The request carries the entry's serial and the highest unit number of its group. A reply can
  // hold records of several units, and the callers build a reading from each record.
  const ReadingsReply reply = co_await RequestCurrentReadingsAsync(
      context.config, entry.serial, GetMaxUnitNumber(group.units), format, context.retries);
  // The pause follows every request, failed or not, before the reply is looked at; the thread's
  // events flow during it.
  co_await Pause(kScanPauseMs);
  ShowChannelBusy(groupName.c_str(), unitName.c_str(), reply.status, entry.serial);
  EntryReply out;
  out.time = NowSeconds();
  out.last = reply.last;
  const RscanLogSwitch &rscan = context.rscanLog;
  if (rscan.On()) {
    rscan.WriteLine(
        log, QStringLiteral("Do ScanCmd remote_serial:%1 Grp:%2")
                 .arg(QString::number(entry.serial, 16).toUpper(), NarrowToCString(groupName)));
  }
  // A failed request still returns the time and LAST already set, with `received` false and `data`
  // empty.
  if (reply.result != 0) {
    rscan.WriteLine(log, QStringLiteral("RealScan err"));
    co_return out;
  }
  rscan.WriteLine(log, QStringLiteral("data:"));
  rscan.WriteDump(log, reply.data);
  out.received = true;
  out.data = reply.data;
  co_return out;
}

// The cycle index counts from 0 and is written as the retry number.
void LogStart(const ScanContext &context, const QString &log, const ScanOrderEntry &entry,
              int cycle) {
  if (!context.rscanLog.On()) return;
  context.rscanLog.WriteLine(log, QStringLiteral("START Target remote=%1(Serial:%2) retry(%3)")
                                      .arg(entry.name, QString::number(entry.serial, 16).toUpper(),
                                           QString::number(cycle)));
}

void LogScanOk(const ScanContext &context, const QString &log, int number, const GroupInfo &group) {
  if (!context.rscanLog.On()) return;
  context.rscanLog.WriteLine(log, QStringLiteral("scan ok remoteNo=%1 grp=%2")
                                      .arg(number)
                                      .arg(NarrowToCString(group.NameText())));
}

void LogSkip(const ScanContext &context, const QString &log, const ScanOrderEntry &entry,
             const char *why) {
  if (!context.rscanLog.On()) return;
  context.rscanLog.WriteLine(
      log, QStringLiteral("  remote=%1 %2 -> next").arg(entry.name, QLatin1String(why)));
}

// The (group, remote number) pairs a sequence has readings of.
class ScannedUnits {
 public:
  // Marks the readings already in the list (a sequence may start with some).
  explicit ScannedUnits(const std::vector<CurrentReading> &readings) {
    // Readings the caller passed in count as scanned, so none of their units is asked again in
    // this sequence.
    for (const CurrentReading &r : readings) Add(r.groupId, r.number);
  }
  bool Has(const GroupId &group, int number) const { return set_.count({group, number}) != 0; }
  void Add(const GroupId &group, int number) { set_.insert({group, number}); }

 private:
  // The key is the pair of group and remote number, because the same remote number can occur in
  // more than one group.
  std::set<std::pair<GroupId, int>> set_;
};

// The part the two follow-up sequences share; `parse` reads a reply's records and `build` makes
// the reading of one, recording every requested pair that was answered.
template <typename Record, typename Parse, typename Build>
Task<bool> RunFollowUp(std::vector<CurrentReading> &readings, bool *linkFound,
                       const ScanContext &context, const std::vector<ScanRequest> &requests,
                       bool fetchMode, int format, int cycles, Parse parse, Build build) {
  // An empty request list ends at once: no base unit is selected, and neither the running flag nor
  // the notice is touched.
  if (requests.empty()) co_return true;
  CmdSession session;
  session.retries = context.retries;
  const BaseUnitSelection base = co_await SelectBaseUnitAsync(session, context.config);
  if (!base.found) {
    // Only the FORMAT 2 sequence passes `linkFound`; without it, a missing base unit just gives
    // false and shows no message.
    if (linkFound != nullptr) ReportNoBaseUnit(context, base.relay);
    co_return false;
  }
  // `linkFound` is only ever set to true here, so the caller has to clear it beforehand.
  if (linkFound != nullptr) {
    *linkFound = true;
    ClearNoBaseUnit(context);
  }
  // In fetch mode the flag and the notice go with the sequence, also when its task is
  // destroyed.
  struct FetchModeGuard {
    const ScanContext &context;
    bool on;
    ~FetchModeGuard() {
      if (!on) return;
      SetMonitoringRunning(false);
      if (context.hideNotice) context.hideNotice();
    }
  } fetchGuard{context, fetchMode};
  // The flag is set only after the guard exists, so every way out of the coroutine from here
  // clears it again. This includes destruction at a suspension point.
  if (fetchMode) SetMonitoringRunning(true);

  std::vector<ScanOrderEntry> order;
  BuildScanOrder(context, order);
  const RscanLogSwitch &rscan = context.rscanLog;
  const QString log = rscan.MonthlyPath();
  rscan.WriteLine(log, QStringLiteral("\r\n-Start Scan Sequence Format%1-").arg(format));
  // Pairs are counted by (serial, number). For example, with requests {(A,1),(B,2)}, a single
  // reply carrying both units brings the size to 2, and both loops stop.
  std::set<std::pair<std::uint32_t, int>> answered;
  ScannedUnits scanned(readings);
  bool done = false;
  for (int cycle = 0; cycle < cycles && !done; ++cycle) {
    for (const ScanOrderEntry &entry : order) {
      // Entries that are not requested are passed over without a log line.
      if (!IsRequested(requests, entry.serial, entry.number)) continue;
      LogStart(context, log, entry, cycle);
      const GroupInfo *found = nullptr;
      const RemoteUnitInfo *unit = FindRemoteUnitRecord(context.config, entry.serial, &found);
      if (unit == nullptr) {
        LogSkip(context, log, entry, "get info failed");
        continue;
      }
      const GroupId groupId = found->id;
      if (scanned.Has(groupId, entry.number)) {
        LogSkip(context, log, entry, "already scanned");
        continue;
      }
      // Passing an empty text keeps the notice's current text and shows it again before each
      // request.
      if (fetchMode && context.showNotice) context.showNotice(QString());
      const EntryReply reply = co_await AskEntry(context, log, entry, *found, *unit, format);
      if (reply.received) {
        std::vector<Record> records;
        if (parse(reply.data, records)) {
          // The group is looked up again: the model is read afresh after every wait.
          const GroupInfo *group = nullptr;
          FindRemoteUnitRecord(context.config, entry.serial, &group);
          for (const Record &record : records) {
            // The serial is found from the reply's group and the record's own number, so a record
            // for another unit in the same reply can answer that unit's request.
            const std::uint32_t serial =
                FindSerialByUnitNumber(context.config, groupId, record.number);
            if (!IsRequested(requests, serial, record.number)) continue;
            if (scanned.Has(groupId, record.number)) continue;
            // A pair counts as answered before its reading is built, even when `build` then
            // rejects the record.
            answered.insert({serial, record.number});
            CurrentReading reading;
            if (build(context, groupId, reply.time, reply.last, record, reading)) {
              readings.push_back(reading);
              scanned.Add(reading.groupId, reading.number);
              // `group` is the fresh lookup made after the wait; if the unit has disappeared
              // meanwhile, the reading is kept but the line is not logged.
              if (group != nullptr) LogScanOk(context, log, record.number, *group);
            }
          }
        }
      }
      // This is checked after every entry that was asked, including those whose request failed.
      if (answered.size() >= requests.size()) {
        done = true;
        break;
      }
    }
  }
  rscan.WriteLine(log, QStringLiteral("-End Scan Sequence Format%1-\r\n").arg(format));
  // The result is false when all cycles ran out before every requested pair answered.
  co_return done;
}

}  // namespace

Task<> ScanSequenceFormat1(const ScanContext &context, int mode,
                           std::vector<CurrentReading> &readings) {
  std::vector<ScanOrderEntry> order;
  BuildScanOrder(context, order);
  const RscanLogSwitch &rscan = context.rscanLog;
  const QString log = rscan.MonthlyPath();
  rscan.WriteLine(log, QStringLiteral("\r\n-Start Scan Sequence Format1-"));
  // Mode 5 (on demand) gets two cycles; any other mode gets three.
  const int cycles = mode == 5 ? 2 : 3;
  ScannedUnits scanned(readings);
  // One progress object spans all cycles, because it takes only the readings appended since its
  // previous call.
  Format1Progress progress(context);
  bool done = false;
  for (int cycle = 0; cycle < cycles && !done; ++cycle) {
    for (const ScanOrderEntry &entry : order) {
      LogStart(context, log, entry, cycle);
      const GroupInfo *found = nullptr;
      const RemoteUnitInfo *unit = FindRemoteUnitRecord(context.config, entry.serial, &found);
      if (unit == nullptr) {
        LogSkip(context, log, entry, "get info failed");
        continue;
      }
      const GroupId groupId = found->id;
      if (scanned.Has(groupId, entry.number)) {
        LogSkip(context, log, entry, "already scanned");
        continue;
      }
      const EntryReply reply = co_await AskEntry(context, log, entry, *found, *unit, mode);
      if (reply.received) {
        std::vector<Format1Record> records;
        if (ParseFormat1Records(reply.data, records)) {
          const GroupInfo *group = nullptr;
          FindRemoteUnitRecord(context.config, entry.serial, &group);
          for (const Format1Record &record : records) {
            // Unlike in the follow-ups, every record of the reply is used, whatever unit was
            // asked.
            if (scanned.Has(groupId, record.number)) continue;
            CurrentReading reading;
            if (BuildFormat1Reading(context, groupId, reply.time, reply.last, record, reading,
                                    mode)) {
              readings.push_back(reading);
              scanned.Add(reading.groupId, reading.number);
              if (group != nullptr) LogScanOk(context, log, record.number, *group);
            }
          }
        }
      }
      // FinishFormat1Cycle is consulted only after an entry was actually asked, never after a
      // skip. If every entry of a cycle is skipped, that cycle ends without calling it.
      if (FinishFormat1Cycle(context, progress, cycle + 1, readings, reply.time, cycles)) {
        done = true;
        break;
      }
    }
  }
  rscan.WriteLine(log, QStringLiteral("-End Scan Sequence Format1-\r\n"));
}

Task<bool> ScanSequenceFormat2(std::vector<CurrentReading> &readings, bool &linkFound,
                               const ScanContext &context, const std::vector<ScanRequest> &requests,
                               bool fetchMode) {
  // FORMAT 2 uses three cycles and passes `linkFound`, so a missing base unit is reported to the
  // connection-error window.
  return RunFollowUp<Format2Record>(
      readings, &linkFound, context, requests, fetchMode, 2, 3,
      [](const Bytes &data, std::vector<Format2Record> &out) {
        return ParseFormat2Records(data, out);
      },
      [](const ScanContext &c, const GroupId &g, std::int64_t t, std::int32_t l,
         const Format2Record &r,
         CurrentReading &out) { return BuildFormat2Reading(c, g, t, l, r, out); });
}

Task<bool> ScanSequenceFormat3(std::vector<CurrentReading> &readings, const ScanContext &context,
                               const std::vector<ScanRequest> &requests) {
  // FORMAT 3 uses two cycles, no link flag (so no message) and never fetch mode, so the running
  // flag and the notice are left alone.
  return RunFollowUp<Format3Record>(
      readings, nullptr, context, requests, false, 3, 2,
      [](const Bytes &data, std::vector<Format3Record> &out) {
        return ParseFormat3Records(data, out);
      },
      [](const ScanContext &c, const GroupId &g, std::int64_t t, std::int32_t l,
         const Format3Record &r,
         CurrentReading &out) { return BuildFormat3Reading(c, g, t, l, r, out); });
}

}  // namespace qz
