#pragma once
// Runs the program's modal dialogs through one replaceable function, so that tests can answer a
// dialog without blocking on it.

#include <functional>

class QDialog;

namespace qz {

// Runs `dialog` modally and returns its result (QDialog::Accepted or QDialog::Rejected).
using ModalRunner = std::function<int(QDialog &dialog)>;

// Runs the dialog through the installed runner; without one, QDialog::exec().
int RunModalDialog(QDialog &dialog);

// Installs `runner` (an empty one restores exec()) and returns the one before.
ModalRunner SetModalRunner(ModalRunner runner);

// Installs a runner for the lifetime of this object and restores the previous one afterwards.
class ScopedModalRunner {
 public:
  explicit ScopedModalRunner(ModalRunner runner) : previous_(SetModalRunner(std::move(runner))) {}
  ~ScopedModalRunner() { SetModalRunner(std::move(previous_)); }
  ScopedModalRunner(const ScopedModalRunner &) = delete;
  ScopedModalRunner &operator=(const ScopedModalRunner &) = delete;

 private:
  ModalRunner previous_;
};

}  // namespace qz
