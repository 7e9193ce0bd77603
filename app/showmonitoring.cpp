// The monitoring notice.
#include "app/showmonitoring.h"

#include "common/resstring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace qz {

CShowMonitoring::CShowMonitoring(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("dlg%1").arg(kDialogResource));
  setModal(false);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 10, 10, 10);
  text_ = new QLabel(LoadResString(StrId::kMonitoringRunning), this);
  text_->setObjectName(QStringLiteral("ctl%1").arg(kTextControl));
  text_->setMinimumWidth(220);
  // Presses on the text reach the window, which drags itself.
  text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  hide_ = new QPushButton(LoadResString(StrId::kMonitoringNoticeHide), this);
  hide_->setObjectName(QStringLiteral("ctl%1").arg(kHideButtonControl));
  layout->addWidget(text_, 1);
  layout->addWidget(hide_);
  connect(hide_, &QPushButton::clicked, this, &CShowMonitoring::OnHide);
  setStyleSheet(
      QStringLiteral("QDialog#dlg%1 { border: 1px solid palette(dark); }").arg(kDialogResource));
  showFlag = true;
  adjustSize();
}

void CShowMonitoring::SetText(const QString &text) {
  text_->setText(text);
}

QString CShowMonitoring::Text() const {
  return text_->text();
}

void CShowMonitoring::ShowIfWanted() {
  if (!showFlag) return;
  show();
  raise();
}

void CShowMonitoring::OnHide() {
  // For the rest of the run; the profile keeps its value.
  hide();
  showFlag = false;
}

void CShowMonitoring::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
    return;
  }
  QDialog::mousePressEvent(event);
}

void CShowMonitoring::mouseMoveEvent(QMouseEvent *event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton)) {
    move(event->globalPosition().toPoint() - dragOffset_);
    event->accept();
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void CShowMonitoring::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
  QDialog::mouseReleaseEvent(event);
}

}  // namespace qz
