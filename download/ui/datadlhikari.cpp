#include "download/ui/datadlhikari.h"

#include "common/clock.h"
#include "common/commbusy.h"
#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/parsers.h"
#include "common/resstring.h"
#include "common/ui/choosers.h"
#include "common/ui/window_services.h"
#include "common/wait.h"
#include "download/filenames.h"
#include "download/manualdl.h"
#include "download/savedata.h"
#include "download/textexport.h"
#include "download/viewer.h"
#include "model/optdl.h"
#include "protocol/recordheader.h"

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
#include <QTimer>
#include <QVBoxLayout>

namespace qz {
namespace {

constexpr unsigned kTitleId = 18700;
constexpr unsigned kPlaceUnitId = 18701;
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

constexpr unsigned kCheckFolderId = 1021;
constexpr unsigned kOtherUnitId = 1038;
constexpr unsigned kSaveFailedId = 1068;
constexpr unsigned kBadAttributesId = 1069;
constexpr unsigned kHoursRangeId = 1074;
constexpr unsigned kFilterId = 1076;
constexpr unsigned kFileTitleId = 1077;
constexpr unsigned kOverwriteId = 1079;
constexpr unsigned kNoFileNameId = 1082;
constexpr unsigned kConfirmId = 1083;
constexpr unsigned kStartFailedId = 1087;
constexpr unsigned kNoOpticalUnitId = 2032;
constexpr unsigned kNoUsbBaseId = 2126;
constexpr unsigned kHelpFileId = 2144;
constexpr unsigned kHelpMissingId = 1020;

constexpr int kTimerMs = 2000;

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

CDataDlHikari::CDataDlHikari(const PrmNetConfig &config, int firstSelected, int selectedCount,
                             const std::vector<UnitTreeItem> &items, QWidget *parent)
    : QDialog(parent) {
  BuildControls();
  SetData(config, firstSelected, selectedCount, items);
}

CDataDlHikari::~CDataDlHikari() {
  if (downloading_) SetCommBusy(false);
}

void CDataDlHikari::BuildControls() {
  setWindowTitle(LoadResString(kTitleId));
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(LoadResString(kPlaceUnitId), this));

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
  status_ = new QLineEdit(this);
  status_->setObjectName(QStringLiteral("edit1222"));
  status_->setReadOnly(true);
  layout->addWidget(status_);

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

  timer_ = new QTimer(this);
  timer_->setInterval(kTimerMs);
  connect(timer_, &QTimer::timeout, this, &CDataDlHikari::OnProgressTimer);
  connect(download_, &QPushButton::clicked, this, &CDataDlHikari::OnDownload);
  connect(stop_, &QPushButton::clicked, this, &CDataDlHikari::OnStop);
  connect(choose_, &QPushButton::clicked, this, &CDataDlHikari::OnChooseFile);
  connect(close_, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  connect(help_, &QPushButton::clicked, this, &CDataDlHikari::OnHelp);
}

void CDataDlHikari::SetData(const PrmNetConfig &config, int firstSelected, int selectedCount,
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

QString CDataDlHikari::FileName() const { return file_->text(); }
int CDataDlHikari::Progress() const { return bar_->value(); }

void CDataDlHikari::SetIdle() {
  SetCommBusy(false);
  download_->setEnabled(true);
  close_->setEnabled(true);
  choose_->setEnabled(true);
  stop_->setEnabled(false);
  for (QWidget *w : {static_cast<QWidget *>(file_), static_cast<QWidget *>(allData_),
                     static_cast<QWidget *>(byHours_), static_cast<QWidget *>(hours_)})
    w->setEnabled(true);
  downloading_ = false;
}

void CDataDlHikari::OnDownload() {
  if (downloading_) return;
  const QString fileName = file_->text();
  if (fileName.size() <= 2) {
    ShowMessageBox(kNoFileNameId);
    return;
  }
  int hours = 0;
  if (byHours_->isChecked()) {
    const std::optional<int> value = ParseDownloadHours(hours_->text());
    if (!value) {
      ShowMessageBox(kHoursRangeId);
      FocusEditSelectAll(hours_);
      return;
    }
    hours = *value;
  }
  // The question and the probe look at the file that will be written.
  std::uint32_t expectedSerial = 0;
  if (selectedCount_ == 1 && selected_ >= 0 && selected_ < static_cast<int>(items_.size()))
    expectedSerial = ParseHexText(items_[static_cast<std::size_t>(selected_)].key);
  const QString target = expectedSerial != 0
                             ? ExpectedDataFilePath(fileName, config_, expectedSerial)
                             : fileName;
  if (QFileInfo(target).isFile() &&
      ShowMessageBox(kOverwriteId, MsgButtons::kYesNo, MsgIcon::kQuestion) != MsgResult::kYes)
    return;
  if (!CheckFolderWritable(target)) return;
  if (CheckCommBusy(true)) return;
  // A worker that did not stop after an earlier stop still owns the job's commands.
  if (session_.opticalJob.running.load()) return;

  bar_->setValue(0);
  const int minutes = OpticalRangeMinutes(allData_->isChecked(), hours);
  SetCommBusy(true);
  downloading_ = true;  // keeps the dialog open while the base unit is asked
  download_->setEnabled(false);
  close_->setEnabled(false);
  choose_->setEnabled(false);
  stop_->setEnabled(true);
  for (QWidget *w : {static_cast<QWidget *>(file_), static_cast<QWidget *>(allData_),
                     static_cast<QWidget *>(byHours_), static_cast<QWidget *>(hours_)})
    w->setEnabled(false);
  QPointer<CDataDlHikari> self(this);

  std::vector<std::uint32_t> bases;
  if (FindUsbBaseUnits(bases) == 0) {
    if (!self) return;
    SetIdle();
    ShowMessageBox(kNoUsbBaseId);
    return;
  }
  if (!self) return;
  config_.SetBaseSerial(bases.front());

  Bytes info;
  std::uint32_t serial = 0;
  int status = 0;
  const int read = ReadOpticalUnitInfo(nullptr, info, session_.retries, config_, serial, status);
  if (!self) return;
  if (read != 0 || serial == 0) {
    SetIdle();
    ShowStatusMsg(status, kNoOpticalUnitId);
    return;
  }
  unitSerial_ = serial;
  if (expectedSerial != 0 && expectedSerial != serial &&
      ShowMessageBox(LoadResString(kOtherUnitId) + QLatin1Char('\n') + LoadResString(kConfirmId),
                     MsgButtons::kYesNo, MsgIcon::kQuestion) != MsgResult::kYes) {
    if (self) SetIdle();
    return;
  }
  if (!self) return;

  const std::uint64_t id = ++jobSeq_;
  auto *ticket = new JobTicket(
      id, [this](std::uint64_t endedId, int) { FinishDownload(endedId); }, this);
  const int started = StartManualOpticalDownload(session_, config_, serial, minutes, ticket);
  if (started == 0) {
    currentJob_ = id;
    timer_->start();
    return;
  }
  delete ticket;
  ShowMessageBox(kStartFailedId);
  if (self) SetIdle();
}

void CDataDlHikari::FinishDownload(std::uint64_t id) {
  // Only the end of the current job counts.
  if (!downloading_ || id != currentJob_) return;
  timer_->stop();
  ManualDownloadResult out = FinishManualOpticalDownload(session_);
  SetIdle();
  QPointer<CDataDlHikari> self(this);

  if (out.result != 0) {
    ShowMessageBox(OpticalFinishMessage(out.result, out.lastStatus, out.errorCode));
    return;
  }
  const std::uint32_t serial = out.serial != 0 ? out.serial : unitSerial_;
  const Bytes &header = out.halves[0].header;
  const int kind = RecordHeader::Of(header).Kind1().value_or(0);
  const QString fileName = file_->text();
  const bool logger = UsesLoggerFormat(fileName, config_);
  const QString path = MakeDataFilePath(fileName, kind, logger);
  if (path.isEmpty()) {
    ShowMessageBox(kBadAttributesId);
    return;
  }
  if (SaveDownloadedData(path, config_, serial, logger, out.halves[0], &out.halves[0], 0)) {
    bar_->setValue(100);
    LaunchViewerForFile(path, true);
  } else {
    ShowMessageBox(LoadResString(kSaveFailedId) + QStringLiteral("\n\n") +
                   LoadResString(kCheckFolderId));
  }
  if (self && HasDownloadBatteryReporter()) ReportDownloadBattery(DownloadedUnitOf(header));
}

void CDataDlHikari::OnStop() {
  if (!downloading_ || session_.opticalJob.cancel.load()) return;
  session_.opticalJob.cancel = 1;
  QPointer<CDataDlHikari> self(this);
  const std::int64_t until = NowMilliseconds() + 20000;
  while (self && session_.opticalJob.running.load() && NowMilliseconds() < until)
    WaitWithMessages(100);
}

void CDataDlHikari::OnProgressTimer() {
  if (!downloading_) return;
  int received = 0, total = 0;
  ManualOpticalProgress(session_, received, total);
  if (received < 1 || total < 1 || received > total) return;
  const int p = static_cast<int>(static_cast<double>(received) / total * 100.0);
  if (p >= 0 && p <= 100) bar_->setValue(p);
}

void CDataDlHikari::OnChooseFile() {
  QString initial = file_->text();
  if (initial.isEmpty()) initial = QLatin1String(kDataFileExtensions[fileType_ < 7 ? fileType_ : 0]);
  QString path = GetChooserService().ChooseSaveFile(this, LoadResString(kFileTitleId), initial,
                                                    ChooserFilter(LoadResString(kFilterId)));
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty())
    path += QLatin1String(kDataFileExtensions[fileType_ < 7 ? fileType_ : 0]);
  file_->setText(path);
}

void CDataDlHikari::OnHelp() {
  if (!OpenDocument(ProgramFolderPath(LoadResString(kHelpFileId))))
    ShowMessageBox(kHelpMissingId);
}

void CDataDlHikari::done(int result) {
  // The dialog stays open while a download runs; it ends with the job or after a stop.
  if (downloading_) return;
  QDialog::done(result);
}

void CDataDlHikari::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CDataDlHikari::closeEvent(QCloseEvent *event) {
  if (downloading_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace qz
