#include "download/ui/datadlhikari.h"

#include "common/clock.h"
#include "common/commbusy.h"
#include "common/msgbox.h"
#include "common/parsers.h"
#include "common/resstring.h"
#include "common/ui/window_services.h"
#include "common/wait.h"
#include "download/filenames.h"
#include "download/manualdl.h"
#include "download/savedata.h"
#include "download/textexport.h"
#include "download/viewer.h"
#include "model/optdl.h"
#include "protocol/recordheader.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace qz {
namespace {

constexpr int kTimerMs = 2000;

}  // namespace

CDataDlHikari::CDataDlHikari(const PrmNetConfig &config, int firstSelected, int selectedCount,
                             const std::vector<UnitTreeItem> &items, QWidget *parent)
    : CSingleUnitDownloadDialog({StrId::kOpticalDlTitle, StrId::kOpticalDlPlaceUnit, true},
                                parent) {
  timer_ = new QTimer(this);
  timer_->setInterval(kTimerMs);
  connect(timer_, &QTimer::timeout, this, &CDataDlHikari::OnProgressTimer);
  connect(download_, &QPushButton::clicked, this, &CDataDlHikari::OnDownload);
  connect(stop_, &QPushButton::clicked, this, &CDataDlHikari::OnStop);
  connect(choose_, &QPushButton::clicked, this, &CDataDlHikari::OnChooseFile);
  SetData(config, firstSelected, selectedCount, items);
}

// The session's job record cancels and joins its worker on destruction.
CDataDlHikari::~CDataDlHikari() = default;

void CDataDlHikari::SetInputsEnabled(bool enabled) {
  for (QWidget *w : {static_cast<QWidget *>(file_), static_cast<QWidget *>(allData_),
                     static_cast<QWidget *>(byHours_), static_cast<QWidget *>(hours_)})
    w->setEnabled(enabled);
}

void CDataDlHikari::SetIdle() {
  SetCommBusy(false);
  SetButtonsBusy(false);
  SetInputsEnabled(true);
  downloading_ = false;
}

void CDataDlHikari::OnDownload() {
  if (downloading_) return;
  const QString fileName = file_->text();
  if (fileName.size() <= 2) {
    ShowMessageBox(StrId::kNoFileName);
    return;
  }
  int hours = 0;
  if (!ReadHours(hours)) return;
  // The question and the probe look at the file that will be written.
  const std::uint32_t expectedSerial = SelectedSerial();
  const QString target =
      expectedSerial != 0 ? ExpectedDataFilePath(fileName, config_, expectedSerial) : fileName;
  if (!ConfirmDataFileTargets({target})) return;
  if (CheckCommBusy(true)) return;
  // A worker that did not stop after an earlier stop still owns the job's commands.
  if (session_.opticalJob.running.load()) return;

  bar_->setValue(0);
  const int minutes = OpticalRangeMinutes(allData_->isChecked(), hours);
  SetCommBusy(true);
  downloading_ = true;  // keeps the dialog open while the base unit is asked
  SetButtonsBusy(true);
  SetInputsEnabled(false);
  QPointer<CDataDlHikari> self(this);

  std::vector<std::uint32_t> bases;
  if (FindUsbBaseUnits(bases) == 0) {
    if (!self) return;
    SetIdle();
    ShowMessageBox(StrId::kNoUsbBaseUnit);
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
    ShowStatusMsg(status, StrId::kNoOpticalUnit);
    return;
  }
  unitSerial_ = serial;
  if (expectedSerial != 0 && expectedSerial != serial &&
      ShowMessageBox(LoadResString(StrId::kOtherUnitOnBase) + QLatin1Char('\n') +
                         LoadResString(StrId::kConfirmDownload),
                     MsgButtons::kYesNo, MsgIcon::kQuestion) != MsgResult::kYes) {
    if (self) SetIdle();
    return;
  }
  if (!self) return;
  // Without a selected unit, or with another unit on the port, the file written takes the
  // extension of the unit found: asked about again when that is another file.
  const QString finalTarget = ExpectedDataFilePath(fileName, config_, serial);
  if (finalTarget != target && (!ConfirmDataFileTargets({finalTarget}) || !self)) {
    if (self) SetIdle();
    return;
  }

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
  ShowMessageBox(StrId::kDownloadStartFailed);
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
    ShowMessageBox(StrId::kBadDataAttributes);
    return;
  }
  if (SaveDownloadedData(path, config_, serial, logger, out.halves[0], &out.halves[0], 0)) {
    bar_->setValue(100);
    LaunchViewerForFile(path, true);
  } else {
    ShowMessageBox(LoadResString(StrId::kDataFileSaveFailed) + QStringLiteral("\n\n") +
                   LoadResString(StrId::kCheckFolder));
  }
  if (self && HasDownloadBatteryReporter()) ReportDownloadBattery(DownloadedUnitOf(header));
}

void CDataDlHikari::OnStop() {
  if (!downloading_ || session_.opticalJob.cancel.load()) return;
  session_.opticalJob.cancel = 1;
  QPointer<CDataDlHikari> self(this);
  WaitWhile([&] { return self && session_.opticalJob.running.load(); }, kDownloadStopWaitMs, 100);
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
  const QString current = file_->text();
  ChooseDataFile(current.isEmpty() ? DefaultExtension() : current);
}

}  // namespace qz
