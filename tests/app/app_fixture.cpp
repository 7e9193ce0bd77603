/*
 * Fixture for the application tests. SetUp makes home, documents, root, USB and lock folders under
 * the temporary directory and points the user folders, the USB environment variable, QSettings and
 * the root profile entry at them. It also installs the fixture's clock, message box, launcher and
 * chooser through scoped guards. Helpers write sample settings from the bundled scenario, start
 * the simulator and the app at most once per test, and run work on the patrol, then wait for the
 * views to catch up.
 */
#include "tests/app/app_fixture.h"

#include "app/commands.h"
#include "app/mainview.h"
#include "app/patrol.h"
#include "app/patrolpost.h"
#include "app/patrolthread.h"
#include "tests/common/wait_until.h"

#include "common/folders.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "model/prmbase.h"
#include "model/settingsfile.h"
#include "sim/scenario.h"
#include "sim/scenario_prm.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QWidget>

#include <string>

namespace qz::testing {
namespace {

// A null QByteArray from qgetenv means the variable was unset, so it is removed again rather than
// set to empty.
void RestoreEnv(const char *name, const QByteArray &value) {
  if (value.isNull()) {
    qunsetenv(name);
  } else {
    qputenv(name, value);
  }
}

}  // namespace

QString SampleScenarioPath() {
  return QStringLiteral(QZ_SOURCE_DIR "/sim/sample-network.txt");
}

void AppFixture::SetUp() {
  ASSERT_TRUE(tmp_.isValid());
  savedFolders_ = std::make_unique<test::SavedUserFolders>();
  // Saved before being overwritten, so TearDown can restore the variable or unset it.
  savedUsb_ = qgetenv("QZ800_USB_DIR");
  ASSERT_TRUE(QDir().mkpath(Home()));
  ASSERT_TRUE(QDir().mkpath(Documents()));
  ASSERT_TRUE(QDir().mkpath(Root()));
  ASSERT_TRUE(QDir().mkpath(UsbFolder()));
  ASSERT_TRUE(QDir().mkpath(LockFolder()));
  // Every folder of the user's, the data folder of the warning records' recovery journal among
  // them, inside the test's home.
  ASSERT_TRUE(test::PointUserFoldersInto(Home()));
  qputenv("QZ800_USB_DIR", UsbFolder().toLocal8Bit());
  // Settings and the root path profile entry both go under the temporary directory, leaving the
  // real profile alone.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     Tmp() + QStringLiteral("/profile"));
  ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath), Root());

  // The patrol runs on a thread of its own, as in the program; a test that needs it on its own
  // thread turns that off (SetPatrolOnOwnThread) and says why. Put back after the test.
  patrolOnOwnThreadByDefault_ = PatrolOnOwnThread();
  // Each guard installs the fixture's object while it lives; TearDown resets them in the opposite
  // order.
  scopedClock_ = std::make_unique<ScopedClock>(&clock_);
  scopedMessageBoxes_ = std::make_unique<ScopedMessageBoxService>(&messageBoxes_);
  scopedLauncher_ = std::make_unique<ScopedProcessLauncher>(&launcher_);
  scopedChooser_ = std::make_unique<ScopedChooserService>(&chooser_);
}

void AppFixture::TearDown() {
  // The app stops first, while the simulator and the installed services still exist.
  StopApp();
  if (sim_) sim_->Stop();
  sim_.reset();
  scopedChooser_.reset();
  scopedLauncher_.reset();
  scopedMessageBoxes_.reset();
  scopedClock_.reset();
  savedFolders_.reset();
  RestoreEnv("QZ800_USB_DIR", savedUsb_);
  SetPatrolOnOwnThread(patrolOnOwnThreadByDefault_);
}

QString AppFixture::Home() const {
  return Tmp() + QStringLiteral("/home");
}
QString AppFixture::Documents() const {
  return Home() + QStringLiteral("/Documents");
}
QString AppFixture::ProductFolder() const {
  // The company and product folder names come from the resource strings.
  return Documents() + QLatin1Char('/') + LoadResString(StrId::kCompanyFolder) + QLatin1Char('/') +
         LoadResString(StrId::kProductFolder);
}
QString AppFixture::Root() const {
  return Tmp() + QStringLiteral("/root");
}
QString AppFixture::SettingsFilePath() const {
  return ProductFolder() + QStringLiteral("/Settings/BaseUnit.dat");
}
QString AppFixture::UsbFolder() const {
  return Tmp() + QStringLiteral("/usb");
}
QString AppFixture::LockFolder() const {
  return Tmp() + QStringLiteral("/lock");
}

void AppFixture::WriteSampleSettings(std::uint32_t serial) {
  // Sample settings for the given serial, left unchanged.
  WriteSettings(serial, [](PrmBase &) {});
}

void AppFixture::WriteSampleSettings(const std::function<void(PrmBase &)> &edit) {
  // Serial 0 with the edit applied.
  WriteSettings(0, edit);
}

// Loads the sample scenario, turns it into PrmBase for the serial and lets edit change it. It
// writes the result unenciphered with default keys. A failing ASSERT returns from this helper
// only, so the calling test goes on.
void AppFixture::WriteSettings(std::uint32_t serial, const std::function<void(PrmBase &)> &edit) {
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::LoadScenario(SampleScenarioPath().toStdString(), scenario, error)) << error;
  PrmBase prm;
  ASSERT_TRUE(sim::ScenarioToPrm(scenario, serial, prm, error)) << error;
  edit(prm);
  ASSERT_TRUE(QDir().mkpath(ProductFolder() + QStringLiteral("/Settings")));
  ASSERT_EQ(kSettingsWriteOk, WriteSettingsFile(SettingsFilePath(), prm, SettingsFileKeys{},
                                                /*encipher=*/false));
}

sim::Simulator &AppFixture::StartSimulator(const std::function<void(sim::Scenario &)> &edit) {
  // Only the first call builds and starts the simulator; later calls return it and ignore edit.
  if (!sim_) {
    sim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(sim::LoadScenario(SampleScenarioPath().toStdString(), scenario, error)) << error;
    if (edit) edit(scenario);
    sim_ = std::make_unique<sim::Simulator>(scenario);
    EXPECT_TRUE(sim_->Start(UsbFolder().toStdString(), &error)) << error;
  }
  return *sim_;
}

CQz800wMngApp &AppFixture::StartApp(bool show) {
  // Only the first call creates and initializes the app; later calls ignore show.
  if (!app_) {
    CQz800wMngApp::Options options;
    options.lockFolder = LockFolder();
    options.show = show;
    app_ = std::make_unique<CQz800wMngApp>(options);
    EXPECT_TRUE(app_->InitInstance());
  }
  return *app_;
}

void AppFixture::StopApp() {
  app_.reset();
}

bool AppFixture::OnPatrol(CQz800wMngView *view, const std::function<void(Patrol &)> &work) {
  // Waits up to 60000 ms, one minute, for the patrol to take the work.
  const bool ran = view->RunOnPatrolAndWait(work, 60000);
  EXPECT_TRUE(ran) << "the patrol did not take the work within a minute";
  return ran;
}

CScheduleManage AppFixture::ScheduleOf(Patrol &patrol) {
  return *patrol.Schedule();
}

void AppFixture::SyncWithPatrol(CQz800wMngView *view) {
  // What the patrol hands to the windows reaches them in the order handed over: once this
  // marker has, everything before it has.
  auto reached = std::make_shared<bool>(false);
  if (!OnPatrol(view,
                [view, reached](Patrol &) { PostToView(*view, [reached] { *reached = true; }); })) {
    return;
  }
  EXPECT_TRUE(test::WaitUntil([reached] { return *reached; }, std::chrono::minutes(1),
                              test::kTestClockStands));
}

void AppFixture::TickAndFinish(CQz800wMngView *view) {
  OnPatrol(view, [](Patrol &patrol) { patrol.OnTick(); });
  FinishPatrolAction(view);
}

void AppFixture::FinishPatrolAction(CQz800wMngView *view) {
  // Polls the patrol until no action is running, then syncs so the views have everything it
  // posted.
  const auto idle = [this, view] {
    bool running = true;
    OnPatrol(view, [&running](Patrol &patrol) { running = patrol.ActionRunning(); });
    return !running;
  };
  EXPECT_TRUE(test::WaitUntil(idle, std::chrono::minutes(1), test::kTestClockStands));
  SyncWithPatrol(view);
}

void AppFixture::StopPatrolTicks(CQz800wMngView *view) {
  // Stops the timer only at a moment with no action running, retrying until such a moment comes.
  const auto stopped = [this, view] {
    bool quiet = false;
    OnPatrol(view, [&quiet](Patrol &patrol) {
      if (patrol.ActionRunning()) return;
      patrol.StopTimer();
      quiet = true;
    });
    return quiet;
  };
  EXPECT_TRUE(test::WaitUntil(stopped, std::chrono::minutes(1), test::kTestClockStands));
  SyncWithPatrol(view);
}

bool AppFixture::ReadCurrentValues(CQz800wMngView *view) {
  view->OnCommand(kCmdCurrentValues);
  // False when the command started no request; otherwise it waits for the request to end, then
  // syncs with the patrol.
  if (!view->CurrentValuesNowAsked()) return false;
  EXPECT_TRUE(test::WaitUntil([view] { return !view->CurrentValuesNowAsked(); },
                              std::chrono::minutes(1), test::kTestClockStands));
  SyncWithPatrol(view);
  return true;
}

QImage AppFixture::SaveScreenshot(QWidget *widget, const QString &name) {
  // Screenshots go under the build folder, and each one is also checked for not being one flat
  // colour.
  const QString folder = QStringLiteral(QZ_BINARY_DIR "/screenshots");
  QDir().mkpath(folder);
  const QImage image = widget->grab().toImage();
  EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
  EXPECT_TRUE(IsDrawn(image)) << name.toStdString();
  return image;
}

bool AppFixture::MessageShown(StrId stringId) const {
  // Compares loaded text, so any shown message whose text equals the resource string counts.
  const QString text = LoadResString(stringId);
  for (const MessageBoxRequest &request : messageBoxes_.shown) {
    if (request.text == text) return true;
  }
  return false;
}

bool IsDrawn(const QImage &image) {
  // An image smaller than 2×2, or all one colour, counts as not drawn; one pixel that differs from
  // the first is enough.
  if (image.isNull() || image.width() < 2 || image.height() < 2) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != first) return true;
    }
  }
  return false;
}

}  // namespace qz::testing
