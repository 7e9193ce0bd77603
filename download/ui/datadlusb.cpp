#include "download/ui/datadlusb.h"

#include "common/commbusy.h"
#include "common/modelcode.h"
#include "common/msgbox.h"
#include "common/parsers.h"
#include "common/resstring.h"
#include "common/ui/window_services.h"
#include "download/filenames.h"
#include "download/manualdl.h"
#include "download/textexport.h"
#include "download/usbdl.h"
#include "platform/usbunit.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace qz {

CDataDlUSB::CDataDlUSB(QWidget *parent)
    : CSingleUnitDownloadDialog({StrId::kUsbDlTitle, std::nullopt, false}, parent) {
  connect(download_, &QPushButton::clicked, this, &CDataDlUSB::OnDownload);
  connect(stop_, &QPushButton::clicked, this, &CDataDlUSB::OnStop);
  connect(choose_, &QPushButton::clicked, this, &CDataDlUSB::OnFileName);
}

CDataDlUSB::~CDataDlUSB() = default;

void CDataDlUSB::OnDownload() {
  if (downloading_) return;
  const QString path = file_->text();
  if (path.size() <= 2) {
    ShowMessageBox(StrId::kNoFileName);
    return;
  }
  const bool byHours = byHours_->isChecked();
  int hours = 0;
  if (!ReadHours(hours)) return;
  // The question and the probe look at the file that will be written: with the extension of
  // the selected unit's model, and again for the unit found on USB when that differs.
  const std::uint32_t expectedSerial = SelectedSerial();
  const QString target =
      expectedSerial != 0 ? ExpectedDataFilePath(path, config_, expectedSerial) : path;
  if (!ConfirmDataFileTargets({target})) return;
  if (CheckCommBusy(true)) return;

  SetCommBusy(true);
  downloading_ = true;
  SetButtonsBusy(true);
  QPointer<CDataDlUSB> self(this);
  auto idle = [&] {
    SetCommBusy(false);
    if (!self) return;
    downloading_ = false;
    SetButtonsBusy(false);
  };

  const UsbUnitFound unit = FindUsbUnit(expectedSerial);
  if (!self || !unit.found) {
    idle();
    return;
  }
  const QString finalTarget = ExpectedDataFilePath(path, config_, unit.serial);
  if (finalTarget != target && (!ConfirmDataFileTargets({finalTarget}) || !self)) {
    idle();
    return;
  }
  unitSerial_ = unit.serial;
  unitModel_ = unit.model;

  bar_->setValue(0);
  UsbTransferRequest request;
  request.table.assign(192, 0);
  const int read = unit.model == kModelQz852
                       ? UsbGetRecTblQZ852(unit.serial, request.table.data(), 192)
                       : UsbGetRecTblQZ857(unit.serial, request.table.data(), 192);
  if (!self) {
    idle();
    return;
  }
  if (read < 0) {
    ShowCodeMsg(read, LoadResString(StrId::kUsbUnitInfoFailed));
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
    ShowMessageBox(StrId::kNoRecordedData, MsgButtons::kOk, MsgIcon::kInformation);
  } else if (result == kUsbCancelled) {
    ShowMessageBox(StrId::kCommCancelled, MsgButtons::kOk, MsgIcon::kInformation);
  } else {
    ShowCodeMsg(result, LoadResString(StrId::kCommFailed));
  }
}

void CDataDlUSB::OnStop() {
  if (!downloading_ || unitSerial_ == 0) return;
  if (unitModel_ == kModelQz852) {
    QvQZ852Com_CancelDownload(unitSerial_);
  } else {
    QvQZ857Com_CancelDownload(unitSerial_);
  }
}

void CDataDlUSB::OnFileName() {
  ChooseDataFile(DefaultExtension());
}

}  // namespace qz
