#pragma once
// The program's own modeless windows for the main view: the auto-download dialog, the monitor
// windows, the warning notice, the battery view and the monitoring notice.

#include "app/laterwindows.h"

namespace qz {

class CAutodlDlg;
class CMonitorWin;
class CWarnOccur;
class CBatInfoView;

// The auto-download dialog: made once, hidden between runs. Its own show flag follows the
// view's (the hide button clears it during a run). Its downloads report low batteries to the
// battery view.
// Where the window system gives every window shown anew the keyboard (ShownWindowsTakeKeyboard,
// monitor/ui/standingwindows.h), the dialog is shown once, before the main window, while its show
// flag is on, and from then on only says whether a download runs: it is never shown anew while the
// user types in another window. Elsewhere it is shown and hidden with each run.
class ProgramAutoDownloadProgress : public AutoDownloadProgressWindow {
 public:
  explicit ProgramAutoDownloadProgress(CAutodlDlg *dialog);
  ~ProgramAutoDownloadProgress() override;
  QWidget *Window() const override;
  CAutodlDlg *Dialog() const { return dialog_; }
  void RunBegins() override;
  void RunEnds() override;
  void Stand() override;
  bool Standing() const { return standing_; }

 private:
  void NoteTakenDown();

  CAutodlDlg *dialog_;
  bool standing_ = false;
};

// A monitor window of one group; the object owns the window and deletes it with itself.
class ProgramMonitorWindow : public MonitorWindow {
 public:
  ProgramMonitorWindow(int itemIndex, CMonitorWin *window);
  ~ProgramMonitorWindow() override;
  QWidget *Window() const override;
  CMonitorWin *Monitor() const { return window_; }

 private:
  CMonitorWin *window_;
};

class ProgramWarningDialog : public WarningDialogWindow {
 public:
  explicit ProgramWarningDialog(CWarnOccur *window);
  ~ProgramWarningDialog() override;
  QWidget *Window() const override;
  CWarnOccur *Notice() const { return window_; }

 private:
  CWarnOccur *window_;
};

// The battery view; while it exists, the manual and USB downloads report to it.
class ProgramBatteryInfo : public BatteryInfoWindow {
 public:
  explicit ProgramBatteryInfo(CBatInfoView *window);
  ~ProgramBatteryInfo() override;
  QWidget *Window() const override;
  CBatInfoView *View() const { return window_; }

 private:
  CBatInfoView *window_;
};

class ProgramWindowFactory : public LaterWindowFactory {
 public:
  std::unique_ptr<AutoDownloadProgressWindow> CreateAutoDownloadProgress(QWidget *view) override;
  std::unique_ptr<MonitoringNoticeWindow> CreateMonitoringNotice(QWidget *view) override;
  std::unique_ptr<WarningDialogWindow> CreateWarningDialog(QWidget *view) override;
  std::unique_ptr<BatteryInfoWindow> CreateBatteryInfo(QWidget *view,
                                                       const PrmNetConfig &config) override;
  // The window gets the monitoring interval and next monitoring time of the view's schedule.
  std::unique_ptr<MonitorWindow> CreateMonitorWindow(
      QWidget *view, const std::shared_ptr<const MonitorNetwork> &network, int itemIndex) override;
};

// Installs the program's factory for the lifetime of the process (the program's start-up).
void InstallProgramWindows();

}  // namespace qz
