#pragma once
// Opening the help files installed beside the program.

#include <QString>

namespace qz {

// Opens the help file (string 2144) beside the program. The document opener cannot jump to a
// topic, so the context id only names the place the help was asked for. When the file cannot be
// opened, string 1020 is shown. True when it was opened.
bool ShowHelpTopic(int contextId);

// Opens the help file `fileName` beside the program at its first page; string 1020 when it
// cannot be opened.
bool ShowHelpFile(const QString &fileName);

}  // namespace qz
