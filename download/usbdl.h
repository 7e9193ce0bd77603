#pragma once
// The USB download of the QZ-852 and QZ-857 units without widgets: the record-count rule, the
// port count, the calibration records, the retry wrappers of the USB libraries, finding the one
// unit on the ports, and the transfer on a worker thread with its writers. Every call of the USB
// libraries runs on a thread of its own that a task awaits with a bound: a unit or a hub that
// stops answering holds up neither the windows nor the patrol.

#include "common/datawriter.h"
#include "common/task.h"
#include "download/kdwwriters.h"
#include "model/netconfig.h"
#include "protocol/cmdbase.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace qz {

// The transfer result while the worker has not finished.
constexpr int kUsbJobPending = -999;
// Polling period and time limit of a transfer.
constexpr int kUsbPollMs = 500;
constexpr int kUsbTransferLimitSeconds = 60;
// How long one question to the units (finding them, a record table, a record count, the
// calibration histories) may take before the download gives up on it as kUsbTimeout: a unit
// stays silent at most 10 s a reply, and each call is tried up to three times.
constexpr std::int64_t kUsbCallBoundMs = 40'000;
// How long a transfer that was cancelled (at its limit, or by the dialog going away) may take to
// end before it is left to end on its own thread.
constexpr std::int64_t kUsbStopBoundMs = 10'000;

// Records a "by hours" download asks for: hours x (3600 / interval), at most 8000; 0 (all) for
// all data, an interval of 0 or an interval above an hour.
int UsbRecordCount(bool byHours, int hours, int intervalSeconds);

// The port slots to ask about: the listed count as a 16-bit number, 64 when it is negative
// (the port list could not be read), at most 255.
int UsbPortSlots(int listed);
// The serial ports of the PC, where the USB units are found: the 0-based numbers of the ports
// in the serial-port folder (COM1 is 0), ascending. Returns the highest + 1, 0 for none, -1
// (list empty) when the folder cannot be read.
int ListComPorts(std::vector<std::uint8_t> &ports);

// The calibration records of the four channels from the two histories of kUsbHistorySize bytes
// each (null: a history that could not be read; then all records stay cleared).
std::array<CalibrationRecord, 4> ParseUsbCalibration(const std::uint8_t *historyIu,
                                                     const std::uint8_t *historyTh);

// Retry wrappers: at most three calls, 100 ms apart (10 ms for GetRcvStatus); the last result.
// They block the calling thread while the unit keeps them waiting: call them on a thread of
// their own (UsbCallAsync).
int UsbGetHistoryIU(std::uint32_t serial, std::uint8_t *buffer, int capacity);
int UsbGetHistoryTH(std::uint32_t serial, std::uint8_t *buffer, int capacity);
int UsbGetRecTblQZ852(std::uint32_t serial, std::uint8_t *table, int capacity);
int UsbGetRecTblQZ857(std::uint32_t serial, std::uint8_t *table, int capacity);
int UsbGetRecNumQZ852(std::uint32_t serial, std::int32_t *count);
int UsbGetRecNumQZ857(std::uint32_t serial, std::int32_t *count);
int UsbGetRcvStatusQZ852(std::uint32_t serial, std::int32_t *total, std::int32_t *received);
int UsbGetRcvStatusQZ857(std::uint32_t serial, std::int32_t *total, std::int32_t *received);
int UsbGetConctMachInfoQZ852(int port, std::uint32_t *serial, std::uint16_t *product);
int UsbGetConctMachInfoQZ857(int port, std::uint32_t *serial, std::uint16_t *product);
int UsbGetBatteryQZ852(std::uint32_t serial, std::uint16_t *value1, std::uint16_t *value2);
int UsbGetBatteryQZ857(std::uint32_t serial, std::uint16_t *value1, std::uint16_t *value2);

// The unit found on the ports.
struct UsbUnitFound {
  bool found = false;
  std::uint32_t serial = 0;
  int model = 0;
};
// Runs `call` (USB library calls that give a result code) on a thread of its own as a task and
// gives its code, or kUsbTimeout when it has not returned within `boundMs` (it is then left to
// end on its thread). `call` must own what it writes into; the caller keeps `call` until the
// task has ended.
Task<int> UsbCallAsync(const std::function<int()> &call, std::int64_t boundMs = kUsbCallBoundMs);

// What the ports hold: the model of the units found (0: none), how many of them answered with
// their product code, and the serial of the last one.
struct UsbProbe {
  int model = 0;
  int counted = 0;
  std::uint32_t serial = 0;
};
// Asks the ports (blocks while the units keep it waiting).
UsbProbe ProbeUsbUnits();

// Finds the one unit on USB, asking the ports on a thread of their own, and tells the user when
// there is none (2042) or more than one (2043), or when the ports did not answer within
// kUsbCallBoundMs (2044 with kUsbTimeout); with `expectedSerial` other than 0, a different unit
// is downloaded only when the user agrees (2045 + 1083).
Task<UsbUnitFound> FindUsbUnitAsync(std::uint32_t expectedSerial);

// Asks the running transfer of the unit to end, on a thread of its own (the call is not waited
// for).
void CancelUsbTransfer(int model, std::uint32_t serial);

// One transfer.
struct UsbTransferRequest {
  PrmNetConfig config;
  QString path;  // as the user gave it
  int model = 0;
  std::uint32_t serial = 0;
  bool byHours = true;
  int hours = 1;
  Bytes table;  // the record table read before
};
// What a transfer read.
struct UsbTransferOutcome {
  // The records read (> 0), or the transfer's code: -31 no records, -15 cancelled, -999 time
  // limit, another negative code on failure.
  int result = kUsbJobPending;
  Bytes table;  // as the worker left it
  std::array<std::vector<std::uint16_t>, 4> readings;
  std::array<CalibrationRecord, 4> calibration{};  // QZ-852
  std::int64_t downloadTime = 0;
};
// Runs the transfer on a worker as a task (common/task.h): the record count and calibration
// records first (each on a thread of its own, bounded by kUsbCallBoundMs: kUsbTimeout and 2044
// past it), then the worker while the task polls every 500 ms (`progress` with 0-100, read by a
// thread of its own) for at most 60 s; a worker still running then is cancelled and awaited for
// kUsbStopBoundMs, and left to end on its thread after that (kUsbJobPending). Destroying the
// task while it waits cancels the worker without waiting. The caller keeps `request` and
// `progress` until the task has ended.
Task<UsbTransferOutcome> RunUsbTransferAsync(const UsbTransferRequest &request,
                                             const std::function<void(int)> &progress);

// The data file (and the text export, when the settings ask for it) of a transfer as a write of
// the data-folder writer, with copies of their own; `path` is the full data-file path
// (MakeDataFilePath). The write ends true when both were written.
DataWrite UsbDataFileWrite(const PrmNetConfig &config, const QString &path, int model,
                           const UsbTransferOutcome &outcome);

// True while a transfer worker runs (process-wide), one left behind at its bound included.
bool UsbTransferWorkerRunning();

// Where the text export of a USB download's data file goes: the data file's name in the text
// folder of the registered unit (serial of the table), or the data file's path for another
// unit (WriteDownloadText puts ".txt" in place of the extension).
QString UsbTextPath(const PrmNetConfig &config, const Bytes &table, const QString &dataPath);

// Writes the text export of a USB download into `textPath`; true when written or not asked for.
bool WriteUsbText(const PrmNetConfig &config, const QString &textPath, int model,
                  const Bytes &table, int count,
                  const std::array<std::vector<std::uint16_t>, 4> &readings,
                  std::int64_t downloadTime);

// The low-battery report of a USB download (the battery view installs one while it exists;
// none: nothing happens). The reporter gets the serial, the battery byte and the unit name.
using UsbBatteryReporter =
    std::function<void(std::uint32_t serial, std::uint8_t battery, const std::string &unitName)>;
UsbBatteryReporter SetUsbBatteryReporter(UsbBatteryReporter reporter);
void ReportUsbBattery(const Bytes &table);

}  // namespace qz
