// scripts/setup while another program works with the packages (apt, an unattended upgrade): it
// holds the package manager's lock, and a package it upgrades reads as half-configured for a
// moment. Setup says that it waits, waits for the lock (at most its bound), reads the packages
// again and installs nothing that was there all along; past its bound it ends with what holds the
// lock; a lock taken just before its apt-get is waited for the same way. The other program is
// played by this test: it holds a lock of its own file (fcntl, as apt and dpkg lock), and a
// dpkg-query in front of the real one shows cmake half-configured while a flag file is there. An
// apt-get in front of the real one notes each call and fails.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kLimitMs = 120000;  // generous for a loaded machine

// Holds a write lock of `path`, as apt holds the package manager's lock, while it lives.
class HeldLock {
 public:
  explicit HeldLock(const QString &path)
      : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &lock) == 0;
  }
  ~HeldLock() { Release(); }
  bool Held() const { return held_; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_ = false;
  }

 private:
  int fd_;
  bool held_ = false;
};

bool WriteScript(const QString &path, const QByteArray &text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(text);
  file.close();
  return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ExeOwner);
}

// The lines of the text file `path`.
QStringList Lines(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class SetupWhileThePackageManagerWorks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Setup asks root (through sudo when not root) who holds the lock; the test cannot answer a
    // password question.
    if (::geteuid() != 0) GTEST_SKIP() << "scripts/setup looks at the locks as root";
    ASSERT_TRUE(tmp_.isValid());
    bin_ = tmp_.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin_));
    flag_ = tmp_.filePath(QStringLiteral("configuring"));
    calls_ = tmp_.filePath(QStringLiteral("apt-get-calls"));
    lock_ = tmp_.filePath(QStringLiteral("lock-frontend"));
    ASSERT_TRUE(
        WriteScript(bin_ + QStringLiteral("/dpkg-query"),
                    "#!/bin/sh\n"
                    "if [ -e '" +
                        flag_.toUtf8() +
                        "' ]; then\n"
                        "  /usr/bin/dpkg-query \"$@\" | sed 's/^cmake\\tinstall ok installed$/"
                        "cmake\\tinstall ok half-configured/'\n"
                        "else\n"
                        "  exec /usr/bin/dpkg-query \"$@\"\n"
                        "fi\n"));
    ASSERT_TRUE(WriteScript(bin_ + QStringLiteral("/apt-get"),
                            "#!/bin/sh\necho \"$*\" >>'" + calls_.toUtf8() + "'\nexit 1\n"));
  }

  // Starts scripts/setup with the test's dpkg-query and apt-get, its lock and its bound.
  void Start(int boundSeconds) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin_ + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("QZ_APT_LOCKS"), lock_);
    env.insert(QStringLiteral("QZ_APT_LOCK_WAIT"), QString::number(boundSeconds));
    setup_.setProcessEnvironment(env);
    setup_.setProcessChannelMode(QProcess::MergedChannels);
    setup_.start(QStringLiteral(QZ_SOURCE_DIR "/scripts/setup"), {});
    ASSERT_TRUE(setup_.waitForStarted(kLimitMs));
  }

  // Reads what setup says until it has said `text` or has ended.
  bool WaitForOutput(const QByteArray &text) {
    const QDeadlineTimer deadline(kLimitMs);
    while (!output_.contains(text) && setup_.state() != QProcess::NotRunning &&
           !deadline.hasExpired()) {
      setup_.waitForReadyRead(1000);
      output_ += setup_.readAll();
    }
    output_ += setup_.readAll();
    return output_.contains(text);
  }

  int WaitForEnd() {
    EXPECT_TRUE(setup_.waitForFinished(kLimitMs)) << output_.constData();
    output_ += setup_.readAll();
    return setup_.exitStatus() == QProcess::NormalExit ? setup_.exitCode() : -1;
  }

  QTemporaryDir tmp_;
  QString bin_, flag_, calls_, lock_;
  QProcess setup_;
  QByteArray output_;
};

TEST_F(SetupWhileThePackageManagerWorks, ItWaitsForTheLockAndInstallsNothingThatIsThere) {
  HeldLock other(lock_);
  ASSERT_TRUE(other.Held());
  ASSERT_TRUE(QFile(flag_).open(QIODevice::WriteOnly));
  Start(600);
  ASSERT_TRUE(WaitForOutput("(process " + QByteArray::number(::getpid()) + ") to end"))
      << output_.constData();
  EXPECT_TRUE(output_.contains(lock_.toUtf8())) << output_.constData();
  // The other program has configured what it upgraded, and ends.
  ASSERT_TRUE(QFile::remove(flag_));
  other.Release();
  EXPECT_EQ(WaitForEnd(), 0) << output_.constData();
  EXPECT_FALSE(output_.contains("Installing")) << output_.constData();
  EXPECT_FALSE(QFile::exists(calls_));
}

TEST_F(SetupWhileThePackageManagerWorks, PastItsBoundItEndsNamingWhatHoldsTheLock) {
  HeldLock other(lock_);
  ASSERT_TRUE(other.Held());
  ASSERT_TRUE(QFile(flag_).open(QIODevice::WriteOnly));
  Start(1);
  EXPECT_EQ(WaitForEnd(), 1) << output_.constData();
  EXPECT_TRUE(output_.contains("scripts/setup: the package manager is still busy after 1 s"))
      << output_.constData();
  EXPECT_TRUE(
      output_.contains("(process " + QByteArray::number(::getpid()) + ") holds " + lock_.toUtf8()))
      << output_.constData();
  EXPECT_FALSE(QFile::exists(calls_));
}

// Another program takes the lock between setup's wait and its apt-get, which fails for it: setup
// waits for that program, saying so, and runs apt-get again, each time giving it the bound to
// wait for the lock itself.
TEST_F(SetupWhileThePackageManagerWorks, ALockTakenBeforeAptGetIsWaitedForAndAptGetRunAgain) {
  ASSERT_TRUE(QFile(flag_).open(QIODevice::WriteOnly));  // cmake stays half-configured
  const QByteArray held = tmp_.filePath(QStringLiteral("held")).toUtf8();
  const QByteArray release = tmp_.filePath(QStringLiteral("release")).toUtf8();
  // The first apt-get finds the lock taken: a process of its own takes it (until the test removes
  // the release file, or the test's folder goes) and it fails; the later ones succeed.
  QByteArray script = R"(#!/bin/sh
echo "$*" >>'@CALLS@'
[ -e '@HELD@' ] && exit 0
: >'@RELEASE@'
python3 -c '
import fcntl, os, sys, time
f = open(sys.argv[1], "a")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[3], "w").close()
while os.path.exists(sys.argv[2]):
    time.sleep(0.05)
' '@LOCK@' '@RELEASE@' '@HELD@' &
while [ ! -e '@HELD@' ]; do sleep 0.05; done
exit 100
)";
  script.replace("@CALLS@", calls_.toUtf8())
      .replace("@HELD@", held)
      .replace("@RELEASE@", release)
      .replace("@LOCK@", lock_.toUtf8());
  ASSERT_TRUE(WriteScript(bin_ + QStringLiteral("/apt-get"), script));
  Start(600);
  ASSERT_TRUE(WaitForOutput("Waiting for python3")) << output_.constData();
  EXPECT_EQ(Lines(calls_), QStringList{QStringLiteral("-o DPkg::Lock::Timeout=600 update -qq")});
  ASSERT_TRUE(QFile::remove(QString::fromUtf8(release)));
  EXPECT_EQ(WaitForEnd(), 0) << output_.constData();
  EXPECT_EQ(Lines(calls_), (QStringList{QStringLiteral("-o DPkg::Lock::Timeout=600 update -qq"),
                                        QStringLiteral("-o DPkg::Lock::Timeout=600 update -qq"),
                                        QStringLiteral("-o DPkg::Lock::Timeout=600 install -y -qq "
                                                       "--no-install-recommends cmake")}));
}

// As it is run: the package manager's own locks and tools; everything is installed (scripts/test
// ran it before the build), so it ends at once.
TEST(SetupAsInstalled, NothingMissingEndsWithoutWaitingOrInstalling) {
  QProcess setup;
  setup.setProcessChannelMode(QProcess::MergedChannels);
  setup.start(QStringLiteral(QZ_SOURCE_DIR "/scripts/setup"), {});
  ASSERT_TRUE(setup.waitForFinished(kLimitMs));
  const QByteArray output = setup.readAll();
  EXPECT_EQ(setup.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(setup.exitCode(), 0) << output.constData();
  EXPECT_FALSE(output.contains("Waiting")) << output.constData();
  EXPECT_FALSE(output.contains("Installing")) << output.constData();
}

}  // namespace
