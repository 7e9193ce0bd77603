// Where windows go on the screen: fitted into a screen's free area (the screen less the
// desktop's panels), and side by side instead of on top of each other.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

class QScreen;
class QWidget;

namespace qz {

// `outer` made no larger than `area` and moved wholly into it, as little as it takes. An
// invalid area changes nothing.
QRect FitIntoArea(QRect outer, const QRect &area);

// Places windows of the outer sizes `sizes`, the most wanted first, each wholly inside `area`
// and none on another: the first centred over `over` and each later one at the free place
// nearest to that centre (taken in another order where theirs leaves one no free place); where
// that leaves a window no free place, the windows in rows side by side, the block centred over
// `over`. Where the area has no room for all, a window goes where it covers least, and least of
// all the windows before it. The outer top-left corners, one per size.
std::vector<QPoint> PlaceApart(const QRect &over, const std::vector<QSize> &sizes,
                               const QRect &area);

// What the window system's frame adds around the top-level `window`; for a window not shown
// yet, the frame `guess` unless the window has none.
QMargins WindowFrameMargins(const QWidget *window, const QMargins &guess);

// The free area of the screen that shows most of `rect` (the primary screen when none does).
QRect ScreenAreaOf(const QRect &rect);
QScreen *ScreenOf(const QRect &rect);

// Fits the top-level `window` (its outer rectangle, with its frame or `frameGuess`) into `area`:
// smaller when larger, then moved wholly into it. Its minimum size wins over the area.
void FitWindowIntoArea(QWidget *window, const QRect &area, const QMargins &frameGuess = {});

}  // namespace qz
