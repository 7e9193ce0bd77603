#pragma once
// The one way the patrol's work reaches the windows: whatever touches a window is handed to the
// view's thread. Run there already, it runs at once; from another thread it is queued to the
// view in the order it was posted and never awaited, and dropped when the view is gone.

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

namespace qz {

template <typename Work>
void PostToView(QObject &view, Work &&work) {
  if (QThread::currentThread() == view.thread()) {
    std::forward<Work>(work)();
    return;
  }
  QMetaObject::invokeMethod(&view, std::forward<Work>(work), Qt::QueuedConnection);
}

}  // namespace qz
