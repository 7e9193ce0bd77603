/*
 * Serves a scenario's base units over sockets so tests can talk to them as to real devices. Start
 * checks the models, requires a private device folder and takes an exclusive lock on it. It then
 * opens a Unix socket for each USB base unit and a loopback TCP listener for each base unit with a
 * LAN port, each with an AcceptLoop thread. Every accepted connection gets a Serve thread, which
 * cuts request frames out of the byte stream, passes them to Handle and sends back the reply.
 * Handle logs the request, applies the first matching fault, and otherwise asks AnswerCommand
 * using a session per base unit. One mutex guards the scenario, lists, log, sessions and observer;
 * Stop and Unplug shut sockets down under it and join threads outside it.
 */
#include "sim/simulator.h"

#include "platform/devicefolder.h"
#include "platform/framesize.h"
#include "sim/answers.h"
#include "sim/unitmodels.h"
#include "sim/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

namespace qz::sim {
namespace {

// The largest total a request frame may claim; Serve treats a larger claimed size like a byte that
// cannot start a frame and skips it.
constexpr std::uint64_t kLargestRequest = 65535 + 6;

Bytes Text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

std::string SerialText(std::uint32_t serial) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(serial));
  return buf;
}

}  // namespace

// One listening socket; path is empty for TCP, and port is the bound port read back after bind, so
// a lanPort of 0 yields the port the system chose.
struct Simulator::Listener {
  std::uint32_t base = 0;
  bool usb = true;
  int fd = -1;
  int port = 0;
  std::string path;
  std::thread thread;
};

// done is set by Serve as its last step, so ReapConnections can join the thread without waiting
// long; cut is read under mutex_ by the delayed-reply wait.
struct Simulator::Connection {
  std::uint32_t base = 0;
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
  bool cut = false;  // shut down by Stop or Unplug
};

// frame is sent only for kReply; kSilent sends nothing and keeps the connection, while kDrop and
// kUnplug end it.
struct Simulator::Response {
  enum What { kReply, kSilent, kDrop, kUnplug } what = kReply;
  Bytes frame;
  int delayMs = 0;
  LogEntry entry;
};

std::string FormatLogEntry(const LogEntry &entry) {
  std::string line = SerialText(entry.base) + " " + HexText(entry.bytes);
  if (!entry.valid) return line + " | (not a request)";
  line += " | " + entry.command + ":";
  for (const auto &[key, value] : entry.items) line += " " + key + "=" + ItemValueText(value);
  return line;
}

// The start time is taken once and handed to every AnswerCommand call.
Simulator::Simulator(Scenario scenario)
    : scenario_(std::move(scenario)), startTime_(std::time(nullptr)) {}

// Stopping here joins every thread before the members they use are destroyed.
Simulator::~Simulator() {
  Stop();
}

BaseUnit *Simulator::FindBase(std::uint32_t serial) {
  for (BaseUnit &b : scenario_.bases) {
    if (b.serial == serial) return &b;
  }
  return nullptr;
}

namespace {

// The file in a device folder whose lock the serving simulator holds; it holds its process id.
constexpr char kClaimFileName[] = "qz800sim.lock";

}  // namespace

bool Simulator::Start(const std::string &usbFolder, std::string *error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second Start while running does nothing and reports success.
  if (running_) return true;
  std::string why;
  if (!CheckScenarioModels(scenario_, why)) {
    if (error) *error = why;
    return false;
  }
  folder_ = usbFolder;
  // Only a folder of the user's own that no one else may write into: in another user's folder
  // the program would be talking to their units, and they could plant links where locks go.
  if (const DevicePathState state = MakeDeviceFolder(folder_); state != DevicePathState::kPrivate) {
    if (error) *error = DeviceFolderRefusalText(folder_, state);
    return false;
  }
  // A claim taken by an earlier Start that failed later is kept and reused, not taken twice.
  if (claimFd_ < 0 && !ClaimFolder(error)) return false;
  running_ = true;
  for (BaseUnit &b : scenario_.bases) {
    if (!OpenListeners(b, error)) {
      running_ = false;
      break;
    }
  }
  // Listeners opened before the failure are shut down so their accept threads end; they stay in
  // listeners_ until Stop joins them.
  if (!running_) {
    for (auto &l : listeners_) ::shutdown(l->fd, SHUT_RDWR);
  }
  return running_;
}

// Takes the folder's claim: an exclusive lock on its claim file, which a second simulator finds
// taken. The lock ends with the process, so a simulator that crashed leaves no claim behind.
bool Simulator::ClaimFolder(std::string *error) {
  // Opens the claim file with O_NOFOLLOW and tries a non-blocking exclusive lock. After winning
  // the lock it checks that the locked file is still the one at the path; up to 8 rounds are tried
  // before giving up.
  const std::string path = folder_ + "/" + kClaimFileName;
  // The last owner removes the file while it still holds the lock: a lock won on a file that
  // is no longer there is given up and taken again on the new one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (error) *error = path + ": " + std::strerror(errno);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int saved = errno;
      char owner[32] = {};
      // owner is zero-filled and at most 31 bytes are read, so the text stays terminated; strtol
      // stops at the owner's trailing newline.
      const ssize_t n = ::pread(fd, owner, sizeof owner - 1, 0);
      ::close(fd);
      if (error) {
        if (saved == EWOULDBLOCK) {
          *error = folder_ + " is served by a running simulator";
          const long pid = n > 0 ? std::strtol(owner, nullptr, 10) : 0;
          if (pid > 0) *error += " (process " + std::to_string(pid) + ")";
        } else {
          *error = path + ": " + std::strerror(saved);
        }
      }
      return false;
    }
    struct stat held {};
    struct stat named {};
    // A mismatch means the previous owner unlinked the file between our open and our lock, so the
    // lock is worthless and the loop retries on the new file.
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
      // Truncating first keeps digits of a longer earlier pid from trailing ours; a failed write
      // is ignored because the lock, not the content, is the claim.
      if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
      }
      // The descriptor stays open as long as the claim lasts, because closing it would drop the
      // lock.
      claimFd_ = fd;
      return true;
    }
    ::close(fd);
  }
  if (error) *error = path + ": the claim file keeps changing";
  return false;
}

// Unlinks before closing, so a simulator that locks the old file in the meantime sees the path
// changed and retries.
void Simulator::ReleaseFolder() {
  if (claimFd_ < 0) return;
  ::unlink((folder_ + "/" + kClaimFileName).c_str());
  ::close(claimFd_);
  claimFd_ = -1;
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
    // sun_path must hold the path and its terminator.
    if (l->path.size() >= sizeof addr.sun_path) {
      errno = ENAMETOOLONG;
      return fail(l->path);
    }
    std::memcpy(addr.sun_path, l->path.c_str(), l->path.size() + 1);
    struct stat st {};
    // Only a leftover socket is removed; lstat keeps a link from being followed, and any other
    // file at the path makes bind fail.
    if (::lstat(l->path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(l->path.c_str());
    l->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l->fd < 0 || ::bind(l->fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(l->fd, 16) != 0) {
      // errno is saved across close so the message names the call that actually failed.
      const int saved = errno;
      if (l->fd >= 0) ::close(l->fd);
      errno = saved;
      return fail(l->path);
    }
    // The listener is owned by listeners_ before its thread starts, so Stop or Unplug can always
    // find it and join it.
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
    // SO_REUSEADDR allows rebinding the port while connections from an earlier listener are still
    // in TIME_WAIT.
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
      // Interrupted or aborted accepts are retried; any other error, including the one caused by
      // shutting the listener down, ends the thread.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was shut down
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection accepted while Stop is running is closed at once, so none is added after Stop
    // has taken the connection list.
    if (!running_) {
      ::close(fd);
      return;
    }
    // Finished connections are joined and closed here, lazily on each accept; those still running
    // are left to Stop.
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
    // A buffered whole frame is always handled before reading more, so several requests that
    // arrive in one read are answered in order.
    const FrameSizeState state = FrameSize(pending.data(), pending.size(), total);
    if (state == FrameSizeState::kNotFrame ||
        (state == FrameSizeState::kKnown && total > kLargestRequest)) {
      // Dropping one byte at a time resynchronises on the next byte that can start a frame.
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
        // The observer is copied under the lock and called outside it, so it may call locking
        // methods such as RequestLog without deadlocking.
        observer = observer_;
      }
      if (observer) observer(r.entry);
      if (r.delayMs > 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The delay ends early when Stop or Unplug cuts this connection and notifies cut_.
        cut_.wait_for(lock, std::chrono::milliseconds(r.delayMs),
                      [connection] { return connection->cut; });
      }
      if (r.what == Response::kDrop) break;
      if (r.what == Response::kUnplug) {
        // Unplug joins only listener threads, so calling it from this connection's own thread does
        // not wait on itself; it also shuts this socket down.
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
  // The socket is only shut down here; it is closed by whoever joins this thread.
  connection->done = true;
}

Simulator::Response Simulator::Handle(Connection &connection, const Bytes &frame) {
  Response r;
  r.entry.base = connection.base;
  r.entry.bytes = frame;
  Bytes payload;
  // Decoding runs before the lock is taken; every frame is logged, valid or not, before faults are
  // looked at.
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
  // The first fault whose command is "*" or equal to the request's command applies. A fault still
  // counting down its after value is decremented and passed over, so a later fault may still apply
  // to the same request.
  for (auto it = base->faults.begin(); it != base->faults.end(); ++it) {
    if (it->command != "*" && it->command != r.entry.command) continue;
    if (it->after > 0) {
      --it->after;
      continue;
    }
    fault = *it;
    // The fault is copied before it is erased. count 0 keeps it for good; otherwise it is removed
    // after count uses, so after=2 count=1 lets two matching requests through, spoils the third
    // and then disappears.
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
    // The reply carries only this STATUS item; the session is not touched.
    items["STATUS"] = Text(fault->status);
  } else {
    // Sessions are created when first needed and discarded by Unplug, so a base unit that is
    // plugged back in starts with a fresh one.
    std::unique_ptr<BaseSession> &session = sessions_[base->serial];
    if (!session) session = std::make_unique<BaseSession>();
    items = AnswerCommand(*base, *session, r.entry.command, r.entry.items, startTime_);
  }
  char kind = base->replyKind;
  // With reply kind 'E', a bad-sum fault sends kind '2' instead.
  if (fault && fault->action == FaultAction::kBadSum && kind == 'E') kind = '2';
  r.frame = BuildReplyFrame(kind, EncodePayload(r.entry.command, items));
  if (fault) {
    switch (fault->action) {
      case FaultAction::kBadSum:
        // XOR with the nonzero 0x5A changes the last byte, whatever its value.
        r.frame.back() ^= 0x5A;
        break;
      case FaultAction::kBadKind:
        r.frame[1] = 'X';
        break;
      case FaultAction::kBadStart:
        r.frame[0] = 'X';
        break;
      case FaultAction::kTruncate:
        // Keeps the first half, rounded down: a 41-byte frame is cut to 20 bytes.
        r.frame.resize(r.frame.size() / 2);
        break;
      case FaultAction::kDelay:
        // The delay is applied by Serve, after logging and the observer.
        r.delayMs = fault->delayMs;
        break;
      default:
        break;
    }
  }
  return r;
}

void Simulator::Stop() {
  // Runs in three phases: listeners are shut down under the lock and joined outside it, because
  // AcceptLoop takes the lock after each accept. Then connections are cut, notified and joined
  // outside the lock, because Serve locks mutex_ in Handle. Finally the folder claim is released.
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
  // Joining the accept threads before taking connections_ means no new connection can appear once
  // that list has been emptied.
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
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseFolder();
}

int Simulator::LanPort(std::uint32_t base) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &l : listeners_) {
    // After Unplug removes a base unit's listeners, this gives 0 until the unit is plugged back
    // in.
    if (l->base == base && !l->usb) return l->port;
  }
  return 0;
}

void Simulator::AddFault(std::uint32_t base, const Fault &fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (BaseUnit &b : scenario_.bases) {
    // With base 0 each base unit gets its own copy, so after and count are counted down separately
    // for each.
    if (base == 0 || b.serial == base) b.faults.push_back(fault);
  }
}

void Simulator::ClearFaults(std::uint32_t base) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (BaseUnit &b : scenario_.bases) {
    if (base == 0 || b.serial == base) b.faults.clear();
  }
}

// Removes every listener of the base unit, USB and TCP, and cuts its connections without joining
// them; they end on their own and are reaped later. Returns false when the unit had no listener,
// for example when it is already unplugged.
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

// Refused when not running; true at once if the base unit still has a listener. It is also true
// for a base unit that has neither USB nor a LAN port, although nothing is opened then.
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
  // An unknown base serial is ignored.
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

bool Simulator::EditUnit(std::uint32_t unit, const std::function<void(RemoteUnit &)> &edit) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (BaseUnit &b : scenario_.bases) {
    for (RemoteUnit &u : b.units) {
      if (u.serial != unit) continue;
      // edit runs while mutex_ is held, so calling a locking Simulator method from it would
      // deadlock.
      edit(u);
      return true;
    }
  }
  return false;
}

std::vector<LogEntry> Simulator::RequestLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can read it while requests keep arriving.
  return log_;
}

void Simulator::ClearRequestLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

void Simulator::SetRequestObserver(std::function<void(const LogEntry &)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A request already being handled keeps the observer that Serve copied for it.
  observer_ = std::move(observer);
}

}  // namespace qz::sim
