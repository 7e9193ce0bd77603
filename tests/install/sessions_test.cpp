// The installed program as users of one machine start it: one instance per user (the lock
// lives beside each user's profile in the home folder, the temporary folder is shared), and on
// a desktop with a window manager that frames its windows (Xvfb and Openbox), a main window
// that keeps its place and size from one start to the next.

#include "tests/common/wait_until.h"
#include "tests/common/xdesktop.h"
#include "tests/install/install_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>

namespace qz::testing {
namespace {

// Generous for a loaded machine; a program that does not come up never ends on its own.
constexpr std::chrono::milliseconds kStartLimit(60000);

class ProgramSessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir();
    ASSERT_TRUE(dir_->isValid());
    QString output;
    ASSERT_TRUE(InstallBuild(dir_->filePath(QStringLiteral("prefix")), output))
        << output.toStdString();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(dir_, nullptr);
    ASSERT_TRUE(QFileInfo(Program()).isExecutable());
    ASSERT_TRUE(work_.isValid());
    ASSERT_TRUE(QDir().mkpath(Shared()));
  }

  void TearDown() override {
    for (auto &p : processes_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }

  static QString Program() { return dir_->filePath(QStringLiteral("prefix/bin/Qz800forWin")); }
  // The machine's temporary folder, which every user shares.
  QString Shared() const { return work_.filePath(QStringLiteral("tmp")); }
  QString Home(const QString &user) const { return work_.filePath(QStringLiteral("home/") + user); }
  QString Runtime(const QString &user) const {
    return work_.filePath(QStringLiteral("run/") + user);
  }

  // The world of one user: own home and runtime folder, the shared temporary folder. The
  // program runs as scripts/demo runs it without a display: it says when its main window is up.
  QProcessEnvironment UserEnvironment(const QString &user) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env.keys()) {
      if (key.startsWith(QLatin1String("QZ")) || key.startsWith(QLatin1String("XDG_")) ||
          key.startsWith(QLatin1String("QT_")) || key == QLatin1String("LD_LIBRARY_PATH")) {
        env.remove(key);
      }
    }
    EXPECT_TRUE(QDir().mkpath(Home(user)));
    EXPECT_TRUE(QDir().mkpath(Runtime(user)));
    QFile::setPermissions(Runtime(user),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), Home(user));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime(user));
    env.insert(QStringLiteral("TMPDIR"), Shared());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QZ800_DEMO_SECONDS"), QStringLiteral("600"));
    return env;
  }

  QProcess *Start(const QProcessEnvironment &env) {
    processes_.push_back(std::make_unique<QProcess>());
    QProcess *p = processes_.back().get();
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(Program(), {});
    EXPECT_TRUE(p->waitForStarted(10000));
    return p;
  }

  // Reads the program's output until its main window is up (true) or it has ended (false).
  static bool WaitUntilUp(QProcess *p, QByteArray &out) {
    const auto up = [&] {
      out += p->readAll();
      return out.contains("main window \"");
    };
    test::WaitUntil([&] { return up() || p->state() == QProcess::NotRunning; }, kStartLimit);
    return up();
  }

  static QTemporaryDir *dir_;
  QTemporaryDir work_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

QTemporaryDir *ProgramSessions::dir_ = nullptr;

TEST_F(ProgramSessions, TwoUsersRunTheProgramAtTheSameTime) {
  QByteArray firstOut, secondOut;
  QProcess *first = Start(UserEnvironment(QStringLiteral("aiko")));
  ASSERT_TRUE(WaitUntilUp(first, firstOut)) << firstOut.constData();
  QProcess *second = Start(UserEnvironment(QStringLiteral("kenji")));
  ASSERT_TRUE(WaitUntilUp(second, secondOut)) << secondOut.constData();
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(second->state(), QProcess::Running);
  // Neither left anything in the shared temporary folder that could stand in the other's way.
  EXPECT_TRUE(QDir(Shared())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                  .filter(QStringLiteral("InitInstance"))
                  .isEmpty());
}

TEST_F(ProgramSessions, OneUserStartingTwiceAtOnceGetsOneInstance) {
  const QProcessEnvironment env = UserEnvironment(QStringLiteral("aiko"));
  QProcess *a = Start(env);
  QProcess *b = Start(env);
  // The one that lost ends by itself, quietly; the other comes up and stays.
  EXPECT_TRUE(test::WaitUntil(
      [&] { return a->state() != QProcess::Running || b->state() != QProcess::Running; },
      kStartLimit));
  ASSERT_NE(a->state() == QProcess::Running, b->state() == QProcess::Running);
  QProcess *winner = a->state() == QProcess::Running ? a : b;
  QProcess *loser = winner == a ? b : a;
  EXPECT_EQ(loser->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(loser->exitCode(), 0);
  const QByteArray loserOut = loser->readAll();
  EXPECT_TRUE(loserOut.isEmpty()) << loserOut.constData();
  QByteArray out;
  EXPECT_TRUE(WaitUntilUp(winner, out)) << out.constData();
  EXPECT_EQ(winner->state(), QProcess::Running);
}

TEST_F(ProgramSessions, AKilledInstanceDoesNotKeepTheUserOut) {
  const QProcessEnvironment env = UserEnvironment(QStringLiteral("aiko"));
  QByteArray out;
  QProcess *first = Start(env);
  ASSERT_TRUE(WaitUntilUp(first, out)) << out.constData();
  ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
  ASSERT_TRUE(first->waitForFinished(10000));
  // The lock the killed instance held is still there, beside the profile.
  EXPECT_FALSE(QDir(Home(QStringLiteral("aiko")) + QStringLiteral("/.config/QUORVEL CORPORATION"))
                   .entryList(QDir::Files | QDir::Hidden)
                   .filter(QStringLiteral("InitInstance"))
                   .isEmpty());

  out.clear();
  QProcess *next = Start(env);
  ASSERT_TRUE(WaitUntilUp(next, out)) << out.constData();
  EXPECT_EQ(next->state(), QProcess::Running);
}

// Whether the window manager manages at least one window and has framed every one it manages.
bool AllWindowsFramed(const QString &display) {
  const QString list =
      test::XProp(display, {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
  const qsizetype hash = list.indexOf(QLatin1Char('#'));
  if (hash < 0) return false;
  const QStringList ids = list.mid(hash + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (ids.isEmpty()) return false;
  for (const QString &id : ids) {
    const QString extents = test::XProp(
        display, {QStringLiteral("-id"), id.trimmed(), QStringLiteral("_NET_FRAME_EXTENTS")});
    if (!extents.contains(QLatin1Char('='))) return false;
  }
  return true;
}

TEST_F(ProgramSessions, OnADesktopTheMainWindowKeepsItsPlaceAndSizeOverFiveStarts) {
  for (const char *tool : {"Xvfb", "openbox", "xprop"}) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
        << tool << " is missing: scripts/setup installs it";
  }
  // An X server of its own (it picks a free display number and says which) and a window
  // manager that frames windows, as a desktop does.
  QProcess xserver;
  const QString display = test::StartXvfb(xserver, QStringLiteral("1280x1024x24"));
  ASSERT_FALSE(display.isEmpty()) << "Xvfb gave no display";
  QProcess manager;
  EXPECT_TRUE(test::StartWindowManager(manager, display, Home(QStringLiteral("desk")), kStartLimit))
      << "the window manager did not come up";

  QProcessEnvironment env = UserEnvironment(QStringLiteral("aiko"));
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  const QString profile = Home(QStringLiteral("aiko")) +
                          QStringLiteral("/.config/QUORVEL CORPORATION/QZ-800C for Windows.conf");
  for (int run = 1; run <= 5; ++run) {
    SCOPED_TRACE(run);
    QByteArray out;
    QProcess *program = Start(env);
    ASSERT_TRUE(WaitUntilUp(program, out)) << out.constData();
    // The window manager has framed the main window (and any other window shown).
    EXPECT_TRUE(test::WaitUntil([&] { return AllWindowsFramed(display); }, kStartLimit,
                                std::chrono::milliseconds(100)));
    // Ended as a desktop session ends it: the main window closes and saves its position.
    ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
    ASSERT_TRUE(program->waitForFinished(kStartLimit.count()));
    EXPECT_EQ(program->exitCode(), 0) << program->readAll().constData();
    QSettings saved(profile, QSettings::IniFormat);
    // The first start's place and size (a fresh profile's), kept by every later start.
    EXPECT_EQ(QRect(saved.value(QStringLiteral("main_position/frameX")).toInt(),
                    saved.value(QStringLiteral("main_position/frameY")).toInt(),
                    saved.value(QStringLiteral("main_position/Width")).toInt(),
                    saved.value(QStringLiteral("main_position/Height")).toInt()),
              QRect(30, 30, 830, 530));
  }

  manager.terminate();
  manager.waitForFinished(5000);
  xserver.terminate();
  xserver.waitForFinished(5000);
}

}  // namespace
}  // namespace qz::testing
