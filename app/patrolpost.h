#pragma once
// The one way the patrol's work reaches the windows: whatever touches a window is handed to the
// view's thread (the main thread). Run there already, it runs at once; from another thread it is
// queued to the main thread in the order it was posted (handed over under a lock of our own,
// common/jobtools.h) and never awaited, and dropped when the view is gone.

#include "common/jobtools.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <utility>

namespace qz {

template <typename Work>
void PostToView(QObject &view, Work &&work) {
  if (QThread::currentThread() == view.thread()) {
    std::forward<Work>(work)();
    return;
  }
  PostToMainThread([guard = QPointer<QObject>(&view), work = std::forward<Work>(work)]() mutable {
    if (guard) work();
  });
}

}  // namespace qz
