// The base-unit link over sockets (USB as Unix-domain sockets, LAN as TCP).
#pragma once

#include "platform/qvlink.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace qz {

// The base-unit link over sockets: a LAN link is a TCP connection; a USB base unit is a
// Unix-domain stream socket in the USB device folder, named by its serial. Every call may be made
// from any thread; calls on one link are serialised per direction.
class SocketLink final : public QvLink {
 public:
  // An empty folder means the USB device folder setting, read at every call.
  explicit SocketLink(std::string usbFolder = {});
  ~SocketLink() override;
  SocketLink(const SocketLink &) = delete;
  SocketLink &operator=(const SocketLink &) = delete;

  int QvQZ800_OpenUSBComm(std::int32_t serial) override;
  int QvQZ800_OpenLANComm(const char *address, std::int32_t port, const char *text, void *window,
                          std::int32_t *handle) override;
  int QvQZ800_ClearCommBuf(std::int32_t handle, int which) override;
  int QvQZ800_SendComm(std::int32_t handle, const std::uint8_t *data, int length) override;
  int QvQZ800_RecvComm(std::int32_t handle, std::uint8_t *buffer, int capacity,
                       int timeoutSeconds) override;
  int QvQZ800_CloseComm(std::int32_t handle) override;
  int QvQZ800_GetSerial(std::uint32_t *serials, int capacity, int arg1280, int arg1) override;

 private:
  struct Connection;
  std::string Folder() const;
  std::shared_ptr<Connection> Find(std::int32_t handle);

  const std::string usbFolder_;
  std::mutex mutex_;
  std::map<std::int32_t, std::shared_ptr<Connection>> links_;
  std::set<std::int32_t> opening_;      // handles reserved while their connection is made
  std::set<std::string> lanEndpoints_;  // "address:port" of LAN links open or being opened
  std::int32_t nextLanHandle_ = 1;
};

}  // namespace qz
