// Where windows go on the screen: fitted into a screen's free area (the screen less the
// desktop's panels), and side by side instead of on top of each other.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <vector>

class QEvent;
class QScreen;
class QWidget;

namespace qz {

// `outer` made no larger than `area` and moved wholly into it, as little as it takes. An
// invalid area changes nothing.
QRect FitIntoArea(QRect outer, const QRect &area);

// Marks `part` of a main window (the unit tree) as kept in view: the windows that the program
// opens on its own keep clear of it as of the main window's title and menu bar.
void KeepPartInView(QWidget *part);

// What the windows the program opens on its own keep clear of, in the program's shown main
// windows (but `except`): their title and menu bars (each from the top of the frame, with the
// title's buttons, to the bottom of the menu bar), and their parts kept in view.
struct MainWindowParts {
  std::vector<QRect> bars;
  std::vector<QRect> parts;
  std::vector<QRect> All() const;
};
MainWindowParts PartsKeptInView(const QWidget *except = nullptr);

// Places windows of the outer sizes `sizes`, the most wanted first, each wholly inside `area`
// and none on another nor on the main window's bars and parts `kept`: the first centred over
// `over` and each later one at the free place nearest to that centre (taken in another order
// where theirs leaves one no free place); where that leaves a window no free place, the windows in
// rows side by side, the block centred over `over` (or over the largest part of the area beside
// `kept`). Where the area has no room for all, a window goes where it covers least: least of all
// the main window's bars, then the first window, then the main window's parts, then the windows
// before it. The outer top-left corners, one per size.
std::vector<QPoint> PlaceApart(const QRect &over, const std::vector<QSize> &sizes,
                               const QRect &area, const MainWindowParts &kept = {});

// The place for a window whose outer rectangle is `outer`, wholly inside `area`, clear of the
// windows `others` and the rectangles `first` and `kept`: where it stands when that covers none,
// else the free place nearest to it. Where the area has no free place, the place that covers
// least: first of `first` (a modal message box, whose text the user must read, the main window's
// title and menu bar), then of the others' top bands (their titles and buttons) and `kept` (the
// main window's parts kept in view), then of the others; the nearest of them. The outer top-left
// corner.
QPoint FreePlaceNear(const QRect &outer, const std::vector<QRect> &others, const QRect &area,
                     const std::vector<QRect> &first = {}, const std::vector<QRect> &kept = {});

// Moves the top-level `window` (shown or about to be shown) to the free place nearest to where it
// stands among the program's other shown windows (menus and tool tips, which come and go, aside),
// on the screen that shows most of it. `beside`, the main window over which the notices are
// placed, may be covered but for its title and menu bar and its parts kept in view
// (PartsKeptInView); a window not shown yet is taken to get its frame.
void MoveClearOfShownWindows(QWidget *window, const QWidget *beside);

// The same from the place `home` (where the window belongs, wherever it stands now): there when
// that is free, else the free place nearest to it. A window shown again and again (the
// monitoring notice) thus keeps its place while nothing has come up over it, and is back there
// once nothing has.
void MoveClearOfShownWindowsFrom(QWidget *window, const QPoint &home, const QWidget *beside);

// Gives `window` (a top-level window) a free place at each showing, as MoveClearOfShownWindows:
// a notice shown long after the start does not come up over a window opened since, such as a
// monitor window's buttons or a message box's text. Its place at the start is kept while it is
// free. `beside` is the main window, or the window of the object that keeps it (null: the window
// of its parent). Owned by `window`.
class KeepClearOnShow : public QObject {
 public:
  KeepClearOnShow(QWidget *window, QWidget *beside);
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QPointer<QWidget> beside_;
};

// Places the top-level `window`, about to be shown with others (the monitor windows), wholly on
// its screen and no larger than it: at the free place nearest to where it stands, clear of the
// windows in `placed` and of the main window's title and menu bar and parts kept in view (where
// the screen has room; else over them as little as it can be, the main window's bars least). With
// `keepPlaced`, a window placed so before keeps its place (moved only as far as it takes to be
// wholly on its screen). Either way its place is set, so that the window system does not choose
// another for a window shown for the first time. Its outer rectangle is added to `placed`.
void PlaceWindowAmong(std::vector<QRect> &placed, QWidget *window, bool keepPlaced);

// What the window system's frame adds around the top-level `window`; for a window not shown
// or not framed yet, the frame `guess` unless the window has none.
QMargins WindowFrameMargins(const QWidget *window, const QMargins &guess);

// The free area of the screen that shows most of `rect` (the primary screen when none does).
QRect ScreenAreaOf(const QRect &rect);
QScreen *ScreenOf(const QRect &rect);

// Fits the top-level `window` (its outer rectangle, with its frame or `frameGuess`) into `area`:
// smaller when larger, then moved wholly into it. Its minimum size wins over the area.
void FitWindowIntoArea(QWidget *window, const QRect &area, const QMargins &frameGuess = {});

}  // namespace qz
