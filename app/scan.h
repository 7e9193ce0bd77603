// The radio scans of the monitoring passes: the scan order, the current-readings sequences of
// the formats 1, 2 and 3, the readings built from their records and the two follow-up tests.
#pragma once

#include "common/task.h"
#include "model/netconfig.h"
#include "model/readings.h"
#include "model/unittree.h"
#include "monitor/rscanlog.h"
#include "monitor/warnevent.h"
#include "res/strid.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qz {

class CBatInfoView;
class MessageWindow;

// One remote number to ask, in scan order.
struct ScanOrderEntry {
  std::uint32_t serial = 0;
  std::int32_t number = 0;
  // Group position << 16 | length of the relay route.
  std::uint32_t key = 0;
  QString name;
};

// One (serial, remote number) pair of a follow-up list.
struct ScanRequest {
  std::uint32_t serial = 0;
  std::uint8_t number = 0;
  friend bool operator==(const ScanRequest &, const ScanRequest &) = default;
};

// The group position of a unit outside any group.
constexpr std::uint32_t kNoGroupPosition = 0x8FFF;
// The pause after every current-readings request, milliseconds.
constexpr std::uint32_t kScanPauseMs = 300;

// The remote-unit items of a unit tree by serial, for lookups while a pass runs.
class RemoteItemIndex {
 public:
  explicit RemoteItemIndex(const std::vector<UnitTreeItem> &items);
  // The position of the first remote-unit item whose key reads as the serial; -1 when none.
  int Find(std::uint32_t serial) const;

 private:
  std::unordered_map<std::uint32_t, int> bySerial_;  // one item each
};

// What the scans borrow from the main view. The program makes one for each pass (and each other
// scan operation); what it reads when it is made holds for that pass.
struct ScanContext {
  // The view's network model; selecting the base unit writes its serial into the model.
  PrmNetConfig &config;
  const std::vector<UnitTreeItem> &treeItems;
  // The view's date template for the scan-order log line.
  QString dateTemplate{};
  // The retry count of the program-wide command session.
  int retries = 1;
  // The window for failures of the link to the base unit; may be null.
  MessageWindow *connectErrors = nullptr;
  // The battery-information view; may be null.
  CBatInfoView *batteryView = nullptr;
  // The monitoring notice: set this text in item 1053 (an empty text keeps the one it has) and
  // show it when its own show setting is on; and hide it. Either may be empty.
  std::function<void(const QString &)> showNotice = nullptr;
  std::function<void()> hideNotice = nullptr;
  // Sets the notice's text (item 1053) without showing it; may be empty.
  std::function<void(const QString &)> setNoticeText = nullptr;
  // Hands what the scans tell the connection-error window and the battery view to the thread
  // those windows live on (never awaited); empty: at once.
  std::function<void(std::function<void()>)> toWindows = nullptr;
  // The tree's remote-unit items by serial.
  RemoteItemIndex remoteItems = RemoteItemIndex(treeItems);
  // The radio-scan log's switch and folder.
  RscanLogSwitch rscanLog = RscanLogSwitch::Read(config);
};

// The process-wide flag that is set while a scan runs (the on-demand reading waits for it). It is
// read on every thread; TakeMonitoringRunning sets it only when clear (true: the caller set it).
bool MonitoringRunning();
void SetMonitoringRunning(bool running);
bool TakeMonitoringRunning();

// The remote numbers of the tree's remote units, ordered by group and then by the length of
// their relay route (tree order among equals); two-number units give n and n + 1. The order is
// written to the radio-scan log.
void BuildScanOrder(const ScanContext &context, std::vector<ScanOrderEntry> &order);

// Fill `reading` from a parsed record of the group's reply. False (reading untouched or
// partly filled) when the record's remote number names no registered unit in the tree.
bool BuildFormat1Reading(const ScanContext &context, const GroupId &group, std::int64_t time,
                         std::int32_t last, const Format1Record &record, CurrentReading &reading,
                         int mode);
bool BuildFormat2Reading(const ScanContext &context, const GroupId &group, std::int64_t time,
                         std::int32_t last, const Format2Record &record, CurrentReading &reading);
bool BuildFormat3Reading(const ScanContext &context, const GroupId &group, std::int64_t time,
                         std::int32_t last, const Format3Record &record, CurrentReading &reading);

bool IsAlreadyScanned(const GroupId &group, int number, const std::vector<CurrentReading> &list);
bool IsRequested(const std::vector<ScanRequest> &requests, std::uint32_t serial, int number);

// Which items of the tree a FORMAT 1 sequence has readings of, taken as the readings are
// appended to the sequence's list (each is looked at once), and how far the tree is known to be
// read: the items before that point are read, no remote units or units without a record. One
// walk over the tree serves the whole sequence.
class Format1Progress {
 public:
  explicit Format1Progress(const ScanContext &context);
  // Takes the readings appended to the list since the last call (the list only grows).
  void Take(const std::vector<CurrentReading> &readings);
  // True when every remote-unit item with a unit record has a reading.
  bool AllRead();
  // Calls `f(position)` for each remote-unit item with a unit record and no reading, in tree
  // order.
  template <typename F>
  void ForEachUnread(F f) {
    for (std::size_t i = next_; i < read_.size(); ++i) {
      if (Waiting(i)) f(static_cast<int>(i));
    }
  }

 private:
  bool Waiting(std::size_t i) const;

  const ScanContext &context_;
  std::vector<char> read_;  // one per tree item: 1 when a reading names it
  std::size_t taken_ = 0;   // the readings of the list looked at
  std::size_t next_ = 0;
};

// After an asked entry of cycle `cyclesDone` - 1: true when the sequence ends. Before the last
// cycle that is when every remote-unit item has a reading; in the last cycle every item
// without one gets a no-data reading (reception time `time`) and the result is true.
bool FinishFormat1Cycle(const ScanContext &context, Format1Progress &progress, int cyclesDone,
                        std::vector<CurrentReading> &readings, std::int64_t time, int cycles);

// The scan sequences are tasks (common/task.h): each request is a command job and a pause the
// task waits for while the thread's events flow; the caller's context and lists must outlive
// the task.
//
// The current readings of every remote unit, FORMAT `mode` (1 from the pass, three cycles; 5
// on demand, two cycles). The caller has selected the base unit. Units that never answered
// end as no-data readings.
Task<> ScanSequenceFormat1(const ScanContext &context, int mode,
                           std::vector<CurrentReading> &readings);

// The warning details (FORMAT 2, three cycles) of the requested remote numbers. Selects the
// base unit itself; without one the connection-error text goes to the window and the result is
// false. With `fetchMode` the running flag and the notice are handled here. True when every
// requested pair was answered (at once for an empty list).
Task<bool> ScanSequenceFormat2(std::vector<CurrentReading> &readings, bool &linkFound,
                               const ScanContext &context, const std::vector<ScanRequest> &requests,
                               bool fetchMode);
// The integrated illuminance and UV values (FORMAT 3, two cycles); false without a base unit
// (no message).
Task<bool> ScanSequenceFormat3(std::vector<CurrentReading> &readings, const ScanContext &context,
                               const std::vector<ScanRequest> &requests);

// The units whose warning byte differs from the one kept from their last warning details.
bool SelectWarningFollowUps(const std::vector<UnitWarningState> &states,
                            const std::vector<CurrentReading> &basic,
                            std::vector<ScanRequest> &requests);
// The QZ-852 units whose integrated warnings need their values read. A restarted integration
// clears the kept flag and value (and writes them to the unit's profile section).
bool SelectIntegratedFollowUps(std::vector<UnitWarningState> &states,
                               const std::vector<CurrentReading> &basic,
                               std::vector<ScanRequest> &requests);

// The text for the connection-error window when no base unit was found: string 2030, the relay
// part when `relay`, then `separator` and string `tailId`.
QString NoBaseUnitText(bool relay, const QString &separator, StrId tailId);

// The link to the base unit failed during a scan: the 2030/2035 text to the window.
void ReportNoBaseUnit(const ScanContext &context, bool relay);
// The base unit was found: the window is hidden and emptied.
void ClearNoBaseUnit(const ScanContext &context);

}  // namespace qz
