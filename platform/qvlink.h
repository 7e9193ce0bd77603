// The base-unit link library interface and its result codes.
#pragma once

#include <cstdint>

namespace qz {

// Result codes of the base-unit link library shared by every implementation.
enum LinkResult : int {
  kLinkOk = 0,
  kLinkTimeout = -1,      // nothing (or no whole frame) arrived within the time-out
  kLinkBusy = -2,         // the base unit already has an open link
  kLinkNotOpen = -3,      // the handle names no open link
  kLinkTooLarge = -4,     // the reply frame does not fit the caller's buffer
  kLinkOpenFailed = -5,   // the connection could not be made
  kLinkBadArgument = -6,  // a null buffer, a negative length or a bad address
  kLinkNoDevice = -20,    // the base unit is not there (unplugged, unknown serial)
  kLinkLost = -28,        // the peer closed the link or the link broke
};

// The base-unit link library: the seven calls the program makes. The program reaches it only
// through this interface, so tests can put a scripted link in its place.
class QvLink {
 public:
  virtual ~QvLink() = default;

  // Opens the USB link to the base unit with this serial; the serial is the link handle.
  virtual int QvQZ800_OpenUSBComm(std::int32_t serial) = 0;
  // Opens a LAN link; on 0 the handle is written to *handle. `window` is passed through.
  virtual int QvQZ800_OpenLANComm(const char *address, std::int32_t port, const char *text,
                                  void *window, std::int32_t *handle) = 0;
  // Clears the receive (1) or send (0) buffer of a link.
  virtual int QvQZ800_ClearCommBuf(std::int32_t handle, int which) = 0;
  // Sends one request frame; 0 when sent, a failure code otherwise.
  virtual int QvQZ800_SendComm(std::int32_t handle, const std::uint8_t *data, int length) = 0;
  // Receives one reply frame into the buffer within `timeoutSeconds` seconds: the byte count,
  // or a negative LinkResult.
  virtual int QvQZ800_RecvComm(std::int32_t handle, std::uint8_t *buffer, int capacity,
                               int timeoutSeconds) = 0;
  virtual int QvQZ800_CloseComm(std::int32_t handle) = 0;
  // Writes the serials of the connected base units (at most `capacity`) and returns their count.
  virtual int QvQZ800_GetSerial(std::uint32_t *serials, int capacity, int arg1280, int arg1) = 0;
};

// The link the program uses; the real stand-in unless a test installs another one.
QvLink &Link();
// Installs `link` as the program's link (nullptr restores the default). Tests only.
void SetLinkForTesting(QvLink *link);

}  // namespace qz
