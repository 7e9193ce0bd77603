// Folders of device sockets and their locks are used only when private to the user: a real
// folder of the user's own that no group or other user may write into. Anything else (missing,
// another user's, open to others, a symbolic link, a file) makes no connection, and what is
// refused is named once. The base units' folder (the link) and the USB remote units' port folder
// (the USB download) follow the same rule; a link in a lock's place is never followed.

#include "platform/devicefolder.h"
#include "platform/qvlink.h"
#include "platform/socketlink.h"
#include "platform/usbunit.h"
#include "tests/common/test_users.h"
#include "tests/platform/scriptedport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qz {
namespace {

constexpr std::uint32_t kBase = 0x009A0001;

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t ModeOf(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A listening socket that counts the connections made to it (they wait in its backlog).
class Listener {
 public:
  explicit Listener(const std::string &path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << path;
    EXPECT_EQ(::listen(fd_, 16), 0);
  }
  ~Listener() { ::close(fd_); }
  // Whether a connection has come (and takes it).
  bool Connected() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
};

// The refusals reported while it lives.
class RecordedRefusals {
 public:
  struct Refusal {
    std::string path;
    DevicePathState state;
    bool lock;
  };
  RecordedRefusals() {
    previous_ =
        SetDeviceRefusalReporter([this](const std::string &path, DevicePathState state, bool lock) {
          std::lock_guard<std::mutex> guard(mutex_);
          seen_.push_back({path, state, lock});
        });
  }
  ~RecordedRefusals() { SetDeviceRefusalReporter(std::move(previous_)); }
  std::vector<Refusal> Seen() {
    std::lock_guard<std::mutex> guard(mutex_);
    return seen_;
  }

 private:
  DeviceRefusalReporter previous_;
  std::mutex mutex_;
  std::vector<Refusal> seen_;
};

class DeviceFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qzdevXXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override {
    ::unsetenv("QZ800_COM_DIR");
    std::filesystem::remove_all(root_);
  }

  // A private folder with the socket `name` listening in it.
  std::string Served(const std::string &folder, const std::string &name) {
    EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
    listener_.emplace(folder + "/" + name);
    return folder;
  }

  enum class Kind { kPrivate, kMissing, kOtherOwner, kOpenToAll, kOpenToGroup, kLink, kFile };
  struct Case {
    const char *name;
    Kind kind;
    DevicePathState state;
  };
  static constexpr Case kCases[] = {
      {"private", Kind::kPrivate, DevicePathState::kPrivate},
      {"missing", Kind::kMissing, DevicePathState::kMissing},
      {"another user's", Kind::kOtherOwner, DevicePathState::kOtherOwner},
      {"mode 0777", Kind::kOpenToAll, DevicePathState::kOpenToOthers},
      {"mode 0770", Kind::kOpenToGroup, DevicePathState::kOpenToOthers},
      {"a symbolic link to a served folder", Kind::kLink, DevicePathState::kLink},
      {"a file", Kind::kFile, DevicePathState::kNotFolder},
  };

  // Makes the folder of the case at `folder`; `serve` puts a unit into the real folder wherever
  // there can be one. False when the case cannot be made here (another owner needs root and a
  // test user).
  bool Make(Kind kind, const std::string &folder,
            const std::function<void(const std::string &)> &serve) {
    const auto served = [&](const std::string &at) {
      EXPECT_EQ(::mkdir(at.c_str(), 0700), 0);
      serve(at);
    };
    switch (kind) {
      case Kind::kPrivate:
        served(folder);
        return true;
      case Kind::kMissing:
        return true;
      case Kind::kOtherOwner: {
        const std::optional<test::TestUser> other = test::FindTestUser("qz800test2");
        if (!other) return false;
        served(folder);
        EXPECT_EQ(::chown(folder.c_str(), other->uid, other->gid), 0);
        return true;
      }
      case Kind::kOpenToAll:
        served(folder);
        EXPECT_EQ(::chmod(folder.c_str(), 0777), 0);
        return true;
      case Kind::kOpenToGroup:
        served(folder);
        EXPECT_EQ(::chmod(folder.c_str(), 0770), 0);
        return true;
      case Kind::kLink:
        served(folder + ".real");
        EXPECT_EQ(::symlink((folder + ".real").c_str(), folder.c_str()), 0);
        return true;
      case Kind::kFile:
        std::ofstream(folder) << "not a folder\n";
        return true;
    }
    return false;
  }

  std::string root_;
  std::optional<Listener> listener_;
};

TEST_F(DeviceFolderTest, TheBaseUnitsFolderIsUsedOnlyWhenPrivate) {
  int n = 0;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string folder = root_ + "/usb" + std::to_string(++n);
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08X", kBase);
    listener_.reset();
    if (!Make(c.kind, folder,
              [&](const std::string &at) { listener_.emplace(at + "/" + serial); })) {
      std::printf("skipped \"%s\": needs root and the user qz800test2 (scripts/setup)\n", c.name);
      continue;
    }
    EXPECT_EQ(CheckDeviceFolder(folder), c.state);
    RecordedRefusals refusals;
    SocketLink link(folder);
    std::uint32_t serials[8] = {};
    const int listed = link.QvQZ800_GetSerial(serials, 8, 1280, 1);
    const int opened = link.QvQZ800_OpenUSBComm(static_cast<std::int32_t>(kBase));
    // A second look names nothing again.
    link.QvQZ800_GetSerial(serials, 8, 1280, 1);
    if (c.kind == Kind::kPrivate) {
      EXPECT_EQ(listed, 1);
      EXPECT_EQ(opened, kLinkOk);
      EXPECT_TRUE(listener_->Connected());
      EXPECT_TRUE(refusals.Seen().empty());
      link.QvQZ800_CloseComm(static_cast<std::int32_t>(kBase));
      continue;
    }
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(opened, c.kind == Kind::kMissing ? kLinkNoDevice : kLinkOpenFailed);
    if (listener_) {
      EXPECT_FALSE(listener_->Connected());
    }
    const auto seen = refusals.Seen();
    if (c.kind == Kind::kMissing) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].path, folder);
      EXPECT_EQ(seen[0].state, c.state);
      EXPECT_FALSE(seen[0].lock);
    }
  }
}

// The USB download finds no unit in a port folder that is not private: none is asked anything,
// let alone downloaded, and the folder is named.
TEST_F(DeviceFolderTest, TheUsbRemoteUnitsPortFolderIsUsedOnlyWhenPrivate) {
  constexpr std::uint32_t kUnit = 0x00C00011;  // QZ-852
  int n = 0;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string folder = root_ + "/com" + std::to_string(++n);
    std::atomic<int> requests{0};
    test::ScriptedPort port;
    const auto serve = [&](const std::string &at) {
      ASSERT_TRUE(port.Start(at, 1, [&](std::uint8_t command, std::uint32_t) {
        ++requests;
        if (command == 'I')
          return test::ScriptedPort::Reply(
              0, test::ScriptedPort::Identity(kUnit, kQz852ProductCode, 0x60));
        return test::ScriptedPort::Reply(kUsbRefused);
      }));
    };
    if (!Make(c.kind, folder, serve)) {
      std::printf("skipped \"%s\": needs root and the user qz800test2 (scripts/setup)\n", c.name);
      continue;
    }
    ::setenv("QZ800_COM_DIR", folder.c_str(), 1);
    RecordedRefusals refusals;
    std::vector<std::string> names;
    const bool listed = ListUsbPortNames(names);
    std::uint8_t ports[4] = {};
    const int units = QvQZ852Com_IsConnect(ports, 4);
    std::uint32_t serial = 0;
    std::uint16_t product = 0;
    const int info = QvQZ852Com_GetConctMachInfo(1, &serial, &product, nullptr, nullptr);
    std::vector<std::uint16_t> r1(8), r2(8), r3(8), r4(8);
    std::uint8_t table[192] = {};
    const int data = QvQZ852Com_GetRecData(kUnit, r1.data(), r2.data(), r3.data(), r4.data(), 8,
                                           table, sizeof table, 0);
    if (c.kind == Kind::kPrivate) {
      EXPECT_TRUE(listed);
      EXPECT_EQ(names, std::vector<std::string>{"COM1"});
      EXPECT_EQ(units, 1);
      EXPECT_EQ(info, kUsbOk);
      EXPECT_EQ(serial, kUnit);
      EXPECT_EQ(data, kUsbRefused);
      EXPECT_GT(requests.load(), 0);
      EXPECT_TRUE(refusals.Seen().empty());
      continue;
    }
    EXPECT_EQ(listed, c.kind == Kind::kMissing);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(units, 0);
    EXPECT_EQ(info, kUsbNoUnit);
    EXPECT_EQ(data, kUsbNoUnit);
    EXPECT_EQ(requests.load(), 0);
    const auto seen = refusals.Seen();
    if (c.kind == Kind::kMissing) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].path, folder);
      EXPECT_EQ(seen[0].state, c.state);
    }
  }
}

// A link in the place of the lock beside a device socket is not followed: the file it points
// to stays as it was (and is not made), the lock is named, and no connection is made.
TEST_F(DeviceFolderTest, ALinkInTheLocksPlaceIsRefusedAndNamed) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08X", kBase);
  const std::string victim = root_ + "/victim";
  std::ofstream(victim) << "the user's own file\n";
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  const std::string missing = root_ + "/made-through-the-link";
  struct Plant {
    const char *name;
    std::string target;
  };
  int n = 0;
  for (const Plant &p : {Plant{"to a file", victim}, Plant{"to nothing yet", missing},
                         Plant{"to a folder", root_}}) {
    SCOPED_TRACE(p.name);
    const std::string folder = Served(root_ + "/usb" + std::to_string(++n), serial);
    const std::string lock = folder + "/" + serial + ".lock";
    ASSERT_EQ(::symlink(p.target.c_str(), lock.c_str()), 0);
    RecordedRefusals refusals;
    SocketLink link(folder);
    EXPECT_EQ(link.QvQZ800_OpenUSBComm(static_cast<std::int32_t>(kBase)), kLinkOpenFailed);
    EXPECT_FALSE(listener_->Connected());
    EXPECT_EQ(ReadAll(victim), "the user's own file\n");
    EXPECT_EQ(ModeOf(victim), 0644u);
    EXPECT_FALSE(std::filesystem::exists(missing));
    const auto seen = refusals.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, lock);
    EXPECT_EQ(seen[0].state, DevicePathState::kLink);
    EXPECT_TRUE(seen[0].lock);
    // Once the link has gone, the unit is reached.
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    EXPECT_EQ(link.QvQZ800_OpenUSBComm(static_cast<std::int32_t>(kBase)), kLinkOk);
    EXPECT_TRUE(listener_->Connected());
    link.QvQZ800_CloseComm(static_cast<std::int32_t>(kBase));
  }
}

// A folder made for device sockets is the user's alone whatever the umask; one that someone else
// made first is judged, never taken over.
TEST_F(DeviceFolderTest, AMadeFolderIsPrivateAndAnotherUsersIsNotTakenOver) {
  const mode_t before = ::umask(0);
  const std::string made = root_ + "/parent/usb";
  EXPECT_EQ(MakeDeviceFolder(made), DevicePathState::kPrivate);
  EXPECT_EQ(ModeOf(made), 0700u);
  ::umask(before);

  const std::string open = root_ + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  EXPECT_EQ(MakeDeviceFolder(open), DevicePathState::kOpenToOthers);
  EXPECT_EQ(ModeOf(open), 0777u);
  if (const auto other = test::FindTestUser("qz800test2")) {
    const std::string theirs = root_ + "/theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chown(theirs.c_str(), other->uid, other->gid), 0);
    EXPECT_EQ(MakeDeviceFolder(theirs), DevicePathState::kOtherOwner);
    struct stat st {};
    ASSERT_EQ(::lstat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other->uid);
  }
}

// Without a runtime folder the default folders are /tmp/qz800-usb-<uid> and /tmp/qz800-com-<uid>;
// the variables name others.
TEST(DeviceFolderNames, FallBackToAFolderOfTheUsersUidInTmp) {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = runtime ? runtime : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("QZ800_USB_DIR");
  ::unsetenv("QZ800_COM_DIR");
  const std::string uid = std::to_string(::getuid());
  EXPECT_EQ(UsbDeviceFolder(), "/tmp/qz800-usb-" + uid);
  EXPECT_EQ(UsbPortFolder(), "/tmp/qz800-com-" + uid);
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  EXPECT_EQ(UsbDeviceFolder(), "/run/user/1234/qz800-usb");
  EXPECT_EQ(UsbPortFolder(), "/run/user/1234/qz800-com");
  if (saved.empty())
    ::unsetenv("XDG_RUNTIME_DIR");
  else
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace qz
