#pragma once
// The optical download dialog: downloads the recorded data of the remote unit lying on the base
// unit's optical port into a data file whose name the user confirms.

#include "download/manualdl.h"
#include "download/ui/dldialog.h"
#include "model/session.h"

#include <cstdint>
#include <vector>

class QTimer;

namespace qz {

class CDataDlHikari : public CSingleUnitDownloadDialog {
  Q_OBJECT

 public:
  // The menu command opens it modally with a copy of the network model, the index of the first
  // selected remote-unit item (-1 for none), the number of selected remote units and the items
  // (SetData replaces them before the dialog is shown).
  CDataDlHikari(const PrmNetConfig &config, int firstSelected, int selectedCount,
                const std::vector<UnitTreeItem> &items, QWidget *parent = nullptr);
  ~CDataDlHikari() override;

  // Button 1: checks and starts the download as a task; the job's end saves the file through the
  // data-folder writer and offers the viewer (RunUnderWay until then).
  void OnDownload();
  // Button 3: asks the running download to stop and waits (at most 20 s) for it.
  void OnStop();
  // Button 1147: chooses the data-file name.
  void OnChooseFile();
  // Timer 7: shows the progress of the running download.
  void OnProgressTimer();

  // The download's job, as tests look at it.
  const CmdSession &Session() const { return session_; }

 private:
  Task<void> Download();
  // Takes (true when taken: nobody else held it) or gives back CommBusy; the dialog owns it
  // between the two.
  bool HoldComm(bool hold);
  void SetIdle();
  void SetInputsEnabled(bool enabled);
  void FinishDownload(std::uint64_t id);
  Task<void> SaveDownload(ManualDownloadResult out, QString path, bool logger,
                          std::uint32_t serial);

  CmdSession session_;
  std::uint64_t jobSeq_ = 0;
  std::uint64_t currentJob_ = 0;
  bool holdsComm_ = false;
  // The stop button was pressed while the run waited for the base unit's link.
  bool stopAsked_ = false;
  QTimer *timer_ = nullptr;
};

}  // namespace qz
