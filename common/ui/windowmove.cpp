/*
 * Lets a captionless window be dragged by its body. A function-local static holds an optional
 * replacement for QWindow::startSystemMove; ScopedSystemMoveStarter swaps it in and restores it,
 * and StartSystemMove uses it when set. WindowMover filters the window's mouse events. A left
 * press records where the pointer and the window were. A move past the drag distance first asks
 * the window system to take over, and moves the window itself only when that is refused. A release
 * clears the state.
 */
#include "common/ui/windowmove.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace qz {
namespace {

std::function<bool(QWindow *)> &Starter() {
  static std::function<bool(QWindow *)> starter;
  return starter;
}

}  // namespace

bool StartSystemMove(QWindow *window) {
  if (window == nullptr) return false;
  if (Starter()) return Starter()(window);
  return window->startSystemMove();
}

ScopedSystemMoveStarter::ScopedSystemMoveStarter(std::function<bool(QWindow *)> starter)
    : previous_(std::move(Starter())) {
  Starter() = std::move(starter);
}

ScopedSystemMoveStarter::~ScopedSystemMoveStarter() {
  Starter() = std::move(previous_);
}

WindowMover::WindowMover(QWidget *window) : QObject(window), window_(window) {
  setObjectName(QStringLiteral("windowMover"));
  window->installEventFilter(this);
}

bool WindowMover::eventFilter(QObject *watched, QEvent *event) {
  // Returning false in every case lets each event also reach the window's own handlers.
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto *mouse = static_cast<QMouseEvent *>(event);
      if (mouse->button() != Qt::LeftButton) break;
      pressed_ = true;
      dragging_ = false;
      pressGlobal_ = mouse->globalPosition().toPoint();
      startPos_ = window_->pos();
      break;
    }
    case QEvent::MouseMove: {
      auto *mouse = static_cast<QMouseEvent *>(event);
      if (!(mouse->buttons() & Qt::LeftButton)) {
        // The release went elsewhere: nothing follows the pointer any longer.
        pressed_ = dragging_ = false;
        break;
      }
      if (!pressed_) break;
      const QPoint by = mouse->globalPosition().toPoint() - pressGlobal_;
      if (!dragging_) {
        if (by.manhattanLength() < QApplication::startDragDistance()) break;
        // A move the window system carries out ends without a release reaching the window: the
        // program keeps no state of its own for it.
        if (StartSystemMove(window_->windowHandle())) {
          pressed_ = false;
          break;
        }
        dragging_ = true;
      }
      // The window keeps its offset from the pointer. With a press at (100,100), the window at
      // (50,50) and the pointer now at (130,110), by is (30,10) and the window goes to (80,60).
      window_->move(startPos_ + by);
      break;
    }
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
        pressed_ = dragging_ = false;
      break;
    default:
      break;
  }
  return false;
}

}  // namespace qz
