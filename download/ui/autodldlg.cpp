/*
 * Runs one scheduled radio download per call and shows it in a non-modal progress window.
 * CAutodlDlg owns an OwnTalk and forwards most calls to it. The talk's coroutines select a base
 * unit, start the radio job, poll until the job-ended event arrives, run the finish step, log a
 * record and start delivery of a saved file. Window updates go through Show, which posts them to
 * the window's thread when needed. A shared atomic flag per run carries the cancel button into the
 * wait loop. Log records stay in unsavedLog_ until a queued background save confirms them.
 */
#include "download/ui/autodldlg.h"

#include "common/clock.h"
#include "common/datawriter.h"
#include "common/datetext.h"
#include "common/modelcode.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "common/ui/windowmove.h"
#include "common/wait.h"
#include "download/savedata.h"
#include "download/ui/datadelivery.h"
#include "model/netquery.h"
#include "model/radioaddr.h"
#include "model/radiodl.h"
#include "protocol/cmdjob.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace qz {
namespace {

// One round of the wait: events are delivered meanwhile.
constexpr std::uint32_t kWaitStepMs = 50;
// One round of the wait for a stop.
constexpr std::uint32_t kStopStepMs = 100;

}  // namespace

// The talk's finish step is routed through the window. The window's version calls the AutoDlTalk
// implementation directly, so the talk itself does the saving.
class CAutodlDlg::OwnTalk : public AutoDlTalk {
 public:
  explicit OwnTalk(CAutodlDlg &window) : window_(window) { SetWindow(&window); }
  // The window's finish step, which a window of its own may replace.
  Task<std::int32_t> SaveScheduledDownload(int halfMode, int modelCode, bool firstTry,
                                           std::int8_t &mailResult, std::int8_t &ftpResult,
                                           std::uint16_t &lastDataNumber) override {
    return window_.SaveScheduledDownload(halfMode, modelCode, firstTry, mailResult, ftpResult,
                                         lastDataNumber);
  }

 private:
  CAutodlDlg &window_;
};

// Idle clears the title and the run's texts, and resets the bar to 0.
void CAutodlDlg::SayIdle(bool idle) {
  title_->setText(idle ? QString() : LoadResString(StrId::kAutoDlDlgRunning));
  if (!idle) return;
  names_->clear();
  schedule_->clear();
  progress_->setValue(0);
  // Nothing runs that could be cancelled; a run enables it again.
  cancel_->setEnabled(false);
}

CAutodlDlg::CAutodlDlg(QWidget *parent) : QDialog(parent) {
  setWindowTitle(LoadResString(StrId::kAutoDlDlgTitle));
  setModal(false);
  auto *layout = new QVBoxLayout(this);
  auto *title = new QLabel(LoadResString(StrId::kAutoDlDlgRunning), this);
  title_ = title;
  names_ = new QLabel(this);
  schedule_ = new QLabel(this);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  hide_ = new QPushButton(LoadResString(StrId::kAutoDlDlgHide), this);
  cancel_ = new QPushButton(LoadResString(StrId::kAutoDlDlgCancel), this);
  layout->addWidget(title);
  layout->addWidget(names_);
  layout->addWidget(schedule_);
  layout->addWidget(progress_);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(hide_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  resize(380, 150);
  connect(hide_, &QPushButton::clicked, this, [this] {
    hide();
    // Hiding by the button also clears showFlag; closing by Escape is blocked in keyPressEvent.
    showFlag = false;
  });
  connect(cancel_, &QPushButton::clicked, this, [this] { OnCancelDownload(); });
  // Moved by a press anywhere on its body, as by its caption.
  new WindowMover(this);
  // The talk is created last and knows the window as the target of its Show calls.
  own_ = std::make_unique<OwnTalk>(*this);
}

CAutodlDlg::~CAutodlDlg() {
  // The talk is still alive in the destructor's body, so a running radio job is asked to stop
  // before the window goes.
  own_->Session().radioJob.cancel = 1;
}

Task<AutoDlRunOutcome> CAutodlDlg::RunScheduledDownload(std::vector<UnitTreeItem> &items,
                                                        const PrmNetConfig &config, int index,
                                                        std::int64_t scheduledTime,
                                                        std::int64_t now, AutoDlEventTable events) {
  return own_->RunScheduledDownload(items, config, index, scheduledTime, now, std::move(events));
}

Task<bool> CAutodlDlg::WaitForDownloadEnd(int limitSeconds, bool &timedOut) {
  return own_->WaitForDownloadEnd(limitSeconds, timedOut);
}

Task<std::int32_t> CAutodlDlg::SaveScheduledDownload(int halfMode, int modelCode, bool firstTry,
                                                     std::int8_t &mailResult,
                                                     std::int8_t &ftpResult,
                                                     std::uint16_t &lastDataNumber) {
  // The qualified call is required: an unqualified one would reach OwnTalk's override, which calls
  // back here without end.
  return own_->AutoDlTalk::SaveScheduledDownload(halfMode, modelCode, firstTry, mailResult,
                                                 ftpResult, lastDataNumber);
}

bool CAutodlDlg::DeliveryUnderWay() const {
  return own_->DeliveryUnderWay();
}
std::int8_t CAutodlDlg::LastDeliveryMailResult() const {
  return own_->LastDeliveryMailResult();
}
std::int8_t CAutodlDlg::LastDeliveryFtpResult() const {
  return own_->LastDeliveryFtpResult();
}
// A reference into the talk's list, which changes when a delivery finishes.
const std::vector<SendFailEntry> &CAutodlDlg::SendFailList() const {
  return own_->SendFailList();
}
const std::vector<AutoDlLogRecord> &CAutodlDlg::LogRecordsNotSaved() const {
  return own_->LogRecordsNotSaved();
}
CmdSession &CAutodlDlg::Session() {
  return own_->Session();
}
const PrmNetConfig &CAutodlDlg::Config() const {
  return own_->Config();
}
void CAutodlDlg::SetConfigForTesting(const PrmNetConfig &config) {
  own_->SetConfigForTesting(config);
}

void CAutodlDlg::ShowRunStarts() {
  cancel_->setEnabled(true);
  progress_->setValue(0);
}

void CAutodlDlg::ShowRunBegins(const QString &names, const QString &schedule,
                               std::shared_ptr<std::atomic<bool>> cancel) {
  // The run's cancel flag is kept only while that run is shown.
  runCancel_ = std::move(cancel);
  names_->setText(names);
  schedule_->setText(schedule);
}

void CAutodlDlg::ShowProgress(int value) {
  progress_->setValue(value);
}

void CAutodlDlg::ShowRunEnds(const std::shared_ptr<std::atomic<bool>> &cancel, bool disableCancel) {
  // A late end of an earlier run does not clear the flag of a run that started after it.
  if (runCancel_ == cancel) runCancel_.reset();
  if (disableCancel) cancel_->setEnabled(false);
}

void CAutodlDlg::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Escape) return;  // neither cancels nor hides
  QDialog::keyPressEvent(e);
}

int CAutodlDlg::ProgressValue() const {
  return progress_->value();
}

void CAutodlDlg::OnCancelDownload() {
  schedule_->setText(LoadResString(StrId::kCancelling));
  if (runCancel_) {
    // The run's talk hands it to its job at its next look, on its own thread.
    runCancel_->store(true);
    return;
  }
  // With no run under way, the session's job is cancelled directly. The click then blocks, polling
  // every 100 ms for up to kDownloadStopWaitMs until the job stops running; a second click while
  // cancelled does not wait again.
  CmdJob &job = own_->Session().radioJob;
  if (job.cancel == 0) {
    job.cancel = 1;
    WaitWhile([&job] { return job.running != 0; }, kDownloadStopWaitMs, 100);
  }
}

AutoDlTalk::AutoDlTalk(QObject *parent) : QObject(parent) {}

AutoDlTalk::~AutoDlTalk() {
  // A job still running when the talk is destroyed is asked to stop.
  session_.radioJob.cancel = 1;
}

void AutoDlTalk::Show(std::function<void(CAutodlDlg &)> work) const {
  CAutodlDlg *window = window_.data();
  if (window == nullptr) return;
  // On the window's own thread the work runs at once. From any other thread it is posted, and the
  // captured QPointer skips it if the window has been destroyed by then.
  if (QThread::currentThread() == window->thread()) {
    work(*window);
    return;
  }
  PostToMainThread([window = window_, work = std::move(work)] {
    if (window) work(*window);
  });
}

bool AutoDlTalk::DeliveryUnderWay() const {
  // False until the first delivery has been created.
  return delivery_ && delivery_->Busy();
}

bool AutoDlTalk::LogRecord(AutoDlLog &log, const AutoDlLogRecord &record) {
  DataWriter &writer = GetDataWriter();
  const std::int64_t patience = DataSavePatienceMs(config_);
  // The line of the month's text copy, whatever becomes of the log's save.
  const QString textPath = MonthlyLogFileName(false);
  writer.AppendRow(
      textPath, LogTextLineBytes(log.FormatRecord(record, 1, ReadLogSeparatorSetting())), patience,
      [textPath](bool written) {
        if (!written) ReportSaveFailure(textPath);
      },
      AppendSync::kData);
  unsavedLog_.push_back(record);
  // The kept records are capped at kRingLogLimit, dropping the oldest.
  if (unsavedLog_.size() > kRingLogLimit) unsavedLog_.erase(unsavedLog_.begin());
  const QPointer<AutoDlTalk> self(this);
  const QString path = log.Path();
  // Saves are queued one after another, and each calls `ended` when done. The snapshot is taken
  // when a save starts, so it covers every record still unsaved at that time, including those
  // added while an earlier save ran.
  logSaves_.Add([self, path, patience](std::function<void()> ended) {
    // The records not saved yet as they are when this save starts: a save before has ended.
    const std::vector<AutoDlLogRecord> records = self->unsavedLog_;
    if (records.empty()) {
      ended();
      return;
    }
    auto result = std::make_shared<AutoDlLogWriteResult>();
    DataWrite save;
    save.path = path;
    save.patienceMs = patience;
    save.run = [path, records, result] { return SaveAutoDlLogRecords(path, records, *result); };
    // The result arrives back on the talk, if it still exists, with the exact records this save
    // wrote.
    save.done = [self, path, records, result, ended = std::move(ended)](bool saved) {
      if (self) self->LogSaveEnded(path, records, saved, result->unreadable);
      ended();
    };
    GetDataWriter().Submit(std::move(save));
  });
  // The result is true even when the save later fails; failures are reported by LogSaveEnded.
  return true;
}

void AutoDlTalk::LogSaveEnded(const QString &path, const std::vector<AutoDlLogRecord> &records,
                              bool saved, bool unreadable) {
  if (!saved) {
    // Kept, and saved with the next record that can be; a log that is there but cannot be read
    // is never saved over.
    if (unreadable) {
      ReportFileNotice(StrId::kAutoDlLogUnreadable, path);
    } else {
      ReportSaveFailure(path);
    }
    return;
  }
  // The log has them. The kept list may have lost its oldest meanwhile (it holds at most the
  // log's limit): what is left of this save's records stands at its front.
  for (std::size_t first = 0; first < records.size(); ++first) {
    const std::size_t n = records.size() - first;
    if (n <= unsavedLog_.size() && std::equal(records.begin() + static_cast<std::ptrdiff_t>(first),
                                              records.end(), unsavedLog_.begin())) {
      unsavedLog_.erase(unsavedLog_.begin(), unsavedLog_.begin() + static_cast<std::ptrdiff_t>(n));
      return;
    }
  }
}

bool AutoDlTalk::event(QEvent *e) {
  // The job-ended event carries the job's failure value. Every such event is consumed here,
  // whether or not it counts.
  if (e->type() == JobEndedEventType()) {
    auto *jobEvent = static_cast<CmdJobEvent *>(e);
    // Only the end of the job this run waits for counts; a late end of an abandoned job
    // arrives while nobody waits and is dropped.
    if (waiting_ && jobEvent->job() == &session_.radioJob) {
      jobFailures_ = jobEvent->value();
      done_ = true;
    }
    return true;
  }
  return QObject::event(e);
}

void AutoDlTalk::UpdateProgress() {
  if (!session_.radioJob.running) return;
  int received = 0;
  int total = 0;
  // A pair download sums both halves. A single download compares received bytes with the command's
  // expected data bytes.
  if (session_.pairFirst && session_.pairSecond) {
    GetPairDownloadProgress(session_, received, total);
  } else if (session_.radioCommand) {
    total = session_.radioCommand->expectedDataBytes;
    received = session_.radioCommand->receivedBytes;
  }
  if (total > 0 && received > 0 && received <= total) {
    // The 64-bit product avoids overflow: 1500 of 6000 bytes gives 25. Unknown totals, or more
    // received than expected, leave the bar as it is.
    const int value = static_cast<int>(static_cast<std::int64_t>(received) * 100 / total);
    Show([value](CAutodlDlg &window) { window.ShowProgress(value); });
  }
}

Task<bool> AutoDlTalk::WaitForDownloadEnd(int limitSeconds, bool &timedOut) {
  timedOut = false;
  const std::int64_t start = SteadyMilliseconds();
  std::int64_t lastProgress = start;
  for (;;) {
    // Each pause lets events, and with them the job-ended event, be delivered.
    co_await Pause(kWaitStepMs);
    // The cancel button's request, from the window's thread.
    if (cancelAsked_ && cancelAsked_->load()) session_.radioJob.cancel = 1;
    const std::int64_t now = SteadyMilliseconds();
    // The bar is refreshed at most every two seconds.
    if (now - lastProgress > 2000) {
      UpdateProgress();
      lastProgress = now;
    }
    if (done_) co_return true;
    // The limit holds also after the cancel button: a job that never ends cannot hold the
    // patrol.
    if (limitSeconds > 0 && now - start >= std::int64_t{limitSeconds} * 1000) break;
  }
  // After the limit the job is cancelled and given up to kDownloadStopWaitMs to end. The result is
  // false only if it never does; timedOut is true either way.
  timedOut = true;
  session_.radioJob.cancel = 1;
  const std::int64_t stop = SteadyMilliseconds();
  while (!done_) {
    if (SteadyMilliseconds() - stop >= kDownloadStopWaitMs) co_return false;
    co_await Pause(kStopStepMs);
  }
  co_return true;
}

Task<std::int32_t> AutoDlTalk::StartAndWait(int mode, int range, int halfMode, int modelCode,
                                            int number, std::uint32_t serial, int limit,
                                            bool firstTry, std::int8_t &mailResult,
                                            std::int8_t &ftpResult, std::uint16_t &lastDataNumber) {
  // A job end still queued from an earlier job must not end this wait.
  QCoreApplication::removePostedEvents(this, JobEndedEventType());
  DownloadStart started;
  // Only the two pair models choose between a pair download and a single half. The half-1 download
  // passes number+1, while every other download passes 0.
  const bool pairUnit = modelCode == kModelQz852 || modelCode == kModelQz857;
  if (pairUnit && halfMode == 2) {
    started = StartRadioDownloadPair(session_, config_, serial, mode, range, this);
  } else if (pairUnit && halfMode == 1) {
    started = StartRadioDownload(session_, config_, serial, mode, range, this, number + 1);
  } else {
    started = StartRadioDownload(session_, config_, serial, mode, range, this, 0);
  }
  // A code other than kDownloadStarted is returned as the run's result without waiting or saving.
  if (started != kDownloadStarted) co_return started;
  done_ = false;
  // waiting_ is true only during this wait, so event() ignores job ends that arrive at any other
  // time.
  waiting_ = true;
  bool timedOut = false;
  const bool stopped = co_await WaitForDownloadEnd(limit, timedOut);
  waiting_ = false;
  if (timedOut) {
    // A finish step that still ran keeps what its delivery did for the log record.
    if (stopped) {
      co_await SaveScheduledDownload(halfMode, modelCode, firstTry, mailResult, ftpResult,
                                     lastDataNumber);
    } else {
      mailResult = 0;
      ftpResult = 0;
    }
    // A timed-out run returns kAutoDlTimedOut even when the finish step ran and delivered.
    co_return kAutoDlTimedOut;
  }
  co_return co_await SaveScheduledDownload(halfMode, modelCode, firstTry, mailResult, ftpResult,
                                           lastDataNumber);
}

Task<AutoDlRunOutcome> AutoDlTalk::RunScheduledDownload(std::vector<UnitTreeItem> &items,
                                                        const PrmNetConfig &config, int index,
                                                        std::int64_t scheduledTime,
                                                        std::int64_t now, AutoDlEventTable events) {
  AutoDlRunOutcome outcome;
  // A bad index returns the default outcome, with ran still false.
  if (index < 0 || index >= static_cast<int>(items.size())) co_return outcome;
  session_.radioJob.commands.clear();
  config_ = config;
  // The window hears of the run's end also when the task is destroyed where it waits.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  cancelAsked_ = cancel;
  // Its destructor runs on every exit, including early returns and destruction of the suspended
  // coroutine. It drops the talk's flag only if it is still this run's flag. The window's cancel
  // button is disabled only when the run reached its end.
  struct Shown {
    AutoDlTalk &talk;
    std::shared_ptr<std::atomic<bool>> cancel;
    bool ended = false;
    ~Shown() {
      if (talk.cancelAsked_ == cancel) talk.cancelAsked_.reset();
      talk.Show([cancel = cancel, ended = ended](CAutodlDlg &window) {
        window.ShowRunEnds(cancel, ended);
      });
    }
  } shown{*this, cancel};
  // Enables the cancel button and resets the bar for the new run.
  Show([](CAutodlDlg &window) { window.ShowRunStarts(); });

  // Cleared so that only a file saved by this run's finish step starts a delivery below.
  saved_.reset();
  // Read before the first wait; the item is looked up again after the download.
  const UnitTreeItem item = items[static_cast<std::size_t>(index)];
  const int baseIndex = BaseItemAbove(items, index);
  const int groupIndex = GroupItemAbove(items, index);
  // The names are cut to 32, 8 and 8 characters for display and for the log record.
  const QString baseName = baseIndex >= 0 ? items[baseIndex].name.left(32) : QString();
  const QString groupName = groupIndex >= 0 ? items[groupIndex].name.left(8) : QString();
  const QString unitName = item.name.left(8);
  QString scheduleText = LoadResString(StrId::kScheduledTime);
  scheduleText.replace(QStringLiteral("%s"),
                       FormatDateTemplate(scheduledTime, GetDateTimeFormatOrDefault(config_)));
  Show([names = QStringLiteral("%1 - %2 - %3").arg(unitName, groupName, baseName), scheduleText,
        cancel](CAutodlDlg &window) { window.ShowRunBegins(names, scheduleText, cancel); });

  bool ok = false;
  // The key is read as hexadecimal, as "1A2B" gives 0x1A2B. A key that does not parse, or a unit
  // that is not configured, ends the run with ran false.
  const std::uint32_t serial = item.key.toUInt(&ok, 16);
  GroupInfo group;
  RemoteUnitInfo unit;
  if (!ok || !FindRemoteUnit(config_, group, serial, unit)) co_return outcome;
  outcome.ran = true;

  const std::int16_t number = static_cast<std::int16_t>(item.number.toInt());
  const std::uint8_t groupByte = group.channel;
  const int relays = static_cast<int>(BuildRelayRoute(unit, group).size());

  const int modelCode = ModelCodeOf(serial);
  // The unit's mode 1 maps to half mode 0 and mode 2 to half mode 1; any other mode, and every
  // other model, uses half mode 2.
  int halfMode = 2;
  if (modelCode == kModelQz852 || modelCode == kModelQz857) {
    const int choice =
        modelCode == kModelQz852 ? GetDownloadModeQZ852(unit) : GetDownloadModeQZ857(unit);
    halfMode = choice == 1 ? 0 : choice == 2 ? 1 : 2;
  }

  AutoDlLog log;
  log.SetConfig(config_);
  // Records kept while the log could not be read go in first, in their order.
  if (log.Loaded()) {
    for (const AutoDlLogRecord &kept : unsavedLog_) log.AddRecord(kept);
  }
  AutoDlRequest request;
  if (log.Loaded()) {
    AutoDlLogRecord last;
    // Without a loaded log or an earlier success, the default request is used.
    if (log.FindLatestSuccess(baseName, groupName, unitName, number, groupByte, last)) {
      request = ChooseAutoDlRequest(&last, NowSeconds(), unit.recordInterval, item.kind, relays);
    }
  }
  // The previous time is kept only for request mode 1.
  previousTime_ = request.mode == 1 ? request.previousTime : 0;

  std::int8_t mailResult = 0;
  std::int8_t ftpResult = 0;
  std::uint16_t lastDataNumber = 0;
  std::int32_t result = 0;
  // Held as std::function, as the guard below: the coroutine's frame keeps no type without
  // linkage.
  const std::function<AutoDlLogRecord(std::int32_t, const AutoDlNext &, int)> recordOf =
      [&](std::int32_t code, const AutoDlNext &next, int status) {
        AutoDlLogRecord record;
        record.time = NowSeconds();
        record.result = code;
        record.nextTime = next.nextTime;
        record.baseName = AutoDlLogName(baseName, kAutoDlBaseNameField - 1);
        record.groupName = AutoDlLogName(groupName, kAutoDlGroupNameField - 1);
        record.unitName = AutoDlLogName(unitName, kAutoDlUnitNameField - 1);
        record.remoteNumber = number;
        record.groupByte = groupByte;
        record.retryCount = next.retryCount;
        record.serial = serial;
        record.baseStatus = static_cast<std::uint32_t>(status);
        record.mailResult = mailResult;
        record.ftpResult = ftpResult;
        record.lastDataNumber = lastDataNumber;
        return record;
      };
  // An end of the program destroys the run where it waits for the base unit or the download:
  // the run leaves its record all the same, as a cancelled one (the window's end cancels its
  // session), and its line in the month's text copy.
  QScopeGuard<std::function<void()>> cutOff(std::function<void()>([&] {
    // Nothing is recorded when the log is neither loaded nor known to be unreadable.
    if (!log.Loaded() && !log.Unreadable()) return;
    const AutoDlNext next =
        DecideAutoDlNext(kAutoDlCancelled, item.retryCount, NowSeconds(), now, events);
    LogAutoDownloadResult(unitName, serial, kAutoDlCancelled);
    LogRecord(log, recordOf(kAutoDlCancelled, next, 0));
  }));
  // The coroutine may be destroyed during this wait or the download below; in that case cutOff
  // writes the cancelled record.
  const BaseUnitSelection base = co_await SelectBaseUnitAsync(session_, config_);
  const int baseStatus = base.status;
  if (!base.found) {
    result = kAutoDlNoBaseUnit;
  } else {
    // The wait limit grows with the relay count and depends on the half mode.
    const int limit = AutoDlWaitLimitSeconds(relays, halfMode);
    result = co_await StartAndWait(request.mode, request.range, halfMode, modelCode, number, serial,
                                   limit, true, mailResult, ftpResult, lastDataNumber);
    // A gap result retries once as a mode-2 download with range 0, after clearing the previous
    // time; it is marked as no first try.
    if (result == kDownloadGap) {
      previousTime_ = 0;
      result = co_await StartAndWait(2, 0, halfMode, modelCode, number, serial, limit, false,
                                     mailResult, ftpResult, lastDataNumber);
    }
  }

  // From here on the run's real result is recorded, not a cancellation.
  cutOff.dismiss();
  const AutoDlNext next = DecideAutoDlNext(result, item.retryCount, NowSeconds(), now, events);
  LogAutoDownloadResult(unitName, serial, result);
  // The list may have changed during the waits, so the retry count is written only if the same key
  // is still at that index.
  if (index < static_cast<int>(items.size()) &&
      items[static_cast<std::size_t>(index)].key == item.key) {
    items[static_cast<std::size_t>(index)].retryCount = next.retryCount;
  }

  // Keeps the delivery's failure list and its mail and FTP results for the window's getters.
  std::function<void(std::int8_t, std::int8_t)> delivered = [this](std::int8_t mail,
                                                                   std::int8_t ftp) {
    sendFail_ = delivery_->List();
    lastDelivery_[0] = mail;
    lastDelivery_[1] = ftp;
  };
  if (log.Loaded() || log.Unreadable()) {
    AutoDlLogRecord record = recordOf(result, next, baseStatus);
    if (saved_) {
      // The record follows with the delivery's results.
      delivered = [this, config = config_, record, done = std::move(delivered)](
                      std::int8_t mail, std::int8_t ftp) mutable {
        done(mail, ftp);
        record.mailResult = mail;
        record.ftpResult = ftp;
        // The log is loaded again when the delivery ends, so records saved meanwhile are not lost.
        // Records still unsaved are replayed into it first.
        AutoDlLog later;
        later.SetConfig(config);
        if (later.Loaded()) {
          for (const AutoDlLogRecord &kept : unsavedLog_) later.AddRecord(kept);
        }
        if (later.Loaded() || later.Unreadable()) LogRecord(later, record);
      };
    } else {
      // Only this immediate path reports `logged`; a record that waits for delivery leaves it
      // false.
      outcome.logged = LogRecord(log, record);
    }
  }
  if (saved_) {
    // The patrol goes on while the file is delivered.
    outcome.delivering = true;
    // The delivery object is created once and reused by later runs.
    if (!delivery_) delivery_ = std::make_unique<DataFileDelivery>();
    delivery_->Start(config_, saved_->path, saved_->deliveryName, saved_->unitName,
                     std::move(delivered));
  }
  // Tells Shown's destructor that the run reached its end, so the cancel button gets disabled.
  shown.ended = true;
  outcome.result = result;
  outcome.nextTime = next.nextTime;
  outcome.retryCount = next.retryCount;
  outcome.mailResult = mailResult;
  outcome.ftpResult = ftpResult;
  co_return outcome;
}

}  // namespace qz
