#include "app/mainframe.h"
#include "app/mainview.h"
#include "common/commbusy.h"
#include "common/folders.h"
#include "common/profile.h"
#include "model/prmbase.h"
#include "model/settingsfile.h"
#include "platform/devicefolder.h"
#include "tests/app/app_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

#include <pwd.h>
#include <unistd.h>

namespace qz::testing {
namespace {

using AppStartTest = AppFixture;

TEST_F(AppStartTest, StartUpReadsTheKeysAndCreatesTheFoldersAndWindows) {
  ProfileWriteString(QStringLiteral("Settings"), QStringLiteral("decode_key1"),
                     QStringLiteral("Tk7Q2m9X4b8R1zA"));
  ProfileWriteString(QStringLiteral("Settings"), QStringLiteral("decode_key2"),
                     QStringLiteral("qwErtyUiop"));
  SetSettingsFileKeys(SettingsFileKeys{});
  SetCommBusy(true);
  WriteSampleSettings();

  CQz800wMngApp &app = StartApp();
  EXPECT_EQ(GetSettingsFileKeys().key1, "Tk7Q2m9X4b8R1zA");
  EXPECT_EQ(GetSettingsFileKeys().key2, "qwErtyUiop");
  EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("QUORVEL CORPORATION"));
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("QZ-800C for Windows"));
  // The view clears the busy flag when it is made.
  EXPECT_FALSE(CommBusy());
  // Folders under the root, the mail work folder under the documents folder.
  for (const char *name : {"reginf", "data", "log", "csv", "csv2", "log_auto_save", "mon"}) {
    EXPECT_TRUE(QFileInfo(Root() + QLatin1Char('/') + QLatin1String(name)).isDir()) << name;
  }
  EXPECT_TRUE(QFileInfo(ProductFolder() + QStringLiteral("/mltmp")).isDir());

  CQz800wMngView *view = app.MainView();
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->MessageWindow(), nullptr);
  ASSERT_NE(view->ConnectErrorWindow(), nullptr);
  EXPECT_FALSE(view->MessageWindow()->isVisible());
  EXPECT_FALSE(view->ConnectErrorWindow()->isVisible());
  // Stand-ins of the windows other parts provide, with their show flags from the profile.
  ASSERT_NE(view->AutoDownloadProgress(), nullptr);
  EXPECT_TRUE(view->AutoDownloadProgress()->showFlag);
  ASSERT_NE(view->MonitoringNotice(), nullptr);
  EXPECT_TRUE(view->MonitoringNotice()->showFlag);
  EXPECT_NE(BatteryInfoView(), nullptr);
  EXPECT_TRUE(messageBoxes_.shown.empty());
  StopApp();
  EXPECT_EQ(BatteryInfoView(), nullptr);
}

TEST_F(AppStartTest, ShowFlagsOfTheProgressWindowsComeFromTheProfile) {
  ProfileWriteInt(QStringLiteral("ShowProgDlg"), QStringLiteral("autodl"), 2);
  ProfileWriteInt(QStringLiteral("ShowProgDlg"), QStringLiteral("monitoring"), 0);
  CQz800wMngView *view = StartApp().MainView();
  EXPECT_FALSE(view->AutoDownloadProgress()->showFlag);
  EXPECT_FALSE(view->MonitoringNotice()->showFlag);
}

TEST_F(AppStartTest, ASecondInstanceInTheSameLockFolderDoesNotStart) {
  StartApp();
  CQz800wMngApp::Options options;
  options.lockFolder = LockFolder();
  CQz800wMngApp second(options);
  EXPECT_FALSE(second.InitInstance());
  EXPECT_TRUE(second.OtherInstanceRunning());
  EXPECT_EQ(second.MainFrame(), nullptr);
  EXPECT_TRUE(messageBoxes_.shown.empty());
  // Once the first has ended, a new start succeeds.
  StopApp();
  CQz800wMngApp third(options);
  EXPECT_TRUE(third.InitInstance());
}

// The lock is the user's own: in the session's runtime folder; without one, in the private
// runtime folder Qt makes in the temporary folder; when another user holds that name, in the
// user's cache folder. Never in a folder other users can write to.
TEST_F(AppStartTest, TheInstanceLockLivesInAFolderOfTheUsersOwn) {
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray savedTmp = qgetenv("TMPDIR");
  const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
  const QString user = QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
  const QString cache = Tmp() + QStringLiteral("/cache");
  qputenv("XDG_CACHE_HOME", cache.toLocal8Bit());
  const auto isPrivate = [](const QString &folder) {
    const QFileInfo info(folder);
    return info.isDir() && info.ownerId() == geteuid() &&
           (info.permissions() &
            (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
             QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther)) == 0;
  };

  // The session's runtime folder.
  const QString runtime = Tmp() + QStringLiteral("/run");
  ASSERT_TRUE(QDir().mkpath(runtime));
  QFile::setPermissions(runtime,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
  EXPECT_EQ(CQz800wMngApp::InstanceLockFolder(), runtime);
  EXPECT_EQ(QFileInfo(CQz800wMngApp::InstanceLockPath(QString())).absolutePath(), runtime);

  // No session folder: a private one for this user in the temporary folder.
  qunsetenv("XDG_RUNTIME_DIR");
  const QString shared = Tmp() + QStringLiteral("/shared");
  ASSERT_TRUE(QDir().mkpath(shared));
  qputenv("TMPDIR", shared.toLocal8Bit());
  const QString own = shared + QStringLiteral("/runtime-") + user;
  EXPECT_EQ(CQz800wMngApp::InstanceLockFolder(), own);
  EXPECT_TRUE(isPrivate(own));

  // That name taken by another user (only root can give a folder away to try this).
  if (geteuid() == 0) {
    ASSERT_EQ(::chown(own.toLocal8Bit().constData(), 65534, 65534), 0);
    const QString folder = CQz800wMngApp::InstanceLockFolder();
    EXPECT_EQ(folder, cache + QStringLiteral("/qz800-instance"));
    EXPECT_TRUE(isPrivate(folder));
  }

  const auto restore = [](const char *name, const QByteArray &value) {
    if (value.isNull()) {
      qunsetenv(name);
    } else {
      qputenv(name, value);
    }
  };
  restore("XDG_RUNTIME_DIR", savedRuntime);
  restore("TMPDIR", savedTmp);
  restore("XDG_CACHE_HOME", savedCache);
}

TEST_F(AppStartTest, FixtureGivesTheSampleSettingsAndALiveSimulator) {
  WriteSampleSettings();
  PrmBase prm;
  ASSERT_TRUE(LoadPrmFile(GetBaseUnitDatPath(), prm, SettingsFileKeys{}));
  EXPECT_EQ(GetBaseUnitDatPath(), SettingsFilePath());
  StartSimulator();
  EXPECT_TRUE(QFileInfo::exists(
      QString::fromStdString(UsbDevicePath(UsbDeviceFolder(), kSampleBaseSerial))));
}

}  // namespace
}  // namespace qz::testing
