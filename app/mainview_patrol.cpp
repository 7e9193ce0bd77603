// The main view as the patrol's host: its windows as the patrol's work shows itself in them.
#include "app/mainview.h"

#include "app/msgdlg.h"
#include "app/programactions.h"
#include "app/scan.h"
#include "app/showmonitoring.h"
#include "common/datetext.h"
#include "common/resstring.h"
#include "monitor/ui/batinfoview.h"
#include "monitor/ui/monitorwin.h"
#include "monitor/ui/warnoccur.h"

namespace qz {

// Shows `text` on the monitoring notice and lets the notice decide whether to appear; nothing
// happens when there is no notice or it is not a CShowMonitoring.
void CQz800wMngView::ShowMonitoringStep(const QString &text) {
  auto *notice = dynamic_cast<CShowMonitoring *>(monitoringNotice_.get());
  if (notice == nullptr) return;
  notice->SetText(text);
  notice->ShowIfWanted();
}

void CQz800wMngView::HideMonitoringNotice() {
  if (monitoringNotice_ == nullptr) return;
  // A notice whose window has not been made yet has nothing to hide.
  QWidget *w = monitoringNotice_->Window();
  if (w == nullptr) return;
  // A standing notice stays up and says when the next pass comes.
  auto *notice = dynamic_cast<CShowMonitoring *>(monitoringNotice_.get());
  if (notice != nullptr && notice->Standing() && w->isVisible()) {
    notice->SetText(NextPassNoticeText());
    return;
  }
  w->hide();
}

// A held patrol names its hold instead of a time. With no hold and no next-pass time, only the
// label is returned; with a time it is the label followed by that time in `dateFormat_`.
QString CQz800wMngView::NextPassNoticeText() const {
  switch (passHold_) {
    case PatrolHold::kPaused:
      return LoadResString(StrId::kNextPassPaused);
    case PatrolHold::kWaiting:
      return LoadResString(StrId::kNextPassWaiting);
    case PatrolHold::kNone:
      break;
  }
  if (!nextPassTime_) return LoadResString(StrId::kNextLabel);
  return LoadResString(StrId::kNextLabel) + FormatDateTemplate(*nextPassTime_, dateFormat_);
}

// Puts each window that exists into its standing mode; missing windows, or windows of another
// type, are skipped. The monitoring notice gets the next-pass text at once.
void CQz800wMngView::ShowStandingWindows() {
  if (auto *notice = dynamic_cast<CShowMonitoring *>(monitoringNotice_.get())) {
    notice->Stand(NextPassNoticeText());
  }
  if (warningDialog_ != nullptr) {
    if (auto *notice = dynamic_cast<CWarnOccur *>(warningDialog_->Window())) notice->Stand();
  }
  if (messageWindow_) messageWindow_->Stand();
  if (connectErrorWindow_) connectErrorWindow_->Stand();
  if (autoDlProgress_) autoDlProgress_->Stand();
  if (batteryInfo_ != nullptr) {
    if (auto *battery = dynamic_cast<CBatInfoView *>(batteryInfo_->Window())) battery->Stand();
  }
}

void CQz800wMngView::SetAutoDownloadCaption(bool on, const QString &text) {
  // A view without a parent would be its own window(), so only a parented view retitles its frame.
  QWidget *frame = parentWidget() != nullptr ? window() : nullptr;
  if (frame == nullptr) return;
  const QString title = LoadResString(StrId::kProductTitle);
  // Switched on, the caption text follows the product title; switched off, the bare title comes
  // back.
  frame->setWindowTitle(on ? title + text : title);
}

void CQz800wMngView::PatrolMessage(const QString &text) {
  if (messageWindow_) messageWindow_->AddMessage(text);
}

void CQz800wMngView::MonitorWindowsFollowClock(std::int64_t step) {
  // Passes the same clock step to the model of every monitor window.
  for (CMonitorWin *window : MonitorWins()) window->Model().FollowClockStep(step);
}

bool CQz800wMngView::BeginAutoDownload(const QString &captionText) {
  // Without a progress window the caption stays untouched and the caller learns that no run began.
  if (!autoDlProgress_) return false;
  SetAutoDownloadCaption(true, captionText);
  autoDlProgress_->RunBegins();
  return true;
}

void CQz800wMngView::EndAutoDownload() {
  if (autoDlProgress_) autoDlProgress_->RunEnds();
  // The caption goes back to the bare title even when there is no progress window.
  SetAutoDownloadCaption(false);
}

void CQz800wMngView::ShowNextPassLine() {
  for (CMonitorWin *window : MonitorWins()) {
    switch (passHold_) {
      case PatrolHold::kNone:
        // With no hold and no known time, the status lines keep whatever they already show.
        if (nextPassTime_) window->Model().UpdateStatusLine(*nextPassTime_);
        break;
      case PatrolHold::kPaused:
        window->Model().ShowNextPassHeld(LoadResString(StrId::kNextPassPaused));
        break;
      case PatrolHold::kWaiting:
        window->Model().ShowNextPassHeld(LoadResString(StrId::kNextPassWaiting));
        break;
    }
  }
  // A standing monitoring notice says the same between passes.
  auto *notice = dynamic_cast<CShowMonitoring *>(monitoringNotice_.get());
  // Only between scans: while one runs, the notice shows the scan's own step.
  if (notice != nullptr && notice->Standing() && notice->isVisible() && !MonitoringRunning()) {
    notice->SetText(NextPassNoticeText());
  }
}

void CQz800wMngView::ShowPassHeld(PatrolHold hold) {
  // ShowNextPassLine reads `passHold_`, so it is stored first.
  passHold_ = hold;
  ShowNextPassLine();
  // The notice says that monitoring runs only while a scan does.
  if (hold != PatrolHold::kNone && !MonitoringRunning()) HideMonitoringNotice();
}

}  // namespace qz
