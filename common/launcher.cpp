/*
 * Every program start and document open goes through one installed ProcessLauncher, which is the
 * Qt-backed one unless a test installs another. StartProgram and OpenDocument first check that the
 * file exists and then pass its absolute path. RecordingLauncher starts nothing: it keeps each
 * request and answers with its result.
 */
#include "common/launcher.h"

#include "common/folders.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace qz {
namespace {

class QtLauncher : public ProcessLauncher {
 public:
  bool StartDetached(const QString &program, const QStringList &arguments) override {
    return QProcess::startDetached(program, arguments);
  }
  bool OpenDocument(const QString &path) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }
};

QtLauncher g_qtLauncher;
ProcessLauncher *g_launcher = &g_qtLauncher;

}  // namespace

// The real launcher is reported as null, so a caller that hands the returned value back (as
// ScopedProcessLauncher does) restores the real one through the null case. Example: installing a
// RecordingLauncher returns null, and setting null later brings the Qt one back.
ProcessLauncher *SetProcessLauncher(ProcessLauncher *launcher) {
  ProcessLauncher *previous = g_launcher;
  g_launcher = launcher ? launcher : &g_qtLauncher;
  return previous == &g_qtLauncher ? nullptr : previous;
}

ProcessLauncher &GetProcessLauncher() {
  return *g_launcher;
}

bool ProgramInstalled(const QString &program) {
  const QFileInfo info(program);
  return !program.isEmpty() && info.isAbsolute() && info.isFile();
}

bool DocumentInstalled(const QString &path) {
  return !path.isEmpty() && QFileInfo(path).isFile();
}

bool StartProgram(const QString &program, const QStringList &arguments) {
  if (!ProgramInstalled(program)) return false;
  return g_launcher->StartDetached(QFileInfo(program).absoluteFilePath(), arguments);
}

bool OpenDocument(const QString &path) {
  if (!DocumentInstalled(path)) return false;
  return g_launcher->OpenDocument(QFileInfo(path).absoluteFilePath());
}

QString ProgramFolderPath(const QString &fileName) {
  return QDir(GetExeFolder()).absoluteFilePath(fileName);
}

bool RecordingLauncher::StartDetached(const QString &program, const QStringList &arguments) {
  calls.push_back({program, arguments, false});
  return result;
}

bool RecordingLauncher::OpenDocument(const QString &path) {
  calls.push_back({path, {}, true});
  return result;
}

}  // namespace qz
