// A compiler warning fails the build that scripts/test and CI make (QZ_WERROR): a file of the
// program's own library compiled with its own command from this build (compile_commands.json)
// ends with an error when it holds a warning, and compiles when it holds none.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

struct Compile {
  int status = -1;
  QByteArray output;
};

// Compiles `source` with the command that compiles a file of the common library in this build.
Compile CompileLikeTheLibrary(const QByteArray &source, const QString &folder) {
  QFile file(QStringLiteral(QZ_BINARY_DIR "/compile_commands.json"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
  QJsonObject entry;
  for (const QJsonValue &e : entries) {
    if (e.toObject()
            .value(QStringLiteral("command"))
            .toString()
            .contains(QLatin1String(" -o common/CMakeFiles/qz_common.dir/"))) {
      entry = e.toObject();
      break;
    }
  }
  EXPECT_FALSE(entry.isEmpty()) << "no compile command of the common library";
  const QString input = folder + QStringLiteral("/check.cpp");
  QFile out(input);
  EXPECT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(source);
  out.close();
  // The same command, for this file and into the test's folder.
  QString command = entry.value(QStringLiteral("command")).toString();
  command.replace(QRegularExpression(QStringLiteral(" -o \\S+")),
                  QStringLiteral(" -o ") + folder + QStringLiteral("/check.o"));
  command.replace(QRegularExpression(QStringLiteral(" -c \\S+")), QStringLiteral(" -c ") + input);
  command.replace(QRegularExpression(QStringLiteral(" -MF \\S+")),
                  QStringLiteral(" -MF ") + folder + QStringLiteral("/check.d"));
  QProcess compiler;
  compiler.setWorkingDirectory(entry.value(QStringLiteral("directory")).toString());
  compiler.setProcessChannelMode(QProcess::MergedChannels);
  compiler.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
  Compile result;
  if (!compiler.waitForFinished(300000)) return result;
  result.status = compiler.exitStatus() == QProcess::NormalExit ? compiler.exitCode() : -1;
  result.output = compiler.readAll();
  return result;
}

TEST(BuildWarnings, AWarningFailsTheBuildAndACleanFileCompiles) {
  if (!QZ_WERROR_BUILD) GTEST_SKIP() << "a build without QZ_WERROR (scripts/test builds with it)";
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const Compile warned =
      CompileLikeTheLibrary("int Checked() {\n  int never = 0;\n  return 1;\n}\n", tmp.path());
  EXPECT_NE(warned.status, 0) << warned.output.constData();
  EXPECT_TRUE(warned.output.contains("error: unused variable")) << warned.output.constData();
  const Compile clean = CompileLikeTheLibrary("int Checked() { return 1; }\n", tmp.path());
  EXPECT_EQ(clean.status, 0) << clean.output.constData();
}

}  // namespace
