// The USB remote-unit libraries of the QZ-852 and QZ-857 units: finding units on the serial
// ports, reading their record table, histories, records and battery (docs/usb-remote-protocol.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz {

// Result codes of the USB remote-unit calls.
enum UsbUnitResult : int {
  kUsbOk = 0,
  kUsbNoUnit = -1,       // no unit of the library's model with that serial or on that port
  kUsbLinkLost = -2,     // the unit closed the link or the link broke
  kUsbTimeout = -3,      // the unit stopped answering
  kUsbRefused = -4,      // the unit refused the request
  kUsbTooSmall = -5,     // the caller's buffer cannot hold the answer
  kUsbBadArgument = -6,  // a null buffer or a bad port number
  kUsbBusy = -7,         // a transfer from that unit is already running
  kUsbBadReply = -8,     // the reply carries a status the link does not define
  kUsbCancelled = -15,   // CancelDownload ended the transfer
  kUsbNoRecords = -31,   // the unit holds no records
};

// Product codes the units report.
constexpr int kQz852ProductCode = 1127;
constexpr int kQz857ProductCode = 1152;
// Bytes of a calibration history: four entries of 15 bytes.
constexpr int kUsbHistorySize = 60;
// Port numbers run from 1 to this.
constexpr int kUsbMaxPorts = 255;

// The folder that stands for the PC's serial ports: one Unix-domain socket per port, named
// "COM<n>" (n 1 to 255). The environment variable QZ800_COM_DIR overrides the default
// ($XDG_RUNTIME_DIR/qz800-com, or /tmp/qz800-com-<uid> without one).
std::string UsbPortFolder();
// The socket path of port n.
std::string UsbPortPath(const std::string &folder, int port);
// The port names present in the folder ("COM3", ...); empty when there are none. False when the
// folder exists but cannot be read, or is not a private folder of the user's (CheckDeviceFolder,
// platform/devicefolder.h: then no port of it is used at all).
bool ListUsbPortNames(std::vector<std::string> &names);

// One library per model: 0x60 (QZ-852) or 0x62 (QZ-857). Every call may be made from any
// thread; GetRcvStatus and CancelDownload may be called while GetRecData runs. A call that waits
// on a unit may block its thread for as long as the unit keeps it waiting: the program makes
// them on threads of their own.
class UsbUnitLibrary {
 public:
  explicit UsbUnitLibrary(int modelCode) : model_(modelCode) {}
  virtual ~UsbUnitLibrary() = default;
  int ModelCode() const { return model_; }

  // Clears ports[0..count) and marks ports[i] with 1 where port i + 1 holds a unit of this
  // model; returns the number of such units. count is limited to 255.
  virtual int IsConnect(std::uint8_t *ports, int count);
  // The unit on a port: its serial and product code; the other two outs get the model code
  // and 0.
  virtual int GetConctMachInfo(int port, std::uint32_t *serial, std::uint16_t *productCode,
                               std::uint32_t *extra1, std::uint32_t *extra2);
  // The record table into table (capacity in bytes, at least 192).
  virtual int GetRecTbl(std::uint32_t serial, std::uint8_t *table, int capacity);
  // The number of records held.
  virtual int GetRecNum(std::uint32_t serial, std::int32_t *count);
  // A calibration history (which 1: illuminance/UV, 2: temperature/humidity) into buffer
  // (capacity in bytes, at least kUsbHistorySize).
  virtual int GetHistory(std::uint32_t serial, int which, std::uint8_t *buffer, int capacity);
  // Battery values.
  virtual int GetBattery(std::uint32_t serial, std::uint16_t *value1, std::uint16_t *value2);
  // Reads `count` newest records (0: all) into the channel arrays (capacity values each; the
  // QZ-857 fills three, the fourth may be null) and the record table (capacity bytes). Returns
  // the number of records read (> 0) or a negative code; a unit that sends no record gives
  // kUsbNoRecords.
  virtual int GetRecData(std::uint32_t serial, std::uint16_t *const channels[4], int capacity,
                         std::uint8_t *table, int tableCapacity, int count);
  // Bytes expected and received by the running (or last) transfer of the unit.
  virtual int GetRcvStatus(std::uint32_t serial, std::int32_t *total, std::int32_t *received);
  // Asks the running transfer of the unit to end (GetRecData returns kUsbCancelled).
  virtual int CancelDownload(std::uint32_t serial);

 private:
  int PortOf(std::uint32_t serial);
  const int model_;
};

// The libraries the program uses; ours unless a test installs others.
UsbUnitLibrary &Qz852UsbLibrary();
UsbUnitLibrary &Qz857UsbLibrary();
// Installs libraries in place of ours (nullptr restores ours). Tests only.
void SetUsbUnitLibrariesForTesting(UsbUnitLibrary *qz852, UsbUnitLibrary *qz857);

// The calls as the program names them.
int QvQZ852Com_IsConnect(std::uint8_t *ports, int count);
int QvQZ857Com_IsConnect(std::uint8_t *ports, int count);
int QvQZ852Com_GetConctMachInfo(int port, std::uint32_t *serial, std::uint16_t *product,
                                std::uint32_t *extra1, std::uint32_t *extra2);
int QvQZ857Com_GetConctMachInfo(int port, std::uint32_t *serial, std::uint16_t *product,
                                std::uint32_t *extra1, std::uint32_t *extra2);
int QvQZ852Com_GetRecTbl(std::uint32_t serial, std::uint8_t *table, int capacity);
int QvQZ857Com_GetRecTbl(std::uint32_t serial, std::uint8_t *table, int capacity);
int QvQZ852Com_GetRecNum(std::uint32_t serial, std::int32_t *count);
int QvQZ857Com_GetRecNum(std::uint32_t serial, std::int32_t *count);
int QvQZ852Com_GetHistoryIU(std::uint32_t serial, std::uint8_t *buffer, int capacity);
int QvQZ852Com_GetHistoryTH(std::uint32_t serial, std::uint8_t *buffer, int capacity);
int QvQZ852Com_GetBattery(std::uint32_t serial, std::uint16_t *value1, std::uint16_t *value2,
                          std::uint16_t *extra1, std::uint16_t *extra2);
int QvQZ857Com_GetBattery(std::uint32_t serial, std::uint16_t *value1, std::uint16_t *value2);
int QvQZ852Com_GetRecData(std::uint32_t serial, std::uint16_t *r1, std::uint16_t *r2,
                          std::uint16_t *r3, std::uint16_t *r4, int capacity, std::uint8_t *table,
                          int tableCapacity, int count);
int QvQZ857Com_GetRecData(std::uint32_t serial, std::uint16_t *r1, std::uint16_t *r2,
                          std::uint16_t *r3, int capacity, std::uint8_t *table, int tableCapacity,
                          int count);
int QvQZ852Com_GetRcvStatus(std::uint32_t serial, std::int32_t *total, std::int32_t *received);
int QvQZ857Com_GetRcvStatus(std::uint32_t serial, std::int32_t *total, std::int32_t *received);
int QvQZ852Com_CancelDownload(std::uint32_t serial);
int QvQZ857Com_CancelDownload(std::uint32_t serial);

}  // namespace qz
