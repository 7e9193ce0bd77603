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

// One request to the base unit for the entry's group, with the pause after it and the log
// lines. True when a reply was received; `time` is its reception time.
bool AskEntry(const ScanContext &context, const QString &log, const ScanOrderEntry &entry,
              const GroupInfo &group, const RemoteUnitInfo &unit, int format, Bytes &data,
              std::int32_t &last, std::int64_t &time) {
  int replyTime = 0;
  int replyLast = 0;
  int status = 0;
  data.clear();
  const int result =
      RequestCurrentReadings(context.config, entry.serial, GetMaxUnitNumber(group.units), format,
                             replyTime, data, replyLast, status, context.retries);
  WaitWithMessages(kScanPauseMs);
  const std::string groupName = group.NameText();
  const std::string unitName = unit.NameText();
  ShowChannelBusy(groupName.c_str(), unitName.c_str(), status, entry.serial);
  time = NowSeconds();
  last = replyLast;
  const RscanLogSwitch &rscan = context.rscanLog;
  if (rscan.On()) {
    rscan.WriteLine(
        log, QStringLiteral("Do ScanCmd remote_serial:%1 Grp:%2")
                 .arg(QString::number(entry.serial, 16).toUpper(), NarrowToCString(groupName)));
  }
  if (result != 0) {
    rscan.WriteLine(log, QStringLiteral("RealScan err"));
    return false;
  }
  rscan.WriteLine(log, QStringLiteral("data:"));
  rscan.WriteDump(log, data);
  return true;
}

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
    for (const CurrentReading &r : readings) Add(r.groupId, r.number);
  }
  bool Has(const GroupId &group, int number) const { return set_.count({group, number}) != 0; }
  void Add(const GroupId &group, int number) { set_.insert({group, number}); }

 private:
  std::set<std::pair<GroupId, int>> set_;
};

// The part the two follow-up sequences share; `take` parses a reply and appends the readings of
// the requested records, recording every requested pair that was answered.
template <typename Record, typename Parse, typename Build>
bool RunFollowUp(std::vector<CurrentReading> &readings, bool *linkFound, const ScanContext &context,
                 const std::vector<ScanRequest> &requests, bool fetchMode, int format, int cycles,
                 Parse parse, Build build) {
  if (requests.empty()) return true;
  CmdSession session;
  session.retries = context.retries;
  std::uint32_t baseSerial = 0;
  int status = 0;
  bool relay = false;
  if (!SelectBaseUnit(session, context.config, baseSerial, status, relay)) {
    if (linkFound != nullptr) ReportNoBaseUnit(context, relay);
    return false;
  }
  if (linkFound != nullptr) {
    *linkFound = true;
    ClearNoBaseUnit(context);
  }
  if (fetchMode) SetMonitoringRunning(true);

  std::vector<ScanOrderEntry> order;
  BuildScanOrder(context, order);
  const RscanLogSwitch &rscan = context.rscanLog;
  const QString log = rscan.MonthlyPath();
  rscan.WriteLine(log, QStringLiteral("\r\n-Start Scan Sequence Format%1-").arg(format));
  std::set<std::pair<std::uint32_t, int>> answered;
  ScannedUnits scanned(readings);
  bool done = false;
  for (int cycle = 0; cycle < cycles && !done; ++cycle) {
    for (const ScanOrderEntry &entry : order) {
      if (!IsRequested(requests, entry.serial, entry.number)) continue;
      LogStart(context, log, entry, cycle);
      const GroupInfo *found = nullptr;
      const RemoteUnitInfo *unit = FindRemoteUnitRecord(context.config, entry.serial, &found);
      if (unit == nullptr) {
        LogSkip(context, log, entry, "get info failed");
        continue;
      }
      const GroupInfo &group = *found;
      if (scanned.Has(group.id, entry.number)) {
        LogSkip(context, log, entry, "already scanned");
        continue;
      }
      if (fetchMode && context.showNotice) context.showNotice(QString());
      Bytes data;
      std::int32_t last = 0;
      std::int64_t time = 0;
      if (AskEntry(context, log, entry, group, *unit, format, data, last, time)) {
        std::vector<Record> records;
        if (parse(data, records)) {
          for (const Record &record : records) {
            const std::uint32_t serial =
                FindSerialByUnitNumber(context.config, group.id, record.number);
            if (!IsRequested(requests, serial, record.number)) continue;
            if (scanned.Has(group.id, record.number)) continue;
            answered.insert({serial, record.number});
            CurrentReading reading;
            if (build(context, group.id, time, last, record, reading)) {
              readings.push_back(reading);
              scanned.Add(reading.groupId, reading.number);
              LogScanOk(context, log, record.number, group);
            }
          }
        }
      }
      if (answered.size() >= requests.size()) {
        done = true;
        break;
      }
    }
  }
  rscan.WriteLine(log, QStringLiteral("-End Scan Sequence Format%1-\r\n").arg(format));
  if (fetchMode) {
    SetMonitoringRunning(false);
    if (context.hideNotice) context.hideNotice();
  }
  return done;
}

}  // namespace

void ScanSequenceFormat1(const ScanContext &context, int mode,
                         std::vector<CurrentReading> &readings) {
  std::vector<ScanOrderEntry> order;
  BuildScanOrder(context, order);
  const RscanLogSwitch &rscan = context.rscanLog;
  const QString log = rscan.MonthlyPath();
  rscan.WriteLine(log, QStringLiteral("\r\n-Start Scan Sequence Format1-"));
  const int cycles = mode == 5 ? 2 : 3;
  ScannedUnits scanned(readings);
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
      const GroupInfo &group = *found;
      if (scanned.Has(group.id, entry.number)) {
        LogSkip(context, log, entry, "already scanned");
        continue;
      }
      Bytes data;
      std::int32_t last = 0;
      std::int64_t time = 0;
      if (AskEntry(context, log, entry, group, *unit, mode, data, last, time)) {
        std::vector<Format1Record> records;
        if (ParseFormat1Records(data, records)) {
          for (const Format1Record &record : records) {
            if (scanned.Has(group.id, record.number)) continue;
            CurrentReading reading;
            if (BuildFormat1Reading(context, group.id, time, last, record, reading, mode)) {
              readings.push_back(reading);
              scanned.Add(reading.groupId, reading.number);
              LogScanOk(context, log, record.number, group);
            }
          }
        }
      }
      if (FinishFormat1Cycle(context, cycle + 1, readings, time, cycles)) {
        done = true;
        break;
      }
    }
  }
  rscan.WriteLine(log, QStringLiteral("-End Scan Sequence Format1-\r\n"));
}

bool ScanSequenceFormat2(std::vector<CurrentReading> &readings, bool &linkFound,
                         const ScanContext &context, const std::vector<ScanRequest> &requests,
                         bool fetchMode) {
  return RunFollowUp<Format2Record>(
      readings, &linkFound, context, requests, fetchMode, 2, 3,
      [](const Bytes &data, std::vector<Format2Record> &out) {
        return ParseFormat2Records(data, out);
      },
      [](const ScanContext &c, const GroupId &g, std::int64_t t, std::int32_t l,
         const Format2Record &r,
         CurrentReading &out) { return BuildFormat2Reading(c, g, t, l, r, out); });
}

bool ScanSequenceFormat3(std::vector<CurrentReading> &readings, const ScanContext &context,
                         const std::vector<ScanRequest> &requests) {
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
