// A peer on one serial port of the port folder that answers each request of the USB remote-unit
// protocol with what a script returns: it stands for whatever may sit on a serial port, not for
// a remote unit (the simulator plays those).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qz::test {

class ScriptedPort {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // The whole reply (head and payload) to one request.
  using Script = std::function<Bytes(std::uint8_t command, std::uint32_t argument)>;

  static void Put32(Bytes &out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // A reply head with its status and the payload after it.
  static Bytes Reply(std::int32_t status, const Bytes &payload = {}) {
    Bytes out;
    Put32(out, static_cast<std::uint32_t>(status));
    Put32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }
  // The identification payload of a unit.
  static Bytes Identity(std::uint32_t serial, std::uint16_t product, std::uint8_t model) {
    Bytes out;
    Put32(out, serial);
    out.push_back(static_cast<std::uint8_t>(product));
    out.push_back(static_cast<std::uint8_t>(product >> 8));
    out.push_back(model);
    out.push_back(0);
    return out;
  }

  ~ScriptedPort() { Stop(); }

  // Listens on folder/COM<port>.
  bool Start(const std::string &folder, int port, Script script) {
    script_ = std::move(script);
    path_ = folder + "/COM" + std::to_string(port);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    ::unlink(path_.c_str());
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0)
      return false;
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
    return true;
  }

  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) {
      ::close(listenFd_);
      listenFd_ = -1;
      ::unlink(path_.c_str());
    }
  }

 private:
  void Loop() {
    while (running_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Serve(fd);
      ::close(fd);
    }
  }
  // Answers requests on one connection until the client closes it.
  void Serve(int fd) {
    for (;;) {
      std::uint8_t request[8];
      std::size_t got = 0;
      while (got < sizeof request) {
        pollfd p{fd, POLLIN, 0};
        if (!running_) return;
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(fd, request + got, sizeof request - got, 0);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
      const std::uint32_t argument = request[4] | (request[5] << 8) | (request[6] << 16) |
                                     (static_cast<std::uint32_t>(request[7]) << 24);
      const Bytes reply = script_(request[2], argument);
      std::size_t sent = 0;
      while (sent < reply.size()) {
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
  }

  Script script_;
  std::string path_;
  int listenFd_ = -1;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace qz::test
