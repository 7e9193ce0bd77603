/*
 * Runs the dialog's single download as a coroutine task held in run_. It checks the name and
 * hours, has the user confirm the target file, and finds the unit on USB. It then reads the unit's
 * record table, runs the transfer on a worker, and hands the data file (with a csv2 line first
 * when the checks allow) to the data-folder writer before offering the viewer. downloading_ and
 * the busy buttons mark the span from the search to the transfer's end, and SetIdle clears both.
 * OnStop cancels through the model and serial stored in unitModel_ and unitSerial_.
 */
#include "download/ui/datadlusb.h"

#include "common/datawriter.h"
#include "common/modelcode.h"
#include "common/msgbox.h"
#include "common/parsers.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/task.h"
#include "common/ui/window_services.h"
#include "download/filenames.h"
#include "download/headerfields.h"
#include "download/integcsv.h"
#include "download/manualdl.h"
#include "download/savedata.h"
#include "download/textexport.h"
#include "download/usbdl.h"
#include "download/viewer.h"
#include "platform/usbunit.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <functional>
#include <memory>

namespace qz {

// No timer is made: progress reaches the bar through the transfer's callback.
CDataDlUSB::CDataDlUSB(QWidget *parent)
    : CSingleUnitDownloadDialog({StrId::kUsbDlTitle, std::nullopt, true}, parent) {
  connect(download_, &QPushButton::clicked, this, &CDataDlUSB::OnDownload);
  connect(stop_, &QPushButton::clicked, this, &CDataDlUSB::OnStop);
  connect(choose_, &QPushButton::clicked, this, &CDataDlUSB::OnFileName);
}

CDataDlUSB::~CDataDlUSB() {
  // A transfer still running is cancelled with the run; nothing waits for its worker.
  run_->Cancel();
}

// unitSerial_ and unitModel_ are left as they are, so OnStop relies on downloading_ to tell
// whether a run is under way.
void CDataDlUSB::SetIdle() {
  downloading_ = false;
  SetButtonsBusy(false);
  SetStatus(QString());
}

// A press while a run is under way is dropped, not queued, so at most one Download coroutine runs
// at a time.
void CDataDlUSB::OnDownload() {
  if (RunUnderWay()) return;
  run_->Start(Download());
}

Task<> CDataDlUSB::Download() {
  const QString path = file_->text();
  // A name of two characters or fewer is refused before any question: "ab" stops here, while "a.b"
  // passes.
  if (path.size() <= 2) {
    ShowMessageBox(StrId::kNoFileName);
    co_return;
  }
  const bool byHours = byHours_->isChecked();
  int hours = 0;
  if (!ReadHours(hours)) co_return;
  // The question and the probe look at the file that will be written: with the extension of
  // the selected unit's model, and again for the unit found on USB when that differs.
  const std::uint32_t expectedSerial = SelectedSerial();
  // With no unit selected (serial 0) the name is checked as typed; otherwise the path takes the
  // extension of the selected unit's model.
  const QString target =
      expectedSerial != 0 ? ExpectedDataFilePath(path, config_, expectedSerial) : path;
  // Disabled only while the confirmation is awaited; the busy buttons take over once the unit is
  // looked for.
  download_->setEnabled(false);
  SetStatus(LoadResString(StrId::kCheckingTarget));
  std::vector<QString> targets{target};
  const bool confirmed = co_await ConfirmDataFileTargets(targets);
  SetStatus(QString());
  download_->setEnabled(true);
  if (!confirmed) co_return;

  // From here on, every early return goes through SetIdle, which clears downloading_ and the busy
  // buttons.
  downloading_ = true;
  SetButtonsBusy(true);
  const UsbUnitFound unit = co_await FindUsbUnitAsync(expectedSerial);
  // When no unit is found the run ends here, with no message from this method.
  if (!unit.found) {
    SetIdle();
    co_return;
  }
  const QString finalTarget = ExpectedDataFilePath(path, config_, unit.serial);
  // The user is asked again only when the unit found gives a different path than the one already
  // confirmed, for example another model's extension.
  if (finalTarget != target) {
    std::vector<QString> again{finalTarget};
    if (!co_await ConfirmDataFileTargets(again)) {
      SetIdle();
      co_return;
    }
  }
  // Stored only after both confirmations, so OnStop's cancel names the unit that is actually used.
  unitSerial_ = unit.serial;
  unitModel_ = unit.model;

  bar_->setValue(0);
  // The 192-byte buffer is owned through a shared_ptr captured by the lambda, so it stays alive as
  // long as the lambda does.
  auto unitTable = std::make_shared<Bytes>(192, 0);
  // The table read is chosen by model: kModelQz852 has its own call, and every other model uses
  // the QZ857 one.
  const std::function<int()> readTable = [unitTable, model = unit.model, serial = unit.serial] {
    return model == kModelQz852 ? UsbGetRecTblQZ852(serial, unitTable->data(), 192)
                                : UsbGetRecTblQZ857(serial, unitTable->data(), 192);
  };
  const int read = co_await UsbCallAsync(readTable);
  // A negative count is an error code and is shown with the unit-info message.
  if (read < 0) {
    SetIdle();
    ShowCodeMsg(read, LoadResString(StrId::kUsbUnitInfoFailed));
    co_return;
  }
  UsbTransferRequest request;
  request.table = *unitTable;
  request.config = config_;
  // The transfer gets the path as typed; the final file name is built later from the table
  // returned with the outcome.
  request.path = path;
  request.model = unit.model;
  request.serial = unit.serial;
  request.byHours = byHours;
  request.hours = hours;
  // The bar is reached through a QPointer, so a progress call after the dialog is gone does
  // nothing; values outside 0..100 are dropped.
  const QPointer<QProgressBar> bar(bar_);
  std::function<void(int)> progress = [bar](int p) {
    if (bar && p >= 0 && p <= 100) bar->setValue(p);
  };
  // Named before the wait: g++ 12 may destroy a temporary of a co_await's expression twice.
  UsbTransferOutcome outcome = co_await RunUsbTransferAsync(request, progress);
  // The worker has ended here.
  SetIdle();
  // Zero or less means there is no file. kUsbNoRecords and kUsbCancelled get informational
  // messages, and any other value is shown with its code.
  if (outcome.result <= 0) {
    if (outcome.result == kUsbNoRecords) {
      ShowMessageBox(StrId::kNoRecordedData, MsgButtons::kOk, MsgIcon::kInformation);
    } else if (outcome.result == kUsbCancelled) {
      ShowMessageBox(StrId::kCommCancelled, MsgButtons::kOk, MsgIcon::kInformation);
    } else {
      ShowCodeMsg(outcome.result, LoadResString(StrId::kCommFailed));
    }
    co_return;
  }

  bar_->setValue(100);
  const Bytes &table = outcome.table;
  const bool logger = UsesLoggerFormat(path, config_);
  // The kind is taken from byte 50 of the outcome's table, not the table read before the transfer;
  // an empty path is reported as bad attributes.
  const QString dataPath = MakeDataFilePath(path, table[50], logger);
  if (dataPath.isEmpty()) {
    ShowMessageBox(StrId::kBadDataAttributes);
    co_return;
  }
  // The files are handed to the data-folder writer before anything waits (the csv2 line first),
  // so that the dialog closed meanwhile loses none of them.
  SetSaving(true);
  DataWriter &writer = GetDataWriter();
  ReportUsbBattery(table);
  IntegCsvLine integ;
  // The csv2 line is written only for kModelQz852 with a matching product code, and only when it
  // can be built; its write is not awaited.
  if (unit.model == kModelQz852 && dlhdr::usb::ProductCode(table) == kQz852ProductCode &&
      MakeIntegCsvLineFromUsbTable(table, config_, integ)) {
    writer.Submit(IntegCsvWrite(integ, DataSavePatienceMs(config_)));
  }
  DataWrite save = UsbDataFileWrite(config_, dataPath, unit.model, outcome);
  // The callback captures only the path, not the dialog, so a failed write is still reported after
  // the dialog has closed.
  save.done = [dataPath](bool written) {
    if (!written) ReportSaveFailure(dataPath);
  };
  const bool saved = co_await WrittenBy(writer, std::move(save));
  SetSaving(false);
  // The viewer is offered only for a file the writer reports as written.
  if (saved) {
    bar_->setValue(100);
    LaunchViewerForFile(dataPath, true);
  } else {
    ShowMessageBox(LoadResString(StrId::kDataFileSaveFailed) + QStringLiteral("\n\n") +
                   LoadResString(StrId::kCheckFolder));
  }
}

void CDataDlUSB::OnStop() {
  // Does nothing before a unit has been stored or when no run is downloading.
  if (!downloading_ || unitSerial_ == 0) return;
  CancelUsbTransfer(unitModel_, unitSerial_);
}

void CDataDlUSB::OnFileName() {
  // Always starts the chooser from the default extension, whatever name the field already holds.
  ChooseDataFile(DefaultExtension());
}

}  // namespace qz
