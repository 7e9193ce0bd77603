#include "download/ui/datadlusb.h"

#include "common/clock.h"
#include "common/commbusy.h"
#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/parsers.h"
#include "common/resstring.h"
#include "common/ui/choosers.h"
#include "common/ui/window_services.h"
#include "download/filenames.h"
#include "download/manualdl.h"
#include "download/textexport.h"
#include "download/usbdl.h"
#include "platform/usbunit.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qz {
namespace {

constexpr unsigned kTitleId = 35600;
constexpr unsigned kFileGroupId = 18702;
constexpr unsigned kChooseId = 18703;
constexpr unsigned kMethodId = 18704;
constexpr unsigned kAllDataId = 18705;
constexpr unsigned kByHoursId = 18706;
constexpr unsigned kHoursBackId = 18707;
constexpr unsigned kDownloadId = 18708;
constexpr unsigned kStopId = 18709;
constexpr unsigned kCloseId = 18710;
constexpr unsigned kHelpId = 18711;

constexpr unsigned kFailedId = 1072;
constexpr unsigned kCancelledId = 1071;
constexpr unsigned kHoursRangeId = 1074;
constexpr unsigned kFilterId = 1076;
constexpr unsigned kFileTitleId = 1077;
constexpr unsigned kOverwriteId = 1079;
constexpr unsigned kNoFileNameId = 1082;
constexpr unsigned kNoRecordsId = 1085;
constexpr unsigned kNoInfoId = 2044;
constexpr unsigned kHelpFileId = 2144;
constexpr unsigned kHelpMissingId = 1020;

QPushButton *MakeButton(QWidget *parent, unsigned text, int controlId) {
  auto *button = new QPushButton(LoadResString(text), parent);
  button->setObjectName(QStringLiteral("button%1").arg(controlId));
  return button;
}

QString ChooserFilter(const QString &text) {
  const QStringList parts = text.split(QLatin1Char('|'), Qt::SkipEmptyParts);
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i];
  return filters.join(QStringLiteral(";;"));
}

}  // namespace

CDataDlUSB::CDataDlUSB(QWidget *parent) : QDialog(parent) { BuildControls(); }

CDataDlUSB::~CDataDlUSB() {
  if (downloading_) SetCommBusy(false);
}

void CDataDlUSB::BuildControls() {
  setWindowTitle(LoadResString(kTitleId));
  auto *layout = new QVBoxLayout(this);
  auto *fileBox = new QGroupBox(LoadResString(kFileGroupId), this);
  auto *fileLayout = new QHBoxLayout(fileBox);
  file_ = new QLineEdit(fileBox);
  file_->setObjectName(QStringLiteral("edit1148"));
  file_->setMinimumWidth(520);
  choose_ = MakeButton(fileBox, kChooseId, 1147);
  fileLayout->addWidget(file_, 1);
  fileLayout->addWidget(choose_);
  layout->addWidget(fileBox);

  auto *method = new QGroupBox(LoadResString(kMethodId), this);
  auto *methodLayout = new QHBoxLayout(method);
  allData_ = new QRadioButton(LoadResString(kAllDataId), method);
  allData_->setObjectName(QStringLiteral("radio1072"));
  byHours_ = new QRadioButton(LoadResString(kByHoursId), method);
  byHours_->setObjectName(QStringLiteral("radio1073"));
  byHours_->setChecked(true);
  hours_ = new QLineEdit(QStringLiteral("1"), method);
  hours_->setObjectName(QStringLiteral("edit1186"));
  hours_->setMaxLength(5);
  hours_->setMaximumWidth(70);
  methodLayout->addWidget(allData_);
  methodLayout->addWidget(byHours_);
  methodLayout->addWidget(hours_);
  methodLayout->addWidget(new QLabel(LoadResString(kHoursBackId), method));
  methodLayout->addStretch();
  layout->addWidget(method);

  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("progress1185"));
  bar_->setRange(0, 100);
  bar_->setValue(0);
  layout->addWidget(bar_);

  auto *buttons = new QHBoxLayout;
  download_ = MakeButton(this, kDownloadId, 1);
  stop_ = MakeButton(this, kStopId, 3);
  close_ = MakeButton(this, kCloseId, 2);
  help_ = MakeButton(this, kHelpId, 1008);
  buttons->addStretch();
  for (QPushButton *b : {download_, stop_, close_, help_}) buttons->addWidget(b);
  layout->addLayout(buttons);
  download_->setDefault(true);
  stop_->setEnabled(false);

  connect(download_, &QPushButton::clicked, this, &CDataDlUSB::OnDownload);
  connect(stop_, &QPushButton::clicked, this, &CDataDlUSB::OnStop);
  connect(choose_, &QPushButton::clicked, this, &CDataDlUSB::OnFileName);
  connect(close_, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  connect(help_, &QPushButton::clicked, this, &CDataDlUSB::OnHelp);
}

void CDataDlUSB::SetData(const PrmNetConfig &config, int firstSelected, int selectedCount,
                         const std::vector<UnitTreeItem> &items) {
  if (downloading_) return;
  config_ = config;
  selected_ = firstSelected;
  selectedCount_ = selectedCount;
  items_ = items;
  if (selectedCount_ == 1 && selected_ >= 0 && selected_ < static_cast<int>(items_.size())) {
    const std::uint32_t serial = ParseHexText(items_[static_cast<std::size_t>(selected_)].key);
    file_->setText(PlannedDataFilePath(config_, serial, NowSeconds(), &fileType_));
  }
}

QString CDataDlUSB::FileName() const { return file_->text(); }
int CDataDlUSB::Progress() const { return bar_->value(); }

void CDataDlUSB::SetBusy(bool busy) {
  download_->setEnabled(!busy);
  close_->setEnabled(!busy);
  choose_->setEnabled(!busy);
  stop_->setEnabled(busy);
}

void CDataDlUSB::OnDownload() {
  if (downloading_) return;
  const QString path = file_->text();
  if (path.size() <= 2) {
    ShowMessageBox(kNoFileNameId);
    return;
  }
  int hours = 0;
  const bool byHours = byHours_->isChecked();
  if (byHours) {
    const std::optional<int> value = ParseDownloadHours(hours_->text());
    if (!value) {
      ShowMessageBox(kHoursRangeId);
      FocusEditSelectAll(hours_);
      return;
    }
    hours = *value;
  }
  if (QFileInfo(path).isFile() &&
      ShowMessageBox(kOverwriteId, MsgButtons::kYesNo, MsgIcon::kQuestion) != MsgResult::kYes)
    return;
  if (!CheckFolderWritable(path)) return;
  if (CheckCommBusy(true)) return;

  SetCommBusy(true);
  downloading_ = true;
  SetBusy(true);
  QPointer<CDataDlUSB> self(this);
  auto idle = [&] {
    SetCommBusy(false);
    if (!self) return;
    downloading_ = false;
    SetBusy(false);
  };

  std::uint32_t expected = 0;
  if (selectedCount_ == 1 && selected_ >= 0 && selected_ < static_cast<int>(items_.size()))
    expected = ParseHexText(items_[static_cast<std::size_t>(selected_)].key);
  const UsbUnitFound unit = FindUsbUnit(expected);
  if (!self || !unit.found) {
    idle();
    return;
  }
  unitSerial_ = unit.serial;
  unitModel_ = unit.model;

  bar_->setValue(0);
  UsbTransferRequest request;
  request.table.assign(192, 0);
  const int read = unit.model == kUsbModelQz852
                       ? UsbGetRecTblQZ852(unit.serial, request.table.data(), 192)
                       : UsbGetRecTblQZ857(unit.serial, request.table.data(), 192);
  if (!self) {
    idle();
    return;
  }
  if (read < 0) {
    ShowCodeMsg(read, LoadResString(kNoInfoId));
    idle();
    return;
  }
  request.config = config_;
  request.path = path;
  request.model = unit.model;
  request.serial = unit.serial;
  request.byHours = byHours;
  request.hours = hours;
  const int result = RunUsbTransfer(request, [self](int p) {
    if (self && p >= 0 && p <= 100) self->bar_->setValue(p);
  });
  // The worker has ended here; only now is the link free for others.
  idle();
  if (result == 0) return;
  if (result == kUsbNoRecords) {
    ShowMessageBox(kNoRecordsId, MsgButtons::kOk, MsgIcon::kInformation);
  } else if (result == kUsbCancelled) {
    ShowMessageBox(kCancelledId, MsgButtons::kOk, MsgIcon::kInformation);
  } else {
    ShowCodeMsg(result, LoadResString(kFailedId));
  }
}

void CDataDlUSB::OnStop() {
  if (!downloading_ || unitSerial_ == 0) return;
  if (unitModel_ == kUsbModelQz852) {
    QvQZ852Com_CancelDownload(unitSerial_);
  } else {
    QvQZ857Com_CancelDownload(unitSerial_);
  }
}

void CDataDlUSB::OnFileName() {
  const QString extension = QLatin1String(kDataFileExtensions[fileType_ < 7 ? fileType_ : 0]);
  QString path = GetChooserService().ChooseSaveFile(this, LoadResString(kFileTitleId), extension,
                                                    ChooserFilter(LoadResString(kFilterId)));
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += extension;
  file_->setText(path);
}

void CDataDlUSB::OnHelp() {
  if (!OpenDocument(ProgramFolderPath(LoadResString(kHelpFileId))))
    ShowMessageBox(kHelpMissingId);
}

void CDataDlUSB::done(int result) {
  if (downloading_) return;
  QDialog::done(result);
}

void CDataDlUSB::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CDataDlUSB::closeEvent(QCloseEvent *event) {
  if (downloading_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace qz
