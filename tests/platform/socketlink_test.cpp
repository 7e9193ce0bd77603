/*
 * Tests the socket link through which the program reaches base units: a USB base unit is a
 * Unix-domain socket in a folder, named by its serial, and a LAN unit is a TCP endpoint. Peer
 * binds such a socket and plays a script on the one connection it accepts, in its own thread.
 * Frame builds the length-prefixed messages that the link must hand back one whole frame per
 * receive. Each test opens a handle (the serial cast to int32 for USB), sends and receives through
 * the fixture's buffer, and closes it. Peer's destructor joins the script's thread, so every
 * script must end once the link closes or the peer stops.
 */
#include "platform/socketlink.h"
#include "platform/devicefolder.h"
#include "platform/qvlink.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace qz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSerialA = 0x009A0001;
constexpr std::uint32_t kSerialB = 0x009A0002;
constexpr std::uint32_t kSerialC = 0x009A00F0;

class TempFolder {
 public:
  // mkdtemp replaces the XXXXXX in place, so path_ is a fresh folder that the destructor removes
  // with everything in it.
  TempFolder() {
    char name[] = "/tmp/qzlinkXXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// A device socket in the folder that accepts one connection and plays a script on it.
class Peer {
 public:
  // The socket file lives at the path the link itself derives from folder and serial, so the link
  // finds this peer by serial alone.
  Peer(const std::string &folder, std::uint32_t serial) : path_(UsbDevicePath(folder, serial)) {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listenFd_, 4), 0);
  }
  // Joining first keeps the script thread from using fd_ after it is closed; fd_ is only read
  // here, after that join.
  ~Peer() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    ::close(listenFd_);
  }

  // Runs `script` on the accepted connection in a thread of its own.
  template <typename F>
  void Run(F script) {
    // Run may be called at most once per Peer, because thread_ is assigned rather than added to.
    thread_ = std::thread([this, script] {
      fd_ = ::accept(listenFd_, nullptr, nullptr);
      script(fd_);
    });
  }
  // Needs a prior Run, because joining a thread that never started throws.
  void Join() { thread_.join(); }
  // Only the socket file goes: the listening descriptor and any accepted connection stay open,
  // which is how an unplugged unit looks to the link.
  void Unplug() { ::unlink(path_.c_str()); }

 private:
  std::string path_;
  int listenFd_ = -1;
  int fd_ = -1;
  std::thread thread_;
};

// The layout is 'T', the kind, a little-endian length (1 byte for '1', 2 for '2', 4 otherwise),
// the payload, then the byte sum truncated to 1, 2 or 4 bytes for kinds '1', '2' and '4'; any
// other kind has no sum. For example, Frame('2', "R:") gives 'T' '2' 02 00 'R' ':' 8C 00, which is
// 8 bytes.
Bytes Frame(char kind, const std::string &payload) {
  Bytes f{'T', static_cast<std::uint8_t>(kind)};
  const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
  std::uint32_t sum = 0;
  for (unsigned char c : payload) sum += c;
  const int lengthBytes = kind == '1' ? 1 : kind == '2' ? 2 : 4;
  const int sumBytes = kind == '1' ? 1 : kind == '2' ? 2 : kind == '4' ? 4 : 0;
  for (int i = 0; i < lengthBytes; ++i) f.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  f.insert(f.end(), payload.begin(), payload.end());
  for (int i = 0; i < sumBytes; ++i) f.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
  return f;
}

void WriteAll(int fd, const Bytes &bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// A single recv of up to 256 bytes; an empty result means the other end closed, or an error.
Bytes ReadSome(int fd) {
  std::uint8_t buf[256];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  return n > 0 ? Bytes(buf, buf + n) : Bytes{};
}

// Returns once the link has read everything written on `fd`, the peer's end of a Unix-domain
// stream socket (whose send queue empties as the other end reads).
void WaitUntilRead(int fd) {
  int queued = 0;
  while (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) std::this_thread::yield();
}

// A silent peer: answers nothing and returns once the link has closed the connection.
void StaySilentUntilClosed(int fd) {
  // Discards anything sent and returns when recv gives 0 or an error, which is how the script ends
  // once the link closes.
  while (!ReadSome(fd).empty()) {
  }
}

class SocketLinkTest : public ::testing::Test {
 protected:
  // folder_ must be declared before link_, since link_ is built from its path and members are
  // initialised in declaration order.
  TempFolder folder_;
  SocketLink link_{folder_.path()};
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536);

  // The default timeout of 1 second is what the timeout tests measure against.
  int Recv(std::int32_t handle, int timeoutSeconds = 1) {
    return link_.QvQZ800_RecvComm(handle, buffer_.data(), static_cast<int>(buffer_.size()),
                                  timeoutSeconds);
  }
  Bytes Received(int n) const { return Bytes(buffer_.begin(), buffer_.begin() + n); }
};

TEST_F(SocketLinkTest, FramesWrittenByteByByteArriveOneWholeFrameEach) {
  // Kinds '1', '2', '4' and 'E' cover all three length widths and all four checksum sizes,
  // including no checksum at all.
  const std::vector<Bytes> frames = {
      Frame('1',
            "RRUST:STATUS=\x09\x00"
            "0002,0000"),
      Frame('2', std::string("EWRSC:DATA=\x03\x00\x01\x02\x03", 16)),
      Frame('4',
            "EISUC:SIZE=\x01\x00"
            "0"),
      Frame('E',
            "EISER:SER=\x08\x00"
            "00B80001"),
  };
  Peer peer(folder_.path(), kSerialA);
  peer.Run([&](int fd) {
    for (const Bytes &f : frames) {
      for (std::uint8_t b : f) {
        // One byte at a time, each read by the link before the next is written.
        WriteAll(fd, Bytes{b});
        // Without this wait, the bytes could pile up and arrive in one read, which would not test
        // reassembly across reads.
        WaitUntilRead(fd);
      }
    }
  });
  const auto h = static_cast<std::int32_t>(kSerialA);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), kLinkOk);
  for (const Bytes &f : frames) {
    // Each receive must return exactly one whole frame, never a part of one and never two.
    const int n = Recv(h, 5);
    ASSERT_EQ(n, static_cast<int>(f.size()));
    EXPECT_EQ(Received(n), f);
  }
  peer.Join();
  EXPECT_EQ(link_.QvQZ800_CloseComm(h), kLinkOk);
}

TEST_F(SocketLinkTest, TwoFramesInOneWriteAreReceivedSeparately) {
  const Bytes a = Frame('2', "A:");
  const Bytes b = Frame('1', "BB:");
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  Peer peer(folder_.path(), kSerialA);
  // Both frames go out in one send, so the link gets them in a single read and must split them at
  // the length the first header gives.
  peer.Run([&](int fd) { WriteAll(fd, both); });
  const auto h = static_cast<std::int32_t>(kSerialA);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), kLinkOk);
  ASSERT_EQ(Recv(h), static_cast<int>(a.size()));
  EXPECT_EQ(Received(static_cast<int>(a.size())), a);
  ASSERT_EQ(Recv(h), static_cast<int>(b.size()));
  EXPECT_EQ(Received(static_cast<int>(b.size())), b);
  link_.QvQZ800_CloseComm(h);
}

TEST_F(SocketLinkTest, RequestReachesThePeerExactly) {
  // The link must pass these bytes through unchanged and in order, after both clears.
  const Bytes request = {0x54, 0x32, 0x06, 0x00, 0x52, 0x55, 0x49, 0x4E, 0x46, 0x3A, 0xBE, 0x01};
  Bytes seen;
  Peer peer(folder_.path(), kSerialA);
  peer.Run([&](int fd) {
    while (seen.size() < request.size()) {
      Bytes part = ReadSome(fd);
      if (part.empty()) break;
      seen.insert(seen.end(), part.begin(), part.end());
    }
  });
  const auto h = static_cast<std::int32_t>(kSerialA);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), kLinkOk);
  EXPECT_EQ(link_.QvQZ800_ClearCommBuf(h, 1), kLinkOk);
  EXPECT_EQ(link_.QvQZ800_ClearCommBuf(h, 0), kLinkOk);
  EXPECT_EQ(link_.QvQZ800_SendComm(h, request.data(), static_cast<int>(request.size())), kLinkOk);
  peer.Join();
  EXPECT_EQ(seen, request);
  link_.QvQZ800_CloseComm(h);
}

TEST_F(SocketLinkTest, SilentPeerTimesOutAfterTheGivenSeconds) {
  Peer peer(folder_.path(), kSerialA);
  peer.Run(StaySilentUntilClosed);
  const auto h = static_cast<std::int32_t>(kSerialA);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), kLinkOk);
  const auto start = Clock::now();
  EXPECT_EQ(Recv(h, 1), kLinkTimeout);
  const auto elapsed = Clock::now() - start;
  // The lower bound allows 10 ms of slack below one second; the upper bound catches a link that
  // waits well past the given time.
  EXPECT_GE(elapsed, std::chrono::milliseconds(990));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
  link_.QvQZ800_CloseComm(h);
}

TEST_F(SocketLinkTest, HalfAFrameThenSilenceTimesOut) {
  Peer peer(folder_.path(), kSerialA);
  const Bytes f = Frame('2', "RRUST:");
  peer.Run([&](int fd) {
    // Five bytes are the header and one payload byte, so the frame stays incomplete; the link must
    // time out instead of returning the partial bytes.
    WriteAll(fd, Bytes(f.begin(), f.begin() + 5));
    StaySilentUntilClosed(fd);
  });
  const auto h = static_cast<std::int32_t>(kSerialA);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), kLinkOk);
  EXPECT_EQ(Recv(h, 1), kLinkTimeout);
  link_.QvQZ800_CloseComm(h);
}

TEST_F(SocketLinkTest, ClosingPeerGivesLinkLost) {
  Peer peer(folder_.path(), kSerialA);
  peer.Run([&](int fd) { ::shutdown(fd, SHUT_RDWR); });
  const auto h = static_cast<std::int32_t>(kSerialA);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), kLinkOk);
  // The peer shuts down its end without sending, and the link reports -28 for a lost link.
  EXPECT_EQ(Recv(h, 5), -28);
  link_.QvQZ800_CloseComm(h);
}

TEST_F(SocketLinkTest, UnpluggedBaseUnitGivesNotThere) {
  Peer peer(folder_.path(), kSerialA);
  peer.Run([&](int fd) {
    ReadSome(fd);
    // The base unit is pulled out in the middle of the exchange.
    peer.Unplug();
    ::shutdown(fd, SHUT_RDWR);
  });
  const auto h = static_cast<std::int32_t>(kSerialA);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), kLinkOk);
  const Bytes request = Frame('2', "RRUST:");
  ASSERT_EQ(link_.QvQZ800_SendComm(h, request.data(), static_cast<int>(request.size())), kLinkOk);
  // With the socket file unlinked before the shutdown, the link reports -20 (no such unit) instead
  // of -28, and a reopen gets -20 too.
  EXPECT_EQ(Recv(h, 5), -20);
  link_.QvQZ800_CloseComm(h);
  EXPECT_EQ(link_.QvQZ800_OpenUSBComm(h), -20);
}

TEST_F(SocketLinkTest, UnknownSerialIsNotThere) {
  EXPECT_EQ(link_.QvQZ800_OpenUSBComm(static_cast<std::int32_t>(kSerialB)), -20);
  // A stale socket file with nobody listening counts the same.
  { Peer gone(folder_.path(), kSerialC); }
  EXPECT_EQ(link_.QvQZ800_OpenUSBComm(static_cast<std::int32_t>(kSerialC)), -20);
}

TEST_F(SocketLinkTest, ListsDeviceSocketsInAscendingOrder) {
  Peer c(folder_.path(), kSerialC);
  Peer a(folder_.path(), kSerialA);
  Peer b(folder_.path(), kSerialB);
  // Names that are not serials, and a plain file named like one, are no base units.
  std::FILE *f = std::fopen((folder_.path() + "/009A0003").c_str(), "w");
  std::fclose(f);
  f = std::fopen((folder_.path() + "/009a0004").c_str(), "w");
  std::fclose(f);
  std::uint32_t serials[256] = {};
  // The sockets were made in the order C, A, B; the listing sorts them by serial.
  ASSERT_EQ(link_.QvQZ800_GetSerial(serials, 256, 1280, 1), 3);
  EXPECT_EQ(serials[0], kSerialA);
  EXPECT_EQ(serials[1], kSerialB);
  EXPECT_EQ(serials[2], kSerialC);
  std::uint32_t two[2] = {};
  // With room for two, the first two in order are returned; with room for none, nothing is written
  // and 0 comes back.
  EXPECT_EQ(link_.QvQZ800_GetSerial(two, 2, 1280, 1), 2);
  EXPECT_EQ(two[1], kSerialB);
  EXPECT_EQ(link_.QvQZ800_GetSerial(serials, 0, 1280, 1), 0);
}

TEST_F(SocketLinkTest, MissingFolderListsNothing) {
  SocketLink link(folder_.path() + "/absent");
  std::uint32_t serials[4] = {};
  EXPECT_EQ(link.QvQZ800_GetSerial(serials, 4, 1280, 1), 0);
}

TEST_F(SocketLinkTest, SecondOpenOfOneBaseUnitIsBusy) {
  Peer peer(folder_.path(), kSerialA);
  // The script returns at once, but the accepted descriptor stays open until the Peer is
  // destroyed, so the link stays connected.
  peer.Run([](int) {});
  const auto h = static_cast<std::int32_t>(kSerialA);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), kLinkOk);
  EXPECT_EQ(link_.QvQZ800_OpenUSBComm(h), kLinkBusy);
  // Another link object (another process alike) is kept off as well.
  SocketLink other(folder_.path());
  // A second SocketLink on the same folder is refused as well, so the busy state is not held only
  // inside one link object.
  EXPECT_EQ(other.QvQZ800_OpenUSBComm(h), kLinkBusy);
  peer.Join();
  EXPECT_EQ(link_.QvQZ800_CloseComm(h), kLinkOk);
  // A second close of the same handle is reported as not open.
  EXPECT_EQ(link_.QvQZ800_CloseComm(h), kLinkNotOpen);
}

TEST_F(SocketLinkTest, FrameLargerThanTheBufferIsRefusedAndSkipped) {
  // The payload is 301 bytes, so the frame is 2 + 2 + 301 + 2 = 307 bytes, more than the 100-byte
  // capacity given below. The next receive must still find the 9-byte small frame right after it.
  const Bytes big = Frame('2', std::string(300, 'x') + ":");
  const Bytes small = Frame('2', "OK:");
  Peer peer(folder_.path(), kSerialA);
  peer.Run([&](int fd) {
    WriteAll(fd, big);
    WriteAll(fd, small);
  });
  const auto h = static_cast<std::int32_t>(kSerialA);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), kLinkOk);
  EXPECT_EQ(link_.QvQZ800_RecvComm(h, buffer_.data(), 100, 5), kLinkTooLarge);
  const int n = link_.QvQZ800_RecvComm(h, buffer_.data(), 100, 5);
  ASSERT_EQ(n, static_cast<int>(small.size()));
  EXPECT_EQ(Received(n), small);
  link_.QvQZ800_CloseComm(h);
}

TEST_F(SocketLinkTest, ClearForgetsARefusedFrameThatNeverEnds) {
  const Bytes good = Frame('2', "OK:");
  std::promise<void> cleared;
  Peer peer(folder_.path(), kSerialA);
  peer.Run([&](int fd) {
    // The header announces a length no buffer here holds, and only one payload byte follows, so
    // the refused frame would never finish on its own.
    WriteAll(fd, Bytes{'T', 'E', 0xFF, 0xFF, 0xFF, 0x7F, 'x'});
    cleared.get_future().wait();
    WriteAll(fd, good);
  });
  const auto h = static_cast<std::int32_t>(kSerialA);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), kLinkOk);
  EXPECT_EQ(Recv(h, 5), kLinkTooLarge);
  // Clearing must drop both the refused frame's state and its bytes, or the good frame would be
  // read as more of the refused one.
  EXPECT_EQ(link_.QvQZ800_ClearCommBuf(h, 1), kLinkOk);
  cleared.set_value();
  const int n = Recv(h, 5);
  ASSERT_EQ(n, static_cast<int>(good.size()));
  EXPECT_EQ(Received(n), good);
  link_.QvQZ800_CloseComm(h);
}

TEST_F(SocketLinkTest, ReplyThatIsNoFrameIsReturnedAsRead) {
  // One reply does not start with 'T'; the other has an unknown kind. Each is returned as read, 3
  // and 4 bytes.
  const std::vector<Bytes> replies = {{'X', '2', 0x01}, {'T', '9', 0x00, 0x00}};
  for (const Bytes &reply : replies) {
    // Each reply gets its own folder, link and peer, because a Peer accepts only one connection.
    TempFolder folder;
    SocketLink link(folder.path());
    Peer peer(folder.path(), kSerialA);
    peer.Run([&](int fd) { WriteAll(fd, reply); });
    const auto h = static_cast<std::int32_t>(kSerialA);
    ASSERT_EQ(link.QvQZ800_OpenUSBComm(h), kLinkOk);
    // Joining first makes sure every byte has been sent before the receive, whose timeout is only
    // 1 second.
    peer.Join();
    const int n = link.QvQZ800_RecvComm(h, buffer_.data(), 100, 1);
    ASSERT_EQ(n, static_cast<int>(reply.size()));
    EXPECT_EQ(Received(n), reply);
    link.QvQZ800_CloseComm(h);
  }
}

TEST_F(SocketLinkTest, ClearDropsBytesThatArrivedBefore) {
  const Bytes stale = Frame('2', "OLD:");
  const Bytes fresh = Frame('2', "NEW:");
  std::promise<void> written, cleared;
  Peer peer(folder_.path(), kSerialA);
  peer.Run([&](int fd) {
    WriteAll(fd, stale);
    written.set_value();
    cleared.get_future().wait();
    WriteAll(fd, fresh);
  });
  const auto h = static_cast<std::int32_t>(kSerialA);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), kLinkOk);
  // A local socket holds the bytes for the reader once the write has returned.
  written.get_future().wait();
  EXPECT_EQ(link_.QvQZ800_ClearCommBuf(h, 1), kLinkOk);
  cleared.set_value();
  const int n = Recv(h, 5);
  ASSERT_EQ(n, static_cast<int>(fresh.size()));
  EXPECT_EQ(Received(n), fresh);
  link_.QvQZ800_CloseComm(h);
}

TEST_F(SocketLinkTest, CallsOnAHandleThatIsNotOpen) {
  std::uint8_t b[4] = {};
  // Handle 7 was never opened, so every call on it is refused the same way.
  EXPECT_EQ(link_.QvQZ800_SendComm(7, b, 4), kLinkNotOpen);
  EXPECT_EQ(link_.QvQZ800_RecvComm(7, b, 4, 1), kLinkNotOpen);
  EXPECT_EQ(link_.QvQZ800_ClearCommBuf(7, 1), kLinkNotOpen);
  EXPECT_EQ(link_.QvQZ800_CloseComm(7), kLinkNotOpen);
}

class TcpPeer {
 public:
  TcpPeer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    addr.sin_port = 0;
    EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listenFd_, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~TcpPeer() {
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
  }
  int port() const { return port_; }
  template <typename F>
  void Run(F script) {
    thread_ = std::thread([this, script] {
      int fd = ::accept(listenFd_, nullptr, nullptr);
      // The connection is closed as soon as the script returns, so a link that has read the whole
      // reply sees the end next.
      script(fd);
      ::close(fd);
    });
  }

 private:
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(SocketLinkTest, LanLinkExchangesFramesOverTcp) {
  TcpPeer peer;
  const Bytes reply = Frame('2', "RRUST:");
  peer.Run([&](int fd) {
    ReadSome(fd);
    // The reply goes out one byte per send, so the link must reassemble it over TCP just as it
    // does on a Unix socket.
    for (std::uint8_t b : reply) WriteAll(fd, Bytes{b});
  });
  std::int32_t h = 0;
  ASSERT_EQ(link_.QvQZ800_OpenLANComm("127.0.0.1", peer.port(), "", nullptr, &h), kLinkOk);
  EXPECT_NE(h, 0);
  std::int32_t second = 0;
  // A second open to the same host and port is refused as busy while the first is open.
  EXPECT_EQ(link_.QvQZ800_OpenLANComm("127.0.0.1", peer.port(), "", nullptr, &second), kLinkBusy);
  const Bytes request = Frame('2', "RRUST:");
  ASSERT_EQ(link_.QvQZ800_SendComm(h, request.data(), static_cast<int>(request.size())), kLinkOk);
  const int n = Recv(h, 5);
  ASSERT_EQ(n, static_cast<int>(reply.size()));
  EXPECT_EQ(Received(n), reply);
  // The peer closed after its reply, so the next receive reports -28.
  EXPECT_EQ(Recv(h, 5), -28);
  EXPECT_EQ(link_.QvQZ800_CloseComm(h), kLinkOk);
}

TEST_F(SocketLinkTest, LanOpenWithoutListenerFails) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);  // the port is free and nobody listens on it
  std::int32_t h = 0;
  EXPECT_EQ(link_.QvQZ800_OpenLANComm("127.0.0.1", port, "", nullptr, &h), kLinkOpenFailed);
  // A null host is rejected as a bad argument.
  EXPECT_EQ(link_.QvQZ800_OpenLANComm(nullptr, port, "", nullptr, &h), kLinkBadArgument);
}

// Worker threads use several base units at once and close links while a receive waits.
TEST_F(SocketLinkTest, ConcurrentLinksFromWorkerThreads) {
  constexpr int kUnits = 4;
  constexpr int kRounds = 20;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < kUnits; ++i) {
    // Each unit gets its own serial and a peer that answers every read with the 8-byte Frame('2',
    // "R:") until the link closes.
    peers.push_back(std::make_unique<Peer>(folder_.path(), kSerialA + i));
    peers.back()->Run([](int fd) {
      for (;;) {
        Bytes request = ReadSome(fd);
        if (request.empty()) return;
        const Bytes reply = Frame('2', "R:");
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    });
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kUnits; ++i) {
    workers.emplace_back([&, i] {
      const auto h = static_cast<std::int32_t>(kSerialA + i);
      if (link_.QvQZ800_OpenUSBComm(h) != kLinkOk) {
        ++failures;
        return;
      }
      std::vector<std::uint8_t> buf(1024);
      const Bytes request = Frame('2', "Q:");
      for (int r = 0; r < kRounds; ++r) {
        // Clearing before each round keeps a late reply from an earlier round from being taken as
        // this round's answer.
        link_.QvQZ800_ClearCommBuf(h, 1);
        // A receive must return 8, the size of the peer's reply frame; any other result counts as
        // a failure.
        if (link_.QvQZ800_SendComm(h, request.data(), static_cast<int>(request.size())) != 0 ||
            link_.QvQZ800_RecvComm(h, buf.data(), 1024, 5) != 8) {
          ++failures;
        }
      }
      link_.QvQZ800_CloseComm(h);
    });
  }
  for (auto &w : workers) w.join();
  EXPECT_EQ(failures, 0);
  // Destroying the peers joins their threads; each ends because every worker has closed its
  // handle.
  peers.clear();

  // A close from another thread ends a receive that waits for a silent peer. The peer sends
  // the start of a frame: once the link has read it, the receive is waiting for the rest.
  Peer silent(folder_.path(), kSerialC);
  std::promise<void> waiting;
  const Bytes start = Frame('2', "RRUST:");
  silent.Run([&](int fd) {
    // Three bytes are a header with no payload yet, so once WaitUntilRead returns, the receive is
    // waiting mid-frame.
    WriteAll(fd, Bytes(start.begin(), start.begin() + 3));
    WaitUntilRead(fd);
    waiting.set_value();
    StaySilentUntilClosed(fd);
  });
  const auto h = static_cast<std::int32_t>(kSerialC);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), kLinkOk);
  const auto began = Clock::now();
  std::thread closer([&] {
    waiting.get_future().wait();
    link_.QvQZ800_CloseComm(h);
  });
  std::vector<std::uint8_t> buf(64);
  // The receive has a 10-second timeout, yet must end with an error within 5 seconds, when the
  // other thread closes the handle.
  EXPECT_LT(link_.QvQZ800_RecvComm(h, buf.data(), 64, 10), 0);
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
  closer.join();
}

TEST(DeviceFolderTest, SettingOverridesTheDefault) {
  ::setenv("QZ800_USB_DIR", "/tmp/some-folder", 1);
  EXPECT_EQ(UsbDeviceFolder(), "/tmp/some-folder");
  ::unsetenv("QZ800_USB_DIR");
  EXPECT_FALSE(UsbDeviceFolder().empty());
  // The serial is written as eight uppercase hex digits, so 0x9A0001 becomes "009A0001".
  EXPECT_EQ(UsbDevicePath("/d", 0x9A0001), "/d/009A0001");
  std::uint32_t s = 0;
  EXPECT_TRUE(ParseDeviceName("00C4ABCD", &s));
  EXPECT_EQ(s, 0x00C4ABCDu);
  // Only eight uppercase hex digits are accepted; lowercase digits and a ".lock" suffix are both
  // rejected.
  EXPECT_FALSE(ParseDeviceName("00c4abcd", &s));
  EXPECT_FALSE(ParseDeviceName("009A0001.lock", &s));
}

}  // namespace
}  // namespace qz
