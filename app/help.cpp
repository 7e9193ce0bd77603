/*
 * Opens the help file named by a resource string, looked up beside the program, and shows a
 * message box when the name is empty or the file cannot be opened; the context id is not used, so
 * every topic opens the same file.
 */
#include "app/help.h"

#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/resstring.h"

namespace qz {

bool ShowHelpTopic(int contextId) {
  (void)contextId;
  return ShowHelpFile(LoadResString(StrId::kHelpFile));
}

bool ShowHelpFile(const QString &fileName) {
  if (!fileName.isEmpty() && OpenDocument(ProgramFolderPath(fileName))) return true;
  ShowMessageBox(StrId::kHelpMissing, MsgButtons::kOk, MsgIcon::kNone);
  return false;
}

}  // namespace qz
