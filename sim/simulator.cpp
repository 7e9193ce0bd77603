#include "sim/simulator.h"

#include "platform/devicefolder.h"
#include "platform/framesize.h"
#include "sim/wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

namespace qz::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Status texts of the replies: first word, ",", second word.
const char kStatusBaseOk[] = "0002,0000";
const char kStatusRadioOk[] = "0004,0000";
const char kStatusRadioBusy[] = "0004,0001";
const char kStatusRadioNoJob[] = "0004,0003";
const char kStatusRadioNoAnswer[] = "0004,0010";
const char kStatusChannelBusy[] = "0004,0021";
const char kStatusOpticalOk[] = "0005,0000";
const char kStatusOpticalNoUnit[] = "0005,0001";
const char kStatusOpticalNoJob[] = "0005,0003";
const char kStatusUnknownCommand[] = "0000,0099";

constexpr std::size_t kHeaderBytes = 64;
constexpr std::uint64_t kLargestRequest = 65535 + 6;

Bytes Text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}
Bytes Number(long long v) {
  return Text(std::to_string(v));
}
Bytes SerialText(std::uint32_t serial) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(serial));
  return Text(buf);
}

int ItemInt(const ItemMap &items, const std::string &key, int fallback) {
  auto it = items.find(key);
  if (it == items.end()) return fallback;
  const std::string s(it->second.begin(), it->second.end());
  return std::atoi(s.c_str());
}

void Put16(Bytes &b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
void Put32(Bytes &b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(Bytes &b, std::size_t at, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
}

// Bytes of one reading of a channel kind in recorded data.
int BytesPerReading(int kind) {
  switch (kind) {
    case 13:
    case 14:
    case 208:
    case 209:
    case 65:
    case 73:
    case 85:
    case 77:
    case 78:
    case 146:
    case 129:
    case 66:
      return 2;
    default:
      return 0;
  }
}

const Group *FindGroup(const BaseUnit &base, int ch, const Bytes &id) {
  for (const Group &g : base.groups) {
    if (g.ch == ch && id.size() == 8 && std::equal(id.begin(), id.end(), g.id.begin())) return &g;
  }
  return nullptr;
}

// The relay route of a unit: from the base unit outward, ending with the relay it hangs on.
Bytes RouteOf(const BaseUnit &base, const std::string &group, int route) {
  Bytes r{static_cast<std::uint8_t>(route)};
  int hop = route;
  for (int guard = 0; hop != 0 && guard < 256; ++guard) {
    auto it = std::find_if(base.relays.begin(), base.relays.end(),
                           [&](const Relay &x) { return x.group == group && x.number == hop; });
    if (it == base.relays.end()) break;
    hop = it->route;
    r.insert(r.begin(), static_cast<std::uint8_t>(hop));
  }
  return r;
}

}  // namespace

struct Simulator::Listener {
  std::uint32_t base = 0;
  bool usb = true;
  int fd = -1;
  int port = 0;
  std::string path;
  std::thread thread;
};

// What a base unit has going on: the download or the current-readings request under way.
struct Simulator::Session {
  // Recorded data being handed out by the optical or the radio download.
  bool downloading = false;
  Bytes header;
  Bytes data;
  std::size_t sent = 0;
  bool headerSent = false;
  // Radio work: the remote unit asked, "still busy" replies left, when it began.
  bool radio = false;
  bool reachable = false;
  int busyLeft = 0;
  Clock::time_point radioStart;
  // Current readings being gathered.
  bool readings = false;
  int format = 1;
  Bytes records;
};

struct Simulator::Connection {
  std::uint32_t base = 0;
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
  bool cut = false;  // shut down by Stop or Unplug
};

struct Simulator::Response {
  enum What { kReply, kSilent, kDrop, kUnplug } what = kReply;
  Bytes frame;
  int delayMs = 0;
  LogEntry entry;
};

std::string FormatLogEntry(const LogEntry &entry) {
  std::string line = std::string(reinterpret_cast<const char *>(SerialText(entry.base).data()), 8) +
                     " " + HexText(entry.bytes);
  if (!entry.valid) return line + " | (not a request)";
  line += " | " + entry.command + ":";
  for (const auto &[key, value] : entry.items) line += " " + key + "=" + ItemValueText(value);
  return line;
}

Simulator::Simulator(Scenario scenario)
    : scenario_(std::move(scenario)), startTime_(std::time(nullptr)) {}

Simulator::~Simulator() {
  Stop();
}

BaseUnit *Simulator::FindBase(std::uint32_t serial) {
  for (BaseUnit &b : scenario_.bases) {
    if (b.serial == serial) return &b;
  }
  return nullptr;
}

bool Simulator::Start(const std::string &usbFolder, std::string *error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return true;
  folder_ = usbFolder;
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  running_ = true;
  for (BaseUnit &b : scenario_.bases) {
    if (!OpenListeners(b, error)) {
      running_ = false;
      break;
    }
  }
  if (!running_) {
    for (auto &l : listeners_) ::shutdown(l->fd, SHUT_RDWR);
  }
  return running_;
}

bool Simulator::OpenListeners(BaseUnit &base, std::string *error) {
  auto fail = [&](const std::string &what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  if (base.usb) {
    auto l = std::make_unique<Listener>();
    l->base = base.serial;
    l->path = UsbDevicePath(folder_, base.serial);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (l->path.size() >= sizeof addr.sun_path) {
      errno = ENAMETOOLONG;
      return fail(l->path);
    }
    std::memcpy(addr.sun_path, l->path.c_str(), l->path.size() + 1);
    struct stat st {};
    if (::lstat(l->path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(l->path.c_str());
    l->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l->fd < 0 || ::bind(l->fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(l->fd, 16) != 0) {
      const int saved = errno;
      if (l->fd >= 0) ::close(l->fd);
      errno = saved;
      return fail(l->path);
    }
    Listener *raw = l.get();
    listeners_.push_back(std::move(l));
    raw->thread = std::thread(&Simulator::AcceptLoop, this, raw);
  }
  if (base.lanPort >= 0) {
    auto l = std::make_unique<Listener>();
    l->base = base.serial;
    l->usb = false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(base.lanPort));
    l->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (l->fd >= 0) ::setsockopt(l->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof addr;
    if (l->fd < 0 || ::bind(l->fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(l->fd, 16) != 0 ||
        ::getsockname(l->fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
      const int saved = errno;
      if (l->fd >= 0) ::close(l->fd);
      errno = saved;
      return fail("127.0.0.1:" + std::to_string(base.lanPort));
    }
    l->port = ntohs(addr.sin_port);
    Listener *raw = l.get();
    listeners_.push_back(std::move(l));
    raw->thread = std::thread(&Simulator::AcceptLoop, this, raw);
  }
  return true;
}

void Simulator::AcceptLoop(Listener *listener) {
  for (;;) {
    const int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was shut down
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) {
      ::close(fd);
      return;
    }
    ReapConnections();
    auto c = std::make_unique<Connection>();
    c->base = listener->base;
    c->fd = fd;
    Connection *raw = c.get();
    connections_.push_back(std::move(c));
    raw->thread = std::thread(&Simulator::Serve, this, raw);
  }
}

void Simulator::ReapConnections() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      ::close((*it)->fd);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void Simulator::Serve(Connection *connection) {
  Bytes pending;
  std::uint8_t chunk[4096];
  for (;;) {
    // Whole request frames first; bytes that cannot start one are skipped.
    std::uint64_t total = 0;
    const FrameSizeState state = FrameSize(pending.data(), pending.size(), total);
    if (state == FrameSizeState::kNotFrame ||
        (state == FrameSizeState::kKnown && total > kLargestRequest)) {
      pending.erase(pending.begin());
      continue;
    }
    if (state == FrameSizeState::kKnown && pending.size() >= total) {
      const Bytes frame(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(total));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(total));
      Response r = Handle(*connection, frame);
      std::function<void(const LogEntry &)> observer;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        observer = observer_;
      }
      if (observer) observer(r.entry);
      if (r.delayMs > 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        cut_.wait_for(lock, std::chrono::milliseconds(r.delayMs),
                      [connection] { return connection->cut; });
      }
      if (r.what == Response::kDrop) break;
      if (r.what == Response::kUnplug) {
        Unplug(connection->base);
        break;
      }
      if (r.what == Response::kReply &&
          ::send(connection->fd, r.frame.data(), r.frame.size(), MSG_NOSIGNAL) < 0) {
        break;
      }
      continue;
    }
    const ssize_t n = ::recv(connection->fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      pending.insert(pending.end(), chunk, chunk + n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::shutdown(connection->fd, SHUT_RDWR);
  connection->done = true;
}

Simulator::Response Simulator::Handle(Connection &connection, const Bytes &frame) {
  Response r;
  r.entry.base = connection.base;
  r.entry.bytes = frame;
  Bytes payload;
  r.entry.valid =
      OpenRequest(frame, payload) && DecodePayload(payload, r.entry.command, r.entry.items);
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back(r.entry);
  BaseUnit *base = FindBase(connection.base);
  if (!r.entry.valid || !base) {
    r.what = Response::kSilent;
    return r;
  }
  std::optional<Fault> fault;
  for (auto it = base->faults.begin(); it != base->faults.end(); ++it) {
    if (it->command != "*" && it->command != r.entry.command) continue;
    if (it->after > 0) {
      --it->after;
      continue;
    }
    fault = *it;
    if (it->count > 0 && --it->count == 0) base->faults.erase(it);
    break;
  }
  ItemMap items;
  if (fault && fault->action == FaultAction::kSilent) {
    r.what = Response::kSilent;
    return r;
  }
  if (fault && fault->action == FaultAction::kDrop) {
    r.what = Response::kDrop;
    return r;
  }
  if (fault && fault->action == FaultAction::kUnplug) {
    r.what = Response::kUnplug;
    return r;
  }
  if (fault && fault->action == FaultAction::kStatus) {
    items["STATUS"] = Text(fault->status);
  } else {
    std::unique_ptr<Session> &session = sessions_[base->serial];
    if (!session) session = std::make_unique<Session>();
    items = Answer(*base, *session, r.entry.command, r.entry.items);
  }
  char kind = base->replyKind;
  if (fault && fault->action == FaultAction::kBadSum && kind == 'E') kind = '2';
  r.frame = BuildReplyFrame(kind, EncodePayload(r.entry.command, items));
  if (fault) {
    switch (fault->action) {
      case FaultAction::kBadSum:
        r.frame.back() ^= 0x5A;
        break;
      case FaultAction::kBadKind:
        r.frame[1] = 'X';
        break;
      case FaultAction::kBadStart:
        r.frame[0] = 'X';
        break;
      case FaultAction::kTruncate:
        r.frame.resize(r.frame.size() / 2);
        break;
      case FaultAction::kDelay:
        r.delayMs = fault->delayMs;
        break;
      default:
        break;
    }
  }
  return r;
}

ItemMap Simulator::Answer(BaseUnit &base, Session &session, const std::string &command,
                          const ItemMap &items) {
  ItemMap out;
  if (command == "RRUST") {
    out["STATUS"] = Text(kStatusBaseOk);
    out["NUM"] = Number(base.relay ? base.relayNumber : 0);
    out["SER"] = SerialText(base.serial);
    return out;
  }
  if (command == "EISUC") return AnswerEisuc(base, session, items);
  if (command == "EWSUC") return AnswerEwsuc(base, session, items);
  if (command == "EWRSC") return AnswerEwrsc(base, session, items);
  const RemoteUnit *unit = nullptr;
  for (const RemoteUnit &u : base.units) {
    if (base.optical != 0 && u.serial == base.optical) unit = &u;
  }
  if (command == "EISER") {
    if (base.optical == 0) {
      out["STATUS"] = Text(kStatusOpticalNoUnit);
      return out;
    }
    out["STATUS"] = Text(kStatusOpticalOk);
    out["SER"] = SerialText(base.optical);
    return out;
  }
  if (command == "EISET") {
    if (!unit) {
      out["STATUS"] = Text(kStatusOpticalNoUnit);
      return out;
    }
    // The unit's own settings as it keeps them.
    Bytes info(64, 0);
    Put16(info, 0, static_cast<unsigned>(unit->interval));
    info[18] = static_cast<std::uint8_t>(unit->interval2);
    info[19] = static_cast<std::uint8_t>(unit->judge[0]);
    Put16(info, 20, unit->limits[0]);
    Put16(info, 22, unit->limits[1]);
    info[24] = static_cast<std::uint8_t>(unit->judge[1]);
    Put16(info, 25, unit->limits[2]);
    Put16(info, 27, unit->limits[3]);
    for (const Group &g : base.groups) {
      if (g.name == unit->group) {
        std::copy(g.id.begin(), g.id.end(), info.begin() + 44);
        info[61] = static_cast<std::uint8_t>(g.ch);
      }
    }
    std::copy_n(unit->name.begin(), std::min<std::size_t>(unit->name.size(), 8), info.begin() + 52);
    info[60] = static_cast<std::uint8_t>(unit->number);
    info[63] = static_cast<std::uint8_t>(unit->opticalFlag & 0x0F);
    out["STATUS"] = Text(kStatusOpticalOk);
    out["DATA"] = info;
    return out;
  }
  out["STATUS"] = Text(kStatusUnknownCommand);
  return out;
}

namespace {

struct Block {
  std::array<std::uint8_t, 2> kinds;
  Bytes memory;
  int recordBytes = 0;
  std::int64_t newest = 0;
};

Block BlockOf(const RemoteUnit &u, int block, std::time_t startTime) {
  Block b;
  b.kinds = block == 0 ? u.kinds : u.kinds2;
  b.recordBytes = BytesPerReading(b.kinds[0]) + BytesPerReading(b.kinds[1]);
  b.newest = u.newest >= 0 ? u.newest : startTime - startTime % u.interval;
  if (block == 0 && u.memory) {
    b.memory = *u.memory;
    return b;
  }
  if (b.recordBytes == 0) return b;
  const int records = std::min(u.records, 0xFFFF / b.recordBytes);
  for (int i = 0; i < records; ++i) {
    for (int c = 0; c < 2; ++c) {
      if (BytesPerReading(b.kinds[static_cast<std::size_t>(c)]) == 0) continue;
      const auto v = static_cast<std::uint16_t>(u.start[static_cast<std::size_t>(c)] +
                                                u.step[static_cast<std::size_t>(c)] * (i % 100));
      b.memory.push_back(static_cast<std::uint8_t>(v & 0xFF));
      b.memory.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  return b;
}

// Starts a download of the newest `range` records (0: all) of one block of a unit.
void PrepareDownload(const RemoteUnit &u, int block, int range, std::time_t startTime,
                     Bytes &header, Bytes &data) {
  const Block b = BlockOf(u, block, startTime);
  const std::size_t inMemory = b.recordBytes ? b.memory.size() / b.recordBytes : 0;
  std::size_t take = inMemory;
  if (range > 0 && static_cast<std::size_t>(range) < inMemory)
    take = static_cast<std::size_t>(range);
  const std::size_t bytes = take * static_cast<std::size_t>(b.recordBytes);
  data.assign(b.memory.end() - static_cast<std::ptrdiff_t>(bytes), b.memory.end());
  if (u.header) {
    header = *u.header;
    return;
  }
  header.assign(kHeaderBytes, 0);
  Put16(header, 0, static_cast<unsigned>(u.interval));
  const std::int64_t oldest =
      inMemory ? b.newest - static_cast<std::int64_t>(inMemory - 1) * u.interval : 0;
  Put64(header, 2, oldest);
  header[11] = 1;
  const std::int64_t since = std::max<std::int64_t>(0, std::time(nullptr) - b.newest);
  Put32(header, 12, static_cast<std::uint32_t>(since));
  Put16(header, 30, static_cast<unsigned>(bytes));
  Put16(header, 32, static_cast<unsigned>(b.memory.size()));
  Put32(header, 36, u.serial);
  header[42] = b.kinds[0];
  header[43] = b.kinds[1];
}

// The remote unit and block that answer to a remote number in a group.
const RemoteUnit *UnitByNumber(const BaseUnit &base, const Group &g, int number, int &block) {
  for (const RemoteUnit &u : base.units) {
    if (u.group != g.name) continue;
    if (u.number == number) {
      block = 0;
      return &u;
    }
    if (IsTwoNumberModel(ModelCode(u.serial)) && u.number + 1 == number) {
      block = 1;
      return &u;
    }
  }
  return nullptr;
}

bool IsPulseDescriptor(int d) {
  return (d & 0x04) && !(d & 0x08);
}

// Whether a descriptor announces two values (raw values in w4 and w9).
bool IsTwoValueDescriptor(int d) {
  const bool pulse = d & 0x04;
  const bool extended = d & 0x08;
  const int k = (d >> 4) & 0x07;
  if (!pulse && !extended) return k == 1;
  if (!pulse && extended) return k <= 3;
  if (pulse && extended) return k == 1;
  return false;
}

// The descriptor a unit sends for the channel kinds of one of its remote numbers.
int DescriptorOf(const RemoteUnit &u, int block) {
  if (u.descriptor >= 0) return u.descriptor;
  const auto &kinds = block == 0 ? u.kinds : u.kinds2;
  switch (kinds[0]) {
    case 13:
    case 14:
      if (kinds[1] == 209) return 0x18;
      return BytesPerReading(kinds[1]) ? 0x10 : 0x00;
    case 73:
    case 85:
      return 0x28;
    case 80:
    case 86:
      return 0x38;
    case 66:
      return 0x70;
    case 77:
      return 0x04;
    case 78:
      return 0x44;
    case 145:
      return 0x48;
    case 146:
      return 0x58;
    case 147:
      return 0x68;
    case 129:
      return 0x78;
    default:
      return 0x00;
  }
}

// One 30-byte current-readings record of a unit's remote number.
Bytes Record(const RemoteUnit &u, int block, int format) {
  Bytes r(30, 0);
  const int descriptor = DescriptorOf(u, block);
  const auto &cur = block == 0 ? u.current : u.current2;
  r[0] = static_cast<std::uint8_t>(u.number + block);
  r[1] = static_cast<std::uint8_t>(u.signal);
  Put16(r, 2, static_cast<unsigned>(u.age));
  r[4] = static_cast<std::uint8_t>((u.battery & 0x0F) | (u.statusFlags & 0xF0));
  Put16(r, 5, static_cast<unsigned>(u.records & 0xFFFF));
  r[7] = static_cast<std::uint8_t>(u.warnings);
  r[8] = static_cast<std::uint8_t>(u.intervalCode);
  r[9] = static_cast<std::uint8_t>(descriptor);
  const std::optional<std::array<std::uint16_t, 10>> &given = format == 2   ? u.words2
                                                              : format == 3 ? u.words3
                                                                            : u.words;
  std::array<std::uint16_t, 10> w{};
  if (given) {
    w = *given;
  } else {
    const bool pulse = IsPulseDescriptor(descriptor);
    const std::uint32_t before = 1000;
    const std::uint32_t after = before + cur[0];
    if (format == 2) {
      w[0] = cur[0];  // value A1
      w[1] = cur[0];  // value A2
      w[2] = cur[1];  // value B1
      w[3] = cur[1];  // value B2
      w[4] = cur[0];
      w[9] = IsTwoValueDescriptor(descriptor) ? cur[1] : cur[0];
      if (pulse) {
        w[6] = static_cast<std::uint16_t>(before);
        w[7] = static_cast<std::uint16_t>(before >> 16);
        w[8] = static_cast<std::uint16_t>(after);
        w[9] = static_cast<std::uint16_t>(after >> 16);
      }
    } else if (format == 3) {
      w[4] = cur[0];
      w[9] = cur[1];
    } else if (pulse) {
      w[4] = cur[0];
      w[6] = static_cast<std::uint16_t>(before);
      w[7] = static_cast<std::uint16_t>(before >> 16);
      w[8] = static_cast<std::uint16_t>(after);
      w[9] = static_cast<std::uint16_t>(after >> 16);
    } else {
      w[4] = cur[0];
      w[9] = IsTwoValueDescriptor(descriptor) ? cur[1] : cur[0];
    }
  }
  for (std::size_t i = 0; i < 10; ++i) Put16(r, 10 + 2 * i, w[i]);
  return r;
}

}  // namespace

ItemMap Simulator::AnswerEisuc(BaseUnit &base, Session &session, const ItemMap &items) {
  ItemMap out;
  const RemoteUnit *unit = nullptr;
  for (const RemoteUnit &u : base.units) {
    if (base.optical != 0 && u.serial == base.optical) unit = &u;
  }
  if (!unit) {
    out["STATUS"] = Text(kStatusOpticalNoUnit);
    return out;
  }
  if (ItemInt(items, "MODE", 0) != 9) {
    session = Session{};
    session.downloading = true;
    PrepareDownload(*unit, 0, ItemInt(items, "RANGE", 0), startTime_, session.header, session.data);
    out["STATUS"] = Text(kStatusOpticalOk);
    out["DATA"] = session.header;
    out["SIZE"] = Number(static_cast<long long>(session.data.size()));
    return out;
  }
  if (!session.downloading) {
    out["STATUS"] = Text(kStatusOpticalNoJob);
    return out;
  }
  const std::size_t n =
      std::min(session.data.size() - session.sent, static_cast<std::size_t>(base.pieceBytes));
  out["DATA"] = Bytes(session.data.begin() + static_cast<std::ptrdiff_t>(session.sent),
                      session.data.begin() + static_cast<std::ptrdiff_t>(session.sent + n));
  session.sent += n;
  out["STATUS"] = Text(kStatusOpticalOk);
  return out;
}

ItemMap Simulator::AnswerEwsuc(BaseUnit &base, Session &session, const ItemMap &items) {
  ItemMap out;
  const int act = ItemInt(items, "ACT", 0);
  if (act == 0) {
    session = Session{};
    auto id = items.find("ID");
    const Group *g =
        FindGroup(base, ItemInt(items, "CH", 0), id == items.end() ? Bytes{} : id->second);
    if (g && g->channelBusy) {
      out["STATUS"] = Text(kStatusChannelBusy);
      return out;
    }
    session.radio = true;
    session.busyLeft = base.busyReplies;
    session.radioStart = Clock::now();
    int block = 0;
    const RemoteUnit *u = g ? UnitByNumber(base, *g, ItemInt(items, "NUM", -1), block) : nullptr;
    auto relay = items.find("RELAY");
    session.reachable = u && !u->silent && relay != items.end() &&
                        relay->second == RouteOf(base, g->name, u->route);
    if (session.reachable) {
      session.downloading = true;
      PrepareDownload(*u, block, ItemInt(items, "RANGE", 0), startTime_, session.header,
                      session.data);
    }
    out["STATUS"] = Text(kStatusRadioOk);
    return out;
  }
  if (act == 2) {
    session = Session{};
    out["STATUS"] = Text(kStatusRadioOk);
    return out;
  }
  if (!session.radio) {
    out["STATUS"] = Text(kStatusRadioNoJob);
    return out;
  }
  if (session.busyLeft > 0) {
    --session.busyLeft;
    out["STATUS"] = Text(kStatusRadioBusy);
    return out;
  }
  if (!session.reachable) {
    session = Session{};
    out["STATUS"] = Text(kStatusRadioNoAnswer);
    return out;
  }
  const std::size_t n =
      std::min(session.data.size() - session.sent, static_cast<std::size_t>(base.pieceBytes));
  Bytes piece(session.data.begin() + static_cast<std::ptrdiff_t>(session.sent),
              session.data.begin() + static_cast<std::ptrdiff_t>(session.sent + n));
  session.sent += n;
  if (!session.headerSent) {
    // The first data reply carries the whole header before the first piece of data.
    session.headerSent = true;
    piece.insert(piece.begin(), session.header.begin(), session.header.end());
    out["SIZE"] = Number(static_cast<long long>(session.header.size() + session.data.size()));
    out["TIME"] =
        Number(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - session.radioStart)
                   .count());
  }
  out["DATA"] = piece;
  out["STATUS"] = Text(kStatusRadioOk);
  return out;
}

ItemMap Simulator::AnswerEwrsc(BaseUnit &base, Session &session, const ItemMap &items) {
  ItemMap out;
  const int act = ItemInt(items, "ACT", 0);
  if (act == 0) {
    session = Session{};
    auto id = items.find("ID");
    const Group *g =
        FindGroup(base, ItemInt(items, "CH", 0), id == items.end() ? Bytes{} : id->second);
    if (g && g->channelBusy) {
      out["STATUS"] = Text(kStatusChannelBusy);
      return out;
    }
    session.readings = true;
    session.format = ItemInt(items, "FORMAT", 1);
    session.busyLeft = base.busyReplies;
    session.radioStart = Clock::now();
    auto relay = items.find("RELAY");
    const int max = items.count("MAX") ? ItemInt(items, "MAX", 255) : 255;
    std::vector<std::pair<int, Bytes>> records;
    if (g && relay != items.end()) {
      for (const RemoteUnit &u : base.units) {
        if (u.group != g->name || u.silent || RouteOf(base, g->name, u.route) != relay->second) {
          continue;
        }
        const int blocks = IsTwoNumberModel(ModelCode(u.serial)) ? 2 : 1;
        for (int b = 0; b < blocks; ++b) {
          if (u.number + b <= max) records.emplace_back(u.number + b, Record(u, b, session.format));
        }
      }
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    session.records.assign(2, 0);
    for (const auto &rec : records) {
      session.records.insert(session.records.end(), rec.second.begin(), rec.second.end());
    }
    Put16(session.records, 0, static_cast<unsigned>(session.records.size() - 2));
    out["STATUS"] = Text(kStatusRadioOk);
    return out;
  }
  if (!session.readings) {
    out["STATUS"] = Text(kStatusRadioNoJob);
    return out;
  }
  if (session.busyLeft > 0) {
    --session.busyLeft;
    out["STATUS"] = Text(kStatusRadioBusy);
    return out;
  }
  out["STATUS"] = Text(kStatusRadioOk);
  out["DATA"] = session.records;
  out["TIME"] = Number(static_cast<long long>(std::time(nullptr)));
  out["LAST"] = Number(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - session.radioStart)
          .count());
  return out;
}

void Simulator::Stop() {
  std::list<std::unique_ptr<Listener>> listeners;
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    for (auto &l : listeners_) {
      if (!l->path.empty()) {
        ::unlink(l->path.c_str());
        ::unlink((l->path + ".lock").c_str());
      }
      ::shutdown(l->fd, SHUT_RDWR);
    }
    listeners.swap(listeners_);
  }
  for (auto &l : listeners) {
    if (l->thread.joinable()) l->thread.join();
    ::close(l->fd);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &c : connections_) {
      c->cut = true;
      ::shutdown(c->fd, SHUT_RDWR);
    }
    connections.swap(connections_);
  }
  cut_.notify_all();
  for (auto &c : connections) {
    c->thread.join();
    ::close(c->fd);
  }
}

int Simulator::LanPort(std::uint32_t base) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &l : listeners_) {
    if (l->base == base && !l->usb) return l->port;
  }
  return 0;
}

void Simulator::AddFault(std::uint32_t base, const Fault &fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (BaseUnit &b : scenario_.bases) {
    if (base == 0 || b.serial == base) b.faults.push_back(fault);
  }
}

void Simulator::ClearFaults(std::uint32_t base) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (BaseUnit &b : scenario_.bases) {
    if (base == 0 || b.serial == base) b.faults.clear();
  }
}

bool Simulator::Unplug(std::uint32_t base) {
  std::list<std::unique_ptr<Listener>> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if ((*it)->base == base) {
        // The socket goes first, so that a broken link finds the unit missing.
        if (!(*it)->path.empty()) {
          ::unlink((*it)->path.c_str());
          ::unlink(((*it)->path + ".lock").c_str());
        }
        ::shutdown((*it)->fd, SHUT_RDWR);
        gone.push_back(std::move(*it));
        it = listeners_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto &c : connections_) {
      if (c->base != base) continue;
      c->cut = true;
      ::shutdown(c->fd, SHUT_RDWR);
    }
    sessions_.erase(base);
  }
  cut_.notify_all();
  for (auto &l : gone) {
    l->thread.join();
    ::close(l->fd);
  }
  return !gone.empty();
}

bool Simulator::Plug(std::uint32_t base) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return false;
  for (const auto &l : listeners_) {
    if (l->base == base) return true;
  }
  BaseUnit *b = FindBase(base);
  return b && OpenListeners(*b, nullptr);
}

void Simulator::SetOpticalUnit(std::uint32_t base, std::uint32_t unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (BaseUnit *b = FindBase(base)) b->optical = unit;
}

bool Simulator::SetCurrent(std::uint32_t unit, int block, std::uint16_t raw1, std::uint16_t raw2) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (BaseUnit &b : scenario_.bases) {
    for (RemoteUnit &u : b.units) {
      if (u.serial != unit) continue;
      (block == 0 ? u.current : u.current2) = {raw1, raw2};
      return true;
    }
  }
  return false;
}

std::vector<LogEntry> Simulator::RequestLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void Simulator::ClearRequestLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

void Simulator::SetRequestObserver(std::function<void(const LogEntry &)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

}  // namespace qz::sim
