// Moving a window that has no caption bar by a press on its body. The window system moves it
// (QWindow::startSystemMove, carried out by the compositor or the window manager: the only way
// on Wayland, where a program cannot place its own windows); the program drags the window
// itself only where the window system refuses that (X11 without a window manager, offscreen).
#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

class QWidget;
class QWindow;

namespace qz {

// Lets the top-level `window` be moved by a left press on itself, or on a child that passes
// presses on to it, and a move of the pointer with the button held; every mouse event still
// reaches the window's own handlers. A child of the window, so it ends with it.
//
// The window system is asked to move the window only once the pointer has moved (by the
// platform's drag distance) with the button held, never at the press: a click can be released
// before the window manager takes the pointer over, and one that then waits for a release that
// already came leaves the window stuck to the pointer until the next click.
class WindowMover : public QObject {
 public:
  explicit WindowMover(QWidget *window);

  // True while the program's own drag runs: after the pointer moved with the button held and
  // the window system refused to move the window itself, until the button is released.
  bool Dragging() const { return dragging_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QWidget *window_;
  bool pressed_ = false;  // a left press on the window, not yet released or handed on
  bool dragging_ = false;
  QPoint pressGlobal_;
  QPoint startPos_;
};

// Asks the window system to move `window` with the mouse; false when it refuses.
bool StartSystemMove(QWindow *window);

// While alive, StartSystemMove calls `starter` instead of QWindow::startSystemMove (tests see
// the call and give the answer).
class ScopedSystemMoveStarter {
 public:
  explicit ScopedSystemMoveStarter(std::function<bool(QWindow *)> starter);
  ~ScopedSystemMoveStarter();
  ScopedSystemMoveStarter(const ScopedSystemMoveStarter &) = delete;
  ScopedSystemMoveStarter &operator=(const ScopedSystemMoveStarter &) = delete;

 private:
  std::function<bool(QWindow *)> previous_;
};

}  // namespace qz
