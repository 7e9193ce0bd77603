#pragma once
// The warning step of the patrol: analysis of a pass's readings, the warning log, the warning
// notice, the warning mails to up to four destinations and the resend of failed ones.

#include "model/netconfig.h"
#include "monitor/alarmlog.h"
#include "monitor/warnbody.h"
#include "monitor/warnevent.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qz {

class WarningJournal;
struct WarningLogLane;
struct WarningLogOutcome;
struct WarningMailLane;

// What the patrol keeps for the warnings from pass to pass; it lives as long as the main view.
struct WarningMailState {
  // One per remote-unit record; made by the warning-information fetch.
  std::vector<UnitWarningState> unitStates;
  // The warnings whose mail to destination d + 1 failed, only of the classes it takes; each
  // waits in the recovery journal too until a mail to the destination has had it.
  std::array<PendingWarnings, 4> pending;
  // When the resend is due (patrol action 4); 0 for none.
  std::int64_t resendTime = 0;
  // Warning records that could not be saved (a full disk, a log that cannot be read), oldest
  // first: they go into the log, before newer ones, at the next pass that can save it. Changed
  // only on the main thread, by the steps of the warning log as the disk takes or refuses their
  // writes (while a step tries them again they are with it).
  std::vector<AlarmLogRecord> unsavedRecords;
  // Warning records whose line in the month's text copy could not be written, oldest first:
  // their lines go in, before newer ones, at the next pass that can append them.
  std::vector<AlarmLogRecord> unwrittenTextLines;
  // Events found while their mail bodies could not be written (a full disk), oldest first:
  // mailed, before newer ones, by the next analysis that can write the bodies.
  WarningEventList unmailedLimits;
  WarningEventList unmailedOthers;
  // How many of the unmailed events the start took over from the run before (whose end, not a
  // full disk, kept them from their mail).
  std::size_t lateFromLastRun = 0;
  // Where the kept records, lines and events (and the records of an analysis under way) wait
  // for the next start should the program end first (monitor/warnrecovery.h); null: nowhere.
  std::shared_ptr<WarningJournal> journal;
  // The warning mails under way beside the patrol (monitor/warnmaillane.h); made on first use.
  // Going with the state, it ends them.
  std::shared_ptr<WarningMailLane> mailLane;
  // The steps of the warning log under way beside the patrol (monitor/warnloglane.h); made on
  // first use. Going with the state, it drops those not started.
  std::shared_ptr<WarningLogLane> logLane;

  bool HasPending() const;
};

// The warning notice window, shown after new warnings were logged.
class WarningNotice {
 public:
  virtual ~WarningNotice() = default;
  // Brings the notice to the top and shows it.
  virtual void ShowWarningNotice() = 0;
};

// The mail kind of destination 1-4 (kMailWarning1..4).
short WarningMailKind(int destination);

// Whether destination `destination` (1-4) is sent the mail of these new events: one of them is
// of a class the destination takes.
bool WarningMailDue(const MailJob &job, int destination, const WarningEventList &limits,
                    const WarningEventList &others);

// The warning step of a monitoring pass (mode 0) or of the warning-information fetch (mode 1):
// the analysis, then, when warnings were found, the notice is shown (when not null) before any
// mail is tried; the records are kept in the journal and handed to the warning log beside the
// patrol (monitor/warnloglane.h), the mails go out beside the patrol, and each record gets the
// analysis code as its mail result once they have ended. Returns at once: nothing of it waits
// for the data folder. With `detailsFetched` each unit state then keeps the warning-detail record
// of its first matching reading in `details`.
void ShowAndLogWarnings(WarningMailState &state, const PrmNetConfig &config,
                        const ReadingList &basic, bool detailsFetched, const ReadingList &details,
                        const ReadingList &integrated, WarningNotice *notice,
                        QObject *owner = nullptr, int mode = 0);

// How long the ends of the program and its start wait for the warning log, and the waited
// calls below at most, in real time.
constexpr std::int64_t kWarningLogWaitMs = 10000;

// The warning log of one analysis. Its records are kept in the state's journal from the moment
// they are handed over until the log (and the text copy) has them, so that a run ended before
// then still has them; the log's own writes go to the data-folder writer and hold up nothing.
// The records kept from before go in first, the list is emptied once they are saved, and records
// the disk did not take are added to it; the same for the lines of the month's text copy.
class WarningLogWriter {
 public:
  // Without `kept` the records of a failed save are not kept anywhere. The writer keeps the
  // settings records the log's lines are written with (SendingSettingsOf: never a copy of the
  // network's registration lists and groups) only once it hands something over or Keep asks for
  // them; until then `config` must stay.
  explicit WarningLogWriter(const PrmNetConfig &config, WarningMailState *kept = nullptr);
  ~WarningLogWriter();
  WarningLogWriter(const WarningLogWriter &) = delete;
  WarningLogWriter &operator=(const WarningLogWriter &) = delete;

  // Hands the records over with no mail result yet (before the mails go out). Their entries for
  // the log and the text copy go into the journal first, in one flush with the events' entries
  // for the mail: true when those were kept so (where the writer keeps its records), false when
  // the caller still has to keep them.
  bool SaveBeforeMail(const WarningEventList &limits, const WarningEventList &others);
  // Hands the records over with `code` as their mail result, unless SaveBeforeMail did (they
  // then get `code` where they are), with their lines of the text copy after the kept ones.
  // Without new records it tries the kept ones again, without a report when that fails again.
  void Finish(const WarningEventList &limits, const WarningEventList &others, int code);
  // Finish once the mails of the analysis have ended beside the patrol.
  void FinishAfterMails(const WarningEventList &limits, const WarningEventList &others, int code);
  // Waits up to `limitMs` of real time for the steps handed over (WaitForWarningLog); true when
  // they have ended and the last save of this writer's records went through.
  bool Wait(std::int64_t limitMs = kWarningLogWaitMs);
  // Keeps the settings records now: the writer is used later (after the mails), when the
  // settings it was made with may have changed or gone.
  void Keep();

 private:
  std::vector<AlarmLogRecord> Fresh(const WarningEventList &limits,
                                    const WarningEventList &others) const;
  const std::shared_ptr<const PrmNetConfig> &Settings();
  const PrmNetConfig *source_ = nullptr;
  std::shared_ptr<const PrmNetConfig> config_;
  // The caller's state, or one of the writer's own.
  std::unique_ptr<WarningMailState> own_;
  WarningMailState *kept_ = nullptr;
  std::shared_ptr<WarningLogOutcome> outcome_;
  // The records handed over before the mails, as the journal and the log have them.
  std::vector<AlarmLogRecord> beforeMail_;
  bool handedOverBeforeMail_ = false;
};

// Hands the kept records of `state` and their kept text lines to the log (as at a pass without
// new warnings) and waits up to `limitMs` for it; true when no record is left unsaved. Failures
// are not reported again. For the start and the ends of the program.
bool SaveUnsavedWarningRecords(WarningMailState &state, const PrmNetConfig &config,
                               std::int64_t limitMs = kWarningLogWaitMs);

// Adds the records to alarm.lg with `code` as their mail result, and their lines to the text
// copy, shows the notice and waits (WarningLogWriter::Wait) for the log; nothing when both lists
// are empty. With `writer`, the one given to the analysis, the records it handed over before the
// mails get their result. False when the log could not be saved: a log file that is there but
// cannot be read is never saved over; either is reported in the message window. For tools and
// tests: the warning step itself never waits for the log.
bool LogWarnings(const PrmNetConfig &config, const WarningEventList &limits,
                 const WarningEventList &others, int code, WarningNotice *notice,
                 WarningLogWriter *writer = nullptr);

// The result of AnalyseAndMailWarnings when mails were handed over: `mailed` receives the code.
constexpr std::int8_t kWarningMailsUnderWay = 0;

// Finds the new warnings (mode 0 pass, mode 1 warning-information fetch) into `limits` and
// `others`, writes the bodies and hands the mails of each destination that takes one of them
// over to the warning mails under way (monitor/warnmaillane.h), with the records kept in the
// journal and handed to `log` first. Returns 1 when nothing was due (also with WARP "ENABLE" not 1
// or "ROUTE" not 0: nothing is mailed then), -21 when the bodies could not be written (string 2120
// with `detailsFetched`, else 2121, in the message window), and kWarningMailsUnderWay when mails
// were handed over: `mailed` then receives, once they have ended, 1 when all went out, otherwise
// the code of the first failed mail. Every due destination is tried; a failed one has its warnings
// queued for its resend. Events whose bodies could not be written are kept in the state and go into
// the mails of the next analysis that can write them, before its own, also when it finds none; the
// message window then says that they were mailed late.
std::int8_t AnalyseAndMailWarnings(WarningMailState &state, const PrmNetConfig &config, int mode,
                                   bool detailsFetched, const ReadingList &basic,
                                   const ReadingList &details, const ReadingList &integrated,
                                   WarningEventList &limits, WarningEventList &others,
                                   QObject *owner = nullptr, WarningLogWriter *log = nullptr,
                                   std::function<void(int code)> mailed = {});

// Completes the mail to `destination`: with a send result of 1 the helper's result file is read;
// on "Send OK" the destination's pending warnings are emptied (with `included`, only those the
// body held: others may have come meanwhile), the integrated warning states of the QZ-852 units
// are written to their "CamuWarn_%08X" sections and 1 is returned. Otherwise (also for a send
// result other than 1) the warnings of the destination's classes are queued, the resend is armed
// for now + 600 s when it was idle, string 2122 with the code goes to the message window, with
// its cause when it has one, and the code is returned.
int FinishWarningMail(WarningMailState &state, int destination, int sendResult, MailJob job,
                      const WarningEventList &limits, const WarningEventList &others,
                      const PendingWarnings *included = nullptr);

// Keeps the newest kRingLogLimit events of each unmailed list; those let go leave the journal
// and are said in the message window.
void KeepNewestUnmailed(WarningMailState &state);

// Appends the events of the destination's classes to its pending lists (and to the journal's
// resend list, until a mail to it has them), the newest kRingLogLimit of each list kept.
void QueueUnsentWarnings(WarningMailState &state, int destination, const MailJob &job,
                         const WarningEventList &limits, const WarningEventList &others);

// Patrol action 4: each destination with pending warnings is sent them in one resend body
// ("warn_body_r", result "warn_log_r") beside the patrol; a success takes the events it held off
// that destination's lists. The resend time moves on by 600 s at once; once the resend has ended
// it is now + 600 s while anything is pending, else 0. With WARP "ENABLE" not 1 nothing is sent
// and the time moves on by 600 s. Returns at once.
void ResendWarningMails(WarningMailState &state, const PrmNetConfig &config,
                        QObject *owner = nullptr);

// Seconds between two tries of a failed warning mail.
constexpr std::int64_t kWarningResendDelay = 600;

}  // namespace qz
