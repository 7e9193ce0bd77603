// Simulated USB remote units (QZ-852, QZ-857): one socket per serial port in the port folder,
// answering the USB remote-unit protocol (docs/usb-remote-protocol.md).
#pragma once

#include "protocol/cmdbase.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qz::sim {

// Faults of a USB unit: `stall` stops sending record data after `faultAfter` bytes and never
// goes on; `disconnect` closes the link there; `refuse` answers every request but the
// identification with status -4; `norecords` holds no records.
enum class UsbFault { kNone, kStall, kDisconnect, kRefuse, kNoRecords };

// One [usbunit] section of a scenario (keys in sim/README.md, "Scenario files").
struct UsbUnit {
  int port = 1;
  std::uint32_t serial = 0;
  std::string name;
  std::string group;
  int interval = 600;
  int records = 0;
  std::int64_t newest = -1;
  int firstNumber = 1;
  std::array<int, 4> start{100, 10, 1250, 1500};
  std::array<int, 4> step{1, 1, 1, 1};
  int battery = 1;
  std::array<std::uint16_t, 2> batteryValues{3000, 0};
  std::array<std::uint16_t, 2> integrated{0, 0};
  std::optional<Bytes> historyIu, historyTh;
  int speed = 0;
  UsbFault fault = UsbFault::kNone;
  int faultAfter = 0;
};

// Reads one "key = value" line of a [usbunit] section; false with a message on a bad one.
bool ParseUsbUnitKey(UsbUnit &unit, const std::string &key, const std::string &value,
                     std::string &error);

// The model code of the unit's serial.
int UsbUnitModel(const UsbUnit &unit);
// The record table (192 bytes) the unit reports when it holds `held` records.
Bytes UsbUnitTable(const UsbUnit &unit, std::int64_t now);
// The readings of the unit's records, oldest first: records x channels values.
std::vector<std::uint16_t> UsbUnitReadings(const UsbUnit &unit);

class UsbUnitServer {
 public:
  explicit UsbUnitServer(std::vector<UsbUnit> units);
  ~UsbUnitServer();
  UsbUnitServer(const UsbUnitServer &) = delete;
  UsbUnitServer &operator=(const UsbUnitServer &) = delete;

  // Listens on folder/COM<port> for every unit; the folder is created (mode 0700) when missing,
  // and refused unless it is private to the user (platform/devicefolder.h).
  bool Start(const std::string &folder, std::string *error = nullptr);
  void Stop();
  // Changes a unit's fault while running (by port).
  bool SetFault(int port, UsbFault fault, int after = 0);
  // Record-data bytes the unit on the port has sent so far (all transfers).
  long long SentBytes(int port) const;
  // Record-data transfers the unit on the port has stopped sending: all of the data sent, or
  // as much as a fault lets through, or the link gone.
  int EndedTransfers(int port) const;
  // Waits until the unit on the port has sent more than `bytes` record-data bytes or ended more
  // than `transfers` transfers; false when `limitMs` passed first.
  bool WaitForTransfer(int port, long long bytes, int transfers, int limitMs) const;

 private:
  struct Port;
  void AcceptLoop(Port *port);
  void Serve(Port *port, int fd);

  std::vector<UsbUnit> units_;
  std::string folder_;
  std::int64_t startTime_ = 0;
  std::atomic<bool> running_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable transferMoved_;  // a piece of record data sent, a transfer ended
  std::list<std::unique_ptr<Port>> ports_;
  std::list<std::thread> threads_;
  std::list<int> open_;  // connection sockets, shut down by Stop
};

}  // namespace qz::sim
