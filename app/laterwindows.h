#pragma once
// Interfaces of the modeless windows that the main view creates at start-up but that other
// parts of the program provide: the auto-download progress window, the monitoring notice, the
// warning dialog, the battery-information window and the per-group monitor windows.
//
// Until those windows are built, the default factory makes stand-ins: they keep what the view
// reads and writes of them (the show flags) and have no window. The download and monitor
// folders replace the stand-ins by installing their own factory (SetLaterWindowFactory).

#include <QPointer>
#include <QWidget>

#include <memory>

namespace qz {

class PrmNetConfig;
struct MonitorNetwork;

// One modeless window of another part of the program.
class LaterWindow {
 public:
  virtual ~LaterWindow() = default;
  // The window, or null for a stand-in (nothing to show, centre or destroy).
  virtual QWidget *Window() const { return nullptr; }
};

// The auto-download progress window: shown during automatic downloads while its show flag is on.
class AutoDownloadProgressWindow : public LaterWindow {
 public:
  bool showFlag = false;
  // An automatic download begins: the window is shown while the show flag is on.
  virtual void RunBegins() {
    if (QWidget *w = Window()) w->setVisible(showFlag);
  }
  // It has ended: the window goes.
  virtual void RunEnds() {
    if (QWidget *w = Window()) w->hide();
  }
  // The main window comes up: a window that the window system would give the keyboard each time
  // it is shown anew stands from here on (see the program's window).
  virtual void Stand() {}
};

// The monitoring notice: shown during scans while its show flag is on.
class MonitoringNoticeWindow : public LaterWindow {
 public:
  bool showFlag = false;
};

// The warning dialog.
class WarningDialogWindow : public LaterWindow {};

// The battery-information window.
class BatteryInfoWindow : public LaterWindow {};

// The monitor window of one group.
class MonitorWindow : public LaterWindow {
 public:
  explicit MonitorWindow(int itemIndex) : itemIndex_(itemIndex) {}
  // The index of the group's item in the tree-item list.
  int ItemIndex() const { return itemIndex_; }

 private:
  int itemIndex_;
};

// Makes the windows for the main view (`view` is their owner). A null result means the window
// could not be made; the view reports that where it must and goes on without it.
class LaterWindowFactory {
 public:
  virtual ~LaterWindowFactory() = default;
  virtual std::unique_ptr<AutoDownloadProgressWindow> CreateAutoDownloadProgress(QWidget *view);
  virtual std::unique_ptr<MonitoringNoticeWindow> CreateMonitoringNotice(QWidget *view);
  virtual std::unique_ptr<WarningDialogWindow> CreateWarningDialog(QWidget *view);
  virtual std::unique_ptr<BatteryInfoWindow> CreateBatteryInfo(QWidget *view,
                                                               const PrmNetConfig &config);
  // The windows the view makes at one time share one copy of its network.
  virtual std::unique_ptr<MonitorWindow> CreateMonitorWindow(
      QWidget *view, const std::shared_ptr<const MonitorNetwork> &network, int itemIndex);
};

// Installs `factory` (not owned; null restores the stand-ins) and returns the one before.
LaterWindowFactory *SetLaterWindowFactory(LaterWindowFactory *factory);
LaterWindowFactory &GetLaterWindowFactory();

// The one battery-information window, set by the main view's start-up; null before and after.
// Download dialogs and the patrol test it for null before they report a low battery.
BatteryInfoWindow *BatteryInfoView();
void SetBatteryInfoView(BatteryInfoWindow *window);

}  // namespace qz
