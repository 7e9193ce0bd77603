#include "app/aboutdlg.h"

#include "app/appicons.h"
#include "app/appsettings.h"
#include "app/dialogunits.h"
#include "app/version.h"
#include "common/resstring.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace qz {
namespace {

// Converts the origin and the extent through DialogUnitsToPixels separately, reading width() as x
// and height() as y from each result.
void Place(QWidget *widget, int x, int y, int width, int height) {
  const QSize at = DialogUnitsToPixels(x, y);
  const QSize size = DialogUnitsToPixels(width, height);
  widget->setGeometry(at.width(), at.height(), size.width(), size.height());
}

}  // namespace

const CAboutDlg::Click CAboutDlg::kSequence[5] = {
    {Qt::RightButton, Qt::NoModifier},
    {Qt::RightButton, Qt::NoModifier},
    {Qt::LeftButton, Qt::ControlModifier},
    {Qt::RightButton, Qt::ShiftModifier},
    {Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier},
};

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CAboutDlg"));
  setWindowTitle(LoadResString(StrId::kAboutCaption));
  setFixedSize(DialogUnitsToPixels(260, 62));

  auto *icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  Place(icon, 11, 14, 22, 22);

  auto *title =
      new QLabel(QStringLiteral("QZ-800C for Windows Ver.") + QLatin1String(kProgramVersion), this);
  Place(title, 40, 14, 156, 9);
  auto *second =
      new QLabel(QStringLiteral("Copyright (C) ") + LoadResString(StrId::kCompanyName), this);
  Place(second, 40, 28, 156, 9);

  auto *ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ctl1"));
  ok->setDefault(true);
  Place(ok, 203, 41, 50, 14);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  appSettings_ = new QPushButton(QStringLiteral("AppSettings"), this);
  appSettings_->setObjectName(QStringLiteral("ctl%1").arg(kAppSettingsButton));
  // Keeps the button from becoming the default when it has focus, so Enter still goes to OK.
  appSettings_->setAutoDefault(false);
  Place(appSettings_, 203, 7, 50, 14);
  appSettings_->hide();
  connect(appSettings_, &QPushButton::clicked, this, &CAboutDlg::OnAppSettings);
}

void CAboutDlg::OnBackgroundClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  const auto matches = [&](std::size_t step) {
    return kSequence[step].button == button && kSequence[step].modifiers == modifiers;
  };
  // Once the sequence is complete, step_ stays at 5 and later clicks change nothing, so the button
  // stays shown.
  if (step_ >= std::size(kSequence)) return;
  if (matches(step_)) {
    ++step_;
  } else {
    // A wrong click starts over, but it counts as the first step when it matches kSequence[0]. For
    // example, right, right, right gives step_ 1, because the third right click is not Ctrl+left.
    step_ = matches(0) ? 1 : 0;
  }
  if (step_ == std::size(kSequence)) appSettings_->show();
}

void CAboutDlg::OnAppSettings() {
  CAppSettings dialog(this);
  dialog.exec();
}

void CAboutDlg::mousePressEvent(QMouseEvent *event) {
  // Other modifier bits are dropped so that they cannot spoil a match, while Alt is kept, so
  // holding Alt breaks one.
  const Qt::KeyboardModifiers held =
      event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  OnBackgroundClick(event->button(), held);
  // The base class still gets the press.
  QDialog::mousePressEvent(event);
}

}  // namespace qz
