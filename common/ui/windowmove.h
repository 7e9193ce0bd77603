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
// presses on to it; every mouse event still reaches the window's own handlers. A child of the
// window, so it ends with it.
class WindowMover : public QObject {
 public:
  explicit WindowMover(QWidget *window);

  // True while the program's own drag runs: after a press that the window system refused to
  // turn into a move of its own, until the button is released.
  bool Dragging() const { return dragging_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QWidget *window_;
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
