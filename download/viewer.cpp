#include "download/viewer.h"

#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/resstring.h"

namespace qz {

QString ViewerProgramForFile(const QString &path) {
  const QString ext = path.right(4).toLower();
  if (ext == QLatin1String(".kdw")) return QStringLiteral("HeatPlot.exe");
  if (ext == QLatin1String(".gh8") || ext == QLatin1String(".lmo") ||
      ext == QLatin1String(".ghw") || ext == QLatin1String(".nbe"))
    return QStringLiteral("MultiPlot.exe");
  if (ext == QLatin1String(".gj9")) return QStringLiteral("IncidentLister.exe");
  if (ext == QLatin1String(".kdm")) return QStringLiteral("PickBrowser.exe");
  return QString();
}

void LaunchViewerForFile(const QString &path, bool ask) {
  const QString program = ViewerProgramForFile(path);
  if (program.isEmpty()) {
    if (ask) ShowMessageBox(StrId::kDownloadFinished);
    return;
  }
  if (ask) {
    QString question = LoadResString(StrId::kDownloadFinishedShowGraph);
    question.replace(QLatin1String("%s"), path);
    if (ShowMessageBox(question, MsgButtons::kYesNo, MsgIcon::kQuestion) != MsgResult::kYes) return;
  }
  if (!StartProgram(ProgramFolderPath(program), {path})) ShowMessageBox(StrId::kGraphStartFailed);
}

}  // namespace qz
