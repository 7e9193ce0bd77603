#pragma once
// What scripts/demo needs of the program: a run of limited length that says what it did.
//
// Only when the environment variable QZ800_DEMO_SECONDS is set (scripts/demo sets it when there
// is no display): the program then prints its windows, reports and message boxes to standard
// output, answers message boxes with their default button instead of showing them, says when
// the warning notice comes up, saves a picture of the main window to QZ800_DEMO_SCREENSHOT (when
// set) after that many seconds, with pictures of the shown monitor windows and of the warning
// notice beside it ("demo_monitor_<group>.png", "demo_warning_notice.png"), and closes its main
// window.
// With QZ800_DEMO_SHOW_MONITORS set (with or without a display) it opens the monitor windows
// after the start, as the menu command 現在値モニタ does.
// In a run of limited length every monitoring pass prints one line once the monitor windows
// have taken it and drawn what changed (on the main thread): the remote units of the tree, the
// time from the pass's start to then and the processor time the program spent meanwhile (all
// its threads; in its own code and in the system), in milliseconds ("monitoring pass 2: 500
// units, 3012.5 ms, processor 41.3 ms (user 30.1, system 11.2)"); the whole-program benchmark
// (bench/app) reads them.

#include "app/patrolactions.h"
#include "common/msgbox.h"

#include <QString>

#include <memory>

namespace qz {

class CQz800wMngApp;

class DemoRun : public MessageBoxService {
 public:
  DemoRun();
  ~DemoRun() override;
  bool Active() const { return seconds_ > 0; }
  bool ShowsMonitors() const { return showMonitors_; }
  // After a successful start-up: prints the main window and arranges the end of the run.
  void Attach(CQz800wMngApp &app);
  MsgResult Show(const MessageBoxRequest &request) override;

 private:
  void SavePictures(CQz800wMngApp &app);
  void Finish(CQz800wMngApp &app);

  int seconds_ = 0;
  bool showMonitors_ = false;
  bool warningSeen_ = false;
  QString screenshot_;

  // The program's patrol actions, passed through, with the line for every monitoring pass.
  class ReportingActions : public PatrolActions {
   public:
    explicit ReportingActions(PatrolActions &inner) : inner_(inner) {}
    Task<> RunMonitoringPass(Patrol &patrol) override;
    Task<> FetchWarningInformation(Patrol &patrol) override;
    Task<> ResendWarningMails(Patrol &patrol) override;
    Task<> ResendCurrentValuesFile(Patrol &patrol) override;
    Task<std::int64_t> RunScheduledDownload(Patrol &patrol, int itemIndex,
                                            std::int64_t scheduledTime, std::int64_t now,
                                            const AutoDlEventTable &events) override;
    void CheckBaseUnitLinkAtStart(CQz800wMngView &view) override;

   private:
    PatrolActions &inner_;
    int passes_ = 0;
  };
  std::unique_ptr<ReportingActions> actions_;
  PatrolActions *previousActions_ = nullptr;
};

// One line on standard output, flushed.
void DemoPrint(const QString &line);

}  // namespace qz
