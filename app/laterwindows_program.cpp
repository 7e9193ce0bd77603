// The program's own modeless windows for the main view.
#include "app/laterwindows_program.h"

#include "app/mainview.h"
#include "app/showmonitoring.h"
#include "monitor/ui/batinfoview.h"
#include "monitor/ui/monitorwin.h"
#include "monitor/ui/warnoccur.h"

namespace qz {

ProgramMonitorWindow::ProgramMonitorWindow(int itemIndex, CMonitorWin *window)
    : MonitorWindow(itemIndex), window_(window) {}
ProgramMonitorWindow::~ProgramMonitorWindow() { delete window_; }
QWidget *ProgramMonitorWindow::Window() const { return window_; }

ProgramWarningDialog::ProgramWarningDialog(CWarnOccur *window) : window_(window) {}
ProgramWarningDialog::~ProgramWarningDialog() { delete window_; }
QWidget *ProgramWarningDialog::Window() const { return window_; }

ProgramBatteryInfo::ProgramBatteryInfo(CBatInfoView *window) : window_(window) {}
ProgramBatteryInfo::~ProgramBatteryInfo() { delete window_; }
QWidget *ProgramBatteryInfo::Window() const { return window_; }

std::unique_ptr<MonitoringNoticeWindow> ProgramWindowFactory::CreateMonitoringNotice(
    QWidget *view) {
  return std::make_unique<CShowMonitoring>(view);
}

std::unique_ptr<WarningDialogWindow> ProgramWindowFactory::CreateWarningDialog(QWidget *view) {
  return std::make_unique<ProgramWarningDialog>(new CWarnOccur(view));
}

std::unique_ptr<BatteryInfoWindow> ProgramWindowFactory::CreateBatteryInfo(
    QWidget *view, const PrmNetConfig &config) {
  return std::make_unique<ProgramBatteryInfo>(new CBatInfoView(config, view));
}

std::unique_ptr<MonitorWindow> ProgramWindowFactory::CreateMonitorWindow(
    QWidget *view, const PrmNetConfig &config, int itemIndex) {
  auto *mainView = qobject_cast<CQz800wMngView *>(view);
  if (mainView == nullptr) return nullptr;
  const CScheduleManage *schedule = mainView->Schedule();
  const int interval = schedule != nullptr ? schedule->EffectiveInterval() : 0;
  const std::int64_t next = schedule != nullptr ? schedule->nextMonitoringTime : 0;
  return std::make_unique<ProgramMonitorWindow>(
      itemIndex, new CMonitorWin(view, config, itemIndex, interval, next, mainView->TreeItems()));
}

void InstallProgramWindows() {
  static ProgramWindowFactory factory;
  SetLaterWindowFactory(&factory);
}

}  // namespace qz
