#include "app/app.h"

#include "app/mainframe.h"
#include "app/mainview.h"
#include "common/launcher.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/ui/window_services.h"
#include "model/settingsfile.h"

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
#include <QTranslator>

#include <clocale>
#include <locale>

namespace qz {

CQz800wMngApp::CQz800wMngApp() : CQz800wMngApp(Options{}) {}

CQz800wMngApp::CQz800wMngApp(Options options) : options_(std::move(options)) {}

CQz800wMngApp::~CQz800wMngApp() {
  frame_.reset();
  if (messageBoxesInstalled_) SetMessageBoxService(nullptr);
}

QString CQz800wMngApp::InstanceLockFolder() {
  // What the lock guards (the profile, the data root, the settings file, the mail work folder)
  // belongs to the user's home, not to a session: the lock lives beside the profile, one per
  // home, whichever session or runtime folder a start comes from.
  const QString profile = OpenProfile()->fileName();
  if (profile.isEmpty()) return QString();
  const QString folder = QFileInfo(profile).absolutePath();
  if (!QDir().mkpath(folder)) return QString();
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

  // One instance per user's home: the lock is taken in one step, so two starts at once cannot
  // both win. It counts as held for as long as its owner runs, however long that is; a lock
  // whose owner has ended is taken over.
  const QString lockPath = InstanceLockPath(options_.lockFolder);
  lock_ = std::make_unique<QLockFile>(lockPath);
  lock_->setStaleLockTime(0);
  if (lockPath.isEmpty() || !lock_->tryLock(0)) {
    // Only a lock that another instance holds ends the start quietly; a lock that cannot be
    // made at all is said, and the start fails.
    otherInstance_ = !lockPath.isEmpty() && lock_->error() == QLockFile::LockFailedError;
    if (!otherInstance_) {
      const QString where =
          lockPath.isEmpty() ? QFileInfo(OpenProfile()->fileName()).absolutePath() : lockPath;
      qCritical("Qz800forWin: cannot make the instance lock in %s", qUtf8Printable(where));
    }
    lock_.reset();
    return false;
  }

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

  if (options_.show) frame_->show();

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
