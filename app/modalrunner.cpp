#include "app/modalrunner.h"

#include <QDialog>

#include <utility>

namespace qz {
namespace {

ModalRunner &Installed() {
  static ModalRunner runner;
  return runner;
}

}  // namespace

int RunModalDialog(QDialog &dialog) {
  // A copy: the runner may install another one while it runs.
  const ModalRunner runner = Installed();
  if (runner) return runner(dialog);
  return dialog.exec();
}

ModalRunner SetModalRunner(ModalRunner runner) {
  ModalRunner previous = std::move(Installed());
  Installed() = std::move(runner);
  return previous;
}

}  // namespace qz
