// A folder on a disk whose power a test cuts: an ext4 file system in a temporary image file,
// mounted through a loop device, shut down as crash-test suites of file systems do it
// (EXT4_IOC_SHUTDOWN with EXT4_GOING_FLAGS_NOLOGFLUSH: what its journal had not committed is
// gone, as after a power cut), then mounted again to see what the disk kept. That needs root and
// the tools of e2fsprogs, util-linux and mount (scripts/setup). Whatever happens to the test, no
// mount is left behind: the destructor unmounts it (the loop device goes with it), and should
// the test process die, a guard process does once it has gone.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qz::test {

class PowerCutDisk {
 public:
  PowerCutDisk() = default;
  PowerCutDisk(const PowerCutDisk &) = delete;
  PowerCutDisk &operator=(const PowerCutDisk &) = delete;
  ~PowerCutDisk() {
    Unmount();
    if (guard_ > 0) {
      ::kill(guard_, SIGKILL);
      ::waitpid(guard_, nullptr, 0);
    }
  }

  // Makes and mounts the file system; false, with why in `why`, where the system cannot.
  bool Mount(QString &why) {
    if (::geteuid() != 0) {
      why = QStringLiteral("mounting a file system needs root");
      return false;
    }
    if (!QFile::exists(QStringLiteral("/dev/loop-control"))) {
      why = QStringLiteral("no loop device (/dev/loop-control is missing)");
      return false;
    }
    if (!dir_.isValid()) {
      why = QStringLiteral("no temporary folder");
      return false;
    }
    image_ = dir_.filePath(QStringLiteral("disk.img"));
    mount_ = dir_.filePath(QStringLiteral("mnt"));
    if (!QDir().mkpath(mount_) || !Run("truncate", {"-s", "64M", image_}) ||
        !Run("mkfs.ext4", {"-q", "-F", image_})) {
      why = QStringLiteral("the file system could not be made: ") + error_;
      return false;
    }
    // Unmounts what the test left mounted once the test process has gone, however it ended.
    const QString guard = QStringLiteral(
                              "while kill -0 %1 2>/dev/null; do sleep 1; done; "
                              "umount '%2' 2>/dev/null || umount -l '%2' 2>/dev/null")
                              .arg(::getpid())
                              .arg(mount_);
    guard_ = Spawn("/bin/sh", {QStringLiteral("-c"), guard});
    if (!MountImage()) {
      why = QStringLiteral("the file system could not be mounted: ") + error_;
      return false;
    }
    return true;
  }

  QString Path() const { return mount_; }
  QString Error() const { return error_; }

  // Shuts the file system down without committing its journal: from now on every write fails,
  // and what was not on the disk is lost.
  bool CutPower() {
    const int fd = ::open(QFile::encodeName(mount_).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
      error_ = QStringLiteral("cannot open the mount: ") + QString::fromLocal8Bit(strerror(errno));
      return false;
    }
    std::uint32_t flags = kGoingFlagsNoLogFlush;
    const bool ok = ::ioctl(fd, kIocShutdown, &flags) == 0;
    if (!ok)
      error_ = QStringLiteral("EXT4_IOC_SHUTDOWN: ") + QString::fromLocal8Bit(strerror(errno));
    ::close(fd);
    return ok;
  }

  // Unmounts and mounts the image again (its journal replayed): what the disk kept. False when
  // something still holds the file system open, or the mount fails.
  bool Remount() {
    if (!Run("umount", {mount_})) return false;
    mounted_ = false;
    return MountImage();
  }

 private:
  static constexpr unsigned long kIocShutdown = _IOR('X', 125, std::uint32_t);
  static constexpr std::uint32_t kGoingFlagsNoLogFlush = 0x2;

  bool MountImage() {
    mounted_ = Run("mount", {"-o", "loop", image_, mount_});
    return mounted_;
  }
  void Unmount() {
    if (!mounted_) return;
    if (!Run("umount", {mount_})) Run("umount", {"-l", mount_});
    mounted_ = false;
  }
  // Runs a tool and waits for it (a plain fork and exec, as tests/common/frozen_folder.h does).
  bool Run(const char *program, const QStringList &arguments) {
    int status = 0;
    const pid_t pid = Spawn(program, arguments);
    if (pid <= 0) {
      error_ = QString::fromLatin1(program) + QStringLiteral(" could not be started");
      return false;
    }
    pid_t waited = 0;
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      error_ = QString::fromLatin1(program) + QStringLiteral(" ") +
               arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed (status ") +
               QString::number(status) + QLatin1Char(')');
      return false;
    }
    return true;
  }
  static pid_t Spawn(const char *program, const QStringList &arguments) {
    std::vector<QByteArray> bytes{QByteArray(program)};
    for (const QString &a : arguments) bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }

  QTemporaryDir dir_;
  QString image_;
  QString mount_;
  QString error_;
  bool mounted_ = false;
  pid_t guard_ = 0;
};

}  // namespace qz::test
