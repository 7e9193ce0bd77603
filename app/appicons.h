#pragma once
// The program's own icons, drawn in code: the program and tray icon.

#include <QIcon>

namespace qz {

// The program icon (the frame's icon, the tray icon and the About box's picture).
QIcon ProgramIcon();

}  // namespace qz
