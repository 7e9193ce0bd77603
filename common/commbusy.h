// The process-wide "talking to the base unit" flag (CommBusy) and its check.
#pragma once

namespace qz {

// The process-wide flag that is set while the program talks to the base unit on behalf of the
// patrol or a download dialog. It is read and written on the user-interface thread only.
bool CommBusy();
void SetCommBusy(bool busy);

// The flag; when it is set and `show` is true, string 1005 is shown in a message box first.
// Menu commands and dialogs ask this before they start talking to a unit.
bool CheckCommBusy(bool show);

}  // namespace qz
