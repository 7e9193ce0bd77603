#pragma once
// The USB download dialog: downloads the recorded data of the one QZ-852 or QZ-857 unit
// connected by USB into a data file, its text export and csv2.

#include "download/ui/dldialog.h"

namespace qz {

class CDataDlUSB : public CSingleUnitDownloadDialog {
  Q_OBJECT

 public:
  // SetData gives it the network model and the selection before it opens.
  explicit CDataDlUSB(QWidget *parent = nullptr);
  ~CDataDlUSB() override;

  // Button 1: the checks, finding the unit, the transfer and the files, as a task
  // (RunUnderWay until its last question or message has been answered). The unit on USB is not
  // on the base unit's link: the download leaves CommBusy alone, and the patrol goes on while it
  // runs and while it asks.
  void OnDownload();
  // Button 3: cancels the running transfer (on a thread of its own; nothing waits for it).
  void OnStop();
  // Button 1147: chooses the data-file name.
  void OnFileName();

 private:
  Task<void> Download();
  void SetIdle();

  int unitModel_ = 0;
};

}  // namespace qz
