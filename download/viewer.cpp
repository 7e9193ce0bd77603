/*
 * Picks a graph viewer program for a data file by its extension, checks that it is installed in
 * the program folder, and starts it with the file's path, optionally asking the user first.
 */
#include "download/viewer.h"

#include "common/asciicase.h"
#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/resstring.h"

namespace qz {

QString ViewerProgramForFile(const QString &path) {
  const auto is = [&path](const char16_t *extension) {
    return AsciiEndsWithNoCase(path, extension);
  };
  // The extensions are compared without regard to case, so "DATA.KDW" also selects HeatPlot.exe;
  // the first matching test wins.
  if (is(u".kdw")) return QStringLiteral("HeatPlot.exe");
  if (is(u".gh8") || is(u".lmo") || is(u".ghw") || is(u".nbe"))
    return QStringLiteral("MultiPlot.exe");
  if (is(u".gj9")) return QStringLiteral("IncidentLister.exe");
  if (is(u".kdm")) return QStringLiteral("PickBrowser.exe");
  return QString();
}

bool ViewerInstalledForFile(const QString &path) {
  const QString program = ViewerProgramForFile(path);
  return !program.isEmpty() && ProgramInstalled(ProgramFolderPath(program));
}

// With `ask`, the install check runs first, so a missing viewer or an unknown extension ends in
// the plain finished message. Without `ask`, an unknown extension simply returns.
void LaunchViewerForFile(const QString &path, bool ask) {
  const QString program = ViewerProgramForFile(path);
  // A graph that cannot be shown is not offered: the download is said to have finished.
  if (ask && !ViewerInstalledForFile(path)) {
    ShowMessageBox(StrId::kDownloadFinished);
    return;
  }
  if (program.isEmpty()) return;
  if (ask) {
    QString question = LoadResString(StrId::kDownloadFinishedShowGraph);
    question.replace(QLatin1String("%s"), path);
    if (ShowMessageBox(question, MsgButtons::kYesNo, MsgIcon::kQuestion) != MsgResult::kYes) return;
  }
  if (!StartProgram(ProgramFolderPath(program), {path})) ShowMessageBox(StrId::kGraphStartFailed);
}

}  // namespace qz
