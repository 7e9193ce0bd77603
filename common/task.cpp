/*
 * Start cancels any previous task. The end callback clears the running flag and logs a failure by
 * rethrowing the result. It then calls ended, which may start again.
 */
#include "common/task.h"

#include "common/logcat.h"

#include <exception>

namespace qz {

void TaskSlot::Start(Task<> task, std::function<void()> ended) {
  Cancel();
  task_ = std::move(task);
  running_ = true;
  task_.Start([this, ended = std::move(ended)] {
    running_ = false;
    if (task_.Failed()) {
      try {
        task_.Result();
      } catch (const std::exception &e) {
        qCWarning(lcCommon) << "a task ended by an exception:" << e.what();
      } catch (...) {
        qCWarning(lcCommon) << "a task ended by an exception";
      }
    }
    if (ended) ended();
  });
}

void TaskSlot::Cancel() {
  task_.Reset();
  running_ = false;
}

}  // namespace qz
