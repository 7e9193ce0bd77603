#pragma once
// The main view: the program's running state and the windows it creates at start-up.

#include "app/laterwindows.h"
#include "app/msgdlg.h"
#include "model/netconfig.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

namespace qz {

class CQz800wMngView : public QWidget {
  Q_OBJECT

 public:
  explicit CQz800wMngView(QWidget *parent = nullptr);
  ~CQz800wMngView() override;

  // The start-up of the program's work, once, after the frame exists and before it is shown.
  void OnInitialUpdate();

  // Commands of the main menu that belong to the view. Commands whose windows are not built yet
  // are disabled.
  bool HandlesCommand(int id) const;
  bool IsCommandEnabled(int id) const;
  bool IsCommandChecked(int id) const;
  void OnCommand(int id);

  CMsgAndErrDlg *MessageWindow() const { return messageWindow_; }
  CBaseConnectErrDlg *ConnectErrorWindow() const { return connectErrorWindow_; }
  AutoDownloadProgressWindow *AutoDownloadProgress() const { return autoDlProgress_.get(); }
  MonitoringNoticeWindow *MonitoringNotice() const { return monitoringNotice_.get(); }
  WarningDialogWindow *WarningDialog() const { return warningDialog_.get(); }
  const PrmNetConfig &Config() const { return config_; }

  // Centres every modeless window that exists over the view, keeping its size.
  void CenterModelessWindows();

 private:
  PrmNetConfig config_;
  std::unique_ptr<AutoDownloadProgressWindow> autoDlProgress_;
  std::unique_ptr<MonitoringNoticeWindow> monitoringNotice_;
  QPointer<CMsgAndErrDlg> messageWindow_;
  QPointer<CBaseConnectErrDlg> connectErrorWindow_;
  std::unique_ptr<WarningDialogWindow> warningDialog_;
  std::unique_ptr<BatteryInfoWindow> batteryInfo_;
  std::map<int, std::unique_ptr<MonitorWindow>> monitorWindows_;
  NoticeSink *previousNoticeSink_ = nullptr;
  bool noticeSinkInstalled_ = false;
};

}  // namespace qz
