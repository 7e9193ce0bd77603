#pragma once
// The application test fixture: a temporary documents folder, root folder and profile, the
// sample network's settings file, the simulator in the test process, and recorders for message
// boxes, launched programs and choosers. End-to-end tests of the program build on it.

#include "app/app.h"
#include "app/schedule.h"
#include "common/clock.h"
#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/ui/choosers.h"
#include "sim/simulator.h"
#include "tests/common/user_folders.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class QWidget;

namespace qz {
class CQz800wMngView;
class Patrol;
class PrmBase;
}  // namespace qz

namespace qz::testing {

// The sample network of the simulator (sim/sample-network.txt) and its base unit.
QString SampleScenarioPath();
constexpr std::uint32_t kSampleBaseSerial = 0x009A0001;

class AppFixture : public ::testing::Test {
 protected:
  // The test clock starts here: 2026-04-01 09:00:00 in Japan.
  static constexpr std::int64_t kStartSeconds = 1775001600;

  void SetUp() override;
  void TearDown() override;

  // Folders of this test.
  QString Tmp() const { return tmp_.path(); }
  QString Home() const;
  QString Documents() const;
  // Documents + company + product: where the settings file and the mail work folder lie.
  QString ProductFolder() const;
  // The data root folder (profile value Settings/root_path).
  QString Root() const;
  QString SettingsFilePath() const;
  QString UsbFolder() const;
  QString LockFolder() const;

  // Writes the settings file of the sample network's base unit (or of the base unit `serial`)
  // as plain XML, as the settings utility would.
  void WriteSampleSettings(std::uint32_t serial = 0);
  // The same after `edit` has changed the parameter set.
  void WriteSampleSettings(const std::function<void(PrmBase &)> &edit);
  // Starts the simulator on the sample network (changed by `edit` when given), listening in
  // UsbFolder().
  sim::Simulator &StartSimulator(const std::function<void(sim::Scenario &)> &edit = {});
  sim::Simulator *Simulator() const { return sim_.get(); }

  // Runs the program's start-up in this process. The main window is shown only when asked.
  CQz800wMngApp &StartApp(bool show = false);
  CQz800wMngApp *App() const { return app_.get(); }
  // Ends the program object (as at exit).
  void StopApp();

  // Runs `work` with the view's patrol where the patrol runs (its own thread, or at once on this
  // one) and waits for it (60 s of real time at most: false, and a failure, when it has not run).
  // The patrol's state is read and changed only this way.
  bool OnPatrol(CQz800wMngView *view, const std::function<void(Patrol &)> &work);
  // What `look` returns of the view's patrol, looked at where the patrol runs.
  template <typename Look>
  auto Seen(CQz800wMngView *view, Look look) {
    decltype(look(std::declval<Patrol &>())) seen{};
    OnPatrol(view, [&](Patrol &patrol) { seen = look(patrol); });
    return seen;
  }
  // A copy of the patrol's schedule (for Seen; the schedule must exist).
  static CScheduleManage ScheduleOf(Patrol &patrol);
  // Events until everything the patrol has handed to the windows so far has reached them.
  void SyncWithPatrol(CQz800wMngView *view);
  // One tick of the view's patrol, then events until the action it began (and anything it
  // started on its way) has ended and what it handed to the windows has reached them: as if the
  // ticks of the time the action took had found it running. At most 60 s of real time.
  void TickAndFinish(CQz800wMngView *view);
  // Events until the patrol runs no action and what it handed to the windows has reached them
  // (60 s of real time at most).
  void FinishPatrolAction(CQz800wMngView *view);
  // Once the patrol has ended what it began, its timer stops for good (it ticks in real time on
  // its own thread), and what it handed to the windows reaches them: for a case that shows or
  // drives the windows itself and must not meet a tick of a loaded machine in its middle, or
  // whose ticks are its own (TickAndFinish, on the test clock).
  void StopPatrolTicks(CQz800wMngView *view);
  // The current values on demand as the menu command reads them (on the patrol's thread), to
  // their end and until the windows have them. False when the command was refused.
  bool ReadCurrentValues(CQz800wMngView *view);

  // Saves a picture of `widget` as screenshots/NAME.png under the build folder and checks that
  // something was drawn. Returns the picture.
  QImage SaveScreenshot(QWidget *widget, const QString &name);

  // Ids of the message boxes shown so far, by their texts.
  bool MessageShown(StrId stringId) const;

  TestClock clock_{kStartSeconds};
  RecordingMessageBox messageBoxes_;
  RecordingLauncher launcher_;
  RecordingChooser chooser_;
  // Where the program puts its patrol by default (put back after each test).
  bool patrolOnOwnThreadByDefault_ = true;

 private:
  void WriteSettings(std::uint32_t serial, const std::function<void(PrmBase &)> &edit);

  QTemporaryDir tmp_;
  std::unique_ptr<test::SavedUserFolders> savedFolders_;
  QByteArray savedUsb_;
  std::unique_ptr<ScopedClock> scopedClock_;
  std::unique_ptr<ScopedMessageBoxService> scopedMessageBoxes_;
  std::unique_ptr<ScopedProcessLauncher> scopedLauncher_;
  std::unique_ptr<ScopedChooserService> scopedChooser_;
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<CQz800wMngApp> app_;
};

// True when the picture holds more than one colour.
bool IsDrawn(const QImage &image);

}  // namespace qz::testing
