// A folder on a file system of its own that a test freezes and thaws (fsfreeze), as a network
// share that stalls or a disk that is being snapshotted: writes into it wait until it is thawed.
// It is an ext4 image in a temporary file, mounted through a loop device; that needs root and
// the tools of e2fsprogs, util-linux and mount (scripts/setup). Whatever happens to the test,
// the folder is thawed and unmounted: by the destructor, and, should the test process die while
// it is frozen, by a guard process that thaws and unmounts it after kGuardSeconds.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <vector>

namespace qz::test {

class FreezableFolder {
 public:
  static constexpr int kGuardSeconds = 120;

  FreezableFolder() = default;
  FreezableFolder(const FreezableFolder &) = delete;
  FreezableFolder &operator=(const FreezableFolder &) = delete;
  ~FreezableFolder() {
    Thaw();
    if (mounted_ && !Run("umount", {mount_})) Run("umount", {"-l", mount_});
  }

  // Makes and mounts the file system; false, with why in `why`, where the system cannot.
  bool Mount(QString &why) {
    if (geteuid() != 0) {
      why = QStringLiteral("mounting a file system needs root");
      return false;
    }
    if (!QFile::exists(QStringLiteral("/dev/loop-control")) && !QFile::exists("/dev/loop0")) {
      why = QStringLiteral("no loop device");
      return false;
    }
    if (!dir_.isValid()) {
      why = QStringLiteral("no temporary folder");
      return false;
    }
    const QString image = dir_.filePath(QStringLiteral("disk.img"));
    mount_ = dir_.filePath(QStringLiteral("mnt"));
    if (!QDir().mkpath(mount_) || !Run("truncate", {"-s", "32M", image}) ||
        !Run("mkfs.ext4", {"-q", "-F", image}) || !Run("mount", {"-o", "loop", image, mount_})) {
      why = QStringLiteral("the loop file system could not be made or mounted: ") + error_;
      return false;
    }
    mounted_ = true;
    return true;
  }

  QString Path() const { return mount_; }
  // Why the last tool the folder ran failed.
  QString Error() const { return error_; }

  // Freezes it and starts the guard that thaws it in any case.
  bool Freeze() {
    if (!mounted_ || frozen_) return false;
    const QString guard =
        QStringLiteral("sleep %1; fsfreeze -u '%2'; umount -l '%2'").arg(kGuardSeconds).arg(mount_);
    // It holds none of the test's output: whoever reads that is not kept waiting for it.
    guard_ = Spawn("/bin/sh", {QStringLiteral("-c"), guard});
    if (guard_ <= 0) return false;
    frozen_ = Run("fsfreeze", {"-f", mount_});
    if (!frozen_) StopGuard();
    return frozen_;
  }

  bool Thaw() {
    if (!frozen_) return true;
    frozen_ = !Run("fsfreeze", {"-u", mount_});
    if (!frozen_) StopGuard();
    return !frozen_;
  }

 private:
  // Runs a tool and waits for it. A plain fork and exec, not QProcess: the thread sanitizer
  // follows a forked child, but not one that shares the test's memory until it execs.
  bool Run(const char *program, const QStringList &arguments) {
    int status = 0;
    const pid_t pid = Spawn(program, arguments);
    if (pid <= 0) {
      error_ = QString::fromLatin1(program) + QStringLiteral(" could not be started: ") +
               QString::fromLocal8Bit(strerror(errno));
      return false;
    }
    // A signal for the test process (another child of it ending) breaks the wait off; the tool
    // is still there to be waited for.
    pid_t waited = 0;
    do {
      waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
      error_ = QString::fromLatin1(program) + QStringLiteral(" could not be waited for: ") +
               QString::fromLocal8Bit(strerror(errno));
      return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      error_ = QString::fromLatin1(program) + QStringLiteral(" ended with status ") +
               QString::number(status);
      return false;
    }
    return true;
  }
  // Starts `program` with its input and output on /dev/null; the caller reaps it.
  static pid_t Spawn(const char *program, const QStringList &arguments) {
    std::vector<QByteArray> bytes{QByteArray(program)};
    for (const QString &a : arguments) bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  void StopGuard() {
    if (guard_ <= 0) return;
    ::kill(guard_, SIGKILL);
    waitpid(guard_, nullptr, 0);
    guard_ = 0;
  }

  QTemporaryDir dir_;
  QString mount_;
  QString error_;
  bool mounted_ = false;
  bool frozen_ = false;
  pid_t guard_ = 0;
};

}  // namespace qz::test
