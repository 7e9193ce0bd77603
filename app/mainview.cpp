#include "app/mainview.h"

#include "app/commands.h"
#include "common/commbusy.h"
#include "common/folders.h"
#include "common/msgbox.h"
#include "common/profile.h"

namespace qz {
namespace {

constexpr unsigned kNoProgressWindowId = 1003;
const QString kShowProgDlg = QStringLiteral("ShowProgDlg");

void CenterOver(QWidget *view, QWidget *window) {
  if (window == nullptr) return;
  const QPoint origin = view->mapToGlobal(QPoint(0, 0));
  const QSize frame = window->frameGeometry().size();
  window->move(origin.x() + (view->width() - frame.width()) / 2,
               origin.y() + (view->height() - frame.height()) / 2);
}

}  // namespace

CQz800wMngView::CQz800wMngView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CQz800wMngView"));
  SetCommBusy(false);
}

CQz800wMngView::~CQz800wMngView() {
  if (noticeSinkInstalled_) SetNoticeSink(previousNoticeSink_);
  // Every monitor window goes, shown or not.
  monitorWindows_.clear();
  if (BatteryInfoView() == batteryInfo_.get()) SetBatteryInfoView(nullptr);
  delete messageWindow_.data();
  delete connectErrorWindow_.data();
}

void CQz800wMngView::OnInitialUpdate() {
  CreateDataFolders();

  connectErrorWindow_ = new CBaseConnectErrDlg(this);
  connectErrorWindow_->hide();

  LaterWindowFactory &factory = GetLaterWindowFactory();
  autoDlProgress_ = factory.CreateAutoDownloadProgress(this);
  if (!autoDlProgress_) {
    ShowMessageBox(kNoProgressWindowId, MsgButtons::kOk, MsgIcon::kNone);
  } else {
    if (QWidget *w = autoDlProgress_->Window()) w->hide();
    autoDlProgress_->showFlag = ProfileGetInt(kShowProgDlg, QStringLiteral("autodl"), 1) == 1;
  }
  monitoringNotice_ = factory.CreateMonitoringNotice(this);
  if (monitoringNotice_) {
    if (QWidget *w = monitoringNotice_->Window()) w->hide();
    monitoringNotice_->showFlag =
        ProfileGetInt(kShowProgDlg, QStringLiteral("monitoring"), 1) == 1;
  }

  messageWindow_ = new CMsgAndErrDlg(this);
  messageWindow_->hide();
  // Notices of unattended work (such as a busy radio channel) go to this window from now on.
  previousNoticeSink_ = SetNoticeSink(messageWindow_);
  noticeSinkInstalled_ = true;

  warningDialog_ = factory.CreateWarningDialog(this);
  if (warningDialog_ && warningDialog_->Window()) warningDialog_->Window()->hide();

  batteryInfo_ = factory.CreateBatteryInfo(this, config_);
  if (batteryInfo_ && batteryInfo_->Window()) batteryInfo_->Window()->hide();
  SetBatteryInfoView(batteryInfo_.get());

  CenterModelessWindows();
}

bool CQz800wMngView::HandlesCommand(int id) const {
  switch (id) {
    case kCmdAutoDlSchedule:
    case kCmdShowLog:
    case kCmdToggleAutoDlProgress:
    case kCmdToggleMonitoringNotice:
    case kCmdExpandTree:
    case kCmdPausePatrol:
    case kCmdRadioDownload:
    case kCmdOpticalDownload:
    case kCmdUsbDownload:
    case kCmdShowMonitorWindows:
    case kCmdGraphSettings:
    case kCmdSelectMonitorUnits:
    case kCmdWarnSoundSettings:
    case kCmdCurrentValues:
      return true;
    default:
      return false;
  }
}

bool CQz800wMngView::IsCommandEnabled(int id) const {
  // The windows and dialogs of these commands are not built yet.
  (void)id;
  return false;
}

bool CQz800wMngView::IsCommandChecked(int id) const {
  (void)id;
  return false;
}

void CQz800wMngView::OnCommand(int id) {
  if (!IsCommandEnabled(id)) return;
}

void CQz800wMngView::CenterModelessWindows() {
  const auto window = [](const auto &holder) -> QWidget * {
    return holder ? holder->Window() : nullptr;
  };
  CenterOver(this, window(autoDlProgress_));
  CenterOver(this, window(monitoringNotice_));
  CenterOver(this, messageWindow_);
  CenterOver(this, connectErrorWindow_);
  CenterOver(this, window(warningDialog_));
  CenterOver(this, window(batteryInfo_));
}

}  // namespace qz
