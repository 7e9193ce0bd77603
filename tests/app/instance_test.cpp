// The program started twice: the second start ends at once, quietly, and the first runs on.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

TEST(ProgramInstance, SecondStartExitsAtOnceWithoutAWindow) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString home = tmp.path() + QStringLiteral("/home");
  ASSERT_TRUE(QDir().mkpath(home));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.path());
  env.insert(QStringLiteral("TMPDIR"), tmp.path());
  env.insert(QStringLiteral("QZ800_USB_DIR"), tmp.path() + QStringLiteral("/usb"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // Makes the program say when its main window is up, and keeps message boxes off the screen.
  env.insert(QStringLiteral("QZ800_DEMO_SECONDS"), QStringLiteral("60"));

  QProcess first;
  first.setProcessEnvironment(env);
  first.start(QStringLiteral(QZ_PROGRAM_PATH), {});
  ASSERT_TRUE(first.waitForStarted(10000));
  QByteArray firstOut;
  while (!firstOut.contains("main window") && first.waitForReadyRead(20000)) {
    firstOut += first.readAllStandardOutput();
  }
  ASSERT_TRUE(firstOut.contains("main window")) << firstOut.constData();

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(QStringLiteral(QZ_PROGRAM_PATH), {});
  // Generous for a loaded machine: a second start that shows its window never ends on its own.
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardOutput().isEmpty());

  EXPECT_EQ(first.state(), QProcess::Running);
  first.kill();
  first.waitForFinished(10000);
}

}  // namespace
