// The base-unit simulator: serves the base units of a scenario over real sockets, with faults
// and a request log for tests.
#pragma once

#include "sim/answers.h"
#include "sim/scenario.h"

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qz::sim {

// One request as the simulator received it.
struct LogEntry {
  std::uint32_t base = 0;  // the base unit that received it
  Bytes bytes;             // the request frame exactly as it came
  bool valid = false;      // a whole "T2" frame with a right sum and a readable payload
  std::string command;
  ItemMap items;
};

// One line for people: base serial, the bytes in hexadecimal, then the decoded items.
std::string FormatLogEntry(const LogEntry &entry);

// Base units that answer the program's six commands over real sockets: a Unix-domain socket per
// base unit in the USB device folder and, where asked, a TCP port on 127.0.0.1. Every
// connection is served on a thread of its own; all methods may be called from any thread.
class Simulator {
 public:
  explicit Simulator(Scenario scenario);
  ~Simulator();
  Simulator(const Simulator &) = delete;
  Simulator &operator=(const Simulator &) = delete;

  // Starts listening; the folder is created (mode 0700) when missing. Only a folder private to
  // the user is served (platform/devicefolder.h: not a link, the user's own, no group or other
  // write bit), and by one simulator at a time: one that another simulator (of this or another
  // process) serves is refused, and nothing in it is touched. False with a message on failure.
  bool Start(const std::string &usbFolder, std::string *error = nullptr);
  // Stops listening, ends every connection and removes the device sockets it made.
  void Stop();

  // The TCP port of a base unit's LAN side; 0 when it has none.
  int LanPort(std::uint32_t base) const;

  // Faults for one base unit (0: every base unit), checked in the order added.
  void AddFault(std::uint32_t base, const Fault &fault);
  void ClearFaults(std::uint32_t base = 0);

  // Pulls a base unit out (its device socket goes, its connections break) or puts it back.
  bool Unplug(std::uint32_t base);
  bool Plug(std::uint32_t base);

  // Lays a remote unit on a base unit's optical port (0: none).
  void SetOpticalUnit(std::uint32_t base, std::uint32_t unit);
  // New current raw values of a remote unit's first (block 0) or second remote number.
  bool SetCurrent(std::uint32_t unit, int block, std::uint16_t raw1, std::uint16_t raw2);

  // Changes a remote unit of any base unit under the simulator's lock (warning bytes, counters,
  // silence between passes). False when no base unit has the unit.
  bool EditUnit(std::uint32_t unit, const std::function<void(RemoteUnit &)> &edit);

  std::vector<LogEntry> RequestLog() const;
  void ClearRequestLog();
  // Called on the serving thread after every request is logged.
  void SetRequestObserver(std::function<void(const LogEntry &)> observer);

 private:
  struct Listener;
  struct Connection;
  struct Response;

  BaseUnit *FindBase(std::uint32_t serial);
  bool ClaimFolder(std::string *error);
  void ReleaseFolder();
  bool OpenListeners(BaseUnit &base, std::string *error);
  void AcceptLoop(Listener *listener);
  void Serve(Connection *connection);
  Response Handle(Connection &connection, const Bytes &frame);
  void ReapConnections();

  Scenario scenario_;
  std::string folder_;
  int claimFd_ = -1;  // the lock by which this simulator serves folder_
  std::time_t startTime_;
  mutable std::mutex mutex_;
  std::condition_variable cut_;  // wakes delayed replies when connections are cut
  bool running_ = false;
  std::list<std::unique_ptr<Listener>> listeners_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::vector<LogEntry> log_;
  std::map<std::uint32_t, std::unique_ptr<BaseSession>>
      sessions_;  // what each base unit has going on
  std::function<void(const LogEntry &)> observer_;
};

}  // namespace qz::sim
