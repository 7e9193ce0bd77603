// The main view as the patrol's host: its windows as the patrol's work shows itself in them.
#include "app/mainview.h"

#include "app/scan.h"
#include "app/showmonitoring.h"
#include "common/datetext.h"
#include "common/resstring.h"
#include "monitor/ui/monitorwin.h"

#include <QGuiApplication>

namespace qz {

void CQz800wMngView::ShowMonitoringStep(const QString &text) {
  auto *notice = dynamic_cast<CShowMonitoring *>(monitoringNotice_.get());
  if (notice == nullptr) return;
  notice->SetText(text);
  notice->ShowIfWanted();
}

void CQz800wMngView::HideMonitoringNotice() {
  if (monitoringNotice_ == nullptr) return;
  QWidget *w = monitoringNotice_->Window();
  if (w == nullptr) return;
  // A Wayland compositor gives every window shown anew the keyboard: there the notice stays up
  // and says when the next pass comes.
  auto *notice = dynamic_cast<CShowMonitoring *>(monitoringNotice_.get());
  if (notice != nullptr && w->isVisible() &&
      QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    const CScheduleManage *schedule = patrol_->Schedule();
    switch (patrol_->Hold()) {
      case PatrolHold::kPaused:
        notice->SetText(LoadResString(StrId::kNextPassPaused));
        return;
      case PatrolHold::kWaiting:
        notice->SetText(LoadResString(StrId::kNextPassWaiting));
        return;
      case PatrolHold::kNone:
        if (schedule != nullptr) {
          notice->SetText(LoadResString(StrId::kNextLabel) +
                          FormatDateTemplate(schedule->nextMonitoringTime, dateFormat_));
        }
        return;
    }
  }
  w->hide();
}

void CQz800wMngView::SetAutoDownloadCaption(bool on, const QString &text) {
  QWidget *frame = parentWidget() != nullptr ? window() : nullptr;
  if (frame == nullptr) return;
  const QString title = LoadResString(StrId::kProductTitle);
  frame->setWindowTitle(on ? title + text : title);
}

void CQz800wMngView::PatrolMessage(const QString &text) {
  if (messageWindow_) messageWindow_->AddMessage(text);
}

void CQz800wMngView::ReloadSettings() {
  if (QWidget *top = window()) top->raise();
  ReloadUnitTree();
}

void CQz800wMngView::MonitorWindowsFollowClock(std::int64_t step) {
  for (CMonitorWin *window : MonitorWins()) window->Model().FollowClockStep(step);
}

bool CQz800wMngView::BeginAutoDownload(const QString &captionText) {
  if (!autoDlProgress_) return false;
  SetAutoDownloadCaption(true, captionText);
  if (QWidget *w = autoDlProgress_->Window()) w->setVisible(autoDlProgress_->showFlag);
  return true;
}

void CQz800wMngView::EndAutoDownload() {
  if (QWidget *w = autoDlProgress_ ? autoDlProgress_->Window() : nullptr) w->hide();
  SetAutoDownloadCaption(false);
}

void CQz800wMngView::ShowNextPassLine() {
  const CScheduleManage *schedule = patrol_->Schedule();
  for (CMonitorWin *window : MonitorWins()) {
    switch (patrol_->Hold()) {
      case PatrolHold::kNone:
        if (schedule != nullptr) window->Model().UpdateStatusLine(schedule->nextMonitoringTime);
        break;
      case PatrolHold::kPaused:
        window->Model().ShowNextPassHeld(LoadResString(StrId::kNextPassPaused));
        break;
      case PatrolHold::kWaiting:
        window->Model().ShowNextPassHeld(LoadResString(StrId::kNextPassWaiting));
        break;
    }
  }
}

void CQz800wMngView::ShowPassHeld(PatrolHold hold) {
  ShowNextPassLine();
  // The notice says that monitoring runs only while a scan does.
  if (hold != PatrolHold::kNone && !MonitoringRunning()) HideMonitoringNotice();
}

}  // namespace qz
