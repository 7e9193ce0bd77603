// The program's own modeless windows for the main view. Those shown long after the start come up
// clear of the windows opened since.
#include "app/laterwindows_program.h"

#include "app/help.h"
#include "app/mainview.h"
#include "app/programactions.h"
#include "app/showmonitoring.h"
#include "common/ui/placement.h"
#include "download/ui/autodldlg.h"
#include "monitor/ui/batinfoview.h"
#include "monitor/ui/monitorwin.h"
#include "monitor/ui/standingwindows.h"
#include "monitor/ui/warnoccur.h"
#include "protocol/recordheader.h"

namespace qz {

ProgramAutoDownloadProgress::ProgramAutoDownloadProgress(CAutodlDlg *dialog) : dialog_(dialog) {}
ProgramAutoDownloadProgress::~ProgramAutoDownloadProgress() {
  delete dialog_;
}
QWidget *ProgramAutoDownloadProgress::Window() const {
  return dialog_;
}

void ProgramAutoDownloadProgress::Stand() {
  if (standing_ || dialog_ == nullptr || !showFlag || !ShownWindowsTakeKeyboard()) return;
  standing_ = true;
  dialog_->SayIdle(true);
  dialog_->show();
}

void ProgramAutoDownloadProgress::NoteTakenDown() {
  // Taken down by its hide button (or a desktop's close), a standing window stays down, as the
  // hide button's flag says for the runs to come.
  if (!standing_ || dialog_->isVisible()) return;
  standing_ = false;
  showFlag = false;
}

void ProgramAutoDownloadProgress::RunBegins() {
  if (dialog_ == nullptr) return;
  NoteTakenDown();
  // Switched on after the start, it is shown once now and stands from then on.
  if (!standing_) Stand();
  dialog_->SayIdle(false);
  if (!standing_) dialog_->setVisible(showFlag);
}

void ProgramAutoDownloadProgress::RunEnds() {
  if (dialog_ == nullptr) return;
  NoteTakenDown();
  if (standing_) {
    dialog_->SayIdle(true);
    return;
  }
  dialog_->hide();
}

ProgramMonitorWindow::ProgramMonitorWindow(int itemIndex, CMonitorWin *window)
    : MonitorWindow(itemIndex), window_(window) {}
ProgramMonitorWindow::~ProgramMonitorWindow() {
  delete window_;
}
QWidget *ProgramMonitorWindow::Window() const {
  return window_;
}

ProgramWarningDialog::ProgramWarningDialog(CWarnOccur *window) : window_(window) {}
ProgramWarningDialog::~ProgramWarningDialog() {
  delete window_;
}
QWidget *ProgramWarningDialog::Window() const {
  return window_;
}

ProgramBatteryInfo::ProgramBatteryInfo(CBatInfoView *window) : window_(window) {
  InstallDownloadBatteryReports();
}
ProgramBatteryInfo::~ProgramBatteryInfo() {
  RemoveDownloadBatteryReports();
  delete window_;
}
QWidget *ProgramBatteryInfo::Window() const {
  return window_;
}

std::unique_ptr<AutoDownloadProgressWindow> ProgramWindowFactory::CreateAutoDownloadProgress(
    QWidget *view) {
  // Without a parent, as a window of its own; the holder deletes it.
  auto *dialog = new CAutodlDlg(nullptr);
  // Shown by the patrol as an automatic download begins, while the user works in other windows:
  // it never takes the keyboard from them (where the window system lets the program decide).
  dialog->setAttribute(Qt::WA_ShowWithoutActivating);
  new KeepClearOnShow(dialog, view);
  dialog->downloadedHook = [](std::uint32_t serial, const Bytes &header) {
    if (CBatInfoView *view = ProgramBatteryView()) {
      ReportLowBatteryOfDownload(view, serial, BatteryCodeOfDownloadHeader(header),
                                 RecordHeader::Of(header).UnitName().value_or(std::string()));
    }
  };
  return std::make_unique<ProgramAutoDownloadProgress>(dialog);
}

std::unique_ptr<MonitoringNoticeWindow> ProgramWindowFactory::CreateMonitoringNotice(
    QWidget *view) {
  return std::make_unique<CShowMonitoring>(view);
}

std::unique_ptr<WarningDialogWindow> ProgramWindowFactory::CreateWarningDialog(QWidget *view) {
  auto *notice = new CWarnOccur(view);
  new KeepClearOnShow(notice, view);
  return std::make_unique<ProgramWarningDialog>(notice);
}

std::unique_ptr<BatteryInfoWindow> ProgramWindowFactory::CreateBatteryInfo(
    QWidget *view, const PrmNetConfig &config) {
  auto *window = new CBatInfoView(config, view);
  new KeepClearOnShow(window, view);
  return std::make_unique<ProgramBatteryInfo>(window);
}

std::unique_ptr<MonitorWindow> ProgramWindowFactory::CreateMonitorWindow(
    QWidget *view, const std::shared_ptr<const MonitorNetwork> &network, int itemIndex) {
  auto *mainView = qobject_cast<CQz800wMngView *>(view);
  if (mainView == nullptr) return nullptr;
  const int interval = mainView->MonitoringInterval();
  const std::int64_t next = mainView->NextPassTime().value_or(0);
  auto *window = new CMonitorWin(view, network, itemIndex, interval, next);
  window->onHelp = [](int contextId) { ShowHelpTopic(contextId); };
  return std::make_unique<ProgramMonitorWindow>(itemIndex, window);
}

void InstallProgramWindows() {
  static ProgramWindowFactory factory;
  SetLaterWindowFactory(&factory);
}

}  // namespace qz
