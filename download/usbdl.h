#pragma once
// The USB download of the QZ-852 and QZ-857 units without widgets: the record-count rule, the
// port count, the calibration records, the retry wrappers of the USB libraries, finding the one
// unit on the ports, and the transfer on a worker thread with its writers.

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

// Retry wrappers: at most three calls, 100 ms apart (10 ms for GetRcvStatus) while events are
// delivered; the last result.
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
// Finds the one unit on USB and tells the user when there is none (2042) or more than one
// (2043); with `expectedSerial` other than 0, a different unit is downloaded only when the user
// agrees (2045 + 1083).
UsbUnitFound FindUsbUnit(std::uint32_t expectedSerial);

// One transfer and its saving.
struct UsbTransferRequest {
  PrmNetConfig config;
  QString path;  // as the user gave it
  int model = 0;
  std::uint32_t serial = 0;
  bool byHours = true;
  int hours = 1;
  Bytes table;  // the record table read before
};
// Runs the transfer on a worker (polling every 500 ms, `progress` with 0-100, at most 60 s;
// a worker still running then is cancelled and joined) and writes the data file, the text
// export, csv2 (QZ-852), the battery report and offers the viewer. Returns 0 when done (also
// after a save failure, which it reports), else the transfer's code: -31 no records, -15
// cancelled, -999 time limit, another negative code on failure.
int RunUsbTransfer(const UsbTransferRequest &request, const std::function<void(int)> &progress);

// True while a transfer worker runs (process-wide).
bool UsbTransferWorkerRunning();

// Writes the text export of a USB download; true when written or not asked for.
bool WriteUsbText(const PrmNetConfig &config, const QString &dataPath, int model,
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
