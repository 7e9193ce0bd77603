// The folder of the USB base units' device sockets.
#pragma once

#include <cstdint>
#include <string>

namespace qz {

// The folder that holds one Unix-domain socket per base unit connected by USB, each named by
// the unit's serial in 8 upper-case hexadecimal digits. The environment variable QZ800_USB_DIR
// overrides the default, a folder under the user's runtime folder ($XDG_RUNTIME_DIR/qz800-usb,
// or /tmp/qz800-usb-<uid> without one).
std::string UsbDeviceFolder();

// The socket path of one serial in the given folder.
std::string UsbDevicePath(const std::string &folder, std::uint32_t serial);

// True for a name of exactly 8 upper-case hexadecimal digits; the serial is written to *serial.
bool ParseDeviceName(const std::string &name, std::uint32_t *serial);

}  // namespace qz
