#pragma once
// Sizes of the program's dialogs, given in dialog units as their layouts are drawn.

#include <QSize>

namespace qz {

// Pixels of a width and height given in dialog units (a unit is a quarter of the average
// character width across and an eighth of the character height down, for the dialog font).
inline QSize DialogUnitsToPixels(int x, int y) {
  return QSize(x * 3 / 2, y * 13 / 8);
}

}  // namespace qz
