// The tools and the Snapfile library, as built, watched from outside (strace): a file a tool or
// the library reports written (the tool ends with exit status 0, the mail helper leaves its result
// file, Save returns true) has its folder synced after its rename, so that a power cut right
// after leaves the new file.

#include "tests/common/strace_syncs.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace qz::durable_tools_test {
namespace {

TEST(DurableToolSaves, AFileReportedWrittenIsOnTheDiskBeforeTheToolEnds) {
  if (!QFile::exists(test::kStrace)) GTEST_FAIL() << "strace is needed (scripts/setup)";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString plain = dir.filePath(QStringLiteral("plain.xml"));
  {
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?><QZ800><UINF><SER>1A2B3C4D</SER></UINF></QZ800>");
  }
  const QString out = dir.filePath(QStringLiteral("out"));
  ASSERT_TRUE(QDir().mkpath(out));
  struct Case {
    const char *name;
    QString program;
    QStringList arguments;
    int exitCode;
    QString written;
  };
  const Case cases[] = {
      {"qz800settings encipher",
       QStringLiteral(QZ_SETTINGS_PROGRAM),
       {QStringLiteral("encipher"), plain, out + QStringLiteral("/BaseUnit.dat"),
        QStringLiteral("--key1"), QStringLiteral("KeyOne"), QStringLiteral("--key2"),
        QStringLiteral("KeyTwo")},
       0,
       out + QStringLiteral("/BaseUnit.dat")},
      {"qz800sim --write-settings",
       QStringLiteral(QZ_SIM_PROGRAM),
       {QStringLiteral(QZ_SAMPLE_SCENARIO), QStringLiteral("--write-settings"),
        out + QStringLiteral("/network.xml"), QStringLiteral("--plain")},
       0,
       out + QStringLiteral("/network.xml")},
      // A parameter file it cannot read: the mail is not sent (1), the result file says why.
      {"qz800mail result file",
       QStringLiteral(QZ_MAIL_PROGRAM),
       {dir.filePath(QStringLiteral("missing.xml")), dir.filePath(QStringLiteral("body.txt")),
        out + QStringLiteral("/result.txt"), dir.filePath(QStringLiteral("attach.txt")),
        QStringLiteral("0")},
       1,
       out + QStringLiteral("/result.txt")},
      {"Snapfile Save",
       QStringLiteral(QZ_SNAPFILE_SAVE),
       {out + QStringLiteral("/cur_090000.xml")},
       0,
       out + QStringLiteral("/cur_090000.xml")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString log = dir.filePath(QStringLiteral("trace.log"));
    QFile::remove(log);
    ASSERT_EQ(test::RunTraced(log, c.program, c.arguments), c.exitCode);
    ASSERT_TRUE(QFile::exists(c.written));
    const std::vector<test::TracedCall> calls = test::ReadTrace(log);
    bool renamed = false;
    for (const test::TracedCall &call : calls)
      renamed = renamed || (call.kind == test::TracedCall::kRename && call.path == c.written);
    EXPECT_TRUE(renamed) << "no rename into " << c.written.toStdString() << " in the trace";
    EXPECT_EQ(test::RenamesNotSynced(calls), QStringList())
        << "a power cut after the end would undo these";
  }
}

}  // namespace
}  // namespace qz::durable_tools_test
