#include "download/ui/datadlhikari.h"

#include "common/clock.h"
#include "common/commbusy.h"
#include "common/datawriter.h"
#include "common/msgbox.h"
#include "common/parsers.h"
#include "common/resstring.h"
#include "common/task.h"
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
// The steps of the wait for the base unit's link after a question.
constexpr std::uint32_t kCommWaitStepMs = 200;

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

CDataDlHikari::~CDataDlHikari() {
  // The run goes before the session its waits may name; the session's job record cancels and
  // joins its worker on destruction.
  run_->Cancel();
  HoldComm(false);
}

bool CDataDlHikari::HoldComm(bool hold) {
  if (hold == holdsComm_) return true;
  // Taken only when nobody holds it (the patrol takes it on a thread of its own).
  if (hold && !TakeCommBusy()) return false;
  if (!hold) SetCommBusy(false);
  holdsComm_ = hold;
  return true;
}

void CDataDlHikari::SetInputsEnabled(bool enabled) {
  for (QWidget *w : {static_cast<QWidget *>(file_), static_cast<QWidget *>(allData_),
                     static_cast<QWidget *>(byHours_), static_cast<QWidget *>(hours_)})
    w->setEnabled(enabled);
}

void CDataDlHikari::SetIdle() {
  HoldComm(false);
  SetButtonsBusy(false);
  SetInputsEnabled(true);
  SetStatus(QString());
  downloading_ = false;
}

void CDataDlHikari::OnDownload() {
  if (RunUnderWay()) return;
  run_->Start(Download());
}

Task<> CDataDlHikari::Download() {
  const QString fileName = file_->text();
  if (fileName.size() <= 2) {
    ShowMessageBox(StrId::kNoFileName);
    co_return;
  }
  int hours = 0;
  if (!ReadHours(hours)) co_return;
  // The question and the probe look at the file that will be written.
  const std::uint32_t expectedSerial = SelectedSerial();
  const QString target =
      expectedSerial != 0 ? ExpectedDataFilePath(fileName, config_, expectedSerial) : fileName;
  download_->setEnabled(false);
  SetStatus(LoadResString(StrId::kCheckingTarget));
  std::vector<QString> targets{target};
  const bool confirmed = co_await ConfirmDataFileTargets(targets);
  SetStatus(QString());
  download_->setEnabled(true);
  if (!confirmed) co_return;
  if (!HoldComm(true)) {
    ShowMessageBox(StrId::kCommunicating, MsgButtons::kOk, MsgIcon::kNone);
    co_return;
  }
  // A worker that did not stop after an earlier stop still owns the job's commands.
  if (session_.opticalJob.running.load()) {
    HoldComm(false);
    co_return;
  }

  bar_->setValue(0);
  const int minutes = OpticalRangeMinutes(allData_->isChecked(), hours);
  downloading_ = true;  // keeps the dialog open while the base unit is asked
  stopAsked_ = false;
  SetButtonsBusy(true);
  SetInputsEnabled(false);

  std::vector<std::uint32_t> bases;
  if (co_await FindUsbBaseUnitsAsync(bases) == 0) {
    SetIdle();
    ShowMessageBox(StrId::kNoUsbBaseUnit);
    co_return;
  }
  config_.SetBaseSerial(bases.front());

  // Asked on a thread of its own: a link call that never returns holds the windows up not at
  // all, and the link only up to the read's bound.
  const OpticalUnitRead read =
      co_await ReadOpticalUnitInfoAsync(nullptr, session_.retries, config_);
  const std::uint32_t serial = read.serial;
  if (stopAsked_) {
    SetIdle();
    ShowMessageBox(StrId::kCommCancelled);
    co_return;
  }
  if (read.result != 0 || serial == 0) {
    SetIdle();
    ShowStatusMsg(read.status, StrId::kNoOpticalUnit);
    co_return;
  }
  unitSerial_ = serial;
  // Without a selected unit, or with another unit on the port, the file written takes the
  // extension of the unit found: asked about again when that is another file.
  const QString finalTarget = ExpectedDataFilePath(fileName, config_, serial);
  const bool otherUnit = expectedSerial != 0 && expectedSerial != serial;
  if (otherUnit || finalTarget != target) {
    // The link is let go while the user is asked: the patrol goes on meanwhile.
    HoldComm(false);
    if (otherUnit && ShowMessageBox(LoadResString(StrId::kOtherUnitOnBase) + QLatin1Char('\n') +
                                        LoadResString(StrId::kConfirmDownload),
                                    MsgButtons::kYesNo, MsgIcon::kQuestion) != MsgResult::kYes) {
      SetIdle();
      co_return;
    }
    if (finalTarget != target) {
      std::vector<QString> again{finalTarget};
      if (!co_await ConfirmDataFileTargets(again)) {
        SetIdle();
        co_return;
      }
    }
    // Taken again once whatever took it meanwhile (a pass) has let it go.
    while (!HoldComm(true)) {
      SetStatus(LoadResString(StrId::kWaitingForComm));
      co_await Pause(kCommWaitStepMs);
      if (stopAsked_) {
        SetIdle();
        ShowMessageBox(StrId::kCommCancelled);
        co_return;
      }
    }
    SetStatus(QString());
  }

  const std::uint64_t id = ++jobSeq_;
  auto *ticket = new JobTicket(
      id, [this](std::uint64_t endedId, int) { FinishDownload(endedId); }, this);
  const int started = StartManualOpticalDownload(session_, config_, serial, minutes, ticket);
  if (started == 0) {
    currentJob_ = id;
    timer_->start();
    co_return;
  }
  delete ticket;
  SetIdle();
  ShowMessageBox(StrId::kDownloadStartFailed);
}

void CDataDlHikari::FinishDownload(std::uint64_t id) {
  // Only the end of the current job counts.
  if (!downloading_ || id != currentJob_) return;
  timer_->stop();
  ManualDownloadResult out = FinishManualOpticalDownload(session_);
  // The link is free before anything is shown or written.
  SetIdle();

  if (out.result != 0) {
    ShowMessageBox(OpticalFinishMessage(out.result, out.lastStatus, out.errorCode));
    return;
  }
  const std::uint32_t serial = out.serial != 0 ? out.serial : unitSerial_;
  const int kind = RecordHeader::Of(out.halves[0].header).Kind1().value_or(0);
  const QString fileName = file_->text();
  const bool logger = UsesLoggerFormat(fileName, config_);
  const QString path = MakeDataFilePath(fileName, kind, logger);
  if (path.isEmpty()) {
    ShowMessageBox(StrId::kBadDataAttributes);
    return;
  }
  run_->Start(SaveDownload(std::move(out), path, logger, serial));
}

Task<> CDataDlHikari::SaveDownload(ManualDownloadResult out, QString path, bool logger,
                                   std::uint32_t serial) {
  // The file is written beside the windows and the patrol; the dialog says so until it is.
  SetSaving(true);
  DataWrite save =
      DownloadedDataWrite(path, config_, serial, logger, out.halves[0], &out.halves[0], 0);
  if (HasDownloadBatteryReporter()) ReportDownloadBattery(DownloadedUnitOf(out.halves[0].header));
  const bool saved = co_await WrittenBy(GetDataWriter(), std::move(save));
  SetSaving(false);
  if (saved) {
    bar_->setValue(100);
    LaunchViewerForFile(path, true);
  } else {
    ShowMessageBox(LoadResString(StrId::kDataFileSaveFailed) + QStringLiteral("\n\n") +
                   LoadResString(StrId::kCheckFolder));
  }
}

void CDataDlHikari::OnStop() {
  if (!downloading_) return;
  stopAsked_ = true;
  if (session_.opticalJob.cancel.load() || !session_.opticalJob.running.load()) return;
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
