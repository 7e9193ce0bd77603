/*
 * Carries base-unit frames over sockets: a USB unit is a Unix-domain stream socket in the device
 * folder named by its serial, and a LAN unit is a TCP connection. Each open link is a shared
 * Connection kept in links_ under mutex_. A handle is reserved in opening_ while the slow connect
 * runs without the lock held, and lanEndpoints_ refuses a second link to the same address and
 * port. Send and receive each take their own per-link mutex. Received bytes collect in pending;
 * FrameSize decides where a frame ends, and discard skips the rest of a frame too large for the
 * caller. Closing removes the entry and shuts the socket down, and the descriptor closes when the
 * last shared owner lets go.
 */
#include "platform/socketlink.h"

#include "platform/devicefolder.h"
#include "platform/framesize.h"
#include "platform/platformlog.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace qz {
namespace {

using Clock = std::chrono::steady_clock;

// Applies to each address that getaddrinfo returns, one after the other, so a name with several
// addresses can take several times this long.
constexpr int kConnectTimeoutMs = 5000;
// A send blocked longer than this fails with EAGAIN, which SendComm reports as kLinkTimeout.
constexpr int kSendTimeoutSeconds = 10;

// The socket itself, not one a symbolic link in its place points to.
bool IsSocketFile(const std::string &path) {
  struct stat st {};
  // Any lstat failure, a path that does not exist included, counts as not a socket.
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Set on every link once it is connected, USB and LAN alike; the result of setsockopt is not
// checked.
void SetSendTimeout(int fd) {
  timeval tv{};
  tv.tv_sec = kSendTimeoutSeconds;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects a TCP socket within the time limit; -1 on failure, with the reason in `why`.
int ConnectTcp(const char *address, std::int32_t port, std::string &why) {
  addrinfo hints{};
  // AF_UNSPEC lets both IPv4 and IPv6 answers be tried, in the order the resolver gives them.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  // The port goes to getaddrinfo as a numeric service string, for example "8080".
  const std::string service = std::to_string(port);
  if (const int gai = ::getaddrinfo(address, service.c_str(), &hints, &found); gai != 0) {
    why = std::string("name look-up: ") + ::gai_strerror(gai);
    return -1;
  }
  int result = -1;
  // The loop stops at the first address that connects; `why` keeps only the reason of the last
  // address that failed.
  for (addrinfo *ai = found; ai && result < 0; ai = ai->ai_next) {
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      why = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t len = sizeof error;
      const int ready = ::poll(&p, 1, kConnectTimeoutMs);
      // Being writable only means the attempt ended; SO_ERROR tells whether it succeeded.
      if (ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) {
        rc = 0;
      } else if (ready == 0) {
        // With 5000 ms this reads "no answer within 5 s".
        why = "no answer within " + std::to_string(kConnectTimeoutMs / 1000) + " s";
      } else {
        // Uses the error that SO_ERROR reported when there is one, otherwise the errno of poll or
        // getsockopt.
        why = std::string("connect: ") + std::strerror(error != 0 ? error : errno);
      }
    } else if (rc != 0) {
      why = std::string("connect: ") + std::strerror(errno);
    }
    if (rc == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      result = fd;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  // This is -1 when no address connected; `why` stays empty only if the resolver returned no
  // entries.
  return result;
}

}  // namespace

// Held through shared_ptr, so a call that got it from Find keeps using it even after CloseComm has
// removed it from links_.
struct SocketLink::Connection {
  ~Connection() {
    // Runs when the last owner drops the connection, never while a send or receive still holds it.
    if (fd >= 0) ::close(fd);
    if (lockFd >= 0) ::close(lockFd);  // releases the lock
  }

  // The code for a link that broke: a USB base unit whose socket has gone is not there.
  int LostCode() const {
    // An empty devicePath marks a LAN link, which always reports kLinkLost.
    if (!devicePath.empty() && !IsSocketFile(devicePath)) return kLinkNoDevice;
    return kLinkLost;
  }

  // Drops what the frame being skipped still owes from the pending bytes.
  void ApplyDiscard() {
    // Example: with discard 10000 and 4096 bytes pending, all 4096 bytes go and 5904 are still to
    // be skipped.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(discard, pending.size()));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
    discard -= n;
  }

  // Reads what has arrived without waiting; false when the peer has closed or the link broke.
  bool ReadAvailable() {
    std::uint8_t chunk[4096];
    for (;;) {
      // MSG_DONTWAIT keeps this from blocking; the loop drains the socket until it reports EAGAIN.
      ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        pending.insert(pending.end(), chunk, chunk + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      // Zero bytes means an orderly close; any other error also ends here with false.
      return false;
    }
  }

  int fd = -1;
  int lockFd = -1;
  std::string devicePath;   // USB links only
  std::string lanEndpoint;  // LAN links only
  // Two mutexes, so a send can go out while a receive on another thread is waiting for data.
  std::mutex sendMutex;
  std::mutex recvMutex;
  std::vector<std::uint8_t> pending;  // received bytes not yet handed out
  std::uint64_t discard = 0;          // bytes of a too-large frame still to be skipped
};

SocketLink::SocketLink(std::string usbFolder) : usbFolder_(std::move(usbFolder)) {}

SocketLink::~SocketLink() {
  // Shutdown wakes any receive blocked in poll on another thread; the descriptors close when their
  // last users release them.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &entry : links_) ::shutdown(entry.second->fd, SHUT_RDWR);
  links_.clear();
}

std::string SocketLink::Folder() const {
  // Read at every call, so a change of the folder setting takes effect at the next open or
  // listing.
  return usbFolder_.empty() ? UsbDeviceFolder() : usbFolder_;
}

// Returns a shared copy, which keeps the connection alive for the caller while another thread
// closes the link.
std::shared_ptr<SocketLink::Connection> SocketLink::Find(std::int32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = links_.find(handle);
  return it == links_.end() ? nullptr : it->second;
}

// A USB link's handle is the unit's serial itself.
int SocketLink::QvQZ800_OpenUSBComm(std::int32_t serial) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The reservation in opening_ lets the lock go during the connect while still refusing a
    // second open of the same serial.
    if (links_.count(serial) || opening_.count(serial)) return kLinkBusy;
    opening_.insert(serial);
  }
  auto conn = std::make_shared<Connection>();
  const std::string folder = Folder();
  conn->devicePath = UsbDevicePath(folder, static_cast<std::uint32_t>(serial));
  int result = kLinkOk;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Why the link could not be made, where the system said so (a unit that is not there or a link
  // that is busy are states, not faults: the caller reports those).
  std::string why;
  // sun_path must hold the path plus its terminating zero, hence `>=`.
  if (conn->devicePath.size() >= sizeof addr.sun_path) {
    result = kLinkOpenFailed;
    why = "the path is too long for a socket";
  } else if (!AcceptDeviceFolder(folder)) {
    // A folder that another user owns or may write into could hold a unit of theirs: nothing
    // there is talked to.
    result =
        CheckDeviceFolder(folder) == DevicePathState::kMissing ? kLinkNoDevice : kLinkOpenFailed;
  } else if (!IsSocketFile(conn->devicePath)) {
    // A missing socket sets no `why`, so no warning is logged.
    result = kLinkNoDevice;
  } else {
    // The lock beside the socket keeps a second link, of this or another process, off the unit.
    conn->lockFd = OpenDeviceLock(conn->devicePath + ".lock");
    // The lock descriptor lives as long as the connection, and the destructor's close releases the
    // flock.
    if (conn->lockFd < 0) {
      result = kLinkOpenFailed;
      why = std::string("its lock: ") + std::strerror(errno);
    } else if (::flock(conn->lockFd, LOCK_EX | LOCK_NB) != 0) {
      // LOCK_NB makes flock return at once; EWOULDBLOCK means another holder has the unit, which
      // is reported as busy without a warning.
      result = errno == EWOULDBLOCK ? kLinkBusy : kLinkOpenFailed;
      if (result == kLinkOpenFailed) why = std::string("its lock: ") + std::strerror(errno);
    }
  }
  if (result == kLinkOk) {
    // The copy includes the terminating zero; the length was checked above.
    std::memcpy(addr.sun_path, conn->devicePath.c_str(), conn->devicePath.size() + 1);
    conn->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (conn->fd < 0) {
      result = kLinkOpenFailed;
      why = std::string("socket: ") + std::strerror(errno);
    } else if (::connect(conn->fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      // A socket file with nobody listening, or one that vanished, counts as the unit not being
      // there.
      result = (errno == ENOENT || errno == ECONNREFUSED) ? kLinkNoDevice : kLinkOpenFailed;
      if (result == kLinkOpenFailed) why = std::string("connect: ") + std::strerror(errno);
    } else {
      SetSendTimeout(conn->fd);
    }
  }
  if (!why.empty()) {
    qCWarning(lcPlatform, "%s cannot be opened: %s", conn->devicePath.c_str(), why.c_str());
  }
  // On failure conn is dropped at the end of this function, and its destructor closes any
  // descriptor and lock it opened.
  std::lock_guard<std::mutex> lock(mutex_);
  opening_.erase(serial);
  if (result == kLinkOk) links_[serial] = std::move(conn);
  return result;
}

int SocketLink::QvQZ800_OpenLANComm(const char *address, std::int32_t port, const char *, void *,
                                    std::int32_t *handle) {
  // Port must lie in 1-65535; the text and window arguments are not used.
  if (!address || !*address || !handle || port <= 0 || port > 65535) return kLinkBadArgument;
  // The key is compared as text, so the same host spelled two ways gives two separate endpoints.
  const std::string endpoint = std::string(address) + ":" + std::to_string(port);
  std::int32_t chosen = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lanEndpoints_.count(endpoint)) return kLinkBusy;
    // The counter wraps from INT32_MAX back to 1 and skips every handle already in links_ or
    // opening_, USB serials included, so a USB open of a serial equal to a LAN handle gets
    // kLinkBusy.
    do {
      chosen = nextLanHandle_;
      nextLanHandle_ = nextLanHandle_ == INT32_MAX ? 1 : nextLanHandle_ + 1;
    } while (links_.count(chosen) || opening_.count(chosen));
    opening_.insert(chosen);
    // The endpoint is reserved before connecting, so a concurrent open of the same endpoint
    // returns busy.
    lanEndpoints_.insert(endpoint);
  }
  auto conn = std::make_shared<Connection>();
  conn->lanEndpoint = endpoint;
  std::string why;
  // The connect runs without the lock and can take up to kConnectTimeoutMs per address.
  conn->fd = ConnectTcp(address, port, why);
  if (conn->fd >= 0) {
    SetSendTimeout(conn->fd);
  } else {
    qCWarning(lcPlatform, "%s cannot be reached: %s", endpoint.c_str(),
              why.empty() ? "no address" : why.c_str());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  opening_.erase(chosen);
  if (conn->fd < 0) {
    // A failed open frees its endpoint so it can be tried again.
    lanEndpoints_.erase(endpoint);
    return kLinkOpenFailed;
  }
  // The handle is written to the caller only after the link is in links_.
  links_[chosen] = std::move(conn);
  *handle = chosen;
  return kLinkOk;
}

int SocketLink::QvQZ800_ClearCommBuf(std::int32_t handle, int which) {
  auto conn = Find(handle);
  if (!conn) return kLinkNotOpen;
  // Only which == 1, the receive side, does anything; every other value succeeds without effect.
  if (which == 1) {
    std::lock_guard<std::mutex> lock(conn->recvMutex);
    // Everything received so far goes, the rest of a refused frame included.
    conn->ReadAvailable();
    conn->pending.clear();
    conn->discard = 0;
  }
  // Sends leave nothing behind: every send call writes its whole frame.
  return kLinkOk;
}

int SocketLink::QvQZ800_SendComm(std::int32_t handle, const std::uint8_t *data, int length) {
  // A length of 0 with null data is allowed and returns kLinkOk without sending.
  if (length < 0 || (!data && length > 0)) return kLinkBadArgument;
  auto conn = Find(handle);
  if (!conn) return kLinkNotOpen;
  // Held for the whole frame, so frames from two threads never interleave on the wire.
  std::lock_guard<std::mutex> lock(conn->sendMutex);
  int sent = 0;
  while (sent < length) {
    ssize_t n =
        ::send(conn->fd, data + sent, static_cast<std::size_t>(length - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<int>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Reached when the send timeout expires; part of the frame may already have been written.
      return kLinkTimeout;
    } else {
      return conn->LostCode();
    }
  }
  return kLinkOk;
}

int SocketLink::QvQZ800_RecvComm(std::int32_t handle, std::uint8_t *buffer, int capacity,
                                 int timeoutSeconds) {
  // A capacity of 0 is accepted.
  if (!buffer || capacity < 0) return kLinkBadArgument;
  auto conn = Find(handle);
  if (!conn) return kLinkNotOpen;
  std::lock_guard<std::mutex> lock(conn->recvMutex);
  // A negative timeout counts as 0: buffered data is still examined once before the call times
  // out.
  const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0));
  for (;;) {
    // The rest of an earlier oversized frame must be dropped before the next frame can be
    // recognised.
    conn->ApplyDiscard();
    if (conn->discard == 0) {
      std::uint64_t total = 0;
      switch (FrameSize(conn->pending.data(), conn->pending.size(), total)) {
        case FrameSizeState::kNotFrame: {
          // Not the start of a frame: hand over what has come, the caller judges it.
          conn->ReadAvailable();
          // Bytes beyond capacity stay pending for the next call.
          const std::size_t n = std::min(conn->pending.size(), static_cast<std::size_t>(capacity));
          std::copy_n(conn->pending.begin(), n, buffer);
          conn->pending.erase(conn->pending.begin(),
                              conn->pending.begin() + static_cast<std::ptrdiff_t>(n));
          return static_cast<int>(n);
        }
        case FrameSizeState::kKnown:
          if (total > static_cast<std::uint64_t>(capacity)) {
            // Example: capacity 512, total 2000, 600 bytes pending: the 600 go, discard becomes
            // 1400, and later calls drop those 1400 as they arrive before looking for the next
            // frame.
            conn->discard = total;
            conn->ApplyDiscard();
            return kLinkTooLarge;
          }
          // Bytes after the end of the frame stay pending for the next call.
          if (conn->pending.size() >= total) {
            std::copy_n(conn->pending.begin(), total, buffer);
            conn->pending.erase(conn->pending.begin(),
                                conn->pending.begin() + static_cast<std::ptrdiff_t>(total));
            return static_cast<int>(total);
          }
          // The frame is incomplete, so more bytes are awaited below.
          break;
        case FrameSizeState::kNeedMore:
          break;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The deadline is checked only after the buffered data, so data already here is returned even
    // when the time is up.
    if (left <= 0) return kLinkTimeout;
    pollfd p{conn->fd, POLLIN, 0};
    // Each wait is capped at 60 s; the loop works out the time left again after every wake-up.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (ready < 0 && errno != EINTR) return conn->LostCode();
    // A poll timeout or EINTR loops back to recheck the buffer and the deadline.
    if (ready <= 0) continue;
    std::uint8_t chunk[4096];
    // A blocking recv is fine here because poll reported data; after CloseComm's shutdown it
    // returns 0.
    ssize_t n = ::recv(conn->fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      conn->pending.insert(conn->pending.end(), chunk, chunk + n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return conn->LostCode();
    }
  }
}

int SocketLink::QvQZ800_CloseComm(std::int32_t handle) {
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = links_.find(handle);
    if (it == links_.end()) return kLinkNotOpen;
    // The registry's reference is moved out under the lock, so no new Find can return this link.
    conn = std::move(it->second);
    links_.erase(it);
    if (!conn->lanEndpoint.empty()) lanEndpoints_.erase(conn->lanEndpoint);
  }
  // Wakes a receive still waiting on another thread; the socket closes with its last user.
  ::shutdown(conn->fd, SHUT_RDWR);
  return kLinkOk;
}

// The last two arguments are not used; the result is the number of serials written.
int SocketLink::QvQZ800_GetSerial(std::uint32_t *serials, int capacity, int, int) {
  if (!serials || capacity <= 0) return 0;
  const std::string folder = Folder();
  std::vector<std::uint32_t> found;
  // A refused folder lists no units, the same as an empty one.
  if (!AcceptDeviceFolder(folder)) return 0;
  if (DIR *dir = ::opendir(folder.c_str())) {
    while (dirent *entry = ::readdir(dir)) {
      std::uint32_t serial = 0;
      // Only entries whose name parses as a serial and which are sockets themselves count.
      if (ParseDeviceName(entry->d_name, &serial) && IsSocketFile(folder + "/" + entry->d_name)) {
        found.push_back(serial);
      }
    }
    ::closedir(dir);
  }
  // Sorted ascending; when capacity is short, the smallest serials are kept.
  std::sort(found.begin(), found.end());
  const int n = std::min(capacity, static_cast<int>(found.size()));
  std::copy_n(found.begin(), n, serials);
  return n;
}

}  // namespace qz
