/*
 * Runs the program as a timed, self-reporting demo, set up from environment variables: how many
 * seconds to run, where to save a screenshot, and whether to open the monitor windows. When the
 * run is active, the constructor makes the object the message-box service and wraps the current
 * patrol actions in ReportingActions; the destructor undoes both. ReportingActions times each
 * monitoring pass and prints one line per pass. Attach prints the main window, menus and unit
 * tree, echoes the message windows, watches for the warning notice, and schedules Finish. Finish
 * waits until communication is idle, saves the pictures and closes the main window.
 */
#include "app/demo.h"

#include "app/app.h"
#include "app/commands.h"
#include "app/laterwindows.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/patrol.h"
#include "common/commbusy.h"
#include "common/jobtools.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <sys/resource.h>

namespace qz {

// Flushes after every line so each line reaches stdout at once, even when the output is piped to a
// file or another process.
void DemoPrint(const QString &line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

namespace {

// Processor time of the whole program so far, milliseconds: in the program's own code and in
// the system on its behalf.
struct Processor {
  double user = 0, system = 0;
  // Converts each timeval to milliseconds, so 2 s plus 500000 µs becomes 2500.0 ms.
  static Processor Now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) {
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) * 1e-3;
    };
    return {ms(usage.ru_utime), ms(usage.ru_stime)};
  }
};

}  // namespace

// An unset or non-numeric seconds variable reads as 0. The hooks below are installed only for an
// active run, and the replaced patrol actions are kept so the destructor can put them back.
DemoRun::DemoRun() {
  seconds_ = qEnvironmentVariableIntValue("QZ800_DEMO_SECONDS");
  screenshot_ = qEnvironmentVariable("QZ800_DEMO_SCREENSHOT");
  showMonitors_ = qEnvironmentVariableIsSet("QZ800_DEMO_SHOW_MONITORS");
  if (!Active()) return;
  SetMessageBoxService(this);
  actions_ = std::make_unique<ReportingActions>(GetPatrolActions());
  previousActions_ = SetPatrolActions(actions_.get());
}

// Clears the message-box service only while it is still this object, so a service installed later
// is left alone.
DemoRun::~DemoRun() {
  if (GetMessageBoxService() == this) SetMessageBoxService(nullptr);
  if (actions_) SetPatrolActions(previousActions_);
}

// Measures wall time and processor time from before the wrapped pass to the point where the main
// thread reports it. Only tree items whose kind is a remote model code count as units. passes_
// numbers the passes 1, 2, 3 and so on.
Task<> DemoRun::ReportingActions::RunMonitoringPass(Patrol &patrol) {
  const Processor before = Processor::Now();
  const auto start = std::chrono::steady_clock::now();
  co_await inner_.RunMonitoringPass(patrol);
  const std::vector<UnitTreeItem> &items = patrol.Host().PatrolTreeItems();
  const auto units = std::count_if(items.begin(), items.end(),
                                   [](const UnitTreeItem &i) { return IsRemoteModelCode(i.kind); });
  const int number = ++passes_;
  // The windows take the pass on the main thread, from what the pass handed over there; the line
  // is said there too, after them and after the windows the pass changed are drawn, so that its
  // figures (and whatever reads the program's memory when it comes) hold the windows' share.
  PostToMainThread([before, start, units, number] {
    // Handles the pending layout and paint requests now, so the windows' share of the work falls
    // inside the measured interval.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const double took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const Processor after = Processor::Now();
    const double user = after.user - before.user, system = after.system - before.system;
    DemoPrint(
        QStringLiteral("monitoring pass %1: %2 units, %3 ms, processor %4 ms (user %5, system %6)")
            .arg(number)
            .arg(units)
            .arg(took, 0, 'f', 1)
            .arg(user + system, 0, 'f', 1)
            .arg(user, 0, 'f', 1)
            .arg(system, 0, 'f', 1));
  });
}

// The other actions pass straight through to the wrapped actions, unchanged.
Task<> DemoRun::ReportingActions::FetchWarningInformation(Patrol &patrol) {
  return inner_.FetchWarningInformation(patrol);
}

Task<> DemoRun::ReportingActions::ResendWarningMails(Patrol &patrol) {
  return inner_.ResendWarningMails(patrol);
}

Task<> DemoRun::ReportingActions::ResendCurrentValuesFile(Patrol &patrol) {
  return inner_.ResendCurrentValuesFile(patrol);
}

Task<std::int64_t> DemoRun::ReportingActions::RunScheduledDownload(Patrol &patrol, int itemIndex,
                                                                   std::int64_t scheduledTime,
                                                                   std::int64_t now,
                                                                   const AutoDlEventTable &events) {
  return inner_.RunScheduledDownload(patrol, itemIndex, scheduledTime, now, events);
}

void DemoRun::ReportingActions::CheckBaseUnitLinkAtStart(CQz800wMngView &view) {
  inner_.CheckBaseUnitLinkAtStart(view);
}

// Prints the box and answers with its default button, so no dialog waits for a user during the
// run.
MsgResult DemoRun::Show(const MessageBoxRequest &request) {
  DemoPrint(QStringLiteral("message box [%1]: %2").arg(request.caption, request.text));
  return request.defaultButton;
}

void DemoRun::Attach(CQz800wMngApp &app) {
  CMainFrame *frame = app.MainFrame();
  // This step happens even when the run is not active. The zero delay defers the command until the
  // event loop is running.
  if (showMonitors_) {
    QTimer::singleShot(0, frame, [frame] { frame->View()->OnCommand(kCmdShowMonitorWindows); });
  }
  if (!Active()) return;
  const QRect r = frame->frameGeometry();
  DemoPrint(QStringLiteral("main window \"%1\" at %2,%3 size %4x%5")
                .arg(frame->windowTitle())
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height()));
  for (QAction *menu : frame->menuBar()->actions()) {
    QStringList items;
    for (QAction *item : menu->menu()->actions()) {
      if (item->isSeparator()) continue;
      // Strips the mnemonic ampersands and marks disabled items.
      items << item->text().remove(QLatin1Char('&')) +
                   (item->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    }
    DemoPrint(QStringLiteral("menu %1: %2")
                  .arg(menu->text().remove(QLatin1Char('&')), items.join(QStringLiteral(", "))));
  }
  CQz800wMngView *view = frame->View();
  DemoPrint(QStringLiteral("unit tree (%1 items):").arg(view->TreeItems().size()));
  for (const UnitTreeItem &item : view->TreeItems()) {
    DemoPrint(QStringLiteral("  %1%2 [%3] key %4")
                  .arg(QString(2 * std::max(0, item.level - 1), QLatin1Char(' ')), item.name,
                       item.kind, item.key));
  }
  if (MessageWindow *w = view->MessageWindow()) {
    // Prints any text already in the window first, then each message as it is added.
    if (!w->Text().isEmpty()) DemoPrint(QStringLiteral("message window: ") + w->Text());
    QObject::connect(w, &MessageWindow::MessageAdded, [](const QString &text) {
      DemoPrint(QStringLiteral("message window: ") + text);
    });
  }
  if (MessageWindow *w = view->ConnectErrorWindow()) {
    if (!w->Text().isEmpty()) DemoPrint(QStringLiteral("connection-error window: ") + w->Text());
    QObject::connect(w, &MessageWindow::MessageAdded, [](const QString &text) {
      DemoPrint(QStringLiteral("connection-error window: ") + text);
    });
  }
  // Polls every 500 ms and stops after the first time the notice is seen visible, so it is
  // reported only once.
  auto *watch = new QTimer(frame);
  QObject::connect(watch, &QTimer::timeout, frame, [this, view, watch] {
    WarningDialogWindow *notice = view->WarningDialog();
    QWidget *w = notice != nullptr ? notice->Window() : nullptr;
    if (w != nullptr && w->isVisible() && !warningSeen_) {
      warningSeen_ = true;
      DemoPrint(QStringLiteral("warning notice shown: \"%1\"").arg(w->windowTitle()));
      watch->stop();
    }
  });
  watch->start(500);
  // With seconds_ at 0, Finish runs at the first turn of the event loop.
  QTimer::singleShot(seconds_ * 1000, frame, [this, &app] { Finish(app); });
}

void DemoRun::Finish(CQz800wMngApp &app) {
  CMainFrame *frame = app.MainFrame();
  // A pass or delivery under way is let finish first, as a user would wait for it.
  if (CommBusy()) {
    // Checks again every 200 ms until communication is no longer busy.
    QTimer::singleShot(200, frame, [this, &app] { Finish(app); });
    return;
  }
  SavePictures(app);
  DemoPrint(QStringLiteral("closing the main window after %1 s").arg(seconds_));
  frame->close();
  // A close refused all the same still ends the demo run.
  if (frame->isVisible()) QCoreApplication::exit(0);
}

// The screenshot path names the main window's picture; the pictures of the other windows go in the
// same folder, which is created if needed.
void DemoRun::SavePictures(CQz800wMngApp &app) {
  if (screenshot_.isEmpty()) return;
  const QString folder = QFileInfo(screenshot_).absolutePath();
  QDir().mkpath(folder);
  const auto save = [](QWidget *w, const QString &path) {
    // A window that is missing or hidden is skipped, and a line is printed only when the save
    // succeeds.
    if (w != nullptr && w->isVisible() && w->grab().save(path)) {
      DemoPrint(QStringLiteral("screenshot saved: ") + path);
    }
  };
  CMainFrame *frame = app.MainFrame();
  save(frame, screenshot_);
  CQz800wMngView *view = frame->View();
  // One picture per shown monitor window, named after its group.
  for (const auto &[index, window] : view->MonitorWindows()) {
    QWidget *w = window->Window();
    if (w == nullptr || !w->isVisible()) continue;
    // Uses the name of the tree item at the window's index, or the index itself when it lies
    // outside the tree.
    QString name = index >= 0 && static_cast<std::size_t>(index) < view->TreeItems().size()
                       ? view->TreeItems()[static_cast<std::size_t>(index)].name
                       : QString::number(index);
    // Every character other than a letter, digit, underscore or hyphen becomes an underscore, so
    // "Room A/1" becomes "Room_A_1".
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    save(w, folder + QStringLiteral("/demo_monitor_") + name + QStringLiteral(".png"));
  }
  if (WarningDialogWindow *notice = view->WarningDialog()) {
    save(notice->Window(), folder + QStringLiteral("/demo_warning_notice.png"));
  }
}

}  // namespace qz
