/*
 * Builds the root-folder dialog: a read-only line showing the folder, a browse button and OK,
 * placed in dialog units. The constructor reads the folder once into path_. OnBrowse replaces
 * path_ with the user's choice, writes it to the profile and shows it.
 */
#include "app/appsettings.h"

#include "app/dialogunits.h"
#include "common/folders.h"
#include "common/msgbox.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/ui/choosers.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

namespace qz {
namespace {

void Place(QWidget *widget, int x, int y, int width, int height) {
  const QSize at = DialogUnitsToPixels(x, y);
  const QSize size = DialogUnitsToPixels(width, height);
  widget->setGeometry(at.width(), at.height(), size.width(), size.height());
}

}  // namespace

CAppSettings::CAppSettings(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CAppSettings"));
  setWindowTitle(LoadResString(StrId::kAppSettingsCaption));
  setFixedSize(DialogUnitsToPixels(350, 82));

  auto *group = new QGroupBox(LoadResString(StrId::kRootFolderGroup), this);
  Place(group, 7, 7, 336, 46);

  pathEdit_ = new QLineEdit(this);
  pathEdit_->setObjectName(QStringLiteral("ctl%1").arg(kPathControl));
  // Read-only, so the path changes only through the folder chooser in OnBrowse.
  pathEdit_->setReadOnly(true);
  Place(pathEdit_, 14, 26, 268, 14);

  browse_ = new QPushButton(LoadResString(StrId::kRootFolderBrowse), this);
  browse_->setObjectName(QStringLiteral("ctl%1").arg(kBrowseControl));
  browse_->setAutoDefault(false);
  Place(browse_, 288, 26, 48, 14);
  connect(browse_, &QPushButton::clicked, this, &CAppSettings::OnBrowse);

  auto *ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ctl1"));
  ok->setDefault(true);
  Place(ok, 293, 61, 50, 14);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  // This is the only read of the current folder. Later changes elsewhere are not shown while the
  // dialog is open.
  path_ = GetRootFolder();
  pathEdit_->setText(path_);
}

void CAppSettings::OnBrowse() {
  const QString chosen =
      GetChooserService().ChooseFolder(this, LoadResString(StrId::kChooseRootFolder), path_);
  // An empty result is taken as cancelled. An unchanged path writes nothing and shows no message.
  if (chosen.isEmpty() || chosen == path_) return;
  path_ = chosen;
  // Written at once, apart from OK, so closing the dialog any other way keeps the new folder in
  // the profile.
  ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath), path_);
  pathEdit_->setText(path_);
  ShowMessageBox(StrId::kCopyAndRestart, MsgButtons::kOk, MsgIcon::kInformation);
}

}  // namespace qz
