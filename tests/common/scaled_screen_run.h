// Runs test cases a second time in a child run of the same test program, on a screen scaled to
// 200 %.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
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

// The cases of a GoogleTest JSON report that ran to their end and passed (not skipped).
inline int PassedCases(const QString &reportPath) {
  QFile file(reportPath);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  int passed = 0;
  const QJsonArray suites =
      QJsonDocument::fromJson(file.readAll()).object()["testsuites"].toArray();
  for (const QJsonValue &suite : suites) {
    for (const QJsonValue &c : suite.toObject()["testsuite"].toArray()) {
      const QJsonObject result = c.toObject();
      passed += result["status"].toString() == QLatin1String("RUN") &&
                result["result"].toString() == QLatin1String("COMPLETED") &&
                !result.contains(QLatin1String("failures"));
    }
  }
  return passed;
}

// Runs the cases that `filter` names in a second run of this program on a screen scaled to
// 200 % (QZ_RATIO_SCREEN set there), and checks that they passed and that at least one of them
// ran there: a filter that names no case, or only cases that skip on that screen, fails.
inline void RunOnScreenScaledTo200Percent(const QString &filter) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString report = dir.filePath(QStringLiteral("report.json"));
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
              {QStringLiteral("--gtest_filter=") + filter,
               QStringLiteral("--gtest_output=json:") + report});
  ASSERT_TRUE(child.waitForFinished(-1));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_GT(PassedCases(report), 0)
      << "the run on the scaled screen passed no case of " << filter.toStdString();
}

}  // namespace qz::test
