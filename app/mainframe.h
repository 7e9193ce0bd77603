#pragma once
// The main frame: menu bar, status bar and the main view; position, close guard, tray, siblings
// and help.

#include "res/strid.h"

#include <QIcon>
#include <QMainWindow>

#include <cstdint>
#include <map>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace qz {

class CQz800wMngView;

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  // `desktop` is the size saved positions are fitted to; an empty size takes the primary
  // screen's.
  explicit CMainFrame(QWidget *parent = nullptr, QSize desktop = QSize());
  ~CMainFrame() override;

  CQz800wMngView *View() const { return view_; }
  // The menu item of a command; null when menu 128 has none.
  QAction *CommandAction(int id) const;
  // Runs a command of the frame or the view; false when it is disabled or unknown.
  bool OnCommand(int id);
  // Enables and checks the menu items from the frame's and the view's state.
  void UpdateCommandStates();
  // Whether a command of the frame can run: the graph viewers and the settings utility only when
  // their program lies in the program folder, the help commands only when their help file does
  // (neither is part of this system); the others always. Those that cannot are greyed in every
  // menu and refused by OnCommand.
  bool FrameCommandAvailable(int id) const;

  // The status-bar panes: message, Caps Lock, Num Lock, Scroll Lock.
  QLabel *MessagePane() const { return messagePane_; }
  QList<QLabel *> IndicatorPanes() const { return indicators_; }

  // Hides into the notification area; where there is none, the window is minimised instead.
  void HideToTray();
  // Takes the icon out of the notification area and shows the window normally.
  void RestoreFromTray();
  QSystemTrayIcon *TrayIcon() const;

  // True once the modeless windows have been placed over the shown window.
  bool ModelessWindowsPlaced() const { return placed_; }

  // Starts a sibling program from the program folder; on failure `failureId` is shown.
  bool StartSibling(const QString &fileName, StrId failureId);

  // Closes as a close does, but asks nothing: for an end that no user asked for (the session's
  // end, a signal). Kept warning records that still cannot be saved stay in the recovery
  // journal for the next start. The whole takes at most `leftMs` on the steady clock (the log
  // is waited for no longer than a close waits). False when the patrol's thread has not ended
  // in that time: it runs on, and the process must end without joining it.
  bool EndUnasked(std::int64_t leftMs = 3000);
  // True once the frame has done its close steps.
  bool Ended() const { return ended_; }

 signals:
  // The frame has done its close steps (the user's close, or an end no user asked for): the
  // program ends with it (see app/programend.h).
  void Closed();

 protected:
  void closeEvent(QCloseEvent *event) override;
  bool event(QEvent *event) override;

 private:
  void BuildMenu();
  // The frame's commands among the items of `menu` (a context menu of the view), enabled as
  // they can run.
  void UpdateMenuStates(QMenu *menu);
  void BuildStatusBar();
  void RestorePosition(QSize desktop);
  void SavePosition();
  // The close steps after the guard: position, the view's end, the tray icon.
  void FinishClose();
  // A close refused (the user's No, or the base unit busy): the window stays, and has the
  // keyboard again.
  void KeepAfterRefusal(QCloseEvent *event);
  // Once the window system has framed the shown window: the restored outer size is kept (the
  // client area gives way to the frame), and the modeless windows are placed over it.
  void OnFrameKnown();

  CQz800wMngView *view_ = nullptr;
  QIcon icon_;
  std::map<int, QAction *> actions_;
  QLabel *messagePane_ = nullptr;
  QList<QLabel *> indicators_;
  // The outer size restored from the profile, and the frame's share of it taken off so far.
  QSize savedSize_;
  bool placed_ = false;
  bool framed_ = false;
  bool framePending_ = false;
  bool ended_ = false;
};

}  // namespace qz
