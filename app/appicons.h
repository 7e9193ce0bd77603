#pragma once
// The program's own icons, drawn in code: the program and tray icon.

#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace qz {

// The program icon (the frame's icon, the tray icon and the About box's picture).
QIcon ProgramIcon();

}  // namespace qz

namespace qz {

// The twelve 18 x 18 images of the unit tree, by image index: 0 unknown kind, 1 base-unit
// variant, 2 base unit, 3 group, 4 relay, 5 to 11 the remote-unit models 821, 822, 826, 852,
// 828, 857 and 831. The icon draws itself at the size and device pixel ratio it is asked for.
QIcon TreeImage(int index);
constexpr int kTreeImageCount = 12;
constexpr int kTreeImageSize = 18;
// Paints image `index` into the 18 x 18 square at the painter's origin, in its coordinates.
void PaintTreeImage(QPainter &painter, int index);

}  // namespace qz
