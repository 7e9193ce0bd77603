#include "platform/devicefolder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qz {

std::string UsbDeviceFolder() {
  const char *over = std::getenv("QZ800_USB_DIR");
  if (over && *over) return over;
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/qz800-usb";
  return "/tmp/qz800-usb-" + std::to_string(static_cast<unsigned long>(getuid()));
}

std::string UsbDevicePath(const std::string &folder, std::uint32_t serial) {
  char name[16];
  std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(serial));
  return folder + "/" + name;
}

bool ParseDeviceName(const std::string &name, std::uint32_t *serial) {
  if (name.size() != 8) return false;
  std::uint32_t value = 0;
  for (char c : name) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  if (serial) *serial = value;
  return true;
}

}  // namespace qz
