#pragma once
// The automatic download: the run of one scheduled download (its talk with the base unit, the
// save, the delivery by mail or FTP and the list of files whose delivery failed) and its modeless
// progress window.

#include "common/jobtools.h"
#include "common/task.h"
#include "download/autodllog.h"
#include "download/autodlrun.h"
#include "download/sendfail.h"
#include "model/dlcommon.h"
#include "model/netconfig.h"
#include "model/session.h"
#include "model/unittree.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qz {

class DataFileDelivery;

// What one run tells its caller.
struct AutoDlRunOutcome {
  bool ran = false;             // false: the unit is not in the settings; nothing was done
  std::int32_t result = 0;      // AutoDlResult or a negative start/finish code
  std::int64_t nextTime = 0;    // the unit's next attempt (retry time or next event)
  std::uint8_t retryCount = 0;  // also written into the item
  // A record was handed to the auto-download log (saved beside the patrol, through the
  // data-folder writer).
  bool logged = false;
  // The data file's delivery runs beside the patrol: its record is logged, with the delivery's
  // results, once it has ended (mailResult and ftpResult stay 0 here).
  bool delivering = false;
  std::int8_t mailResult = 0;
  std::int8_t ftpResult = 0;
};

class CAutodlDlg;

// One automatic download's talk with the base unit and what follows it (the record of the
// auto-download log, the data file handed to the data-folder writer, its delivery), run as a task
// on the thread that made the talk (the patrol's own, or the window's for the window's own runs).
// Its job's ends come to it there. What a run shows in its progress window is handed to the
// window's thread and never awaited; the window's cancel button reaches the run through an
// atomic flag that the run looks at while it waits for its job.
class AutoDlTalk : public QObject {
 public:
  explicit AutoDlTalk(QObject *parent = nullptr);
  ~AutoDlTalk() override;
  AutoDlTalk(const AutoDlTalk &) = delete;
  AutoDlTalk &operator=(const AutoDlTalk &) = delete;

  // The window the runs show themselves in (null: none); it must outlive the talk's thread.
  void SetWindow(CAutodlDlg *window) { window_ = window; }

  // One automatic download of the remote unit at items[index], as a task (common/task.h) that
  // waits for the base unit with nothing on the thread's stack. Never opens a message box; the
  // item's retry count is updated. `scheduledTime` is shown; `now` is the patrol's time, the
  // reference for the next scheduled time. The model and the events are copied at the start;
  // the items must outlive the task.
  Task<AutoDlRunOutcome> RunScheduledDownload(std::vector<UnitTreeItem> &items,
                                              const PrmNetConfig &config, int index,
                                              std::int64_t scheduledTime, std::int64_t now,
                                              AutoDlEventTable events);

  // Called once the run no longer talks to the base unit and hands its data file to the
  // data-folder writer, with the file's path, on the talk's thread: the patrol goes on while the
  // run waits for it.
  std::function<void(const QString &path)> writeBegins;

  // Waits for the job's end with the limit in seconds, in steps of 50 ms; a cancel asked from the
  // window meanwhile is handed to the job. False when the worker did not stop within 20 s after a
  // time-out; `timedOut` tells whether the limit ended the wait.
  Task<bool> WaitForDownloadEnd(int limitSeconds, bool &timedOut);

  // After the job's end: finish and save (see AutoDlRunOutcome for the codes); a saved data file
  // is handed to the delivery when the run ends (results 0 here). The task waits while the
  // data-folder writer (common/datawriter.h) writes the file.
  virtual Task<std::int32_t> SaveScheduledDownload(int halfMode, int modelCode, bool firstTry,
                                                   std::int8_t &mailResult, std::int8_t &ftpResult,
                                                   std::uint16_t &lastDataNumber);
  // A data file's delivery is under way or waits.
  bool DeliveryUnderWay() const;
  // The mail and FTP results of the last delivery that ended.
  std::int8_t LastDeliveryMailResult() const { return lastDelivery_[0]; }
  std::int8_t LastDeliveryFtpResult() const { return lastDelivery_[1]; }

  const std::vector<SendFailEntry> &SendFailList() const { return sendFail_; }
  // Records handed to the log that it does not hold as far as the talk knows (their save is
  // under way or failed), oldest first: a look-up of a unit's newest record that reads the file
  // meanwhile takes them as newer than the file's.
  const std::vector<AutoDlLogRecord> &LogRecordsNotSaved() const { return unsavedLog_; }
  CmdSession &Session() { return session_; }
  const PrmNetConfig &Config() const { return config_; }
  void SetConfigForTesting(const PrmNetConfig &config) { config_ = config; }

 protected:
  bool event(QEvent *e) override;

 private:
  // Hands `work` to the window's thread (at once when that is this thread); dropped without a
  // window or once it is gone.
  void Show(std::function<void(CAutodlDlg &)> work) const;
  void UpdateProgress();
  Task<std::int32_t> StartAndWait(int mode, int range, int halfMode, int modelCode, int number,
                                  std::uint32_t serial, int limit, bool firstTry,
                                  std::int8_t &mailResult, std::int8_t &ftpResult,
                                  std::uint16_t &lastDataNumber);

  // Hands the record over to the log: its line goes into this month's text copy, and a save of
  // the log (on the data-folder writer's thread, one after another) puts it in after the
  // records not saved before. Records the disk does not take are kept (also for the look-up of
  // the next run) and saved with the next record. True once handed over.
  bool LogRecord(AutoDlLog &log, const AutoDlLogRecord &record);
  void LogSaveEnded(const QString &path, const std::vector<AutoDlLogRecord> &records, bool saved,
                    bool unreadable);

  QPointer<CAutodlDlg> window_;
  PrmNetConfig config_;
  CmdSession session_;
  std::vector<SendFailEntry> sendFail_;
  // The data file the run saved, for its delivery; the deliveries one after another.
  std::optional<SendFailEntry> saved_;
  std::unique_ptr<DataFileDelivery> delivery_;
  std::int8_t lastDelivery_[2] = {0, 0};
  std::int64_t previousTime_ = 0;
  // Records of runs not in the log as far as this run knows (their save is under way, or the
  // log could not be read or saved), oldest first; saved with the next record that can be.
  std::vector<AutoDlLogRecord> unsavedLog_;
  // The saves of the log, one after another.
  StepQueue logSaves_;
  // The cancel button's request to the run under way (set on the window's thread).
  std::shared_ptr<std::atomic<bool>> cancelAsked_;
  bool waiting_ = false;
  bool done_ = false;
  int jobFailures_ = 0;
};

class CAutodlDlg : public QDialog {
 public:
  // Made once by the main view, hidden, without a parent.
  explicit CAutodlDlg(QWidget *parent = nullptr);
  ~CAutodlDlg() override;

  // One automatic download run by the window's own talk, on this thread (see AutoDlTalk).
  Task<AutoDlRunOutcome> RunScheduledDownload(std::vector<UnitTreeItem> &items,
                                              const PrmNetConfig &config, int index,
                                              std::int64_t scheduledTime, std::int64_t now,
                                              AutoDlEventTable events);

  // Shown during runs while set; the hide button clears it. The view loads and saves it.
  bool showFlag = true;

  // Called after a successful download with the unit serial and the first half's header, for
  // the battery-information window, on this window's thread; unset: nothing.
  std::function<void(std::uint32_t serial, const Bytes &header)> downloadedHook;

  // The cancel button: the run shown here is asked to stop (its talk hands that to its job).
  // With no run shown, the window's own job is asked to stop, waiting at most 20 s for it.
  void OnCancelDownload();
  // Says that no download runs (a window that stays up between runs) or that one does.
  void SayIdle(bool idle);

  // What a run shows, handed here by its talk: its start (the cancel button enabled, the
  // progress at 0), its unit's names and scheduled time (the cancel button then asks `cancel`),
  // its progress, and its end (the cancel button disabled after a run that ran to its end).
  void ShowRunStarts();
  void ShowRunBegins(const QString &names, const QString &schedule,
                     std::shared_ptr<std::atomic<bool>> cancel);
  void ShowProgress(int value);
  void ShowRunEnds(const std::shared_ptr<std::atomic<bool>> &cancel, bool disableCancel);

  // The window's own talk (AutoDlTalk) as the window's own runs use it.
  Task<bool> WaitForDownloadEnd(int limitSeconds, bool &timedOut);
  virtual Task<std::int32_t> SaveScheduledDownload(int halfMode, int modelCode, bool firstTry,
                                                   std::int8_t &mailResult, std::int8_t &ftpResult,
                                                   std::uint16_t &lastDataNumber);
  bool DeliveryUnderWay() const;
  std::int8_t LastDeliveryMailResult() const;
  std::int8_t LastDeliveryFtpResult() const;
  const std::vector<SendFailEntry> &SendFailList() const;
  const std::vector<AutoDlLogRecord> &LogRecordsNotSaved() const;
  CmdSession &Session();
  const PrmNetConfig &Config() const;
  void SetConfigForTesting(const PrmNetConfig &config);
  // The progress bar's value, 0 to 100.
  int ProgressValue() const;

 protected:
  void keyPressEvent(QKeyEvent *e) override;
  void reject() override {}

 private:
  class OwnTalk;
  std::unique_ptr<OwnTalk> own_;
  // The cancel flag of the run shown now; null between runs.
  std::shared_ptr<std::atomic<bool>> runCancel_;
  QLabel *names_ = nullptr;           // 1004
  QLabel *schedule_ = nullptr;        // 1005
  QPushButton *hide_ = nullptr;       // 1006
  QPushButton *cancel_ = nullptr;     // 1007
  QProgressBar *progress_ = nullptr;  // 1008
  QLabel *title_ = nullptr;
};

}  // namespace qz
