// The folder of the USB base units' device sockets, and the rule for every folder of device
// sockets and their locks: it is used only when it is private to the user.
#pragma once

#include <cstdint>
#include <functional>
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

// What a path of device sockets or locks is, as the private-folder rule sees it (lstat: a
// symbolic link is never followed).
enum class DevicePathState {
  kPrivate,       // a real folder (or, for a lock, a regular file) of the user's own that no
                  // group or other user may write into
  kMissing,       // not there
  kLink,          // a symbolic link
  kNotFolder,     // a folder was expected: something else is there
  kNotFile,       // a lock file was expected: something else is there
  kOtherOwner,    // it belongs to another user
  kOpenToOthers,  // its group or other users may write into it
};

// How `folder` stands; kPrivate when the program may use it for its device sockets and locks.
DevicePathState CheckDeviceFolder(const std::string &folder);

// Makes `folder` as a private folder (mode 0700, whatever the umask) when it is missing, its
// parent folders as usual, then checks it as CheckDeviceFolder does.
DevicePathState MakeDeviceFolder(const std::string &folder);

// A short English text of why a path is refused ("a symbolic link", ...), for the tools.
const char *DevicePathStateText(DevicePathState state);
// The tools' message for a refused device folder: the path, what it is and what is used instead.
std::string DeviceFolderRefusalText(const std::string &folder, DevicePathState state);

// Where a refused device folder or lock is reported (from any thread); the program installs one
// that names the path in the message window. Without one, the refusal goes to the log
// (qz.platform) only. Returns the reporter installed before.
// `path` is a device folder, or the lock file beside a device socket when `lock`.
using DeviceRefusalReporter =
    std::function<void(const std::string &path, DevicePathState state, bool lock)>;
DeviceRefusalReporter SetDeviceRefusalReporter(DeviceRefusalReporter reporter);

// Reports that `path` is not used because of `state`, once: the same path is named again only
// when its state has changed or it has been accepted meanwhile.
void ReportDeviceRefusal(const std::string &path, DevicePathState state, bool lock = false);

// True when `folder` may be used (CheckDeviceFolder says kPrivate). A folder that is there but
// refused is reported (ReportDeviceRefusal); a missing one is not (no unit is connected).
bool AcceptDeviceFolder(const std::string &folder);

// Opens (creating when missing) the lock file beside a device socket without following a
// symbolic link in its place; -1 (with the refusal reported) when `path` is not a regular file.
int OpenDeviceLock(const std::string &path);

}  // namespace qz
