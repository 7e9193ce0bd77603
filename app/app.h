#pragma once
// The application object: start-up of the program, its single instance and its exit.

#include "common/ui/msgbox_qt.h"
#include "platform/devicefolder.h"

#include <QString>

#include <memory>

class QLocale;
class QLockFile;
class QTranslator;

namespace qz {

class CMainFrame;
class CQz800wMngView;

class CQz800wMngApp {
 public:
  // Name of the lock that keeps the program to one instance per user's home.
  static constexpr char kInstanceLockName[] = "_quorvel_QZ800_Manage_InitInstance_";
  // Profile value (section Settings) that turns the start of the update tool off when 0.
  static constexpr char kStartUpdateToolKey[] = "start_update_tool";
  static constexpr char kUpdateToolName[] = "QvRenewer.exe";

  struct Options {
    // Folder of the instance lock; empty: InstanceLockFolder().
    QString lockFolder;
    // Show the main window at the end of the start-up.
    bool show = true;
  };

  CQz800wMngApp();
  explicit CQz800wMngApp(Options options);
  ~CQz800wMngApp();
  CQz800wMngApp(const CQz800wMngApp &) = delete;
  CQz800wMngApp &operator=(const CQz800wMngApp &) = delete;

  // The start-up; a QApplication must exist. False ends the process: another instance of the
  // user runs (nothing is shown), the instance lock is not one the user can take (a symbolic
  // link, a folder, another user's file: named with what to do), or the main window could not
  // be made.
  bool InitInstance();
  // True when InitInstance found another instance running.
  bool OtherInstanceRunning() const { return otherInstance_; }

  CMainFrame *MainFrame() const { return frame_.get(); }
  CQz800wMngView *MainView() const;

  // Where the instance lock lives: the folder of the user's profile (made when missing), one
  // per home, whatever the session. Empty when it cannot be had.
  static QString InstanceLockFolder();
  // The path of the instance lock in `folder` (empty: InstanceLockFolder()).
  static QString InstanceLockPath(const QString &folder);

 private:
  void SetLocale();
  // Installs Qt's own translation (qtbase) for `locale`, when it is installed.
  void LoadQtTranslation(const QLocale &locale);
  void StartUpdateTool();

  // Why the instance lock at a path cannot be the user's (a link, not a file, or, with
  // `otherOwner`, a file of another user): in the string table's words and in English for the
  // standard error; empty when nothing speaks against it.
  struct LockRefusal {
    QString reason;
    QString english;
  };
  static LockRefusal RefusedLock(const QString &lockPath, bool otherOwner);
  // True when the lock QLockFile found taken is held by a running program (on this machine).
  static bool HeldByARunningInstance(const QLockFile &lock);
  // True when the user's own lock file names no process and was last written more than
  // kUnreadableLockSeconds ago (or, with the clock set back, ahead).
  static bool UnreadableAndOld(const QLockFile &lock);
  // Waits, at most kLockBeingWrittenMs, while the lock is a file of the user's that names no
  // owner yet and is younger than that: another start may be writing it this moment.
  static void WaitWhileBeingWritten(const QLockFile &lock);
  static constexpr int kLockBeingWrittenMs = 2000;
  static constexpr int kUnreadableLockSeconds = 10;
  static void ReportRefusedLock(const QString &lockPath, const LockRefusal &refusal);
  // Device folders and locks that are refused are named in the message window.
  void InstallDeviceRefusalNotices();

  Options options_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QTranslator> qtTranslator_;
  bool otherInstance_ = false;
  std::unique_ptr<QtMessageBoxService> messageBoxes_;
  bool messageBoxesInstalled_ = false;
  std::unique_ptr<CMainFrame> frame_;
  DeviceRefusalReporter previousDeviceReporter_;
  bool deviceNoticesInstalled_ = false;
};

}  // namespace qz
