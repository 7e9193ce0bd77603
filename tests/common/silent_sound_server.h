// A sound server that takes the connection and never answers (a stopped PulseAudio, a stuck
// sink), for the tests and benchmarks of the warning sound: a socket of its own that
// PULSE_SERVER=unix:PATH names. Each connection is kept open and never written to until
// Release().
#pragma once

#include <QString>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz::test {

class SilentSoundServer {
 public:
  explicit SilentSoundServer(const QString &path) : path_(path.toStdString()) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(path_.c_str());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
          ::listen(fd_, 16) == 0;
    if (ok_) thread_ = std::thread([this] { Accept(); });
  }
  ~SilentSoundServer() {
    Release();
    if (thread_.joinable()) thread_.join();
    ::unlink(path_.c_str());
  }
  bool Ok() const { return ok_; }
  int Connections() const { return connections_.load(); }
  // Closes every connection and the socket: the clients see the server gone.
  void Release() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
    std::lock_guard lock(mutex_);
    for (const int client : clients_) ::close(client);
    clients_.clear();
  }

 private:
  void Accept() {
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::lock_guard lock(mutex_);
      clients_.push_back(client);
      ++connections_;
    }
  }

  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> clients_;
  std::atomic<int> connections_{0};
};

}  // namespace qz::test
