// The Qt implementation of the message-box service.
#pragma once

#include "common/msgbox.h"

#include <QFontMetrics>
#include <QPointer>
#include <QWidget>

namespace qz {

// `text` with every line wider than `limit` pixels in `metrics` broken into lines that fit:
// after a path separator or a space in the second half of the line, else where it is full.
QString WrapLongLines(const QString &text, const QFontMetrics &metrics, int limit);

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
