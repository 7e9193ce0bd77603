// Runs test cases a second time in a child run of the same test program, on a screen scaled to
// 200 %.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>

namespace qz::test {

// The cases that check a window on a screen scaled by the factor in QZ_RATIO_SCREEN run in a
// second run of the test program; in the first run they have nothing to do.
inline bool OnScaledScreen() {
  return qEnvironmentVariableIsSet("QZ_RATIO_SCREEN");
}
inline qreal ScreenRatio() {
  return qEnvironmentVariable("QZ_RATIO_SCREEN").toDouble();
}

// Runs the cases that `filter` names in a second run of this program on a screen scaled to
// 200 % (QZ_RATIO_SCREEN set there), and checks that they passed.
inline void RunOnScreenScaledTo200Percent(const QString &filter) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
  env.insert(QStringLiteral("QZ_RATIO_SCREEN"), QStringLiteral("2"));
  // The child runs every case of the filter, whichever share of the cases this process runs.
  env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
  env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=") + filter});
  ASSERT_TRUE(child.waitForFinished(-1));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace qz::test
