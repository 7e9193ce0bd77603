#include "app/mainframe.h"

#include "app/aboutdlg.h"
#include "app/appicons.h"
#include "app/commands.h"
#include "app/help.h"
#include "app/mainview.h"
#include "app/modalrunner.h"
#include "common/clock.h"
#include "common/commbusy.h"
#include "common/datawriter.h"
#include "common/jobtools.h"
#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/ui/placement.h"
#include "common/ui/window_services.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnloglane.h"
#include "monitor/warnrecovery.h"

#include <QAction>
#include <QChildEvent>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>

namespace qz {
namespace {

// How long the close waits beyond a disk's own wait for the patrol's thread to take its turn.
constexpr int kPatrolAnswerMs = 2000;
// What an end that no user asked for keeps of its time for the patrol's stop (its work ends where
// it waits; a command job's worker is waited for at most CmdJob::kEndJoinMs)...
constexpr std::int64_t kStopShareMs = 1200;
// ...and what it keeps beyond the disk's wait for the patrol's thread to take its turn; the stop
// is given at least kStopFloorMs, taken from the end's margin when nothing else is left.
constexpr std::int64_t kAnswerShareMs = 300;
constexpr std::int64_t kStopFloorMs = 300;

// The program ends: the patrol's thread first, then the warning state is this thread's. False
// when that thread did not end within `waitMs` (it keeps the state; what it holds stays in the
// recovery journal).
bool NoteWarningRecordsOfPatrolAtEnd(CQz800wMngView &view, int waitMs) {
  if (!view.StopPatrol(waitMs)) return false;
  NoteWarningRecordsAtEnd(view.WarningMails());
  return true;
}

// What the patrol's thread hands back to the close.
struct CloseAnswer {
  bool saved = false;
  bool kept = false;
  int notInLog = 0;
};

constexpr StrId kIndicatorIds[] = {StrId::kIndicatorCaps, StrId::kIndicatorNum,
                                   StrId::kIndicatorScroll};

// The sibling program a command of the frame starts, and the text shown when it fails to start.
struct Sibling {
  int command;
  const char *fileName;
  StrId failure;
};
constexpr Sibling kSiblings[] = {{kCmdHeatPlot, "HeatPlot.exe", StrId::kHeatPlotFailed},
                                 {kCmdMultiPlot, "MultiPlot.exe", StrId::kMultiPlotFailed},
                                 {kCmdConfigDesk, "ConfigDesk.exe", StrId::kConfigDeskFailed}};

const Sibling *SiblingOf(int command) {
  for (const Sibling &sibling : kSiblings) {
    if (sibling.command == command) return &sibling;
  }
  return nullptr;
}

// The help file a command of the frame opens; empty for the others.
QString HelpFileOf(int command) {
  if (command == kCmdHelpTopics) return LoadResString(StrId::kHelpFile);
  if (command == kCmdOperationGuide) return LoadResString(StrId::kOperationGuideFile);
  return {};
}

}  // namespace

CMainFrame::CMainFrame(QWidget *parent, QSize desktop) : QMainWindow(parent) {
  setObjectName(QStringLiteral("CMainFrame"));
  icon_ = ProgramIcon();
  setWindowIcon(icon_);
  // The title is the first field of string 128; no document name is added.
  setWindowTitle(LoadResString(StrId::kMainFrameTitle).section(QLatin1Char('\n'), 0, 0));

  view_ = new CQz800wMngView(this);
  setCentralWidget(view_);
  BuildMenu();
  BuildStatusBar();

  auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  help->setContext(Qt::WindowShortcut);
  connect(help, &QShortcut::activated, this, [] { ShowHelpTopic(0); });

  RestorePosition(desktop);
}

CMainFrame::~CMainFrame() {
  // The icon never stays in the notification area after the program.
  DeleteTrayIcon(this);
  // A view whose patrol's thread has not ended goes only after it (never under it).
  if (view_ != nullptr && view_->StaysForRunningPatrol()) view_ = nullptr;
}

void CMainFrame::BuildMenu() {
  QMenuBar *bar = menuBar();
  for (const MenuDef &menuDef : MainMenu()) {
    QMenu *menu = bar->addMenu(LoadResString(menuDef.title));
    for (const MenuItemDef &item : menuDef.items) {
      if (item.id == 0) {
        menu->addSeparator();
        continue;
      }
      QAction *action = menu->addAction(LoadResString(item.text));
      action->setObjectName(QStringLiteral("cmd%1").arg(item.id));
      action->setData(item.id);
      action->setCheckable(item.checkable);
      const int id = item.id;
      connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
      actions_[id] = action;
    }
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
  }
  UpdateCommandStates();
}

void CMainFrame::BuildStatusBar() {
  QStatusBar *bar = statusBar();
  messagePane_ = new QLabel(LoadResString(StrId::kIdleMessage), bar);
  messagePane_->setObjectName(QStringLiteral("paneMessage"));
  bar->addWidget(messagePane_, 1);
  for (StrId id : kIndicatorIds) {
    auto *pane = new QLabel(LoadResString(id), bar);
    pane->setObjectName(QStringLiteral("pane%1").arg(static_cast<unsigned>(id)));
    pane->setAlignment(Qt::AlignCenter);
    pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(pane->text()) + 12);
    pane->setFrameShape(QFrame::Panel);
    pane->setFrameShadow(QFrame::Sunken);
    // The lock states cannot be read here: the indicators stay shown, greyed.
    pane->setEnabled(false);
    bar->addPermanentWidget(pane);
    indicators_.append(pane);
  }
}

QAction *CMainFrame::CommandAction(int id) const {
  const auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

bool CMainFrame::FrameCommandAvailable(int id) const {
  if (const Sibling *sibling = SiblingOf(id)) {
    return ProgramInstalled(ProgramFolderPath(QLatin1String(sibling->fileName)));
  }
  const QString help = HelpFileOf(id);
  return help.isEmpty() || DocumentInstalled(ProgramFolderPath(help));
}

void CMainFrame::UpdateCommandStates() {
  for (const auto &[id, action] : actions_) {
    if (view_->HandlesCommand(id)) {
      action->setEnabled(view_->IsCommandEnabled(id));
      if (action->isCheckable()) action->setChecked(view_->IsCommandChecked(id));
    } else {
      action->setEnabled(FrameCommandAvailable(id));
    }
  }
}

void CMainFrame::UpdateMenuStates(QMenu *menu) {
  for (QAction *action : menu->actions()) {
    bool isCommand = false;
    const int id = action->data().toInt(&isCommand);
    if (isCommand && actions_.count(id) != 0 && !view_->HandlesCommand(id)) {
      action->setEnabled(FrameCommandAvailable(id));
    }
  }
}

bool CMainFrame::OnCommand(int id) {
  if (view_->HandlesCommand(id)) {
    if (!view_->IsCommandEnabled(id)) return false;
    view_->OnCommand(id);
    UpdateCommandStates();
    return true;
  }
  if (!FrameCommandAvailable(id)) return false;
  if (const Sibling *sibling = SiblingOf(id)) {
    StartSibling(QLatin1String(sibling->fileName), sibling->failure);
    return true;
  }
  switch (id) {
    case kCmdExit:
      close();
      return true;
    case kCmdHideToTray:
      HideToTray();
      return true;
    case kCmdHelpTopics:
      ShowHelpTopic(0);
      return true;
    case kCmdOperationGuide:
      ShowHelpFile(HelpFileOf(id));
      return true;
    case kCmdAbout: {
      CAboutDlg about(this);
      RunModalDialog(about);
      return true;
    }
    default:
      return false;
  }
}

bool CMainFrame::StartSibling(const QString &fileName, StrId failureId) {
  // By absolute path from the program folder, with no arguments: never through the search path
  // or the working folder, which stays as it is.
  if (StartProgram(ProgramFolderPath(fileName), {})) return true;
  ShowMessageBox(failureId, MsgButtons::kOk, MsgIcon::kNone);
  return false;
}

void CMainFrame::HideToTray() {
  QSystemTrayIcon *tray = AddTrayIcon(this, icon_, LoadResString(StrId::kTrayTip));
  if (tray == nullptr) {
    showMinimized();
    return;
  }
  connect(tray, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
              RestoreFromTray();
            }
          });
  hide();
}

void CMainFrame::RestoreFromTray() {
  DeleteTrayIcon(this);
  showNormal();
  raise();
  activateWindow();
}

QSystemTrayIcon *CMainFrame::TrayIcon() const {
  return findChild<QSystemTrayIcon *>(QString(), Qt::FindDirectChildrenOnly);
}

void CMainFrame::RestorePosition(QSize desktop) {
  const bool desktopGiven = !desktop.isEmpty();
  if (!desktopGiven) desktop = DesktopSize();
  const WindowPos pos = ReadProfileMainWindowPos(desktop.width(), desktop.height());
  // Besides, the window is made no larger than the free area of its screen and is moved wholly
  // into it: a place saved partly off the screen, or a size saved on a larger screen or at a
  // smaller scale, would leave its title or edges out of reach.
  const QRect saved(pos.x, pos.y, pos.width, pos.height);
  const QRect fitted =
      FitIntoArea(saved, desktopGiven ? QRect(QPoint(0, 0), desktop) : ScreenAreaOf(saved));
  // The saved values are the outer rectangle, as SavePosition() writes them: move() places the
  // outer corner; the frame's share of the size is taken off once the frame is known.
  move(fitted.topLeft());
  resize(fitted.size());
  savedSize_ = fitted.size();
}

bool CMainFrame::event(QEvent *event) {
  const bool result = QMainWindow::event(event);
  const QEvent::Type type = event->type();
  if (type == QEvent::ChildPolished) {
    // A menu that the view opens over the frame (its context menus) greys the frame's commands
    // that cannot run, as the frame's own menus do.
    if (auto *menu = qobject_cast<QMenu *>(static_cast<QChildEvent *>(event)->child())) {
      UpdateMenuStates(menu);
    }
  }
  if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) && !framed_ &&
      !framePending_ && isVisible()) {
    // A window manager frames the window some time after it is shown; the frame is known
    // when the window has been moved into it.
    framePending_ = true;
    QTimer::singleShot(0, this, [this] {
      framePending_ = false;
      OnFrameKnown();
    });
  }
  return result;
}

void CMainFrame::OnFrameKnown() {
  if (framed_ || !isVisible()) return;
  const QSize decoration = frameGeometry().size() - geometry().size();
  if (decoration.width() > 0 || decoration.height() > 0) {
    // Once only, and only while the window has the size it was given at the start: later
    // changes of size are the user's.
    framed_ = true;
    const Qt::WindowStates states =
        Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    if (size() == savedSize_ && (windowState() & states) == 0) resize(savedSize_ - decoration);
  } else if (placed_) {
    return;
  }
  // The modeless windows go over the main window where it stands: at the first show, and
  // again when a window manager has just framed it.
  placed_ = true;
  view_->PlaceModelessWindows();
}

void CMainFrame::SavePosition() {
  // A frame that came just before the close has not been taken off the size yet.
  OnFrameKnown();
  const QRect r = frameGeometry().normalized();
  WriteProfileMainWindowPos({r.left(), r.top(), r.width(), r.height()});
}

void CMainFrame::FinishClose() {
  ended_ = true;
  SavePosition();
  view_->OnDestroy();
  DeleteTrayIcon(this);
  emit Closed();
}

void CMainFrame::closeEvent(QCloseEvent *event) {
  if (ended_) {
    event->accept();
    return;
  }
  if (CommBusy()) {
    ShowMessageBox(StrId::kCloseWhileBusy, MsgButtons::kOk, MsgIcon::kNone);
    KeepAfterRefusal(event);
    return;
  }
  // Warning records kept from a full disk, and those the data-folder writer still has, are
  // saved now, waiting a few seconds at most for a disk that stalls. What still cannot be waits
  // in the recovery journal, where it has been since it was found, and the user decides whether
  // to close; No keeps the program running with the records.
  // The warning state is the patrol's: read and saved on its thread, this one waiting. Its
  // answer is read only once it has been handed over (the wait ended by it); without one the
  // question says only what is sure.
  auto answer = std::make_shared<CloseAnswer>();
  const bool answered = view_->RunOnPatrolAndWait(
      [answer](Patrol &patrol) {
        WarningMailState &warnings = patrol.WarningMails();
        answer->saved = SaveUnsavedWarningRecords(warnings, patrol.Host().PatrolConfig(),
                                                  DataWriter::kEndWaitMs);
        answer->kept = WarningRecordsKeptForNextStart(warnings);
        answer->notInLog = static_cast<int>(WarningRecordsNotInLog(warnings));
      },
      DataWriter::kEndWaitMs + kPatrolAnswerMs);
  if (!answered || !answer->saved) {
    const QString text = !answered ? LoadResString(StrId::kAlarmRecordsUnanswered)
                                   : FillResText(answer->kept ? StrId::kUnsavedAlarmRecordsKept
                                                              : StrId::kUnsavedAlarmRecords,
                                                 {QString::number(answer->notInLog)});
    const MsgResult reply = ShowMessageBox(text, MsgButtons::kYesNo, MsgIcon::kQuestion);
    if (ended_) {
      // An end that no user asked for came while the question was up; its own close could not
      // take place inside this one, so this one closes.
      event->accept();
      return;
    }
    if (reply != MsgResult::kYes) {
      KeepAfterRefusal(event);
      return;
    }
  }
  NoteWarningRecordsOfPatrolAtEnd(*view_, PatrolThread::kEndWaitMs);
  FinishClose();
  event->accept();
}

void CMainFrame::KeepAfterRefusal(QCloseEvent *event) {
  event->ignore();
  // The keyboard comes back to this window, also when the patrol's windows came up while the
  // box was open (a report, a warning): the user's next close from the keyboard (Alt+F4)
  // reaches this window again, not one that takes no close.
  activateWindow();
}

bool CMainFrame::EndUnasked(std::int64_t leftMs) {
  // Counted as the signals' thread counts the end's 5 s.
  const BoundedElapsed since;
  const auto left = [&] { return std::max<std::int64_t>(leftMs - since.Ms(), 0); };
  // The disk gets what is left less the shares of the patrol's answer and its stop; the patrol
  // is waited for no longer than that, and its stop no longer than what is left then.
  const std::int64_t wait =
      std::clamp<std::int64_t>(leftMs - kStopShareMs - kAnswerShareMs, 0, DataWriter::kEndWaitMs);
  view_->RunOnPatrolAndWait(
      [wait](Patrol &patrol) {
        SaveUnsavedWarningRecords(patrol.WarningMails(), patrol.Host().PatrolConfig(), wait);
      },
      static_cast<int>(std::max<std::int64_t>(left() - kStopShareMs, 0)));
  const bool stopped =
      NoteWarningRecordsOfPatrolAtEnd(*view_, static_cast<int>(std::max(left(), kStopFloorMs)));
  FinishClose();
  close();
  return stopped;
}

}  // namespace qz
