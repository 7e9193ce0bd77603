#include "app/app.h"

#include "app/mainframe.h"
#include "app/mainview.h"
#include "common/folders.h"
#include "common/launcher.h"
#include "common/net/tlsmemory.h"
#include "common/notice.h"
#include "common/privatefolder.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/ui/window_services.h"
#include "model/settingsfile.h"
#include "platform/devicefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QThreadPool>
#include <QTranslator>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <ctime>
#include <locale>

namespace qz {

CQz800wMngApp::CQz800wMngApp() : CQz800wMngApp(Options{}) {}

CQz800wMngApp::CQz800wMngApp(Options options) : options_(std::move(options)) {}

CQz800wMngApp::~CQz800wMngApp() {
  frame_.reset();
  if (messageBoxesInstalled_) SetMessageBoxService(nullptr);
  if (deviceNoticesInstalled_) SetDeviceRefusalReporter(std::move(previousDeviceReporter_));
}

CQz800wMngApp::LockRefusal CQz800wMngApp::RefusedLock(const QString &lockPath, bool otherOwner) {
  struct stat st {};
  if (::lstat(QFile::encodeName(lockPath).constData(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode))
    return {LoadResString(StrId::kPathIsLink), QStringLiteral("is a symbolic link")};
  if (!S_ISREG(st.st_mode))
    return {LoadResString(StrId::kPathNotFile), QStringLiteral("is not a file")};
  if (otherOwner && st.st_uid != ::geteuid()) {
    const passwd *owner = ::getpwuid(st.st_uid);
    const QString name =
        owner != nullptr ? QString::fromLocal8Bit(owner->pw_name) : QString::number(st.st_uid);
    return {LoadResString(StrId::kPathOtherOwner) + QStringLiteral(": ") + name,
            QStringLiteral("belongs to the user ") + name};
  }
  return {};
}

bool CQz800wMngApp::HeldByARunningInstance(const QLockFile &lock) {
  qint64 pid = 0;
  QString host;
  QString name;
  if (!lock.getLockInfo(&pid, &host, &name)) return false;
  // A lock of another machine (a home shared over the network) cannot be checked from here.
  if (!host.isEmpty() && host != QSysInfo::machineHostName()) return true;
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

void CQz800wMngApp::WaitWhileBeingWritten(const QLockFile &lock) {
  const auto writing = [&lock] {
    qint64 pid = 0;
    QString host;
    QString name;
    if (lock.getLockInfo(&pid, &host, &name)) return false;
    struct stat st {};
    return ::lstat(QFile::encodeName(lock.fileName()).constData(), &st) == 0 &&
           S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && !UnreadableAndOld(lock);
  };
  // Before the main window: nothing else waits on this thread yet.
  for (int waited = 0; waited < kLockBeingWrittenMs && writing(); waited += 20) QThread::msleep(20);
}

bool CQz800wMngApp::UnreadableAndOld(const QLockFile &lock) {
  qint64 pid = 0;
  QString host;
  QString name;
  if (lock.getLockInfo(&pid, &host, &name)) return false;
  struct stat st {};
  if (::lstat(QFile::encodeName(lock.fileName()).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid())
    return false;
  const std::int64_t age = static_cast<std::int64_t>(std::time(nullptr)) - st.st_mtime;
  return age > kUnreadableLockSeconds || age < -kUnreadableLockSeconds;
}

void CQz800wMngApp::ReportRefusedLock(const QString &lockPath, const LockRefusal &refusal) {
  qCritical(
      "Qz800forWin: the instance lock %s %s: remove it (one of another user with sudo "
      "rm) and start again",
      qUtf8Printable(lockPath), qUtf8Printable(refusal.english));
  // Started from the desktop, nobody reads the standard error: a message box says it too.
  const QString text = FillResText(StrId::kInstanceLockUnusable,
                                   {QDir::toNativeSeparators(lockPath), refusal.reason});
  if (GetMessageBoxService() != nullptr) {
    ShowMessageBox(text, MsgButtons::kOk, MsgIcon::kStop);
    return;
  }
  QtMessageBoxService boxes;
  ScopedMessageBoxService scope(&boxes);
  ShowMessageBox(text, MsgButtons::kOk, MsgIcon::kStop);
}

void CQz800wMngApp::InstallDeviceRefusalNotices() {
  // Refusals come from the threads that talk to the units; the message window is the user
  // interface thread's.
  previousDeviceReporter_ =
      SetDeviceRefusalReporter([](const std::string &path, DevicePathState state, bool lock) {
        StrId reason = StrId::kPathNotFolder;
        switch (state) {
          case DevicePathState::kLink:
            reason = StrId::kPathIsLink;
            break;
          case DevicePathState::kNotFile:
            reason = StrId::kPathNotFile;
            break;
          case DevicePathState::kOtherOwner:
            reason = StrId::kPathOtherOwner;
            break;
          case DevicePathState::kOpenToOthers:
            reason = StrId::kPathOpenToOthers;
            break;
          default:
            break;
        }
        const QString text = FillResText(
            lock ? StrId::kDeviceLockRefused : StrId::kDeviceFolderRefused,
            {QDir::toNativeSeparators(QString::fromStdString(path)), LoadResString(reason)});
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [text] { AppendNotice(text); }, Qt::QueuedConnection);
      });
  deviceNoticesInstalled_ = true;
}

QString CQz800wMngApp::InstanceLockFolder() {
  // What the lock guards (the profile, the data root, the settings file, the mail work folder)
  // belongs to the user's home, not to a session: the lock lives beside the profile, one per
  // home, whichever session or runtime folder a start comes from, in a folder that no other
  // user may write into (made so when it is the user's own; InitInstance refuses any other).
  const QString profile = ProfilePath();
  if (profile.isEmpty()) return QString();
  const QString folder = QFileInfo(profile).absolutePath();
  const PrivateFolderState state = MakePrivateFolder(folder, /*ownerOnly=*/false);
  if (state == PrivateFolderState::kCannotMake || state == PrivateFolderState::kMissing)
    return QString();
  return folder;
}

QString CQz800wMngApp::InstanceLockPath(const QString &folder) {
  const QString dir = folder.isEmpty() ? InstanceLockFolder() : folder;
  if (dir.isEmpty()) return QString();
  return QDir(dir).absoluteFilePath(QLatin1String(kInstanceLockName) + QStringLiteral(".lock"));
}

CQz800wMngView *CQz800wMngApp::MainView() const {
  return frame_ ? frame_->View() : nullptr;
}

void CQz800wMngApp::LoadQtTranslation(const QLocale &locale) {
  auto translator = std::make_unique<QTranslator>();
  // Without the translation installed, Qt's texts stay English.
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return;
  }
  QCoreApplication::installTranslator(translator.get());
  qtTranslator_ = std::move(translator);
}

void CQz800wMngApp::SetLocale() {
  // The string table names the locale; "jpn" is the Japanese one.
  const QString name = LoadResString(StrId::kLocaleName);
  if (name == QLatin1String("jpn")) {
    if (std::setlocale(LC_ALL, "ja_JP.UTF-8") != nullptr) {
      try {
        // The streams take the Japanese texts, but numbers as in the C locale.
        std::locale::global(
            std::locale(std::locale("ja_JP.UTF-8"), std::locale::classic(), std::locale::numeric));
      } catch (const std::runtime_error &) {
        // Not installed: the streams keep their locale.
      }
    }
    // Numbers on screen as the Japanese program shows them, whatever locale is installed.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // Qt's own texts (standard buttons, file and folder choosers) in the program's language.
    LoadQtTranslation(QLocale(QLocale::Japanese, QLocale::Japan));
  } else {
    std::setlocale(LC_ALL, name.isEmpty() ? "" : name.toLocal8Bit().constData());
  }
  // Numbers written into files have a decimal point and no grouping whatever the desktop's
  // locale.
  std::setlocale(LC_NUMERIC, "C");
}

bool CQz800wMngApp::InitInstance() {
  SetLocale();
  QuietUnsupportedPlatformFeatures();

  // Before anything reads the profile: its folder is made private and the profile judged. One
  // that is not the user's own regular file is neither read nor written in this run.
  CheckProfileAtStart();

  // One instance per user's home: the lock is taken in one step, so two starts at once cannot
  // both win. It counts as held for as long as its owner runs, however long that is; a lock
  // whose owner has ended is taken over.
  const QString lockPath = InstanceLockPath(options_.lockFolder);
  if (lockPath.isEmpty()) {
    qCritical("Qz800forWin: cannot make the instance lock in %s",
              qUtf8Printable(QFileInfo(ProfilePath()).absolutePath()));
    return false;
  }
  // Only a lock that another instance of this user holds ends the start quietly. One that is
  // no lock of the user's (a link, a folder, a file left by another user's start, such as one
  // through sudo that kept HOME), one in a folder that others may write into (they could put
  // one there at any time) or that cannot be made is named with what to do, and the start
  // fails.
  // A lock file that another user's start left is taken over like any other once its owner
  // has ended, where the user may remove it.
  LockRefusal refusal;
  const QString lockFolder = QFileInfo(lockPath).absolutePath();
  if (const PrivateFolderState folder = CheckPrivateFolder(lockFolder);
      folder != PrivateFolderState::kPrivate) {
    refusal = {FillResText(StrId::kLockFolderRefused, {QDir::toNativeSeparators(lockFolder),
                                                       PrivateFolderRefusalReason(folder)}),
               QStringLiteral("is in %1, which is %2")
                   .arg(lockFolder, QLatin1String(PrivateFolderStateText(folder)))};
  }
  if (refusal.reason.isEmpty()) refusal = RefusedLock(lockPath, /*otherOwner=*/false);
  if (refusal.reason.isEmpty()) {
    lock_ = std::make_unique<QLockFile>(lockPath);
    lock_->setStaleLockTime(0);
    bool locked = lock_->tryLock(0);
    if (!locked && lock_->error() == QLockFile::LockFailedError && UnreadableAndOld(*lock_)) {
      // A lock without its owner's process id (a start that ended while it wrote the lock)
      // never goes stale by itself: once it is older than any start takes to write one, it is
      // taken over.
      locked = lock_->removeStaleLockFile() && lock_->tryLock(0);
    }
    if (!locked) {
      refusal = RefusedLock(lockPath, /*otherOwner=*/true);
      // A lock that is there but names no owner yet, and is new, may be one that another start
      // is writing this moment: its owner is waited for a little before the lock is judged.
      if (refusal.reason.isEmpty() && lock_->error() == QLockFile::LockFailedError)
        WaitWhileBeingWritten(*lock_);
      otherInstance_ = refusal.reason.isEmpty() && lock_->error() == QLockFile::LockFailedError &&
                       HeldByARunningInstance(*lock_);
      if (!otherInstance_ && refusal.reason.isEmpty()) {
        refusal = {LoadResString(StrId::kInstanceLockNotTaken), QStringLiteral("cannot be taken")};
      }
      lock_.reset();
    }
  }
  if (!refusal.reason.isEmpty()) ReportRefusedLock(lockPath, refusal);
  if (!lock_) return false;
  InstallDeviceRefusalNotices();
  // The user's data folder (the TLS memory's, the recovery journal's) loses what others may
  // write before either is looked at.
  MakePrivateFolder(GetUserDataFolder(), /*ownerOnly=*/false);
  // The memory of the servers that offered TLS is looked at once, away from the main thread: one
  // that cannot be read or written is named, and no login goes out unencrypted in this run.
  QThreadPool::globalInstance()->start([] { CheckTlsMemory(); });

  QCoreApplication::setOrganizationName(LoadResString(StrId::kCompanyName));
  QCoreApplication::setApplicationName(LoadResString(StrId::kProductTitle));

  // The key strings of the settings file come from the profile, before anything loads.
  SetSettingsFileKeys(ReadSettingsFileKeysFromProfile());

  frame_ = std::make_unique<CMainFrame>();
  // The program ends with its main window only: hidden to the tray, it keeps running when the
  // user closes the last monitor window still shown.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // Every message box is owned by the main window and captioned with the product title.
  if (GetMessageBoxService() == nullptr) {
    messageBoxes_ = std::make_unique<QtMessageBoxService>(frame_.get());
    SetMessageBoxService(messageBoxes_.get());
    messageBoxesInstalled_ = true;
  }

  frame_->View()->OnInitialUpdate();
  frame_->UpdateCommandStates();
  // The settings file comes from the settings utility: the program does not change its mode,
  // but says once that other users can read the passwords in it (of a file it does not use,
  // another user's, the message window has said why already).
  if (ReadableByOthers(GetBaseUnitDatPath()) &&
      CheckSettingsFileTrust(GetBaseUnitDatPath()) == SettingsFileTrust::kTrusted)
    ReportFileNotice(StrId::kSettingsFileOpenToOthers, GetBaseUnitDatPath());

  if (options_.show) {
    // Before the main window, which so comes up last and has the keyboard.
    frame_->View()->ShowStandingWindows();
    frame_->show();
  }

  StartUpdateTool();
  return true;
}

void CQz800wMngApp::StartUpdateTool() {
  if (ProfileGetInt(QLatin1String(kProfileSettings), QLatin1String(kStartUpdateToolKey), 1) == 0) {
    return;
  }
  // By absolute path from the program folder only; a missing tool is not reported.
  StartProgram(ProgramFolderPath(QLatin1String(kUpdateToolName)), {QStringLiteral("1")});
}

}  // namespace qz
