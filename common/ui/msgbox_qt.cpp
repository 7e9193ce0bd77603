#include "common/ui/msgbox_qt.h"

#include <QApplication>
#include <QMessageBox>

namespace qz {
namespace {

QMessageBox::Icon ToIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::kNone:
      return QMessageBox::NoIcon;
    case MsgIcon::kInformation:
      return QMessageBox::Information;
    case MsgIcon::kExclamation:
      return QMessageBox::Warning;
    case MsgIcon::kStop:
      return QMessageBox::Critical;
    case MsgIcon::kQuestion:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToButtons(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::kOk:
      return QMessageBox::Ok;
    case MsgButtons::kOkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case MsgButtons::kYesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case MsgButtons::kYesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

QMessageBox::StandardButton ToButton(MsgResult result) {
  switch (result) {
    case MsgResult::kOk:
      return QMessageBox::Ok;
    case MsgResult::kCancel:
      return QMessageBox::Cancel;
    case MsgResult::kYes:
      return QMessageBox::Yes;
    case MsgResult::kNo:
      return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

}  // namespace

MsgResult QtMessageBoxService::Show(const MessageBoxRequest &request) {
  QWidget *parent = owner_ ? owner_.data() : QApplication::activeWindow();
  QMessageBox box(ToIcon(request.icon), request.caption, request.text, ToButtons(request.buttons),
                  parent);
  box.setWindowModality(Qt::ApplicationModal);
  box.setDefaultButton(ToButton(request.defaultButton));
  box.exec();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Yes:
      return MsgResult::kYes;
    case QMessageBox::No:
      return MsgResult::kNo;
    case QMessageBox::Cancel:
      return MsgResult::kCancel;
    case QMessageBox::Ok:
      return MsgResult::kOk;
    default:
      break;
  }
  // Closed without a button: the answer a closed box gives.
  switch (request.buttons) {
    case MsgButtons::kOk:
      return MsgResult::kOk;
    case MsgButtons::kYesNo:
      return MsgResult::kNo;
    default:
      return MsgResult::kCancel;
  }
}

}  // namespace qz
