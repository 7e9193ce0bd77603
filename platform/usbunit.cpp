/*
 * Serves the QZ-852 and QZ-857 USB library calls by talking to unit sockets named COM1, COM2 and
 * so on in a port folder. Each request opens a fresh PortLink, sends an 8-byte frame of marker,
 * command byte and 32-bit argument, and reads an 8-byte head of status and payload length followed
 * by the payload. Two maps keyed by model and serial are shared under g_mutex. g_ports remembers
 * the port where a unit was last identified, and PortOf checks that port again before falling back
 * to a scan of every port. g_transfers holds each record download's progress and cancel flag,
 * which GetRcvStatus and CancelDownload read and set from other threads while GetRecData runs.
 */
#include "platform/usbunit.h"

#include "common/bytes.h"
#include "common/modelcode.h"
#include "platform/devicefolder.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace qz {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Measured from the last byte received, not from the start of the call.
constexpr int kSilenceLimitMs = 10000;  // a unit silent this long has stopped answering
constexpr int kPollMs = 50;             // how often a waiting call looks at the cancel flag
// 1048576 bytes; a head announcing more is rejected before any buffer is allocated.
constexpr std::uint32_t kMaxPayload = 1u << 20;

// Sent as byte 2 of the request frame.
enum : std::uint8_t {
  kCmdIdentify = 'I',
  kCmdTable = 'T',
  kCmdCount = 'N',
  kCmdHistory = 'H',
  kCmdBattery = 'B',
  kCmdData = 'D'
};

// Atomic fields, because GetRcvStatus and CancelDownload touch them while GetRecData runs on
// another thread; running allows one download per model and serial at a time.
struct Transfer {
  std::atomic<std::int32_t> total{0};
  std::atomic<std::int32_t> received{0};
  std::atomic<bool> cancel{false};
  std::atomic<bool> running{false};
};

std::mutex g_mutex;
std::map<std::pair<int, std::uint32_t>, int> g_ports;  // (model, serial) -> port
std::map<std::pair<int, std::uint32_t>, std::shared_ptr<Transfer>> g_transfers;

std::shared_ptr<Transfer> TransferOf(int model, std::uint32_t serial) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // operator[] inserts an empty pointer for a new key; entries are never removed.
  auto &t = g_transfers[{model, serial}];
  if (!t) t = std::make_shared<Transfer>();
  return t;
}

// One request on a fresh connection to a port.
class PortLink {
 public:
  ~PortLink() {
    // Each request's connection closes when its PortLink goes out of scope, on every return path.
    if (fd_ >= 0) ::close(fd_);
  }
  int Open(int port) {
    // Ports run from 1 to kUsbMaxPorts.
    if (port < 1 || port > kUsbMaxPorts) return kUsbBadArgument;
    // A port folder that another user owns or may write into could hold a unit of theirs.
    const std::string folder = UsbPortFolder();
    if (!AcceptDeviceFolder(folder)) return kUsbNoUnit;
    const std::string path = UsbPortPath(folder, port);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must fit the path and its terminating zero.
    if (path.size() >= sizeof addr.sun_path) return kUsbNoUnit;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return kUsbNoUnit;
    // A socket file with no listener, or none at all, counts as no unit.
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return kUsbNoUnit;
    return kUsbOk;
  }
  int Send(std::uint8_t command, std::uint32_t arg) {
    std::uint8_t frame[8] = {'Q', 'U', command, 0};
    // Bytes 0-1 hold the marker, byte 3 stays zero, and the argument fills bytes 4-7.
    WriteLe32(frame, 4, arg);
    std::size_t sent = 0;
    while (sent < sizeof frame) {
      const ssize_t n = ::send(fd_, frame + sent, sizeof frame - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      // A send that writes nothing, or fails other than by EINTR, means the link is lost.
      if (n <= 0) return kUsbLinkLost;
      sent += static_cast<std::size_t>(n);
    }
    return kUsbOk;
  }
  // Reads exactly `length` bytes; `progress` (when given) counts them as they come.
  int Read(std::uint8_t *out, std::size_t length, const Transfer *transfer = nullptr,
           std::atomic<std::int32_t> *progress = nullptr) {
    std::size_t got = 0;
    auto lastByte = SteadyClock::now();
    while (got < length) {
      // The cancel flag is checked once per poll round, so a cancel takes effect within about
      // kPollMs.
      if (transfer && transfer->cancel.load()) return kUsbCancelled;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, kPollMs);
      if (ready < 0 && errno != EINTR) return kUsbLinkLost;
      if (ready <= 0) {
        // The timer resets with every byte, so a slow but steady transfer never times out; only 10
        // s with no byte at all does.
        if (SteadyClock::now() - lastByte > std::chrono::milliseconds(kSilenceLimitMs))
          return kUsbTimeout;
        continue;
      }
      const ssize_t n = ::recv(fd_, out + got, length - got, 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the unit closed the connection before `length` bytes arrived.
      if (n <= 0) return kUsbLinkLost;
      got += static_cast<std::size_t>(n);
      lastByte = SteadyClock::now();
      if (progress) progress->fetch_add(static_cast<std::int32_t>(n));
    }
    return kUsbOk;
  }
  // The reply head: the unit's status and the payload length.
  int ReadHead(std::uint32_t &length, const Transfer *transfer = nullptr) {
    std::uint8_t head[8];
    const int rc = Read(head, sizeof head, transfer);
    if (rc != kUsbOk) return rc;
    // The status is read from bytes 0-3 as a signed value and the length from bytes 4-7; a failed
    // read gives 0.
    const auto status = static_cast<std::int32_t>(ReadLe32(head, 0).value_or(0));
    length = ReadLe32(head, 4).value_or(0);
    // Only the link's own statuses (0, -4, -31) are passed on; any other is a faulty reply,
    // never a count or a code of ours.
    if (status == kUsbRefused || status == kUsbNoRecords) return status;
    if (status != 0) return kUsbBadReply;
    // The length limit is checked only when the status is 0.
    if (length > kMaxPayload) return kUsbLinkLost;
    return kUsbOk;
  }

 private:
  int fd_ = -1;
};

// A request whose whole reply payload is read into `payload`.
int Ask(int port, std::uint8_t command, std::uint32_t arg, std::vector<std::uint8_t> &payload) {
  PortLink link;
  // Each step runs only when the one before it succeeded.
  int rc = link.Open(port);
  if (rc == kUsbOk) rc = link.Send(command, arg);
  std::uint32_t length = 0;
  if (rc == kUsbOk) rc = link.ReadHead(length);
  if (rc != kUsbOk) return rc;
  // Zero-filled to exactly the length the head announced.
  payload.assign(length, 0);
  return link.Read(payload.data(), length);
}

struct Identity {
  std::uint32_t serial = 0;
  std::uint16_t product = 0;
  std::uint8_t model = 0;
};

int Identify(int port, Identity &id) {
  std::vector<std::uint8_t> payload;
  const int rc = Ask(port, kCmdIdentify, 0, payload);
  if (rc != kUsbOk) return rc;
  // The serial takes bytes 0-3, the product bytes 4-5 and the model byte 6; any further bytes are
  // ignored.
  if (payload.size() < 7) return kUsbLinkLost;
  id.serial = ReadLe32(payload, 0).value_or(0);
  id.product = ReadLe16(payload, 4).value_or(0);
  id.model = payload[6];
  return kUsbOk;
}

}  // namespace

std::string UsbPortFolder() {
  // A non-empty QZ800_COM_DIR wins, then XDG_RUNTIME_DIR plus "/qz800-com", and otherwise /tmp
  // with the user id, for example "/tmp/qz800-com-1000".
  const char *over = std::getenv("QZ800_COM_DIR");
  if (over && *over) return over;
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/qz800-com";
  return "/tmp/qz800-com-" + std::to_string(static_cast<unsigned long>(getuid()));
}

std::string UsbPortPath(const std::string &folder, int port) {
  // Example: port 3 gives folder + "/COM3".
  return folder + "/COM" + std::to_string(port);
}

bool ListUsbPortNames(std::vector<std::string> &names) {
  names.clear();
  const std::string folder = UsbPortFolder();
  // A refused folder gives true with an empty list only when it does not exist; otherwise false.
  if (!AcceptDeviceFolder(folder)) return CheckDeviceFolder(folder) == DevicePathState::kMissing;
  DIR *dir = ::opendir(folder.c_str());
  // A folder that is not there is an empty list, not a failure.
  if (!dir) return errno == ENOENT;
  while (dirent *entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Only the prefix is checked, so any socket whose name starts with "COM" is listed.
    if (name.rfind("COM", 0) != 0) continue;
    struct stat st {};
    if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      names.push_back(name);
  }
  ::closedir(dir);
  return true;
}

int UsbUnitLibrary::IsConnect(std::uint8_t *ports, int count) {
  // More than kUsbMaxPorts is cut down; ports gets one byte per port, 1 meaning a unit of this
  // model answered.
  if (!ports || count < 0) return kUsbBadArgument;
  if (count > kUsbMaxPorts) count = kUsbMaxPorts;
  std::memset(ports, 0, static_cast<std::size_t>(count));
  int found = 0;
  // Ports are asked one after the other, and each silent one can hold the scan for up to
  // kSilenceLimitMs.
  for (int p = 1; p <= count; ++p) {
    Identity id;
    // A unit of the other model, or a port that does not answer, is left at 0.
    if (Identify(p, id) != kUsbOk || id.model != model_) continue;
    ports[p - 1] = 1;
    ++found;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Remembers where this serial answered; a later scan overwrites it.
    g_ports[{model_, id.serial}] = p;
  }
  return found;
}

int UsbUnitLibrary::GetConctMachInfo(int port, std::uint32_t *serial, std::uint16_t *product,
                                     std::uint32_t *extra1, std::uint32_t *extra2) {
  if (!serial || !product) return kUsbBadArgument;
  Identity id;
  const int rc = Identify(port, id);
  if (rc != kUsbOk) return rc;
  if (id.model != model_) return kUsbNoUnit;
  *serial = id.serial;
  *product = id.product;
  // extra1 receives the model byte and extra2 is always 0.
  if (extra1) *extra1 = id.model;
  if (extra2) *extra2 = 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_ports[{model_, id.serial}] = port;
  return kUsbOk;
}

int UsbUnitLibrary::PortOf(std::uint32_t serial) {
  // The unit is asked with the lock let go: a unit slow to answer holds no other call (a
  // transfer's status, a cancel) up.
  int known = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_ports.find({model_, serial});
    if (it != g_ports.end()) known = it->second;
  }
  // The remembered port is trusted only if the unit there still reports this serial and model.
  if (known != 0) {
    Identity id;
    if (Identify(known, id) == kUsbOk && id.serial == serial && id.model == model_) return known;
  }
  std::vector<std::uint8_t> ports(kUsbMaxPorts);
  // The scan is run for its effect on g_ports; its own result is not used.
  IsConnect(ports.data(), kUsbMaxPorts);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_ports.find({model_, serial});
  // The result is 0 when no scan has ever recorded this serial for this model.
  return it == g_ports.end() ? 0 : it->second;
}

int UsbUnitLibrary::GetRecTbl(std::uint32_t serial, std::uint8_t *table, int capacity) {
  // A null table is a bad argument; a table shorter than 192 bytes is too small.
  if (!table || capacity < 192) return table ? kUsbTooSmall : kUsbBadArgument;
  const int port = PortOf(serial);
  if (port == 0) return kUsbNoUnit;
  std::vector<std::uint8_t> payload;
  const int rc = Ask(port, kCmdTable, 0, payload);
  if (rc != kUsbOk) return rc;
  // The table must be exactly 192 bytes; any other size is treated as a broken link.
  if (payload.size() != 192) return kUsbLinkLost;
  std::memcpy(table, payload.data(), 192);
  return kUsbOk;
}

int UsbUnitLibrary::GetRecNum(std::uint32_t serial, std::int32_t *count) {
  if (!count) return kUsbBadArgument;
  const int port = PortOf(serial);
  if (port == 0) return kUsbNoUnit;
  std::vector<std::uint8_t> payload;
  const int rc = Ask(port, kCmdCount, 0, payload);
  if (rc != kUsbOk) return rc;
  if (payload.size() < 4) return kUsbLinkLost;
  *count = static_cast<std::int32_t>(ReadLe32(payload, 0).value_or(0));
  return kUsbOk;
}

int UsbUnitLibrary::GetHistory(std::uint32_t serial, int which, std::uint8_t *buffer,
                               int capacity) {
  // 1 and 2 are the two history kinds that GetHistoryIU and GetHistoryTH ask for.
  if (!buffer || (which != 1 && which != 2)) return kUsbBadArgument;
  if (capacity < kUsbHistorySize) return kUsbTooSmall;
  const int port = PortOf(serial);
  if (port == 0) return kUsbNoUnit;
  std::vector<std::uint8_t> payload;
  const int rc = Ask(port, kCmdHistory, static_cast<std::uint32_t>(which), payload);
  if (rc != kUsbOk) return rc;
  if (payload.size() != kUsbHistorySize) return kUsbLinkLost;
  std::memcpy(buffer, payload.data(), kUsbHistorySize);
  return kUsbOk;
}

// Either output pointer may be null; the unit is asked all the same.
int UsbUnitLibrary::GetBattery(std::uint32_t serial, std::uint16_t *value1, std::uint16_t *value2) {
  const int port = PortOf(serial);
  if (port == 0) return kUsbNoUnit;
  std::vector<std::uint8_t> payload;
  const int rc = Ask(port, kCmdBattery, 0, payload);
  if (rc != kUsbOk) return rc;
  if (payload.size() < 4) return kUsbLinkLost;
  if (value1) *value1 = ReadLe16(payload, 0).value_or(0);
  if (value2) *value2 = ReadLe16(payload, 2).value_or(0);
  return kUsbOk;
}

int UsbUnitLibrary::GetRecData(std::uint32_t serial, std::uint16_t *const channels[4], int capacity,
                               std::uint8_t *table, int tableCapacity, int count) {
  // The QZ-857 uses three channels, so channels[3] is not checked for it.
  const int wanted = model_ == kModelQz857 ? 3 : 4;
  for (int c = 0; c < wanted; ++c)
    if (!channels[c]) return kUsbBadArgument;
  if (!table || capacity < 0 || count < 0) return kUsbBadArgument;
  if (tableCapacity < 192) return kUsbTooSmall;
  auto transfer = TransferOf(model_, serial);
  // exchange sets the flag and returns its old value, so only one download per model and serial
  // runs at a time.
  if (transfer->running.exchange(true)) return kUsbBusy;
  // The reset also clears a cancel made before this download began, so such a cancel has no
  // effect.
  transfer->cancel = false;
  transfer->total = 0;
  transfer->received = 0;
  struct Done {
    Transfer &t;
    // Clears running on every return below, early failures included.
    ~Done() { t.running = false; }
  } done{*transfer};

  const int port = PortOf(serial);
  if (port == 0) return kUsbNoUnit;
  PortLink link;
  int rc = link.Open(port);
  // The requested record count travels as the frame's argument.
  if (rc == kUsbOk) rc = link.Send(kCmdData, static_cast<std::uint32_t>(count));
  std::uint32_t length = 0;
  if (rc == kUsbOk) rc = link.ReadHead(length, transfer.get());
  if (rc != kUsbOk) return rc;
  // The first 8 bytes hold the record count and channel width, and the next 192 hold the table.
  std::uint8_t head[8 + 192];
  if (length < sizeof head) return kUsbLinkLost;
  rc = link.Read(head, sizeof head, transfer.get());
  if (rc != kUsbOk) return rc;
  const std::uint32_t records = ReadLe32(head, 0).value_or(0);
  const std::uint32_t width = head[4];
  // The announced length must match exactly. Example: a QZ-852 with 100 records needs 200 + 100 *
  // 4 * 2 = 1000 bytes.
  if (width != static_cast<std::uint32_t>(wanted) ||
      length != sizeof head + std::uint64_t{records} * width * 2)
    return kUsbLinkLost;
  // A unit with no records is reported with kUsbNoRecords rather than a count of 0.
  if (records == 0) return kUsbNoRecords;
  // Capacity counts records per channel array.
  if (records > static_cast<std::uint32_t>(capacity)) return kUsbTooSmall;
  std::memcpy(table, head + 8, 192);
  // Progress counts bytes, so total and received compare directly.
  transfer->total = static_cast<std::int32_t>(records * width * 2);
  std::vector<std::uint8_t> data(records * width * 2);
  rc = link.Read(data.data(), data.size(), transfer.get(), &transfer->received);
  if (rc != kUsbOk) return rc;
  for (std::uint32_t r = 0; r < records; ++r) {
    for (std::uint32_t c = 0; c < width; ++c) {
      // Records are stored channel after channel within each record. Example: width 4, record 2,
      // channel 1 is at byte (2 * 4 + 1) * 2 = 18.
      const std::size_t at = (r * width + c) * 2;
      channels[c][r] = ReadLe16(data, at).value_or(0);
    }
  }
  // On success the result is the number of records, not kUsbOk.
  return static_cast<int>(records);
}

int UsbUnitLibrary::GetRcvStatus(std::uint32_t serial, std::int32_t *total,
                                 std::int32_t *received) {
  if (!total || !received) return kUsbBadArgument;
  // Can be called at any time; before any download it reports 0 of 0.
  auto transfer = TransferOf(model_, serial);
  *total = transfer->total.load();
  *received = transfer->received.load();
  return kUsbOk;
}

int UsbUnitLibrary::CancelDownload(std::uint32_t serial) {
  // Only sets the flag; a running GetRecData sees it at its next poll and returns kUsbCancelled.
  TransferOf(model_, serial)->cancel = true;
  return kUsbOk;
}

namespace {
std::atomic<UsbUnitLibrary *> g_testUsb852{nullptr};
std::atomic<UsbUnitLibrary *> g_testUsb857{nullptr};
}  // namespace

UsbUnitLibrary &Qz852UsbLibrary() {
  static UsbUnitLibrary library(kModelQz852);
  UsbUnitLibrary *test = g_testUsb852.load(std::memory_order_acquire);
  // A test library, while its pointer is set, replaces the built-in one for the 852 calls.
  return test ? *test : library;
}
UsbUnitLibrary &Qz857UsbLibrary() {
  static UsbUnitLibrary library(kModelQz857);
  UsbUnitLibrary *test = g_testUsb857.load(std::memory_order_acquire);
  return test ? *test : library;
}

void SetUsbUnitLibrariesForTesting(UsbUnitLibrary *qz852, UsbUnitLibrary *qz857) {
  // A null pointer restores the built-in library for that model.
  g_testUsb852.store(qz852, std::memory_order_release);
  g_testUsb857.store(qz857, std::memory_order_release);
}

int QvQZ852Com_IsConnect(std::uint8_t *ports, int count) {
  return Qz852UsbLibrary().IsConnect(ports, count);
}
int QvQZ857Com_IsConnect(std::uint8_t *ports, int count) {
  return Qz857UsbLibrary().IsConnect(ports, count);
}
int QvQZ852Com_GetConctMachInfo(int port, std::uint32_t *serial, std::uint16_t *product,
                                std::uint32_t *extra1, std::uint32_t *extra2) {
  return Qz852UsbLibrary().GetConctMachInfo(port, serial, product, extra1, extra2);
}
int QvQZ857Com_GetConctMachInfo(int port, std::uint32_t *serial, std::uint16_t *product,
                                std::uint32_t *extra1, std::uint32_t *extra2) {
  return Qz857UsbLibrary().GetConctMachInfo(port, serial, product, extra1, extra2);
}
int QvQZ852Com_GetRecTbl(std::uint32_t serial, std::uint8_t *table, int capacity) {
  return Qz852UsbLibrary().GetRecTbl(serial, table, capacity);
}
int QvQZ857Com_GetRecTbl(std::uint32_t serial, std::uint8_t *table, int capacity) {
  return Qz857UsbLibrary().GetRecTbl(serial, table, capacity);
}
int QvQZ852Com_GetRecNum(std::uint32_t serial, std::int32_t *count) {
  return Qz852UsbLibrary().GetRecNum(serial, count);
}
int QvQZ857Com_GetRecNum(std::uint32_t serial, std::int32_t *count) {
  return Qz857UsbLibrary().GetRecNum(serial, count);
}
int QvQZ852Com_GetHistoryIU(std::uint32_t serial, std::uint8_t *buffer, int capacity) {
  return Qz852UsbLibrary().GetHistory(serial, 1, buffer, capacity);
}
int QvQZ852Com_GetHistoryTH(std::uint32_t serial, std::uint8_t *buffer, int capacity) {
  return Qz852UsbLibrary().GetHistory(serial, 2, buffer, capacity);
}
int QvQZ852Com_GetBattery(std::uint32_t serial, std::uint16_t *value1, std::uint16_t *value2,
                          std::uint16_t *extra1, std::uint16_t *extra2) {
  // The QZ-852 call has two more outputs, which are always set to 0.
  if (extra1) *extra1 = 0;
  if (extra2) *extra2 = 0;
  return Qz852UsbLibrary().GetBattery(serial, value1, value2);
}
int QvQZ857Com_GetBattery(std::uint32_t serial, std::uint16_t *value1, std::uint16_t *value2) {
  return Qz857UsbLibrary().GetBattery(serial, value1, value2);
}
int QvQZ852Com_GetRecData(std::uint32_t serial, std::uint16_t *r1, std::uint16_t *r2,
                          std::uint16_t *r3, std::uint16_t *r4, int capacity, std::uint8_t *table,
                          int tableCapacity, int count) {
  std::uint16_t *const channels[4] = {r1, r2, r3, r4};
  return Qz852UsbLibrary().GetRecData(serial, channels, capacity, table, tableCapacity, count);
}
int QvQZ857Com_GetRecData(std::uint32_t serial, std::uint16_t *r1, std::uint16_t *r2,
                          std::uint16_t *r3, int capacity, std::uint8_t *table, int tableCapacity,
                          int count) {
  // The fourth channel is null because the QZ-857 uses three.
  std::uint16_t *const channels[4] = {r1, r2, r3, nullptr};
  return Qz857UsbLibrary().GetRecData(serial, channels, capacity, table, tableCapacity, count);
}
int QvQZ852Com_GetRcvStatus(std::uint32_t serial, std::int32_t *total, std::int32_t *received) {
  return Qz852UsbLibrary().GetRcvStatus(serial, total, received);
}
int QvQZ857Com_GetRcvStatus(std::uint32_t serial, std::int32_t *total, std::int32_t *received) {
  return Qz857UsbLibrary().GetRcvStatus(serial, total, received);
}
int QvQZ852Com_CancelDownload(std::uint32_t serial) {
  return Qz852UsbLibrary().CancelDownload(serial);
}
int QvQZ857Com_CancelDownload(std::uint32_t serial) {
  return Qz857UsbLibrary().CancelDownload(serial);
}

}  // namespace qz
