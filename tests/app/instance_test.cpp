// The program started twice: the second start of the same home ends at once, quietly, whatever
// session it comes from, and the first runs on; another home's start is not kept out. A lock
// that is not one the user's instance holds (a link, a folder, another user's file that cannot
// be taken over) ends the start with status 1 and names the lock; one whose owner has gone is
// taken over. The profile the start writes is its user's alone whatever the umask.
#include "tests/common/test_users.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using qz::test::FindTestUser;
using qz::test::GiveTo;
using qz::test::ModeOf;
using qz::test::SetMode;
using qz::test::TestUser;

constexpr char kLockName[] = "_quorvel_QZ800_Manage_InitInstance_.lock";

class ProgramInstance : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }

  void TearDown() override {
    for (auto &p : running_) {
      p->kill();
      p->waitForFinished(10000);
    }
  }

  // The world of one start: its home, its runtime folder (none when empty) and the temporary
  // folder shared by everyone.
  QProcessEnvironment Environment(const QString &home, const QString &runtime) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env.keys()) {
      if (key.startsWith(QLatin1String("XDG_"))) env.remove(key);
    }
    const QString homePath = tmp_.filePath(home);
    EXPECT_TRUE(QDir().mkpath(homePath));
    env.insert(QStringLiteral("HOME"), homePath);
    if (!runtime.isEmpty()) {
      const QString runtimePath = tmp_.filePath(runtime);
      EXPECT_TRUE(QDir().mkpath(runtimePath));
      QFile::setPermissions(
          runtimePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimePath);
    }
    const QString shared = tmp_.filePath(QStringLiteral("tmp"));
    EXPECT_TRUE(QDir().mkpath(shared));
    env.insert(QStringLiteral("TMPDIR"), shared);
    env.insert(QStringLiteral("QZ800_USB_DIR"), tmp_.filePath(QStringLiteral("usb")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Makes the program say when its main window is up, and keeps message boxes off the screen.
    env.insert(QStringLiteral("QZ800_DEMO_SECONDS"), QStringLiteral("60"));
    return env;
  }

  // Starts the program and waits until its main window is up; null when it never comes up.
  QProcess *StartUp(const QProcessEnvironment &env) {
    running_.push_back(std::make_unique<QProcess>());
    QProcess *p = running_.back().get();
    p->setProcessEnvironment(env);
    p->start(QStringLiteral(QZ_PROGRAM_PATH), {});
    if (!p->waitForStarted(10000)) return nullptr;
    QByteArray out;
    while (!out.contains("main window") && p->waitForReadyRead(20000)) {
      out += p->readAllStandardOutput();
    }
    EXPECT_TRUE(out.contains("main window")) << out.constData();
    return out.contains("main window") ? p : nullptr;
  }

  // A start that must end at once, quietly and without a window.
  static void ExpectQuietEnd(const QProcessEnvironment &env) {
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(QZ_PROGRAM_PATH), {});
    // Generous for a loaded machine: a second start that shows its window never ends on its own.
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardOutput().isEmpty());
  }

  // A start as `user` (the test's own user when none) that must end by itself: its status and
  // what it printed.
  struct Ended {
    int status = -1;
    QString out;
    QString err;
  };
  static Ended RunToTheEnd(const QProcessEnvironment &env, const std::optional<TestUser> &user) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (user) {
      qz::test::StartAs(p, *user, QStringLiteral(QZ_PROGRAM_PATH), {});
    } else {
      p.start(QStringLiteral(QZ_PROGRAM_PATH), {});
    }
    Ended ended;
    // A start that shows its window never ends on its own: then the status stays -1.
    if (!p.waitForFinished(30000)) {
      p.kill();
      p.waitForFinished(5000);
      return ended;
    }
    ended.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    ended.out = QString::fromUtf8(p.readAllStandardOutput());
    ended.err = QString::fromUtf8(p.readAllStandardError());
    return ended;
  }

  // Starts the program as `user` and waits until its main window is up.
  QProcess *StartUpAs(const QProcessEnvironment &env, const TestUser &user, mode_t umask) {
    running_.push_back(std::make_unique<QProcess>());
    QProcess *p = running_.back().get();
    p->setProcessEnvironment(env);
    qz::test::StartAs(*p, user, QStringLiteral(QZ_PROGRAM_PATH), {}, umask);
    if (!p->waitForStarted(10000)) return nullptr;
    QByteArray out;
    while (!out.contains("main window") && p->waitForReadyRead(20000)) {
      out += p->readAllStandardOutput();
    }
    EXPECT_TRUE(out.contains("main window")) << out.constData();
    return out.contains("main window") ? p : nullptr;
  }

  // Lets `user` into the test's folders: their homes are theirs, the temporary folder is open
  // to all as /tmp is.
  void OpenTo(const TestUser &user, const QString &home) {
    SetMode(tmp_.path(), 0755);
    ASSERT_TRUE(QDir().mkpath(tmp_.filePath(QStringLiteral("tmp"))));
    SetMode(tmp_.filePath(QStringLiteral("tmp")), 01777);
    ASSERT_TRUE(QDir().mkpath(tmp_.filePath(QStringLiteral("home"))));
    SetMode(tmp_.filePath(QStringLiteral("home")), 0755);
    ASSERT_TRUE(QDir().mkpath(tmp_.filePath(home)));
    GiveTo(tmp_.filePath(home), user);
  }

  // The folder of the profile and the instance lock in `home`.
  QString ConfigFolder(const QString &home) const {
    return tmp_.filePath(home) + QStringLiteral("/.config/QUORVEL CORPORATION");
  }

  QTemporaryDir tmp_;
  std::vector<std::unique_ptr<QProcess>> running_;
};

// The text of a lock file as Qt writes it, for a process of this machine that has ended.
QByteArray LockOfAnEndedProcess() {
  QProcess shell;
  shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
  shell.waitForFinished(10000);
  const QByteArray pid = shell.readAllStandardOutput().trimmed();
  return pid + "\nQz800forWin\n" + QSysInfo::machineHostName().toUtf8() + "\n";
}

void WriteFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

QByteArray ReadFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST_F(ProgramInstance, SecondStartOfTheSameHomeExitsAtOnceFromAnySession) {
  const QString home = QStringLiteral("home/aiko");
  QProcess *first = StartUp(Environment(home, QStringLiteral("run/desktop")));
  ASSERT_NE(first, nullptr);
  // The same session; another session with its own runtime folder; a shell without one (Qt
  // then makes a runtime folder of its own in the temporary folder).
  for (const QString &runtime :
       {QStringLiteral("run/desktop"), QStringLiteral("run/ssh"), QString()}) {
    SCOPED_TRACE(runtime.toStdString());
    ExpectQuietEnd(Environment(home, runtime));
  }
  EXPECT_EQ(first->state(), QProcess::Running);

  // Another user's home is not kept out, even in the same runtime folder.
  QProcess *other =
      StartUp(Environment(QStringLiteral("home/kenji"), QStringLiteral("run/desktop")));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->state(), QProcess::Running);
  EXPECT_EQ(first->state(), QProcess::Running);
}

// What stands in the lock's place decides: a lock that is not the user's instance's ends the
// start with status 1, naming the lock and what to do (on standard error and in the message
// box), and leaves what the link points to as it was; a lock whose owner has ended is taken over.
// Run as an ordinary user where the machine has the test users.
TEST_F(ProgramInstance, ALockThatIsNoInstanceOfTheUsersIsNamedAndEndsTheStartWithStatusOne) {
  const std::optional<TestUser> user = FindTestUser("qz800test1");
  enum Outcome { kRefused, kTakenOver };
  enum Root { kNone, kRootsLock, kRootsLockAndFolder };
  struct Case {
    const char *name;
    std::function<void(const QString &lock, const QString &victim)> plant;
    Root root;  // another user's file: only as an ordinary user against root
    Outcome outcome;
    QString why;  // in the standard error
  };
  const Case cases[] = {
      {"a symbolic link to a file of the user's",
       [&](const QString &lock, const QString &victim) {
         WriteFile(victim, "the user's own file\n");
         ASSERT_TRUE(QFile::link(victim, lock));
       },
       kNone, kRefused, QStringLiteral("is a symbolic link")},
      {"a symbolic link to nothing yet",
       [&](const QString &lock, const QString &victim) { ASSERT_TRUE(QFile::link(victim, lock)); },
       kNone, kRefused, QStringLiteral("is a symbolic link")},
      {"a folder", [&](const QString &lock, const QString &) { ASSERT_TRUE(QDir().mkpath(lock)); },
       kNone, kRefused, QStringLiteral("is not a file")},
      {"a lock without a process id, just written",
       [&](const QString &lock, const QString &) { WriteFile(lock, ""); }, kNone, kRefused,
       QStringLiteral("cannot be taken")},
      {"a lock without a process id, a minute old",
       [&](const QString &lock, const QString &) {
         WriteFile(lock, "");
         const utimbuf old{::time(nullptr) - 60, ::time(nullptr) - 60};
         ASSERT_EQ(::utime(QFile::encodeName(lock).constData(), &old), 0);
       },
       kNone, kTakenOver, QString()},
      // A start through sudo that kept HOME: root made the folder and left its lock there. A
      // folder of another user's is no place for the lock: the folder is named.
      {"root's lock in a folder root made",
       [&](const QString &lock, const QString &) { WriteFile(lock, LockOfAnEndedProcess()); },
       kRootsLockAndFolder, kRefused, QStringLiteral("is in %1, which is owned by another user")},
      // Qt takes over a lock only when it may write it: the user cannot, so the lock is named.
      {"root's lock of an ended start in the user's folder",
       [&](const QString &lock, const QString &) { WriteFile(lock, LockOfAnEndedProcess()); },
       kRootsLock, kRefused, QStringLiteral("belongs to the user root")},
      {"the user's lock of an ended start",
       [&](const QString &lock, const QString &) { WriteFile(lock, LockOfAnEndedProcess()); },
       kNone, kTakenOver, QString()},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root != kNone && !user) {
      std::printf("skipped \"%s\": needs root and the user qz800test1 (scripts/setup)\n", c.name);
      continue;
    }
    const QString home = QStringLiteral("home/case%1").arg(++n);
    const QProcessEnvironment env = Environment(home, QString());
    const QString folder = ConfigFolder(home);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString lock = folder + QLatin1Char('/') + QLatin1String(kLockName);
    // A file of the user's that a link in the lock's place points to.
    const QString victim = tmp_.filePath(home) + QStringLiteral("/.bashrc");
    c.plant(lock, victim);
    if (user) OpenTo(*user, home);
    if (c.root != kNone) {
      ASSERT_EQ(::lchown(QFile::encodeName(lock).constData(), 0, 0), 0);
    }
    if (c.root == kRootsLockAndFolder) {
      ASSERT_EQ(::lchown(QFile::encodeName(folder).constData(), 0, 0), 0);
    }
    const bool victimThere = QFileInfo::exists(victim);
    const QByteArray victimBefore = ReadFile(victim);
    const mode_t victimMode = ModeOf(victim);

    if (c.outcome == kTakenOver) {
      QProcess *started = user ? StartUpAs(env, *user, 022) : StartUp(env);
      ASSERT_NE(started, nullptr);
      // The lock is the new instance's now (setpriv runs it in its own process).
      EXPECT_TRUE(ReadFile(lock).startsWith(QByteArray::number(started->processId()) + "\n"))
          << ReadFile(lock).constData();
      started->kill();
      started->waitForFinished(10000);
      continue;
    }
    const Ended ended = RunToTheEnd(env, user);
    const QString why = c.why.contains(QLatin1String("%1")) ? c.why.arg(folder) : c.why;
    EXPECT_EQ(ended.status, 1) << ended.err.toStdString();
    EXPECT_TRUE(ended.err.contains(QStringLiteral("Qz800forWin: the instance lock ") + lock +
                                   QLatin1Char(' ') + why + QStringLiteral(": remove it")))
        << ended.err.toStdString();
    // The message box (printed by the demo run) names the lock too.
    EXPECT_TRUE(ended.out.contains(QStringLiteral("message box")) && ended.out.contains(lock))
        << ended.out.toStdString();
    EXPECT_FALSE(ended.out.contains(QStringLiteral("main window"))) << ended.out.toStdString();
    EXPECT_EQ(QFileInfo::exists(victim), victimThere);
    EXPECT_EQ(ReadFile(victim), victimBefore);
    EXPECT_EQ(ModeOf(victim), victimMode);
  }
}

// Two starts at once: the one that lost the lock may look at it between the moment the other
// made it and the moment it wrote its process id into it. That start ends quietly, as any
// second start does, instead of naming the lock as one to remove.
TEST_F(ProgramInstance, AStartThatFindsTheLockBeingWrittenEndsQuietly) {
  const QString home = QStringLiteral("home/racing");
  const QProcessEnvironment env = Environment(home, QString());
  ASSERT_TRUE(QDir().mkpath(ConfigFolder(home)));
  const QString lock = ConfigFolder(home) + QLatin1Char('/') + QLatin1String(kLockName);
  WriteFile(lock, "");
  // The start's first read of the lock is seen; only then does the "other start" write it.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(lock).constData(), IN_OPEN), 0);
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(QZ_PROGRAM_PATH), {});
  ASSERT_TRUE(p.waitForStarted(10000));
  pollfd pfd{watch, POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 30000), 1) << "the start never looked at the lock";
  // Held by a process that runs: this test's, under its own name (a lock whose process id
  // names another program counts as left over).
  WriteFile(lock, QByteArray::number(static_cast<qint64>(::getpid())) + "\n" +
                      QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() +
                      "\n" + QSysInfo::machineHostName().toUtf8() + "\n");
  ::close(watch);
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
  EXPECT_FALSE(p.readAllStandardOutput().contains("main window"));
}

// The profile holds the keys of the settings file: the start leaves it readable by its user
// alone, made fresh under either umask or there already with the mode another program gave it.
TEST_F(ProgramInstance, TheProfileIsTheUsersAloneWhateverTheUmask) {
  const std::optional<TestUser> user = FindTestUser("qz800test1");
  if (!user) GTEST_SKIP() << "needs root and the user qz800test1 (scripts/setup)";
  struct Case {
    mode_t umask;
    bool existing;  // a profile with the keys, made 0644 by another program
  };
  int n = 0;
  for (const Case &c : {Case{022, false}, Case{077, false}, Case{022, true}, Case{0, true}}) {
    SCOPED_TRACE(QStringLiteral("umask %1, %2")
                     .arg(c.umask, 3, 8, QLatin1Char('0'))
                     .arg(c.existing ? "existing" : "fresh")
                     .toStdString());
    const QString home = QStringLiteral("home/umask%1").arg(++n);
    const QProcessEnvironment env = Environment(home, QString());
    const QString profile = ConfigFolder(home) + QStringLiteral("/QZ-800C for Windows.conf");
    if (c.existing) {
      ASSERT_TRUE(QDir().mkpath(ConfigFolder(home)));
      WriteFile(profile, "[Settings]\ndecode_key1=Qz800Key1Abc234\ndecode_key2=KeyTwoIsOk\n");
      SetMode(profile, 0644);
    }
    OpenTo(*user, home);
    QProcess *started = StartUpAs(env, *user, c.umask);
    ASSERT_NE(started, nullptr);
    if (c.existing) {
      EXPECT_EQ(ModeOf(profile), 0600u);
    }
    started->terminate();
    ASSERT_TRUE(started->waitForFinished(20000));
    ASSERT_TRUE(QFileInfo::exists(profile));
    EXPECT_EQ(ModeOf(profile), 0600u);
    EXPECT_TRUE(ReadFile(profile).contains("decode_key1=Qz800Key1Abc234") || !c.existing);
  }
}

// The settings file comes from the settings utility and holds the passwords: the program
// leaves its mode alone but names it once when other users may read it.
TEST_F(ProgramInstance, ASettingsFileOthersMayReadIsNamedOnceAndLeftAsItIs) {
  for (const mode_t mode : {0644, 0640, 0600}) {
    SCOPED_TRACE(mode);
    const QString home = QStringLiteral("home/settings%1").arg(mode, 0, 8);
    const QProcessEnvironment env = Environment(home, QString());
    const QString settings = tmp_.filePath(home) +
                             QStringLiteral("/Documents/Quorvel Corp/QZ-800C for Windows/Settings");
    ASSERT_TRUE(QDir().mkpath(settings));
    const QString file = settings + QStringLiteral("/BaseUnit.dat");
    WriteFile(file, "<?xml version=\"1.0\"?><QZ800><UINF><SER>009A0001</SER></UINF></QZ800>");
    SetMode(file, mode);
    running_.push_back(std::make_unique<QProcess>());
    QProcess *p = running_.back().get();
    QProcessEnvironment shortRun = env;
    shortRun.insert(QStringLiteral("QZ800_DEMO_SECONDS"), QStringLiteral("1"));
    p->setProcessEnvironment(shortRun);
    p->start(QStringLiteral(QZ_PROGRAM_PATH), {});
    ASSERT_TRUE(p->waitForFinished(30000));
    const QString out = QString::fromUtf8(p->readAllStandardOutput());
    const QString named =
        QStringLiteral(
            "設定ファイルをほかのユーザーも読み取れます。パスワードを守るため、所有者だけ"
            "が読み書きできるようにしてください（chmod 600）。\n") +
        file;
    EXPECT_EQ(out.count(named), mode == 0600 ? 0 : 1) << out.toStdString();
    EXPECT_EQ(ModeOf(file), mode);
  }
}

}  // namespace
