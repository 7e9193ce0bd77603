/*
 * Simulates USB remote units over Unix sockets. ParseUsbUnitKey fills a UsbUnit from scenario
 * keys, and UsbUnitTable and UsbUnitReadings derive the 192-byte record table and the readings
 * from it. UsbUnitServer::Start listens on one socket per unit and runs an AcceptLoop thread for
 * each. Every accepted connection gets a Serve thread that reads 8-byte requests and answers with
 * a status, a length and a payload. The port units, thread and socket lists and transfer counters
 * are shared under one mutex, and transferMoved_ wakes WaitForTransfer whenever record data moves.
 */
#include "sim/usbunits.h"

#include "common/modelcode.h"
#include "platform/devicefolder.h"
#include "platform/usbunit.h"
#include "sim/wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace qz::sim {
namespace {

// Little-endian: the low byte goes at `at`. Put32 writes the low 16 bits first, so 0x12345678
// lands as 78 56 34 12.
void Put16(Bytes &b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes &b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
void Append32(Bytes &b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// strtoll with base 0 reads "0x10" as 16 and "010" as 8. Empty text, trailing characters, overflow
// (errno) and values outside [lo, hi] all fail and leave out untouched.
bool Int(const std::string &s, long long lo, long long hi, long long &out) {
  if (s.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Reads a comma-separated list; each part is trimmed of spaces and tabs. It accepts exactly `need`
// or exactly N values, and unlisted entries keep their old values: "5, 6, 7" with need 3 fills
// out[0..2] of a 4-array and leaves out[3]. An empty part or more than N parts gives false, though
// earlier entries may already be written.
template <std::size_t N, typename T>
bool Ints(const std::string &s, long long lo, long long hi, std::array<T, N> &out,
          std::size_t need = N) {
  std::stringstream in(s);
  std::string part;
  std::size_t i = 0;
  while (std::getline(in, part, ',')) {
    part.erase(0, part.find_first_not_of(" \t"));
    part.erase(part.find_last_not_of(" \t") + 1);
    long long v = 0;
    if (i >= N || !Int(part, lo, hi, v)) return false;
    out[i++] = static_cast<T>(v);
  }
  return i == need || i == N;
}

// Waits for exactly n bytes, polling in 50 ms steps so that a cleared `running` ends the wait.
// Returns false on stop, on a poll or recv error, or when the peer closes (recv gives 0).
bool ReadAll(int fd, std::uint8_t *out, std::size_t n, const std::atomic<bool> &running) {
  std::size_t got = 0;
  while (got < n) {
    if (!running) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    const ssize_t k = ::recv(fd, out + got, n - got, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    got += static_cast<std::size_t>(k);
  }
  return true;
}

bool SendAll(int fd, const std::uint8_t *data, std::size_t n) {
  std::size_t sent = 0;
  while (sent < n) {
    // With MSG_NOSIGNAL, a peer that hung up makes send return an error here instead of raising
    // SIGPIPE.
    const ssize_t k = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    sent += static_cast<std::size_t>(k);
  }
  return true;
}

// Every answer is the status and the payload length, each as little-endian 32-bit, followed by the
// payload.
Bytes Reply(std::int32_t status, const Bytes &payload = {}) {
  Bytes out;
  Append32(out, static_cast<std::uint32_t>(status));
  Append32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

bool ParseUsbUnitKey(UsbUnit &u, const std::string &key, const std::string &value,
                     std::string &error) {
  long long n = 0;
  bool ok = true;
  auto integer = [&](long long lo, long long hi, int &out) {
    if (!Int(value, lo, hi, n)) return false;
    out = static_cast<int>(n);
    return true;
  };
  if (key == "port") {
    ok = integer(1, kUsbMaxPorts, u.port);
  } else if (key == "serial") {
    // The serial is hex of at most 8 characters; base 16 also accepts a "0x" prefix, which counts
    // toward the 8. u.serial is stored even when the value is bad, but the model check runs only
    // on a parsed one.
    char *end = nullptr;
    const unsigned long v = std::strtoul(value.c_str(), &end, 16);
    ok = !value.empty() && value.size() <= 8 && *end == '\0';
    u.serial = static_cast<std::uint32_t>(v);
    const int model = ModelCodeOf(u.serial);
    if (ok && model != kModelQz852 && model != kModelQz857) {
      error = "a USB unit needs the model code 0x60 or 0x62";
      return false;
    }
  } else if (key == "name" || key == "group") {
    // At most 8 characters, since the record table keeps 8 bytes for each.
    ok = value.size() <= 8;
    (key == "name" ? u.name : u.group) = value;
  } else if (key == "interval") {
    ok = integer(1, 65535, u.interval);
  } else if (key == "records") {
    ok = integer(0, 16000, u.records);
  } else if (key == "newest") {
    ok = Int(value, 0, INT32_MAX, n);
    u.newest = n;
  } else if (key == "first_number") {
    ok = integer(0, 65535, u.firstNumber);
  } else if (key == "start") {
    // Takes 3 or 4 values; with 3, the fourth keeps its default.
    ok = Ints(value, 0, 0xFFFF, u.start, 3);
  } else if (key == "step") {
    ok = Ints(value, -0xFFFF, 0xFFFF, u.step, 3);
  } else if (key == "battery") {
    ok = integer(0, 15, u.battery);
  } else if (key == "battery_values") {
    ok = Ints(value, 0, 0xFFFF, u.batteryValues);
  } else if (key == "integrated") {
    ok = Ints(value, 0, 0xFFFF, u.integrated);
  } else if (key == "history_iu" || key == "history_th") {
    Bytes h;
    // The value is hex digits without "#". Prefixing "#" forces hex decoding, so "0A0B" gives 0x0A
    // 0x0B. It must decode to exactly kUsbHistorySize bytes.
    ok = ParseItemValueText("#" + value, h) && h.size() == kUsbHistorySize;
    (key == "history_iu" ? u.historyIu : u.historyTh) = h;
  } else if (key == "speed") {
    ok = integer(0, 100000000, u.speed);
  } else if (key == "fault") {
    static const std::pair<const char *, UsbFault> kFaults[] = {
        {"none", UsbFault::kNone},
        {"stall", UsbFault::kStall},
        {"disconnect", UsbFault::kDisconnect},
        {"refuse", UsbFault::kRefuse},
        {"norecords", UsbFault::kNoRecords}};
    // An unknown fault name leaves ok false and the fault unchanged.
    ok = false;
    for (const auto &[name, f] : kFaults) {
      if (value == name) {
        u.fault = f;
        ok = true;
      }
    }
  } else if (key == "fault_after") {
    ok = integer(0, 100000000, u.faultAfter);
  } else {
    error = "unknown key " + key;
    return false;
  }
  // One shared message for every bad value; the serial-model and unknown-key paths have already
  // returned their own.
  if (!ok) error = "bad value for " + key + ": " + value;
  return ok;
}

int UsbUnitModel(const UsbUnit &unit) {
  return ModelCodeOf(unit.serial);
}

// Held gives the records the unit reports: zero under the norecords fault, otherwise the
// configured count. The table, the count reply and the readings all use it.
static int Held(const UsbUnit &u) {
  return u.fault == UsbFault::kNoRecords ? 0 : u.records;
}

Bytes UsbUnitTable(const UsbUnit &u, std::int64_t now) {
  const bool co2 = UsbUnitModel(u) == kModelQz857;
  const int held = Held(u);
  Bytes t(192, 0);
  Put16(t, 0, static_cast<unsigned>(u.interval));
  // A negative newest means now rounded down to the interval: interval 600 and now 6250 give 6000.
  // The modulo needs interval of at least 1, which the parser enforces.
  const std::int64_t newest = u.newest < 0 ? now - now % u.interval : u.newest;
  // The oldest record is held-1 intervals earlier: 5 records give 6000 - 4*600 = 3600. With 0 or 1
  // records, oldest equals newest.
  const std::int64_t oldest =
      newest - static_cast<std::int64_t>(u.interval) * std::max(0, held - 1);
  Put32(t, 2, static_cast<std::uint32_t>(oldest));
  t[10] = 0;
  t[11] = 1;
  // Seconds since the newest record (250 in the example), clamped to 0 when newest lies in the
  // future.
  Put32(t, 12, static_cast<std::uint32_t>(std::max<std::int64_t>(0, now - newest)));
  Put32(t, 45, u.serial);
  t[49] = static_cast<std::uint8_t>(u.battery);
  // The four channel kinds of the model, written to bytes 50 to 53.
  const std::array<int, 4> kinds =
      co2 ? std::array<int, 4>{66, 13, 208, 0} : std::array<int, 4>{73, 85, 13, 208};
  for (int i = 0; i < 4; ++i) t[50 + i] = static_cast<std::uint8_t>(kinds[i]);
  Put16(t, 54, u.integrated[0]);
  // The number of the last record: firstNumber 1 with 5 records gives 5, wrapping at 16 bits.
  Put16(t, 56, static_cast<unsigned>((u.firstNumber + std::max(0, held - 1)) & 0xFFFF));
  // Bytes of reading data: held records times channels times 2 bytes (3 channels for the QZ-857, 4
  // otherwise), matching UsbUnitReadings.
  Put16(t, 60, static_cast<unsigned>(held * (co2 ? 6 : 8)));
  Put16(t, 62, static_cast<unsigned>(co2 ? kQz857ProductCode : kQz852ProductCode));
  // Copied without a terminator; a shorter group or name leaves the zero bytes of the initial
  // fill.
  std::memcpy(t.data() + 128, u.group.data(), std::min<std::size_t>(8, u.group.size()));
  std::memcpy(t.data() + 136, u.name.data(), std::min<std::size_t>(8, u.name.size()));
  Put16(t, 166, u.integrated[1]);
  return t;
}

// Record r, channel c reads start[c] + step[c]*r cut to 16 bits, so start 100 and step 1 give 100,
// 101, 102. A negative step wraps modulo 65536. The QZ-857 uses only channels 0 to 2.
std::vector<std::uint16_t> UsbUnitReadings(const UsbUnit &u) {
  const int width = UsbUnitModel(u) == kModelQz857 ? 3 : 4;
  std::vector<std::uint16_t> out;
  for (int r = 0; r < Held(u); ++r)
    for (int c = 0; c < width; ++c)
      out.push_back(static_cast<std::uint16_t>(u.start[c] + u.step[c] * r));
  return out;
}

// The port's unit is its own copy: SetFault changes it under mutex_, and Serve copies it out for
// each request. sent adds up record-data bytes over all connections.
struct UsbUnitServer::Port {
  UsbUnit unit;
  int listenFd = -1;
  std::string path;
  std::atomic<long long> sent{0};
  int endedTransfers = 0;  // guarded by the server's mutex
};

UsbUnitServer::UsbUnitServer(std::vector<UsbUnit> units) : units_(std::move(units)) {}

UsbUnitServer::~UsbUnitServer() {
  Stop();
}

bool UsbUnitServer::Start(const std::string &folder, std::string *error) {
  folder_ = folder;
  startTime_ = static_cast<std::int64_t>(std::time(nullptr));
  if (const DevicePathState state = MakeDeviceFolder(folder); state != DevicePathState::kPrivate) {
    if (error) *error = DeviceFolderRefusalText(folder, state);
    return false;
  }
  // running_ must be set before any AcceptLoop thread starts, or the loop would end at once.
  running_ = true;
  for (const UsbUnit &u : units_) {
    auto port = std::make_unique<Port>();
    port->unit = u;
    port->path = UsbPortPath(folder, u.port);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so the path has to be shorter than its size.
    if (port->path.size() >= sizeof addr.sun_path) {
      if (error) *error = "socket path too long: " + port->path;
      // Stop closes the listening sockets and joins the threads of ports already set up.
      Stop();
      return false;
    }
    std::memcpy(addr.sun_path, port->path.c_str(), port->path.size() + 1);
    ::unlink(port->path.c_str());
    port->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (port->listenFd < 0 ||
        ::bind(port->listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(port->listenFd, 8) != 0) {
      if (error) *error = "cannot listen on " + port->path;
      if (port->listenFd >= 0) ::close(port->listenFd);
      Stop();
      return false;
    }
    Port *raw = port.get();
    // The lock is needed because AcceptLoop threads of earlier ports may already be adding Serve
    // threads to threads_.
    std::lock_guard<std::mutex> lock(mutex_);
    ports_.push_back(std::move(port));
    threads_.emplace_back([this, raw] { AcceptLoop(raw); });
  }
  return true;
}

void UsbUnitServer::Stop() {
  running_ = false;
  // AcceptLoop threads can add Serve threads while others are being joined. So each pass takes the
  // list under the lock and joins outside it, since the threads need mutex_ to finish. The loop
  // repeats until a pass finds no threads.
  for (;;) {
    std::list<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Shutting down a connection wakes its Serve thread from poll or recv. Each pass also
      // reaches connections opened since the last pass.
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (std::thread &t : threads)
      if (t.joinable()) t.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Sockets are closed and their files removed only after every thread has been joined. A second
  // call finds nothing to do.
  for (auto &p : ports_) {
    if (p->listenFd >= 0) ::close(p->listenFd);
    ::unlink(p->path.c_str());
  }
  ports_.clear();
}

// The change goes into the port's unit, and Serve reads it at the next request. A transfer already
// under way keeps the fault it started with.
bool UsbUnitServer::SetFault(int port, UsbFault fault, int after) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &p : ports_) {
    if (p->unit.port != port) continue;
    p->unit.fault = fault;
    p->unit.faultAfter = after;
    return true;
  }
  return false;
}

long long UsbUnitServer::SentBytes(int port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &p : ports_)
    if (p->unit.port == port) return p->sent.load();
  return 0;
}

int UsbUnitServer::EndedTransfers(int port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &p : ports_)
    if (p->unit.port == port) return p->endedTransfers;
  return 0;
}

bool UsbUnitServer::WaitForTransfer(int port, long long bytes, int transfers, int limitMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // For an unknown port the predicate is true, so the call returns true at once. sent is raised
  // under mutex_ before the notify, so an increase cannot slip in between the check and the wait.
  return transferMoved_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
    for (const auto &p : ports_)
      if (p->unit.port == port) return p->sent.load() > bytes || p->endedTransfers > transfers;
    return true;
  });
}

void UsbUnitServer::AcceptLoop(Port *port) {
  while (running_) {
    pollfd p{port->listenFd, POLLIN, 0};
    // The 50 ms poll lets the loop see a cleared running_ soon after Stop.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(port->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the lock, so once Stop has cleared running_ no new connection or thread is
    // registered.
    if (!running_) {
      ::close(fd);
      break;
    }
    open_.push_back(fd);
    threads_.emplace_back([this, port, fd] { Serve(port, fd); });
  }
}

void UsbUnitServer::Serve(Port *port, int fd) {
  std::uint8_t request[8];
  while (ReadAll(fd, request, sizeof request, running_)) {
    // A request is 'Q', 'U', a command byte, an unused byte and a little-endian 32-bit argument.
    // Any other start ends the connection.
    if (request[0] != 'Q' || request[1] != 'U') break;
    const std::uint32_t arg = request[4] | (request[5] << 8) | (request[6] << 16) |
                              (static_cast<std::uint32_t>(request[7]) << 24);
    UsbUnit u;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied under the lock, because SetFault may change port->unit at the same time.
      u = port->unit;
    }
    const bool co2 = UsbUnitModel(u) == kModelQz857;
    const std::int64_t now = startTime_ + (std::time(nullptr) - startTime_);
    Bytes out;
    const std::uint8_t command = request[2];
    // Identification is answered even under refuse: serial (LE32), product code (LE16), model-code
    // byte and a zero byte.
    if (command == 'I') {
      Bytes p;
      Append32(p, u.serial);
      const unsigned product = co2 ? kQz857ProductCode : kQz852ProductCode;
      p.push_back(static_cast<std::uint8_t>(product));
      p.push_back(static_cast<std::uint8_t>(product >> 8));
      p.push_back(static_cast<std::uint8_t>(UsbUnitModel(u)));
      p.push_back(0);
      out = Reply(0, p);
    } else if (u.fault == UsbFault::kRefuse) {
      out = Reply(kUsbRefused);
    } else if (command == 'T') {
      out = Reply(0, UsbUnitTable(u, now));
    } else if (command == 'N') {
      Bytes p;
      Append32(p, static_cast<std::uint32_t>(Held(u)));
      out = Reply(0, p);
    } else if (command == 'H' && (arg == 1 || arg == 2) && !co2) {
      const auto &h = arg == 1 ? u.historyIu : u.historyTh;
      out = Reply(0, h ? *h : Bytes(kUsbHistorySize, 0));
    } else if (command == 'B') {
      Bytes p;
      for (std::uint16_t v : u.batteryValues) {
        p.push_back(static_cast<std::uint8_t>(v));
        p.push_back(static_cast<std::uint8_t>(v >> 8));
      }
      out = Reply(0, p);
    } else if (command == 'D') {
      const int width = co2 ? 3 : 4;
      const std::vector<std::uint16_t> all = UsbUnitReadings(u);
      const int held = Held(u);
      // arg 0 asks for all records, otherwise for at most the newest arg: 10 held with arg 3 gives
      // 3.
      const int count = arg == 0 ? held : std::min<int>(held, static_cast<int>(arg));
      Bytes p;
      Append32(p, static_cast<std::uint32_t>(count));
      p.push_back(static_cast<std::uint8_t>(width));
      // Payload head: the count, a width byte, three zero bytes, then the 192-byte table. The
      // record data follows it.
      p.resize(p.size() + 3, 0);
      const Bytes table = UsbUnitTable(u, now);
      p.insert(p.end(), table.begin(), table.end());
      Bytes data;
      // Skips the older records: 10 held, count 3 and width 4 start at index 28 and send 12
      // values, 24 bytes.
      for (std::size_t i = static_cast<std::size_t>(held - count) * width; i < all.size(); ++i) {
        data.push_back(static_cast<std::uint8_t>(all[i]));
        data.push_back(static_cast<std::uint8_t>(all[i] >> 8));
      }
      Bytes head = Reply(0, p);
      // The length field is rewritten to cover the record data too, which is sent after the head.
      Put32(head, 4, static_cast<std::uint32_t>(p.size() + data.size()));
      if (!SendAll(fd, head.data(), head.size())) break;
      // The record data goes out in pieces, at the unit's speed, up to a fault.
      const bool cut = u.fault == UsbFault::kStall || u.fault == UsbFault::kDisconnect;
      // Under stall or disconnect only faultAfter bytes go out. A faultAfter beyond the data size
      // sends everything, and the fault still follows.
      const std::size_t limit =
          cut ? std::min<std::size_t>(data.size(), static_cast<std::size_t>(u.faultAfter))
              : data.size();
      // speed is bytes per second, sent in fiftieths: 9600 gives 192-byte pieces with a 20000 µs
      // sleep after each, never below 16 bytes. With speed 0, pieces are 4096 bytes with no pause.
      const std::size_t piece =
          u.speed > 0 ? std::max<std::size_t>(16, static_cast<std::size_t>(u.speed) / 50) : 4096;
      bool ok = true;
      for (std::size_t at = 0; at < limit && ok && running_;) {
        const std::size_t n = std::min(piece, limit - at);
        ok = SendAll(fd, data.data() + at, n);
        at += n;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Raised under mutex_ so that WaitForTransfer cannot miss it.
          port->sent += static_cast<long long>(n);
        }
        transferMoved_.notify_all();
        if (u.speed > 0)
          std::this_thread::sleep_for(
              std::chrono::microseconds(static_cast<long long>(n) * 1000000 / u.speed));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted whether the data finished, was cut by a fault, or failed to send.
        ++port->endedTransfers;
      }
      transferMoved_.notify_all();
      if (!ok || u.fault == UsbFault::kDisconnect) break;
      if (u.fault == UsbFault::kStall) {
        // Silent until the other side hangs up or the server stops.
        while (running_) {
          pollfd q{fd, POLLIN, 0};
          if (::poll(&q, 1, 50) > 0) {
            std::uint8_t b;
            // Incoming bytes are read and dropped; a return of 0 or an error means the peer hung
            // up.
            if (::recv(fd, &b, 1, MSG_DONTWAIT) <= 0) break;
          }
        }
        break;
      }
      // The answer has already gone out, so the shared send below is skipped.
      continue;
    } else {
      out = Reply(kUsbRefused);
    }
    if (!SendAll(fd, out.data(), out.size())) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Removed from open_ before closing, so Stop never shuts down a descriptor number the system may
  // have handed to a new socket.
  open_.remove(fd);
  ::close(fd);
}

}  // namespace qz::sim
