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
#include <QTimer>
#include <QWidget>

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

// The lock lives with what it guards: beside the user's profile, one per home, whatever the
// session's runtime or temporary folder.
TEST_F(AppStartTest, TheInstanceLockLivesBesideTheProfileWhateverTheSession) {
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray savedTmp = qgetenv("TMPDIR");
  const QString profileFolder = QFileInfo(OpenProfile()->fileName()).absolutePath();
  ASSERT_TRUE(profileFolder.startsWith(Tmp()));
  QDir(profileFolder).removeRecursively();

  const QString first = Tmp() + QStringLiteral("/run1");
  const QString second = Tmp() + QStringLiteral("/run2");
  for (const QString &runtime : {first, second, QString()}) {
    SCOPED_TRACE(runtime.toStdString());
    if (runtime.isEmpty()) {
      qunsetenv("XDG_RUNTIME_DIR");
    } else {
      ASSERT_TRUE(QDir().mkpath(runtime));
      qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }
    qputenv("TMPDIR", (runtime.isEmpty() ? Tmp() : runtime).toLocal8Bit());
    // Made when the profile has no folder yet.
    EXPECT_EQ(CQz800wMngApp::InstanceLockFolder(), profileFolder);
    EXPECT_TRUE(QFileInfo(profileFolder).isDir());
    EXPECT_EQ(CQz800wMngApp::InstanceLockPath(QString()),
              profileFolder + QStringLiteral("/_quorvel_QZ800_Manage_InitInstance_.lock"));
  }

  // The program's own start takes it there and keeps a second start of the same home out.
  CQz800wMngApp::Options options;
  options.show = false;
  CQz800wMngApp quiet(options);
  ASSERT_TRUE(quiet.InitInstance());
  EXPECT_TRUE(QFileInfo::exists(CQz800wMngApp::InstanceLockPath(QString())));
  qputenv("XDG_RUNTIME_DIR", first.toLocal8Bit());
  CQz800wMngApp again(options);
  EXPECT_FALSE(again.InitInstance());
  EXPECT_TRUE(again.OtherInstanceRunning());

  const auto restore = [](const char *name, const QByteArray &value) {
    if (value.isNull()) {
      qunsetenv(name);
    } else {
      qputenv(name, value);
    }
  };
  restore("XDG_RUNTIME_DIR", savedRuntime);
  restore("TMPDIR", savedTmp);
}

// A lock that cannot be made at all is no other instance: the start fails and says so.
TEST_F(AppStartTest, ALockThatCannotBeMadeFailsTheStartLoudly) {
  QFile plain(Tmp() + QStringLiteral("/plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  CQz800wMngApp::Options options;
  options.lockFolder = plain.fileName() + QStringLiteral("/lock");
  options.show = false;
  CQz800wMngApp app(options);
  EXPECT_FALSE(app.InitInstance());
  EXPECT_FALSE(app.OtherInstanceRunning());
  EXPECT_EQ(app.MainFrame(), nullptr);
}

// The program ends with its main window only. Hidden to the tray, it keeps running when the
// user closes the last window still shown (a monitor window, say): Qt's own rule would end it.
TEST_F(AppStartTest, ClosingTheLastShownWindowWhileTheMainWindowIsHiddenKeepsTheProgram) {
  WriteSampleSettings();
  CQz800wMngApp &app = StartApp(true);
  // Qt asks the application to quit (a posted Quit event) only while its event loop runs; the
  // request is noted here and kept from ending the test's loop.
  class QuitSeen : public QObject {
   public:
    bool eventFilter(QObject *watched, QEvent *event) override {
      if (event->type() != QEvent::Quit) return QObject::eventFilter(watched, event);
      seen = true;
      return true;
    }
    bool seen = false;
  } quitSeen;
  QCoreApplication::instance()->installEventFilter(&quitSeen);
  QWidget last;
  QTimer::singleShot(0, [&] {
    app.MainFrame()->hide();
    last.show();
    QTimer::singleShot(0, [&] {
      last.close();
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [] { QCoreApplication::exit(7); }, Qt::QueuedConnection);
    });
  });
  EXPECT_EQ(QCoreApplication::exec(), 7);
  QCoreApplication::instance()->removeEventFilter(&quitSeen);
  EXPECT_FALSE(quitSeen.seen);
  StopApp();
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
