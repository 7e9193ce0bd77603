/*
 * Two timer hosts behind one interface: real single-shot QTimers on the event loop, and a manual
 * clock whose due timers fire only inside Advance. Each host numbers its timers from 1 upward.
 */
#include "graph/timers.h"

#include <QTimer>

namespace qz {

QtTimerHost::QtTimerHost() = default;
QtTimerHost::~QtTimerHost() = default;

int QtTimerHost::Start(int ms, std::function<void(int)> fn) {
  const int id = next_++;
  auto timer = std::make_unique<QTimer>();
  timer->setSingleShot(true);
  QObject::connect(timer.get(), &QTimer::timeout, [this, id, fn = std::move(fn)] {
    // The tick owns its timer: it is gone before the procedure runs.
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // The emitting timer goes to deleteLater rather than being destroyed here; erasing it before
    // fn runs keeps Pending exact and lets fn Kill or start timers freely.
    it->second.release()->deleteLater();
    timers_.erase(it);
    fn(id);
  });
  timer->start(ms);
  timers_[id] = std::move(timer);
  return id;
}

void QtTimerHost::Kill(int id) {
  timers_.erase(id);
}

int ManualTimerHost::Start(int ms, std::function<void(int)> fn) {
  const int id = next_++;
  timers_[id] = Entry{now_ + ms, seq_++, std::move(fn)};
  return id;
}

void ManualTimerHost::Advance(long long ms) {
  const long long end = now_ + ms;
  for (;;) {
    // Earliest due time first, ties by start order; rescanning after each callback also fires
    // timers it starts that fall due before end.
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.due <= end &&
          (best == timers_.end() || it->second.due < best->second.due ||
           (it->second.due == best->second.due && it->second.seq < best->second.seq)))
        best = it;
    if (best == timers_.end()) break;
    now_ = best->second.due;
    const int id = best->first;
    auto fn = std::move(best->second.fn);
    timers_.erase(best);
    fn(id);
  }
  now_ = end;
}

}  // namespace qz
