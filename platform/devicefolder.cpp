/*
 * Locates and vets the folder of USB device sockets and the lock files beside them. The folder is
 * looked at with lstat and judged private, or the reason is named. AcceptDeviceFolder and
 * OpenDeviceLock send refusals through ReportDeviceRefusal. That function remembers each path with
 * its state under one mutex, which it shares with the installed reporter.
 */
#include "platform/devicefolder.h"

#include "platform/platformlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace qz {
namespace {

std::mutex g_refusalMutex;
DeviceRefusalReporter g_reporter;
std::map<std::string, DevicePathState> g_reported;  // refused paths already named

// A path accepted now is named again should it be refused later.
void Accepted(const std::string &path) {
  std::lock_guard<std::mutex> lock(g_refusalMutex);
  g_reported.erase(path);
}

}  // namespace

std::string UsbDeviceFolder() {
  const char *over = std::getenv("QZ800_USB_DIR");
  // An empty variable counts as unset, and so does an empty XDG_RUNTIME_DIR below.
  if (over && *over) return over;
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/qz800-usb";
  // Without a runtime folder, the uid in the name keeps each user's folder apart under /tmp.
  return "/tmp/qz800-usb-" + std::to_string(static_cast<unsigned long>(getuid()));
}

std::string UsbDevicePath(const std::string &folder, std::uint32_t serial) {
  char name[16];
  // Example: serial 0x1A2B gives "00001A2B", the eight upper-case digits that ParseDeviceName
  // accepts back.
  std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(serial));
  return folder + "/" + name;
}

bool ParseDeviceName(const std::string &name, std::uint32_t *serial) {
  // Lower-case digits, signs and other lengths are refused, so only names that UsbDevicePath can
  // make are parsed; eight digits fill exactly 32 bits and cannot overflow.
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

DevicePathState CheckDeviceFolder(const std::string &folder) {
  struct stat st {};
  // An empty path, or any path lstat fails on, is kMissing whatever the error.
  if (folder.empty() || ::lstat(folder.c_str(), &st) != 0) return DevicePathState::kMissing;
  if (S_ISLNK(st.st_mode)) return DevicePathState::kLink;
  if (!S_ISDIR(st.st_mode)) return DevicePathState::kNotFolder;
  // Another user who owns the folder or may write into it could put a unit of their own there,
  // or a link where the program makes its locks.
  if (st.st_uid != ::geteuid()) return DevicePathState::kOtherOwner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return DevicePathState::kOpenToOthers;
  return DevicePathState::kPrivate;
}

DevicePathState MakeDeviceFolder(const std::string &folder) {
  if (folder.empty()) return DevicePathState::kMissing;
  const std::filesystem::path path(folder);
  std::error_code ec;
  // An error here is not reported by itself; it shows in whatever the final check finds.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // mkdir makes the folder new or fails: a folder that someone else made first is judged below,
  // never taken over. The umask may take from 0700, never add to it.
  if (::mkdir(folder.c_str(), 0700) == 0) ::chmod(folder.c_str(), 0700);
  return CheckDeviceFolder(folder);
}

const char *DevicePathStateText(DevicePathState state) {
  switch (state) {
    case DevicePathState::kPrivate:
      return "a private folder";
    case DevicePathState::kMissing:
      return "not there";
    case DevicePathState::kLink:
      return "a symbolic link";
    case DevicePathState::kNotFolder:
      return "not a folder";
    case DevicePathState::kNotFile:
      return "not a regular file";
    case DevicePathState::kOtherOwner:
      return "owned by another user";
    case DevicePathState::kOpenToOthers:
      return "writable by other users";
  }
  return "refused";
}

std::string DeviceFolderRefusalText(const std::string &folder, DevicePathState state) {
  return folder + ": " + DevicePathStateText(state) +
         "; only a folder of the user's own that no other user may write into is used";
}

DeviceRefusalReporter SetDeviceRefusalReporter(DeviceRefusalReporter reporter) {
  std::lock_guard<std::mutex> lock(g_refusalMutex);
  DeviceRefusalReporter previous = std::move(g_reporter);
  g_reporter = std::move(reporter);
  return previous;
}

void ReportDeviceRefusal(const std::string &path, DevicePathState state, bool lock) {
  DeviceRefusalReporter reporter;
  {
    std::lock_guard<std::mutex> lock(g_refusalMutex);
    auto it = g_reported.find(path);
    // The same state for the same path is told once; a new state replaces the entry and is told.
    if (it != g_reported.end() && it->second == state) return;
    g_reported[path] = state;
    // The reporter is copied under the lock and called after the lock is released, so a reporter
    // that calls back into these functions does not wait on the held mutex.
    reporter = g_reporter;
  }
  qCWarning(lcPlatform, "%s is not used: %s; no connection is made there", path.c_str(),
            DevicePathStateText(state));
  if (reporter) reporter(path, state, lock);
}

bool AcceptDeviceFolder(const std::string &folder) {
  const DevicePathState state = CheckDeviceFolder(folder);
  if (state == DevicePathState::kPrivate) {
    Accepted(folder);
    return true;
  }
  // A missing folder is passed over in silence: nothing is recorded, so an earlier refusal of the
  // same path stays remembered.
  if (state != DevicePathState::kMissing) ReportDeviceRefusal(folder, state);
  return false;
}

int OpenDeviceLock(const std::string &path) {
  // O_NONBLOCK: a named pipe in the lock's place must not hold the open up.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) ReportDeviceRefusal(path, DevicePathState::kLink, true);
    return -1;
  }
  struct stat st {};
  // fstat looks at the file actually opened rather than at the path again, so it judges what the
  // descriptor really refers to.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    ReportDeviceRefusal(path, DevicePathState::kNotFile, true);
    return -1;
  }
  Accepted(path);
  return fd;
}

}  // namespace qz
