/*
 * Holds what the download dialogs share: helpers that make named buttons and chooser filters, a
 * base dialog, and the frame of the single-unit dialog. The base dialog reads the hours from the
 * method box, checks the data-file targets and refuses to close while Busy() is true. SetData
 * fills the single-unit dialog before it opens, and with one selected unit its path box holds the
 * planned data-file path, which ChooseDataFile can replace. ConfirmDataFileTargets is a coroutine:
 * it asks about every existing file first, then probes each folder on the data-folder writer and
 * stops at the first refusal.
 */
#include "download/ui/dldialog.h"

#include "common/clock.h"
#include "common/commbusy.h"
#include "common/datawriter.h"
#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/parsers.h"
#include "common/resstring.h"
#include "common/task.h"
#include "common/ui/choosers.h"
#include "common/ui/window_services.h"
#include "download/filenames.h"
#include "download/manualdl.h"
#include "download/textexport.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qz {

QPushButton *MakeDialogButton(QWidget *parent, StrId textId, int controlId) {
  auto *button = new QPushButton(LoadResString(textId), parent);
  // Control id 1147, for example, gives the object name "button1147".
  button->setObjectName(QStringLiteral("button%1").arg(controlId));
  return button;
}

QString ChooserFilterOf(const QString &text) {
  // Splitting "A|*.x|B|*.y" gives A, *.x, B and *.y. The loop keeps the even parts, A and B, and
  // joins them as "A;;B". An odd last part has no partner and is dropped.
  const QStringList parts = text.split(QLatin1Char('|'), Qt::SkipEmptyParts);
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i];
  return filters.join(QStringLiteral(";;"));
}

// ---------------------------------------------------------------------------------------------

CDownloadDialogBase::CDownloadDialogBase(QWidget *parent) : QDialog(parent) {}

QGroupBox *CDownloadDialogBase::BuildMethodBox(StrId titleId, StrId allDataId, StrId byHoursId,
                                               StrId hoursBackId, const QString &hoursName) {
  auto *method = new QGroupBox(LoadResString(titleId), this);
  auto *methodLayout = new QHBoxLayout(method);
  allData_ = new QRadioButton(LoadResString(allDataId), method);
  allData_->setObjectName(QStringLiteral("radio1072"));
  byHours_ = new QRadioButton(LoadResString(byHoursId), method);
  byHours_->setObjectName(QStringLiteral("radio1073"));
  // By default the dialog is set to the last hours with the text "1", so a plain download fetches
  // one hour.
  byHours_->setChecked(true);
  hours_ = new QLineEdit(QStringLiteral("1"), method);
  hours_->setObjectName(hoursName);
  hours_->setMaxLength(5);
  hours_->setMaximumWidth(70);
  methodLayout->addWidget(allData_);
  methodLayout->addWidget(byHours_);
  methodLayout->addWidget(hours_);
  methodLayout->addWidget(new QLabel(LoadResString(hoursBackId), method));
  methodLayout->addStretch();
  return method;
}

bool CDownloadDialogBase::ReadHours(int &hours) {
  // Set to 0 first, so both the all-data path and the refused path leave 0 in the caller's
  // variable.
  hours = 0;
  if (allData_->isChecked()) return true;
  // ParseDownloadHours decides which text and range it accepts; an empty result means the text was
  // refused.
  const std::optional<int> value = ParseDownloadHours(hours_->text());
  if (!value) {
    ShowMessageBox(StrId::kNumberRange);
    // Focusing the box and selecting its text lets the user type over the bad number at once.
    FocusEditSelectAll(hours_);
    return false;
  }
  hours = *value;
  return true;
}

Task<bool> CDownloadDialogBase::ConfirmDataFileTargets(const std::vector<QString> &targets) {
  // Every overwrite question comes before any disk probe. A No to any file ends the check before
  // any folder is touched.
  for (const QString &target : targets) {
    if (QFileInfo(target).isFile() && ShowMessageBox(StrId::kConfirmOverwrite, MsgButtons::kYesNo,
                                                     MsgIcon::kQuestion) != MsgResult::kYes)
      co_return false;
  }
  for (const QString &target : targets) {
    DataWrite probe;
    // The probe works on the target name plus ".test", so "a.dat" is probed as "a.dat.test". The
    // lambda holds its own copy of `target`, so it does not depend on the loop variable.
    probe.path = target + QStringLiteral(".test");
    probe.run = [target] { return ProbeFolderWritable(target); };
    // The task waits here while the writer runs the probe. The first folder that cannot be written
    // ends the check, and the rest are not probed.
    const bool writable = co_await WrittenBy(GetDataWriter(), std::move(probe));
    if (!writable) {
      ShowFolderNotWritable(target);
      co_return false;
    }
  }
  co_return true;
}

void CDownloadDialogBase::OnHelp() {
  if (!OpenDocument(ProgramFolderPath(LoadResString(StrId::kHelpFile))))
    ShowMessageBox(StrId::kHelpMissing);
}

// Every path that ends the dialog comes through here: the close button, accept and reject. None of
// them does anything while Busy().
void CDownloadDialogBase::done(int result) {
  if (Busy()) return;
  QDialog::done(result);
}

void CDownloadDialogBase::keyPressEvent(QKeyEvent *event) {
  // Escape is swallowed even when no download runs, so it never reaches QDialog's reject.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CDownloadDialogBase::closeEvent(QCloseEvent *event) {
  // Closing the window is ignored while Busy(), just as done() is.
  if (Busy()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------

CSingleUnitDownloadDialog::CSingleUnitDownloadDialog(const Texts &texts, QWidget *parent)
    : CDownloadDialogBase(parent), run_(std::make_unique<TaskSlot>()) {
  setWindowTitle(LoadResString(texts.title));
  auto *layout = new QVBoxLayout(this);
  if (texts.placeUnit) layout->addWidget(new QLabel(LoadResString(*texts.placeUnit), this));

  auto *fileBox = new QGroupBox(LoadResString(StrId::kOpticalDlFileGroup), this);
  auto *fileLayout = new QHBoxLayout(fileBox);
  file_ = new QLineEdit(fileBox);
  file_->setObjectName(QStringLiteral("edit1148"));
  file_->setMinimumWidth(520);
  choose_ = MakeDialogButton(fileBox, StrId::kOpticalDlChoose, 1147);
  fileLayout->addWidget(file_, 1);
  fileLayout->addWidget(choose_);
  layout->addWidget(fileBox);

  layout->addWidget(BuildMethodBox(StrId::kOpticalDlMethod, StrId::kOpticalDlAllData,
                                   StrId::kOpticalDlByHours, StrId::kOpticalDlHoursBack,
                                   QStringLiteral("edit1186")));

  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("progress1185"));
  bar_->setRange(0, 100);
  bar_->setValue(0);
  layout->addWidget(bar_);
  // The status line is built only on request, which is why SetStatus checks it for null.
  if (texts.statusLine) {
    status_ = new QLineEdit(this);
    status_->setObjectName(QStringLiteral("edit1222"));
    status_->setReadOnly(true);
    layout->addWidget(status_);
  }

  auto *buttons = new QHBoxLayout;
  download_ = MakeDialogButton(this, StrId::kOpticalDlDownload, 1);
  stop_ = MakeDialogButton(this, StrId::kOpticalDlStop, 3);
  close_ = MakeDialogButton(this, StrId::kOpticalDlClose, 2);
  help_ = MakeDialogButton(this, StrId::kOpticalDlHelp, 1008);
  buttons->addStretch();
  for (QPushButton *b : {download_, stop_, close_, help_}) buttons->addWidget(b);
  layout->addLayout(buttons);
  download_->setDefault(true);
  // Stop stays off until SetButtonsBusy(true) turns it on.
  stop_->setEnabled(false);

  // Goes through done(), so the Busy() check also covers the close button.
  connect(close_, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  connect(help_, &QPushButton::clicked, this, &CSingleUnitDownloadDialog::OnHelp);
}

CSingleUnitDownloadDialog::~CSingleUnitDownloadDialog() = default;

bool CSingleUnitDownloadDialog::RunUnderWay() const {
  // Stays true after downloading_ is cleared for as long as the task slot still runs, for example
  // while files are saved or a last message waits.
  return downloading_ || run_->Running();
}

void CSingleUnitDownloadDialog::SetData(const PrmNetConfig &config, int firstSelected,
                                        int selectedCount, const std::vector<UnitTreeItem> &items) {
  // Ignored while a download runs, so the model and items that the download reads are not
  // replaced.
  if (downloading_) return;
  config_ = config;
  selected_ = firstSelected;
  selectedCount_ = selectedCount;
  items_ = items;
  // The path box is filled only for exactly one valid selection; otherwise it keeps its text.
  // fileType_ is passed by address here and is later read by DefaultExtension.
  if (selectedCount_ == 1 && selected_ >= 0 && selected_ < static_cast<int>(items_.size()))
    file_->setText(PlannedDataFilePath(config_, SelectedSerial(), NowSeconds(), &fileType_));
}

std::uint32_t CSingleUnitDownloadDialog::SelectedSerial() const {
  if (selectedCount_ != 1 || selected_ < 0 || selected_ >= static_cast<int>(items_.size()))
    return 0;
  // The item's key is hex text, and ParseHexText turns it into the serial.
  return ParseHexText(items_[static_cast<std::size_t>(selected_)].key);
}

QString CSingleUnitDownloadDialog::FileName() const {
  return file_->text();
}
int CSingleUnitDownloadDialog::Progress() const {
  return bar_->value();
}

void CSingleUnitDownloadDialog::SetButtonsBusy(bool busy) {
  download_->setEnabled(!busy);
  close_->setEnabled(!busy);
  choose_->setEnabled(!busy);
  stop_->setEnabled(busy);
}

void CSingleUnitDownloadDialog::SetSaving(bool saving) {
  download_->setEnabled(!saving);
  choose_->setEnabled(!saving);
  // Close stays enabled while saving, unlike in SetButtonsBusy, because saving does not make the
  // dialog Busy().
  close_->setEnabled(true);
  stop_->setEnabled(false);
  SetStatus(saving ? LoadResString(StrId::kDataFileSaving) : QString());
}

void CSingleUnitDownloadDialog::SetStatus(const QString &text) {
  if (status_ != nullptr) status_->setText(text);
}

QString CSingleUnitDownloadDialog::DefaultExtension() const {
  // A fileType_ of 7 or above falls back to entry 0 of the table.
  return QLatin1String(kDataFileExtensions[fileType_ < 7 ? fileType_ : 0]);
}

void CSingleUnitDownloadDialog::ChooseDataFile(const QString &initial) {
  QString path =
      GetChooserService().ChooseSaveFile(this, LoadResString(StrId::kChooseFileName), initial,
                                         ChooserFilterOf(LoadResString(StrId::kDataFileFilter)));
  // An empty path means the chooser was cancelled, and the path box keeps its old text.
  if (path.isEmpty()) return;
  // Only a name with no suffix at all, such as "unit", gets DefaultExtension() appended as it is;
  // a name the user gave a suffix keeps it.
  if (QFileInfo(path).suffix().isEmpty()) path += DefaultExtension();
  file_->setText(path);
}

}  // namespace qz
