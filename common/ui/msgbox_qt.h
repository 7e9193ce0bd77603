// The Qt implementation of the message-box service.
#pragma once

#include "common/msgbox.h"

#include <QPointer>
#include <QWidget>

namespace qz {

// Shows the program's message boxes with QMessageBox, modal for the whole program, owned by the
// given window (the main window) or, without one, by the active window.
class QtMessageBoxService : public MessageBoxService {
 public:
  explicit QtMessageBoxService(QWidget *owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget *owner) { owner_ = owner; }
  MsgResult Show(const MessageBoxRequest &request) override;

 private:
  QPointer<QWidget> owner_;
};

}  // namespace qz
