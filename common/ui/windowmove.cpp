#include "common/ui/windowmove.h"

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
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto *mouse = static_cast<QMouseEvent *>(event);
      if (mouse->button() != Qt::LeftButton) break;
      dragging_ = false;
      // A move the window system carries out ends without a release reaching the window: the
      // program keeps no state of its own for it.
      if (StartSystemMove(window_->windowHandle())) break;
      dragging_ = true;
      pressGlobal_ = mouse->globalPosition().toPoint();
      startPos_ = window_->pos();
      break;
    }
    case QEvent::MouseMove: {
      auto *mouse = static_cast<QMouseEvent *>(event);
      if (!dragging_ || !(mouse->buttons() & Qt::LeftButton)) break;
      window_->move(startPos_ + (mouse->globalPosition().toPoint() - pressGlobal_));
      break;
    }
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) dragging_ = false;
      break;
    default:
      break;
  }
  return false;
}

}  // namespace qz
