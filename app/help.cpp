#include "app/help.h"

#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/resstring.h"

namespace qz {
namespace {

constexpr unsigned kHelpFileId = 2144;
constexpr unsigned kHelpMissingId = 1020;

}  // namespace

bool ShowHelpTopic(int contextId) {
  (void)contextId;
  return ShowHelpFile(LoadResString(kHelpFileId));
}

bool ShowHelpFile(const QString &fileName) {
  if (!fileName.isEmpty() && OpenDocument(ProgramFolderPath(fileName))) return true;
  ShowMessageBox(kHelpMissingId, MsgButtons::kOk, MsgIcon::kNone);
  return false;
}

}  // namespace qz
