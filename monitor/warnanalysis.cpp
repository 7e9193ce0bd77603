#include "monitor/warnanalysis.h"

#include "common/clock.h"
#include "common/modelcode.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "monitor/alarmlog.h"
#include "monitor/mailjob.h"
#include "monitor/warnloglane.h"
#include "monitor/warnmaillane.h"
#include "monitor/warnrecovery.h"
#include "protocol/cmdbase.h"

#include <QFile>

namespace qz {
namespace {

constexpr int kBodiesFailed = kMailBodyFailed;

// What the log needs once the mails of an analysis have ended.
struct MailedRecords {
  MailedRecords(const PrmNetConfig &settings, WarningMailState *state) : log(settings, state) {}
  WarningLogWriter log;
  WarningEventList limits;
  WarningEventList others;
};

int WarpInt(const PrmNetConfig &config, const char *key, int fallback) {
  int value = 0;
  if (GetItemInt(key, config.GetWARP().get(), value) != 0) return fallback;
  return value;
}

void Report(const QString &text) {
  AppendNotice(text);
}

void StoreIntegWarningStates(const std::vector<UnitWarningState> &states) {
  for (const UnitWarningState &s : states) {
    if (ModelCodeOf(s.serial) != kModelQz852) continue;
    if (s.integIllumReported != 1 && s.integUvReported != 1) continue;
    WriteProfileIntegWarnState(
        s.serial, {s.integIllumReported, s.integUvReported, s.integIllumValue, s.integUvValue});
  }
}

void ArmResend(WarningMailState &state) {
  if (state.resendTime == 0) state.resendTime = NowSeconds() + kWarningResendDelay;
}

// A list kept in memory holds at most as many entries as the log, the newest; returns those
// dropped, said in the message window.
template <typename List>
std::vector<AlarmLogRecord> KeepNewest(List &list) {
  if (list.size() <= kRingLogLimit) return {};
  const auto end = list.begin() + static_cast<std::ptrdiff_t>(list.size() - kRingLogLimit);
  std::vector<AlarmLogRecord> dropped(list.begin(), end);
  list.erase(list.begin(), end);
  ReportDroppedWarnings(StrId::kDroppedMailEvents, dropped);
  return dropped;
}

std::vector<AlarmLogRecord> Records(const WarningEventList &events) {
  return {events.begin(), events.end()};
}

WarningEventList Joined(const WarningEventList &first, const WarningEventList &second) {
  WarningEventList out = first;
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

}  // namespace

bool WarningMailState::HasPending() const {
  for (const PendingWarnings &p : pending) {
    if (!p.Empty()) return true;
  }
  return false;
}

short WarningMailKind(int destination) {
  static constexpr short kKinds[] = {kMailWarning1, kMailWarning2, kMailWarning3, kMailWarning4};
  if (destination < 1 || destination > 4) return -1;
  return kKinds[destination - 1];
}

bool WarningMailDue(const MailJob &job, int destination, const WarningEventList &limits,
                    const WarningEventList &others) {
  for (const WarningEvent &e : limits) {
    if (DestinationTakesKind(job, destination, e.kind)) return true;
  }
  for (const WarningEvent &e : others) {
    if (DestinationTakesKind(job, destination, e.kind)) return true;
  }
  return false;
}

WarningLogWriter::WarningLogWriter(const PrmNetConfig &config, WarningMailState *kept)
    : source_(&config), kept_(kept), outcome_(std::make_shared<WarningLogOutcome>()) {
  if (kept_ == nullptr) {
    own_ = std::make_unique<WarningMailState>();
    kept_ = own_.get();
  }
}

WarningLogWriter::~WarningLogWriter() = default;

const std::shared_ptr<const PrmNetConfig> &WarningLogWriter::Settings() {
  // The settings records alone: the log's lines never read the registration lists or groups.
  if (!config_) config_ = SendingSettingsOf(*source_);
  return config_;
}

void WarningLogWriter::Keep() {
  Settings();
}

std::vector<AlarmLogRecord> WarningLogWriter::Fresh(const WarningEventList &limits,
                                                    const WarningEventList &others) const {
  std::vector<AlarmLogRecord> records;
  for (const WarningEventList *list : {&limits, &others}) {
    for (const WarningEvent &e : *list) records.push_back(e);
  }
  return records;
}

bool WarningLogWriter::SaveBeforeMail(const WarningEventList &limits,
                                      const WarningEventList &others) {
  if (handedOverBeforeMail_ || (limits.empty() && others.empty())) return false;
  handedOverBeforeMail_ = true;
  beforeMail_ = Records(Joined(limits, others));
  for (AlarmLogRecord &r : beforeMail_) r.mailResult = 0;
  // Kept for the next start until the log and the text copy have them, and until the mail has
  // the events; all before the log's save may begin, so that an end at any point of it leaves
  // every warning both to be logged and to be mailed.
  JournalKeepAll(kept_, {{JournalList::kLog, beforeMail_},
                         {JournalList::kText, beforeMail_},
                         {JournalList::kMailLimits, Records(limits)},
                         {JournalList::kMailOthers, Records(others)}});
  HandOverWarningRecords(*kept_, Settings(), beforeMail_, false, outcome_);
  return kept_ != nullptr;
}

void WarningLogWriter::FinishAfterMails(const WarningEventList &limits,
                                        const WarningEventList &others, int code) {
  Finish(limits, others, code);
}

void WarningLogWriter::Finish(const WarningEventList &limits, const WarningEventList &others,
                              int code) {
  if (limits.empty() && others.empty()) {
    // A pass without new warnings still tries the records kept from before, quietly.
    if (kept_->unsavedRecords.empty() && kept_->unwrittenTextLines.empty() &&
        !WarningLogUnderWay(*kept_) && !WarningLogWaitsForSync(*kept_))
      return;
    HandOverKeptWarningRecords(*kept_, Settings());
    return;
  }
  if (handedOverBeforeMail_) {
    // The mails may have ended after later analyses handed over records of their own: the
    // records of this analysis get their result where they are.
    HandOverWarningMailResults(*kept_, Settings(), beforeMail_, static_cast<std::int8_t>(code),
                               outcome_);
    return;
  }
  std::vector<AlarmLogRecord> records = Fresh(limits, others);
  for (AlarmLogRecord &r : records) r.mailResult = static_cast<std::int8_t>(code);
  JournalKeepAll(kept_, {{JournalList::kLog, records}, {JournalList::kText, records}});
  HandOverWarningRecords(*kept_, Settings(), std::move(records), true, outcome_);
}

bool WarningLogWriter::Wait(std::int64_t limitMs) {
  return WaitForWarningLog(*kept_, limitMs) && outcome_->saved;
}

bool SaveUnsavedWarningRecords(WarningMailState &state, const PrmNetConfig &config,
                               std::int64_t limitMs) {
  WarningLogWriter writer(config, &state);
  writer.Finish({}, {}, 0);
  WaitForWarningLog(state, limitMs);
  return WarningRecordsNotInLog(state) == 0;
}

bool LogWarnings(const PrmNetConfig &config, const WarningEventList &limits,
                 const WarningEventList &others, int code, WarningNotice *notice,
                 WarningLogWriter *writer) {
  if (limits.empty() && others.empty()) {
    if (writer != nullptr) {
      writer->Finish(limits, others, code);
      writer->Wait();
    }
    return true;
  }
  WarningLogWriter own(config);
  WarningLogWriter &log = writer != nullptr ? *writer : own;
  log.Finish(limits, others, code);
  if (notice != nullptr) notice->ShowWarningNotice();
  return log.Wait();
}

void ShowAndLogWarnings(WarningMailState &state, const PrmNetConfig &config,
                        const ReadingList &basic, bool detailsFetched, const ReadingList &details,
                        const ReadingList &integrated, WarningNotice *notice, QObject *owner,
                        int mode) {
  auto records = std::make_shared<MailedRecords>(config, &state);
  const int code = AnalyseAndMailWarnings(
      state, config, mode, detailsFetched, basic, details, integrated, records->limits,
      records->others, owner, &records->log, [records](int mailed) {
        records->log.FinishAfterMails(records->limits, records->others, mailed);
      });
  // With the mails under way the records are handed to the log already; their results follow,
  // written with the settings of now.
  if (code == kWarningMailsUnderWay)
    records->log.Keep();
  else
    records->log.Finish(records->limits, records->others, code);
  // Shown now: neither the log nor the mails are waited for.
  if (notice != nullptr && (!records->limits.empty() || !records->others.empty()))
    notice->ShowWarningNotice();
  if (!detailsFetched) return;
  // After the analysis, which compared against the details of the pass before.
  for (UnitWarningState &s : state.unitStates) {
    for (const CurrentReading &r : details) {
      if (r.serial == s.serial && r.number == s.number) {
        s.kept = r.format2;
        break;
      }
    }
  }
}

std::int8_t AnalyseAndMailWarnings(WarningMailState &state, const PrmNetConfig &config, int mode,
                                   bool detailsFetched, const ReadingList &basic,
                                   const ReadingList &details, const ReadingList &integrated,
                                   WarningEventList &limits, WarningEventList &others,
                                   QObject *owner, WarningLogWriter *log,
                                   std::function<void(int code)> mailed) {
  // Paths alone: the sends write their bodies on their own threads (nothing of the mail touches
  // the disk on the main thread).
  const QString folder = MailWorkPath();
  std::array<QString, 4> bodies;
  for (int d = 0; d < 4; ++d)
    bodies[d] = folder + QStringLiteral("warn_body") + QString::number(d + 1);
  const QString resultPath = folder + QStringLiteral("warn_log");

  // The bodies are made before this returns: the job reads the settings where they are, and
  // the mails that go on beside the patrol keep only the records a send reads.
  MailJob job = MailJob::Borrowing(config, owner);
  if (WarpInt(config, "ENABLE", 0) != 1) {
    // Warning mails are off: the warnings are still found, logged and shown.
    DetectWarningEvents(mode, state.unitStates, limits, others, config, basic, details, integrated);
    return 1;
  }
  // Events whose bodies an earlier analysis could not write go first.
  const PendingWarnings late{state.unmailedLimits, state.unmailedOthers};
  std::array<QByteArray, 4> bodyBytes;
  if (!FormatWarningMailBodies(job, mode, bodyBytes, basic, details, integrated, state.unitStates,
                               limits, others, state.pending, late)) {
    Report(LoadResString(detailsFetched ? StrId::kWarnBodyFailed : StrId::kWarnAnalysisFailed));
    // The records' entries for the log and the text copy go into the journal before their
    // entries for the mail, so that no end leaves a warning that is mailed late but never logged.
    const bool mailKept = log != nullptr && log->SaveBeforeMail(limits, others);
    // Found, logged and shown, but not mailed yet: kept for the next bodies.
    state.unmailedLimits.insert(state.unmailedLimits.end(), limits.begin(), limits.end());
    state.unmailedOthers.insert(state.unmailedOthers.end(), others.begin(), others.end());
    if (!mailKept) {
      JournalKeep(&state, JournalList::kMailLimits, Records(limits));
      JournalKeep(&state, JournalList::kMailOthers, Records(others));
    }
    KeepNewestUnmailed(state);
    return kBodiesFailed;
  }
  state.unmailedLimits.clear();
  state.unmailedOthers.clear();
  const bool lateAfterEnd = state.lateFromLastRun > 0;
  state.lateFromLastRun = 0;
  const WarningEventList mailLimits = Joined(late.limits, limits);
  const WarningEventList mailOthers = Joined(late.others, others);
  // Until their mails have ended, the events wait for them in the journal (those kept from
  // earlier bodies are there already): an end of the program before then leaves them to be mailed
  // by the next start's first pass.
  const auto releaseMailEvents = [journal = state.journal, limitRecords = Records(mailLimits),
                                  otherRecords = Records(mailOthers)] {
    if (!journal) return;
    journal->Release(JournalList::kMailLimits, limitRecords);
    journal->Release(JournalList::kMailOthers, otherRecords);
  };
  if (mailLimits.empty() && mailOthers.empty()) {
    RemoveMailWorkFiles({bodies.begin(), bodies.end()});
    return 1;
  }
  if (WarpInt(config, "ROUTE", 0) != 0) {
    releaseMailEvents();
    return 1;
  }

  // The records are in the recovery journal (flushed to disk in the user's own data folder)
  // before the first mail tells anyone of them, so that no end of the program loses a record a
  // mail has named. The mails do not wait for alarm.lg: its folder may stall, and its save goes
  // to the data-folder writer beside them.
  if (log == nullptr || !log->SaveBeforeMail(limits, others)) {
    JournalKeep(&state, JournalList::kMailLimits, Records(limits));
    JournalKeep(&state, JournalList::kMailOthers, Records(others));
  }
  WarningMailRun run(job);
  run.bodies = bodies;
  run.bodyBytes = bodyBytes;
  run.resultPath = resultPath;
  run.limits = mailLimits;
  run.others = mailOthers;
  run.late = late;
  run.lateAfterEnd = lateAfterEnd;
  run.detailsFetched = detailsFetched;
  run.included = state.pending;
  const bool handedOver = HandOverWarningMails(
      state, std::move(run), [releaseMailEvents, mailed = std::move(mailed)](int code) {
        // Bodies that could not be written keep their events waiting for the next bodies.
        if (code != kBodiesFailed) releaseMailEvents();
        if (mailed) mailed(code);
      });
  if (!handedOver) {
    releaseMailEvents();
    return 1;
  }
  return kWarningMailsUnderWay;
}

int FinishWarningMail(WarningMailState &state, int destination, int sendResult, MailJob job,
                      const WarningEventList &limits, const WarningEventList &others,
                      const PendingWarnings *included) {
  int code = sendResult;
  MailResult result;
  if (sendResult == kSendMailFinished) {
    code = ReadMailResult(job, result);
  }
  if (code == kMailSent) {
    PendingWarnings &pending = state.pending[destination - 1];
    PendingWarnings sent;
    if (included != nullptr) {
      sent = TakeOffSent(pending, *included);
    } else {
      sent = pending;
      pending.Clear();
    }
    // The journal lets them go for this destination only now that the mail has them.
    JournalReleaseResend(&state, destination, Records(Joined(sent.limits, sent.others)));
    StoreIntegWarningStates(state.unitStates);
    return 1;
  }
  QueueUnsentWarnings(state, destination, job, limits, others);
  ArmResend(state);
  // The failure and its cause in one report: the cause under the failure it explains.
  QString failed =
      LoadResString(StrId::kWarnMailFailed).replace(QStringLiteral("%d"), QString::number(code));
  const QString cause = MailFailureCause(code, MailResultServer(job, result), result.code);
  if (!cause.isEmpty()) failed += QLatin1Char('\n') + cause;
  Report(failed);
  return code;
}

void KeepNewestUnmailed(WarningMailState &state) {
  JournalRelease(&state, JournalList::kMailLimits, KeepNewest(state.unmailedLimits));
  JournalRelease(&state, JournalList::kMailOthers, KeepNewest(state.unmailedOthers));
}

void QueueUnsentWarnings(WarningMailState &state, int destination, const MailJob &job,
                         const WarningEventList &limits, const WarningEventList &others) {
  if (destination < 1 || destination > 4) return;
  PendingWarnings &p = state.pending[destination - 1];
  std::vector<AlarmLogRecord> queued;
  for (const WarningEvent &e : limits) {
    if (!DestinationTakesKind(job, destination, e.kind)) continue;
    p.limits.push_back(e);
    queued.push_back(e);
  }
  for (const WarningEvent &e : others) {
    if (!DestinationTakesKind(job, destination, e.kind)) continue;
    p.others.push_back(e);
    queued.push_back(e);
  }
  // They wait in the journal until a resend has them, whatever ends the program meanwhile.
  JournalKeepForResend(&state, destination, queued);
  std::vector<AlarmLogRecord> dropped = KeepNewest(p.limits);
  const std::vector<AlarmLogRecord> droppedOthers = KeepNewest(p.others);
  dropped.insert(dropped.end(), droppedOthers.begin(), droppedOthers.end());
  JournalReleaseResend(&state, destination, dropped);
}

void ResendWarningMails(WarningMailState &state, const PrmNetConfig &config, QObject *owner) {
  HandOverWarningResend(state, config, owner);
}

}  // namespace qz
