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
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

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
