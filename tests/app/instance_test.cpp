// The program started twice: the second start of the same home ends at once, quietly, whatever
// session it comes from, and the first runs on; another home's start is not kept out.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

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

  QTemporaryDir tmp_;
  std::vector<std::unique_ptr<QProcess>> running_;
};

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

}  // namespace
