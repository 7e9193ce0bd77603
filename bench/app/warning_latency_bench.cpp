// How long a warning takes to reach the user: from the start of the monitoring pass that reads a
// value over its limit to the warning notice on the screen and to its mail leaving (the mail
// helper started), in real time, the whole program against the simulator (sample network) and a
// local SMTP server (tests/monitor/mail_servers.py) on 127.0.0.1. Passes every 10 s. The program
// keeps its files in the default layout: the product folder under the documents folder, the
// mail work folder mltmp included.
//
// Each condition of the table below is a round of its own, the conditions taking turns: ROOM1 goes
// over its limit before a pass, the pass that reads it is timed, the unit is brought back and
// the pass after that (its recovery) is not timed. A condition may act when the timed pass
// begins and once the round's figures are in (or after three intervals at the latest):
// - nothing open;
// - the About box opened from the menu while the timed pass waits for the base unit;
// - the documents folder frozen (fsfreeze) for three intervals from the start of the timed pass:
//   the whole product folder (data, logs, CSV files, current-values file and mltmp) is on a
//   loop-mounted ext4 file system for the whole run, as tests/common/frozen_folder.h makes it;
//   that needs root, and without it the rows that freeze are left out with the reason printed.
//   The start checks that every folder the program writes lies on that file system. A thread of
//   the bench's own freezes and thaws it, and proves each freeze: a file it makes in mltmp must
//   wait until the thaw. A freeze that fails, or does not hold for its first second, ends the
//   bench at once with the row named and a status of 2, and no figures are reported;
// - the same, with ROOM1's automatic download falling due as the timed pass begins: the download
//   waits for its data file while the folder is frozen (when it ran is printed; a round in which
//   it did not run ends the bench, naming the row);
// - the mail server silent: the timed pass's warning mail goes to a server on 127.0.0.1 that
//   takes the connection and never answers, until two intervals after the round's figures are
//   in; then the server goes, which ends the connection and the mail with it (the warning mails go
//   one after another: a mail left waiting minutes for the helper's own limit would hold the next
//   rounds' mails), and the failed mail's resend is dropped so that it does not cross a later
//   round;
// - a sound server that never answers: the warning sound is played by the program's own player
//   against a stand-in that takes the connection and never replies (PULSE_SERVER).
//
//     bench_warning_latency [rounds per condition, default 5]
//
// It prints every round (with how long each freeze held and how many connections the silent
// sound server took), then per condition the median and the worst of the notice, the mail and
// the timed pass, and of the largest time between the starts of two passes in the round (from
// the pass before the timed one to four intervals after it): the goal is no difference beyond
// one pass between the conditions, and no gap of 1.5 intervals or more. The two rows that
// freeze never follow each other, so that one freeze has ended before the next round begins.

#include "app/app.h"
#include "app/commands.h"
#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/patrol.h"
#include "app/programactions.h"
#include "common/clock.h"
#include "common/folders.h"
#include "common/jobtools.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "model/prmbase.h"
#include "model/settingsfile.h"
#include "monitor/mailjob.h"
#include "monitor/ui/warnoccur.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnsound.h"
#include "sim/scenario.h"
#include "sim/scenario_prm.h"
#include "sim/simulator.h"
#include "tests/app/sample_settings.h"
#include "tests/common/frozen_folder.h"
#include "tests/common/silent_sound_server.h"
#include "tests/monitor/local_servers.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qz {
namespace {

constexpr int kInterval = 10;
constexpr std::uint32_t kRoom1 = 0x00B80001;
// A condition's end comes once the round's figures are in, or after this at the latest; a round
// that takes longer than the second limit is given up (its missing figures stay -1).
constexpr qint64 kConditionLimitMs = 3 * kInterval * 1000;
constexpr qint64 kRoundLimitMs = 10 * kInterval * 1000;

// Milliseconds of real time since the program began.
qint64 Now(const QElapsedTimer &clock) {
  return clock.elapsed();
}

// Freezes the documents folder's file system for a round and thaws it after its time, on a
// thread of its own: neither fsfreeze (which first writes out what the file system holds) nor
// the thaw waits on a thread of the program, and the freeze and thaw of one round never cross
// those of another. Each freeze is proved: a file made in the mail work folder right after it
// must not be there until the thaw. What a freeze came to is handed to the main thread.
class FreezeControl {
 public:
  struct Outcome {
    std::string row;
    int round = 0;
    bool held = false;
    std::string why;        // what went wrong, when it did not hold
    qint64 frozenAt = -1;   // ms after the request (the pass's start)
    qint64 thawedAt = -1;   // ms after the request
    qint64 probeDone = -1;  // ms after the request that the file in mltmp could be made
  };

  FreezeControl(test::FreezableFolder &folder, QString probeFolder,
                std::function<void(const Outcome &)> done)
      : folder_(folder),
        probeFolder_(std::move(probeFolder)),
        done_(std::move(done)),
        thread_([this] { Work(); }) {}
  ~FreezeControl() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // A freeze of `ms` for the round `round` of `row`, starting now.
  void Freeze(std::string row, int round, qint64 ms) {
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back({std::move(row), round, ms, std::chrono::steady_clock::now()});
    }
    wake_.notify_all();
  }

 private:
  struct Request {
    std::string row;
    int round;
    qint64 ms;
    std::chrono::steady_clock::time_point asked;
  };

  void Work() {
    for (;;) {
      std::optional<Request> request;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !requests_.empty(); });
        if (requests_.empty()) return;
        request = std::move(requests_.front());
        requests_.pop_front();
      }
      Run(*request);
    }
  }

  // Waits until `ms` after the request, or until the control is stopped.
  void WaitUntil(const Request &request, qint64 ms) {
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, request.asked + std::chrono::milliseconds(ms), [this] { return stop_; });
  }

  // Tells a freeze that failed as soon as that is known (the round's figures are not taken for a
  // frozen folder's), and one that held once it is thawed.
  void Run(const Request &request) {
    using Steady = std::chrono::steady_clock;
    const auto since = [&request] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - request.asked)
          .count();
    };
    Outcome out;
    out.row = request.row;
    out.round = request.round;
    // Another round's freeze still running would have been waited for above: one that began
    // this late is no freeze of this round's pass.
    if (since() > 1000) {
      out.why = "the freeze could begin only " + std::to_string(since()) +
                " ms after the pass began (an earlier round's freeze still held)";
      done_(out);
      return;
    }
    if (!folder_.Freeze()) {
      out.why = "fsfreeze -f " + folder_.Path().toStdString() + " failed";
      done_(out);
      return;
    }
    out.frozenAt = since();
    // The proof: a file made in mltmp waits until the thaw.
    std::atomic<qint64> probeDone{-1};
    const QByteArray probe =
        QFile::encodeName(probeFolder_ + QStringLiteral("/.freeze-probe-%1").arg(request.round));
    std::thread prober([&] {
      const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        const ssize_t written = ::write(fd, "x", 1);
        (void)written;
        ::close(fd);
      }
      probeDone = since();
    });
    // A second after the freeze (the timed pass has not ended yet), the file must still wait.
    WaitUntil(request, out.frozenAt + 1000);
    bool early = probeDone.load() >= 0;
    if (!early) WaitUntil(request, request.ms);
    early = early || probeDone.load() >= 0;
    out.thawedAt = since();
    const bool thawed = folder_.Thaw();
    prober.join();
    ::unlink(probe.constData());
    out.probeDone = probeDone.load();
    if (!thawed) {
      out.why = "fsfreeze -u " + folder_.Path().toStdString() + " failed";
    } else if (early) {
      out.why = "the freeze did not hold: a file was made in " + probeFolder_.toStdString() + " " +
                std::to_string(out.probeDone - out.frozenAt) + " ms after it";
    } else {
      out.held = true;
    }
    done_(out);
  }

  test::FreezableFolder &folder_;
  const QString probeFolder_;
  const std::function<void(const Outcome &)> done_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> requests_;
  bool stop_ = false;
  std::thread thread_;
};

// Whether `path` lies on the file system of `mount`.
bool OnFileSystemOf(const QString &path, const QString &mount) {
  struct stat a {};
  struct stat b {};
  return ::stat(QFile::encodeName(path).constData(), &a) == 0 &&
         ::stat(QFile::encodeName(mount).constData(), &b) == 0 && a.st_dev == b.st_dev;
}

// The mail helper as the program starts it, with the time of each warning mail's start and what
// tells the timed warning's own mail from another: its body (the helper's second argument, written
// before the helper starts) holds a limit warning, not only recoveries, and was written once the
// timed pass had begun (wall time, ms since the epoch).
class TimingMailRunner : public MailHelperRunner {
 public:
  explicit TimingMailRunner(const QElapsedTimer &clock) : clock_(clock) {}
  std::unique_ptr<MailHelperProcess> Start(const QString &program, const QStringList &arguments,
                                           const QString &workFolder,
                                           const QByteArray &input) override {
    if (arguments.join(QLatin1Char(' ')).contains(QLatin1String("em_warn")) && onWarningMail) {
      QFile body(arguments.value(1));
      const QByteArray text = body.open(QIODevice::ReadOnly) ? body.readAll() : QByteArray();
      const QString title = LoadResString(StrId::kMailLimitTitle);
      const bool limit = text.contains(title.toUtf8()) ||
                         text.contains(QByteArray::fromStdString(WideToAnsi(title)));
      const qint64 written = QFileInfo(body).lastModified().toMSecsSinceEpoch();
      onWarningMail(Now(clock_), limit, written);
    }
    MailHelperRunner *self = SetMailHelperRunner(nullptr);
    std::unique_ptr<MailHelperProcess> process =
        GetMailHelperRunner().Start(program, arguments, workFolder, input);
    SetMailHelperRunner(self);
    return process;
  }
  std::function<void(qint64 at, bool limit, qint64 bodyWritten)> onWarningMail;

 private:
  const QElapsedTimer &clock_;
};

// Calls `shown` whenever the watched window is shown.
class ShowWatch : public QObject {
 public:
  std::function<void()> shown;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Show && shown) shown();
    return QObject::eventFilter(watched, event);
  }
};

// One figure: -1 when it did not come within the round.
struct Round {
  std::string condition;
  qint64 notice = -1;
  qint64 mail = -1;
  qint64 pass = -1;
  qint64 start = -1;  // the timed pass's start
  qint64 gap = -1;    // the largest time between two pass starts around it
};

class Bench;

// A condition of the rounds: what it does when the timed pass begins, and once the round's
// figures are in (or the round is given up).
struct Condition {
  const char *name;
  std::function<void(Bench &)> passBegins;
  std::function<void(Bench &)> roundEnds;
};

class Bench {
 public:
  // Starts the program in `home` with its documents folder `documents` (the default layout).
  bool Start(const QString &home, const QString &documents);
  // Runs the rounds; the exit status (0, or what ended it early).
  int Run(const std::vector<Condition> &conditions, int rounds);
  void Report(const std::vector<Condition> &conditions) const;
  // The round under way (from 1) and its condition.
  int RoundNumber() const { return static_cast<int>(next_) + 1; }
  const char *RowName() const { return (*conditions_)[next_ % conditions_->size()].name; }
  CMainFrame *Frame() const { return app_->MainFrame(); }
  CQz800wMngView *View() const { return app_->MainView(); }
  int SmtpPort() const { return smtp_.smtp; }
  // The warning sound through the program's own player (true) or a recording one.
  void UseProgramsSound(bool real) { SetSoundPlayer(real ? nullptr : &player_); }
  // ROOM1's automatic download falls due now.
  void DownloadRoom1Now();

 private:
  enum class State { kIdle, kRaised, kTimed, kRecovering };

  // At the time the patrol's thread saw the pass begin or end.
  void ActionStarted(PatrolAction action, qint64 at);
  void ActionEnded(PatrolAction action, qint64 at);
  void PassBegins(qint64 at);
  void WarningMailStarted(qint64 at, bool limit, qint64 bodyWritten) {
    warningMailStarted_(at, limit, bodyWritten);
  }
  std::function<void(qint64, bool, qint64)> warningMailStarted_;
  void PassEnds(qint64 at);
  void Measured();
  void EndCondition();
  void FinishRound();
  void SetRoom1(bool overLimit);

  QElapsedTimer clock_;
  std::unique_ptr<sim::Simulator> sim_;
  test::LocalMailServers smtp_;
  std::unique_ptr<TimingMailRunner> runner_;
  std::unique_ptr<ScopedMailHelperRunner> runnerScope_;
  std::unique_ptr<ScopedMailHelperPath> helperPath_;
  RecordingSoundPlayer player_;
  std::unique_ptr<ScopedSoundPlayer> playerScope_;
  std::unique_ptr<CQz800wMngApp> app_;
  QWidget *noticeWindow_ = nullptr;
  ShowWatch notice_;

  const std::vector<Condition> *conditions_ = nullptr;
  int roundsPerCondition_ = 0;
  std::size_t next_ = 0;  // the round that comes next
  State state_ = State::kIdle;
  qint64 passStart_ = 0;
  qint64 passWallStart_ = 0;  // the timed pass's start on the wall clock, ms since the epoch
  Round round_;
  bool roundOpen_ = false;
  bool conditionOpen_ = false;
  std::vector<Round> rounds_;
  std::vector<qint64> passStarts_;
  qint64 stoppedAt_ = -1;
  // The round whose automatic download is awaited (0: none), when it was made due and when it
  // began (ms after that; -1: not yet).
  int downloadRound_ = 0;
  qint64 downloadAsked_ = 0;
  qint64 downloadBegan_ = -1;
  QTimer conditionLimit_;
  QTimer limit_;
};

bool Bench::Start(const QString &home, const QString &documents) {
  clock_.start();
  qputenv("HOME", home.toLocal8Bit());
  const QString config = home + QStringLiteral("/.config");
  qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
  qputenv("QZ800_USB_DIR", (home + QStringLiteral("/usb")).toLocal8Bit());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + QStringLiteral("/prof"));
  // The documents folder where the desktop says it is; no root folder of the program's own.
  QDir().mkpath(documents);
  QDir().mkpath(config);
  QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
  if (!dirs.open(QIODevice::WriteOnly) ||
      dirs.write("XDG_DOCUMENTS_DIR=\"" + documents.toUtf8() + "\"\n") < 0) {
    std::fprintf(stderr, "the documents folder could not be set\n");
    return false;
  }
  dirs.close();
  QDir().mkpath(home + QStringLiteral("/usb"));
  QDir().mkpath(home + QStringLiteral("/lock"));

  if (!smtp_.Start()) {
    std::fprintf(stderr, "the local SMTP server did not start\n");
    return false;
  }
  sim::Scenario scenario;
  std::string error;
  if (!sim::LoadScenario(QZ_SOURCE_DIR "/sim/sample-network.txt", scenario, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  PrmBase prm;
  if (!sim::ScenarioToPrm(scenario, 0, prm, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  testing::ApplySampleRunSettings(prm, {kInterval, smtp_.smtp, QStringLiteral("警報発生")});
  for (RegRemoteUnit &u : prm.remoteUnits) u.warningsOn = u.serial == kRoom1 ? 1 : 0;
  // Automatic downloads on, with no unit on a weekly plan: ROOM1's falls due only when the row
  // that downloads makes it due.
  testing::SetPrmItem(prm.GetSUCP().get(), "ENABLE", QStringLiteral("1"));
  for (RegRemoteUnit &u : prm.remoteUnits) u.autoDownloadOn = 0;
  const QString settings = GetBaseUnitDatPath();
  QDir().mkpath(QFileInfo(settings).absolutePath());
  if (WriteSettingsFile(settings, prm, SettingsFileKeys{}, false) != kSettingsWriteOk) {
    std::fprintf(stderr, "the settings file could not be written\n");
    return false;
  }
  sim_ = std::make_unique<sim::Simulator>(scenario);
  if (!sim_->Start((home + QStringLiteral("/usb")).toStdString(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }

  runner_ = std::make_unique<TimingMailRunner>(clock_);
  // The mail starts once the warning step has shown its notice: the pass may have ended by then.
  // Told on the mail's own thread at its start: the time is taken there, the rest done here.
  runner_->onWarningMail = [this](qint64 at, bool limit, qint64 bodyWritten) {
    PostToMainThread(
        [this, at, limit, bodyWritten] { WarningMailStarted(at, limit, bodyWritten); });
  };
  warningMailStarted_ = [this](qint64 at, bool limit, qint64 bodyWritten) {
    // A recovery's mail, or one whose body was written before the timed pass began (an earlier
    // round's, that waited behind another send), is named and not counted.
    if (roundOpen_ && (!limit || bodyWritten < passWallStart_)) {
      std::printf(
          "  (a %s mail written %lld ms before this pass left %lld ms into it; not counted)\n",
          limit ? "warning" : "recovery", static_cast<long long>(passWallStart_ - bodyWritten),
          static_cast<long long>(at - passStart_));
      std::fflush(stdout);
      return;
    }
    if (roundOpen_ && round_.mail < 0) {
      round_.mail = at - passStart_;
      Measured();
    }
  };
  runnerScope_ = std::make_unique<ScopedMailHelperRunner>(runner_.get());
  helperPath_ = std::make_unique<ScopedMailHelperPath>(QStringLiteral(QZ800MAIL_PATH));
  playerScope_ = std::make_unique<ScopedSoundPlayer>(&player_);
  InstallProgramWindows();
  InstallProgramActions();
  CQz800wMngApp::Options options;
  options.lockFolder = home + QStringLiteral("/lock");
  options.show = true;
  app_ = std::make_unique<CQz800wMngApp>(options);
  if (!app_->InitInstance()) {
    std::fprintf(stderr, "the program did not start\n");
    return false;
  }
  CQz800wMngView *view = app_->MainView();
  auto *warning = dynamic_cast<ProgramWarningDialog *>(view->WarningDialog());
  if (warning == nullptr || warning->Notice() == nullptr) return false;
  noticeWindow_ = warning->Notice();
  noticeWindow_->installEventFilter(&notice_);
  notice_.shown = [this] {
    if (roundOpen_ && round_.notice < 0) {
      round_.notice = Now(clock_) - passStart_;
      Measured();
    }
  };
  // The patrol runs on its own thread: the time is taken there, the bench's work done here.
  Patrol &patrol = view->GetPatrol();
  QObject::connect(
      &patrol, &Patrol::ActionStarted, &patrol,
      [this](PatrolAction action) {
        const qint64 at = Now(clock_);
        PostToMainThread([this, action, at] { ActionStarted(action, at); });
      },
      Qt::DirectConnection);
  QObject::connect(
      &patrol, &Patrol::ActionEnded, &patrol,
      [this](PatrolAction action) {
        const qint64 at = Now(clock_);
        PostToMainThread([this, action, at] { ActionEnded(action, at); });
      },
      Qt::DirectConnection);
  limit_.setSingleShot(true);
  QObject::connect(&limit_, &QTimer::timeout, [this] { FinishRound(); });
  conditionLimit_.setSingleShot(true);
  QObject::connect(&conditionLimit_, &QTimer::timeout, [this] { EndCondition(); });
  // The first pass now rather than a minute after the start, as the monitor-window command
  // brings it.
  view->OnCommand(kCmdShowMonitorWindows);
  return true;
}

void Bench::DownloadRoom1Now() {
  downloadRound_ = RoundNumber();
  downloadAsked_ = Now(clock_);
  downloadBegan_ = -1;
  // The times are the patrol's, on its thread.
  View()->PostToPatrol([](Patrol &patrol) {
    for (UnitTreeItem &item : patrol.Host().PatrolTreeItems()) {
      if (item.key.toUInt(nullptr, 16) != kRoom1) continue;
      item.autoDownload = 1;
      item.nextAutoDownload = NowSeconds();
    }
  });
}

void Bench::SetRoom1(bool overLimit) {
  sim_->EditUnit(kRoom1, [overLimit](sim::RemoteUnit &u) {
    u.warnings = overLimit ? 1 : 0;
    u.statusFlags = overLimit ? 0x10 : 0;
    if (overLimit) u.words2 = std::array<std::uint16_t, 10>{1400, 0, 6, 0, 1400, 0, 0, 0, 0, 1400};
  });
}

void Bench::ActionStarted(PatrolAction action, qint64 at) {
  if (action == PatrolAction::kMonitoringPass) PassBegins(at);
  if (action == PatrolAction::kAutoDownload && downloadRound_ > 0) {
    downloadBegan_ = at - downloadAsked_;
  }
}

void Bench::ActionEnded(PatrolAction action, qint64 at) {
  if (action == PatrolAction::kMonitoringPass) PassEnds(at);
  if (action == PatrolAction::kAutoDownload && downloadRound_ > 0 && downloadBegan_ >= 0) {
    std::printf(
        "  (round %d: the automatic download ran from %lld to %lld ms after the pass "
        "began)\n",
        downloadRound_, static_cast<long long>(downloadBegan_),
        static_cast<long long>(at - downloadAsked_));
    std::fflush(stdout);
    downloadRound_ = 0;
  }
}

void Bench::PassBegins(qint64 at) {
  passStarts_.push_back(at);
  if (state_ != State::kRaised) return;
  // The row that downloads measures nothing when no download ran in its round.
  if (downloadRound_ > 0) {
    std::fprintf(stderr, "FAILED: row \"%s\", round %d: the automatic download %s\n",
                 (*conditions_)[(downloadRound_ - 1) % conditions_->size()].name, downloadRound_,
                 downloadBegan_ < 0 ? "never began" : "never ended");
    QCoreApplication::exit(2);
    return;
  }
  state_ = State::kTimed;
  passStart_ = at;
  passWallStart_ = QDateTime::currentMSecsSinceEpoch();
  round_ = Round{(*conditions_)[next_ % conditions_->size()].name};
  round_.start = passStart_;
  roundOpen_ = true;
  conditionOpen_ = true;
  limit_.start(kRoundLimitMs);
  conditionLimit_.start(kConditionLimitMs);
  const Condition &condition = (*conditions_)[next_ % conditions_->size()];
  if (condition.passBegins) condition.passBegins(*this);
}

void Bench::EndCondition() {
  if (!conditionOpen_) return;
  conditionOpen_ = false;
  conditionLimit_.stop();
  const Condition &condition = (*conditions_)[next_ % conditions_->size()];
  // Asynchronously: the condition may close a dialog whose loop this runs in.
  QTimer::singleShot(0, [this, &condition] {
    if (condition.roundEnds) condition.roundEnds(*this);
  });
}

void Bench::PassEnds(qint64 at) {
  switch (state_) {
    case State::kIdle:
      // A round whose figures are not all in yet (a notice or mail held past its passes) keeps
      // its own: the next timed pass waits until it is finished or given up.
      if (roundOpen_) break;
      if (next_ < conditions_->size() * static_cast<std::size_t>(roundsPerCondition_)) {
        // The notice of the last round was seen and put away, as a user would.
        noticeWindow_->hide();
        SetRoom1(true);
        state_ = State::kRaised;
      }
      break;
    case State::kTimed:
      round_.pass = at - passStart_;
      // The unit comes back; the pass that reads that is not timed.
      SetRoom1(false);
      state_ = State::kRecovering;
      Measured();
      break;
    case State::kRecovering:
      state_ = State::kIdle;
      break;
    case State::kRaised:
      break;
  }
}

void Bench::Measured() {
  if (round_.notice >= 0 && round_.mail >= 0) EndCondition();
  if (round_.notice >= 0 && round_.mail >= 0 && round_.pass >= 0) FinishRound();
}

void Bench::FinishRound() {
  if (!roundOpen_) return;
  roundOpen_ = false;
  limit_.stop();
  EndCondition();
  rounds_.push_back(round_);
  std::printf(
      "round %2zu  %-21s  notice %6lld ms  mail %6lld ms  pass %6lld ms  (pass began %lld s "
      "into the run)\n",
      next_ + 1, round_.condition.c_str(), static_cast<long long>(round_.notice),
      static_cast<long long>(round_.mail), static_cast<long long>(round_.pass),
      static_cast<long long>(round_.start / 1000));
  std::fflush(stdout);
  ++next_;
  if (next_ == conditions_->size() * static_cast<std::size_t>(roundsPerCondition_)) {
    // The passes of the last round's span are in before the end (and its freeze is over).
    const qint64 rest = round_.start + 4 * kInterval * 1000 + 1000 - Now(clock_);
    QTimer::singleShot(static_cast<int>(std::max<qint64>(0, rest)),
                       [] { QCoreApplication::exit(0); });
  }
}

int Bench::Run(const std::vector<Condition> &conditions, int rounds) {
  conditions_ = &conditions;
  roundsPerCondition_ = rounds;
  const int status = QApplication::exec();
  stoppedAt_ = Now(clock_);
  return status;
}

// A figure that did not come (-1) counts as the worst.
std::string MedianAndWorst(std::vector<qint64> values) {
  if (values.empty()) return "-";
  const auto key = [](qint64 v) { return v < 0 ? std::numeric_limits<qint64>::max() : v; };
  std::sort(values.begin(), values.end(), [&key](qint64 a, qint64 b) { return key(a) < key(b); });
  const auto text = [](qint64 v) { return v < 0 ? std::string("never") : std::to_string(v); };
  return text(values[(values.size() - 1) / 2]) + " / " + text(values.back());
}

void Bench::Report(const std::vector<Condition> &conditions) const {
  // The largest time between two pass starts from the pass before each timed one to four
  // intervals after it; the first pass after that span closes its last gap (and without one,
  // the end of the bench), so that passes held past the span count.
  std::vector<Round> rounds = rounds_;
  for (Round &r : rounds) {
    const qint64 from = r.start - kInterval * 1000 - 1000;
    const qint64 to = r.start + 4 * kInterval * 1000;
    qint64 previous = -1;
    bool closed = false;
    for (const qint64 at : passStarts_) {
      if (at >= from && previous >= 0) r.gap = std::max(r.gap, at - previous);
      if (at > to) {
        closed = true;
        break;
      }
      previous = at;
    }
    if (!closed && previous >= 0 && stoppedAt_ >= 0) r.gap = std::max(r.gap, stoppedAt_ - previous);
  }
  std::printf(
      "\nmedian / worst over the rounds, ms from the start of the timed pass (gap: the largest "
      "time between two pass starts around it; interval %d ms)\n",
      kInterval * 1000);
  std::printf("  %-22s  %-16s  %-16s  %-16s  %s\n", "condition", "warning notice", "mail leaves",
              "pass", "largest gap");
  for (const Condition &c : conditions) {
    std::vector<qint64> notice, mail, pass, gap;
    for (const Round &r : rounds) {
      if (r.condition != c.name) continue;
      notice.push_back(r.notice);
      mail.push_back(r.mail);
      pass.push_back(r.pass);
      gap.push_back(r.gap);
    }
    std::printf("  %-22s  %-16s  %-16s  %-16s  %s\n", c.name, MedianAndWorst(notice).c_str(),
                MedianAndWorst(mail).c_str(), MedianAndWorst(pass).c_str(),
                MedianAndWorst(gap).c_str());
  }
}

}  // namespace
}  // namespace qz

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // The sound server the program's own player meets: one that takes the connection and never
  // answers (the row that plays through it).
  QTemporaryDir soundFolder;
  const QString soundSocket = soundFolder.path() + QStringLiteral("/pulse-native");
  qz::test::SilentSoundServer sound(soundSocket);
  if (sound.Ok()) qputenv("PULSE_SERVER", ("unix:" + soundSocket).toLocal8Bit());
  QApplication application(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  // The documents folder on a file system of its own that a condition freezes, where the system
  // allows.
  qz::test::FreezableFolder frozen;
  QString why;
  const bool freezable = frozen.Mount(why);
  const QString documents = freezable ? frozen.Path() + QStringLiteral("/Documents")
                                      : home.path() + QStringLiteral("/Documents");
  qz::Bench bench;
  if (!bench.Start(home.path(), documents)) return 1;
  // The silent mail server of a round: made when its timed pass begins, gone at its end.
  std::unique_ptr<qz::test::SilentServer> silent = std::make_unique<qz::test::SilentServer>();
  const bool listens = silent->port > 0;
  // A freeze lasts three intervals from the start of the timed pass, whatever the figures. One
  // that fails or does not hold ends the bench, naming its row: its figures would be those of a
  // folder that was never frozen.
  bool freezeFailed = false;
  std::unique_ptr<qz::FreezeControl> freezer;
  if (freezable) {
    // The default layout: every folder the program writes lies on the file system that freezes.
    const QString work = qz::GetMailWorkFolder();
    const QString folders[] = {qz::GetProductFolder(), work, qz::GetRootFolder(),
                               qz::GetLogFolder(),
                               qz::ResolvedFolderItems(qz::FolderItems{}).downloadSaveDir};
    for (QString folder : folders) {
      while (!folder.isEmpty() && !QFileInfo::exists(folder))
        folder = QFileInfo(folder).absolutePath();
      if (!qz::OnFileSystemOf(folder, frozen.Path())) {
        std::fprintf(stderr, "the program's folder %s is not on the frozen file system %s\n",
                     qPrintable(folder), qPrintable(frozen.Path()));
        return 2;
      }
    }
    std::printf("documents folder %s on a loop file system of its own; mail work folder %s\n",
                qPrintable(documents), qPrintable(work));
    freezer = std::make_unique<qz::FreezeControl>(
        frozen, work, [&freezeFailed](const qz::FreezeControl::Outcome &o) {
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [o, &freezeFailed] {
                if (o.held) {
                  std::printf(
                      "  (round %d, %s: frozen %lld ms after the pass began, thawed after %lld "
                      "ms; a file made in mltmp waited until %lld ms)\n",
                      o.round, o.row.c_str(), static_cast<long long>(o.frozenAt),
                      static_cast<long long>(o.thawedAt), static_cast<long long>(o.probeDone));
                  std::fflush(stdout);
                  return;
                }
                std::fprintf(stderr, "FAILED: row \"%s\", round %d: %s\n", o.row.c_str(), o.round,
                             o.why.c_str());
                freezeFailed = true;
                QCoreApplication::exit(2);
              },
              Qt::QueuedConnection);
        });
  }
  const auto freeze = [&freezer](qz::Bench &b) {
    freezer->Freeze(b.RowName(), b.RoundNumber(), 3 * qz::kInterval * 1000);
  };
  // The About box is opened from the menu while the timed pass waits for the base unit, and
  // closed once the round's figures are in. The two rows that freeze have a row between them.
  std::vector<qz::Condition> conditions = {{"nothing open", {}, {}}};
  if (freezable) conditions.push_back({"documents frozen", freeze, {}});
  conditions.push_back(
      {"modal dialog",
       [](qz::Bench &b) {
         QTimer::singleShot(0, b.Frame(), [frame = b.Frame()] { frame->OnCommand(qz::kCmdAbout); });
       },
       [](qz::Bench &) {
         if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
           dialog->accept();
       }});
  if (freezable) {
    conditions.push_back({"download while frozen",
                          [freeze](qz::Bench &b) {
                            freeze(b);
                            b.DownloadRoom1Now();
                          },
                          {}});
  } else {
    std::printf("rows \"documents frozen\" and \"download while frozen\" left out: %s\n",
                qPrintable(why));
  }
  QTimer dropResend;
  if (listens) {
    const auto setPort = [](qz::Bench &b, int port) {
      // The mails go with the patrol's own settings.
      b.View()->PostToPatrol([port](qz::Patrol &patrol) {
        auto *side = dynamic_cast<qz::ViewPatrolHost *>(&patrol.Host());
        if (side != nullptr)
          qz::testing::SetPrmItem(side->MutableConfig().GetNSRV().get(), "SMTPPT",
                                  QString::number(port));
      });
    };
    // The failed mail's resend would cross a later round's timing: it is dropped once the
    // failure is known (looked for every 100 ms, for a minute at most).
    dropResend.setInterval(100);
    auto looks = std::make_shared<std::atomic<int>>(0);
    QObject::connect(&dropResend, &QTimer::timeout, [&bench, &dropResend, looks] {
      // The warning state is the patrol's, on its thread.
      bench.View()->PostToPatrol([&dropResend, looks](qz::Patrol &patrol) {
        qz::WarningMailState &state = patrol.WarningMails();
        if (!state.HasPending() && ++*looks < 600) return;
        for (qz::PendingWarnings &p : state.pending) p.Clear();
        state.resendTime = 0;
        *looks = 0;
        qz::PostToMainThread([&dropResend] { dropResend.stop(); });
      });
    });
    conditions.push_back({"mail server silent",
                          [&silent, setPort](qz::Bench &b) {
                            if (!silent) silent = std::make_unique<qz::test::SilentServer>();
                            setPort(b, silent->port);
                          },
                          [&silent, &dropResend, setPort](qz::Bench &b) {
                            setPort(b, b.SmtpPort());
                            // The server holds the mail two intervals more, then goes.
                            QTimer::singleShot(2 * qz::kInterval * 1000, [&silent, &dropResend] {
                              silent.reset();
                              dropResend.start();
                            });
                          }});
  } else {
    std::printf("row \"mail server silent\" left out: no listening socket\n");
  }
  int soundConnections = 0;
  if (sound.Ok()) {
    qz::WriteWarnSoundSettings({1, 0, QString(), 10});
    conditions.push_back({"sound server silent",
                          [&sound, &soundConnections](qz::Bench &b) {
                            soundConnections = sound.Connections();
                            b.UseProgramsSound(true);
                          },
                          [&sound, &soundConnections](qz::Bench &b) {
                            b.UseProgramsSound(false);
                            std::printf(
                                "  (the silent sound server took %d connections in the "
                                "round, %d in all)\n",
                                sound.Connections() - soundConnections, sound.Connections());
                            std::fflush(stdout);
                          }});
  } else {
    std::printf("row \"sound server silent\" left out: no socket for it\n");
  }
  std::fflush(stdout);
  const int status = bench.Run(conditions, rounds);
  // Thaws a freeze still running.
  freezer.reset();
  if (freezeFailed || status != 0) {
    std::fprintf(stderr, "the bench did not finish: a row could not be run as it says\n");
    return 2;
  }
  bench.Report(conditions);
  return 0;
}
