/*
 * Runs helper programs and scans folders for the install tests. RunProgram starts a child with its
 * two output channels merged, waits for it, and returns its exit code or -1. InstallBuild runs
 * cmake --install into a prefix through RunProgram. FilesContaining reads every file under a
 * folder to find a byte sequence.
 */
#include "tests/install/install_fixture.h"

#include <QDirIterator>
#include <QFile>

namespace qz::testing {

int RunProgram(const QString &program, const QStringList &arguments, QString &output,
               const QString &workFolder, const QProcessEnvironment &environment, int timeoutMs) {
  QProcess process;
  // Merged channels let one readAll after the end collect both outputs in the order they were
  // written.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.setProcessEnvironment(environment);
  if (!workFolder.isEmpty()) process.setWorkingDirectory(workFolder);
  process.start(program, arguments);
  if (!process.waitForStarted(30000)) {
    output = QStringLiteral("cannot start ") + program;
    return -1;
  }
  if (!process.waitForFinished(timeoutMs)) {
    // After the timeout the child is killed and given up to 5 s to end, so that what it already
    // wrote can still be read.
    process.kill();
    process.waitForFinished(5000);
    output = QString::fromLocal8Bit(process.readAll()) + QStringLiteral("\n(stopped: too long)");
    return -1;
  }
  output = QString::fromLocal8Bit(process.readAll());
  // A crash gives CrashExit, whose exit code means nothing, so that case returns -1.
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool InstallBuild(const QString &prefix, QString &output) {
  return RunProgram(QStringLiteral(QZ_CMAKE_COMMAND),
                    {QStringLiteral("--install"), QStringLiteral(QZ_BINARY_DIR),
                     QStringLiteral("--prefix"), prefix},
                    output) == 0;
}

QStringList FilesContaining(const QString &folder, const QByteArray &needle) {
  QStringList found;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      // A file that cannot be read is listed with a mark instead of being skipped, so a check that
      // expects an empty list fails on it.
      found << path + QStringLiteral(" (unreadable)");
      continue;
    }
    if (file.readAll().contains(needle)) found << path;
  }
  return found;
}

}  // namespace qz::testing
