#include "monitor/warnanalysis.h"

#include "common/clock.h"
#include "common/modelcode.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "monitor/alarmlog.h"
#include "monitor/mailjob.h"
#include "monitor/warnmaillane.h"
#include "monitor/warnrecovery.h"
#include "protocol/cmdbase.h"

#include <QFile>

namespace qz {
namespace {

constexpr int kBodiesFailed = -21;

// What the log needs once the mails of an analysis have ended.
struct MailedRecords {
  MailedRecords(const PrmNetConfig &settings, WarningMailState *state)
      : config(settings), log(config, state) {}
  PrmNetConfig config;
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
// dropped.
template <typename List>
std::vector<AlarmLogRecord> KeepNewest(List &list) {
  if (list.size() <= kRingLogLimit) return {};
  const auto end = list.begin() + static_cast<std::ptrdiff_t>(list.size() - kRingLogLimit);
  std::vector<AlarmLogRecord> dropped(list.begin(), end);
  list.erase(list.begin(), end);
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
    : config_(config), kept_(kept) {}

void WarningLogWriter::MakeLog() {
  log_ = std::make_unique<AlarmLog>();
  log_->SetConfig(config_);
  if (kept_ == nullptr) return;
  for (const AlarmLogRecord &record : kept_->unsavedRecords) log_->AddRecord(record);
}

bool WarningLogWriter::SaveReported() {
  if (log_->Unreadable()) {
    // Said once for the analysis, not again when the mail results follow.
    if (!reported_) ReportFileNotice(StrId::kAlarmLogUnreadable, log_->Path());
    reported_ = true;
    return false;
  }
  if (log_->Save()) {
    if (kept_ != nullptr) {
      JournalRelease(kept_, JournalList::kLog, kept_->unsavedRecords);
      kept_->unsavedRecords.clear();
      if (!freshLogged_) JournalRelease(kept_, JournalList::kLog, fresh_);
    }
    freshLogged_ = true;
    return true;
  }
  if (!reported_) ReportSaveFailure(log_->Path());
  reported_ = true;
  return false;
}

bool WarningLogWriter::SaveBeforeMail(const WarningEventList &limits,
                                      const WarningEventList &others) {
  if (log_ || (limits.empty() && others.empty())) return true;
  MakeLog();
  for (const WarningEventList *list : {&limits, &others}) {
    for (const WarningEvent &e : *list) {
      AlarmLogRecord record = e;
      record.mailResult = 0;
      log_->AddRecord(record);
      fresh_.push_back(record);
      ++added_;
    }
  }
  // Kept for the next start until the log and the text copy have them.
  JournalKeep(kept_, JournalList::kLog, fresh_);
  JournalKeep(kept_, JournalList::kText, fresh_);
  savedBeforeMail_ = SaveReported();
  return savedBeforeMail_;
}

void WarningLogWriter::AppendTextLines(const std::vector<AlarmLogRecord> &records) {
  const std::size_t keptLines = kept_ != nullptr ? kept_->unwrittenTextLines.size() : 0;
  if (keptLines == 0 && records.empty()) return;
  if (!log_) MakeLog();
  std::vector<AlarmLogRecord> lines;
  if (kept_ != nullptr) lines = std::move(kept_->unwrittenTextLines);
  lines.insert(lines.end(), records.begin(), records.end());
  // Lines go in their order: after one that failed, the later ones wait with it.
  std::size_t written = 0;
  while (written < lines.size() && log_->AppendTextCopy(lines[written], written >= keptLines))
    ++written;
  if (kept_ == nullptr) return;
  const auto firstUnwritten = lines.begin() + static_cast<std::ptrdiff_t>(written);
  JournalRelease(kept_, JournalList::kText, {lines.begin(), firstUnwritten});
  kept_->unwrittenTextLines.assign(firstUnwritten, lines.end());
  JournalRelease(kept_, JournalList::kText, KeepNewest(kept_->unwrittenTextLines));
}

void WarningLogWriter::ReloadWithResults(const WarningEventList &limits,
                                         const WarningEventList &others, int code) {
  log_.reset();
  MakeLog();
  std::vector<AlarmLogRecord> all = log_->Records();
  std::vector<AlarmLogRecord> ours;
  for (const WarningEventList *list : {&limits, &others}) {
    for (const WarningEvent &e : *list) {
      AlarmLogRecord record = e;
      record.mailResult = 0;
      ours.push_back(record);
    }
  }
  // This analysis's records, newest first, each before the one matched after it; what was not
  // saved before the mails goes at the end.
  std::size_t end = all.size();
  std::size_t matched = ours.size();
  while (matched > 0) {
    std::size_t at = end;
    while (at > 0 && !(all[at - 1] == ours[matched - 1])) --at;
    if (at == 0) break;
    all[at - 1].mailResult = static_cast<std::int8_t>(code);
    end = at - 1;
    --matched;
  }
  if (matched == ours.size()) {
    for (AlarmLogRecord &record : ours) record.mailResult = static_cast<std::int8_t>(code);
    all.insert(all.end(), ours.begin(), ours.end());
  }
  log_->Clear();
  for (const AlarmLogRecord &record : all) log_->AddRecord(record);
  added_ = 0;
}

bool WarningLogWriter::FinishAfterMails(const WarningEventList &limits,
                                        const WarningEventList &others, int code) {
  if (!limits.empty() || !others.empty()) {
    // The mails ended beside the patrol, maybe after later analyses saved records of their own:
    // the log is read again, and the records of this analysis get their result where they are.
    ReloadWithResults(limits, others, code);
  }
  return Finish(limits, others, code);
}

bool WarningLogWriter::Finish(const WarningEventList &limits, const WarningEventList &others,
                              int code) {
  std::vector<AlarmLogRecord> lines;
  bool saved = true;
  if (limits.empty() && others.empty()) {
    // A pass without new warnings still saves the records kept from before, quietly.
    if (kept_ != nullptr && !kept_->unsavedRecords.empty()) {
      MakeLog();
      saved = log_->Save();
      if (saved) {
        JournalRelease(kept_, JournalList::kLog, kept_->unsavedRecords);
        kept_->unsavedRecords.clear();
      }
    }
  } else {
    for (const WarningEventList *list : {&limits, &others}) {
      for (const WarningEvent &e : *list) {
        AlarmLogRecord record = e;
        record.mailResult = static_cast<std::int8_t>(code);
        lines.push_back(record);
      }
    }
    if (!log_) {
      MakeLog();
      for (const WarningEventList *list : {&limits, &others}) {
        for (const WarningEvent &e : *list) {
          log_->AddRecord(e);
          ++added_;
        }
      }
      JournalKeep(kept_, JournalList::kLog, lines);
      JournalKeep(kept_, JournalList::kText, lines);
    } else {
      // The journal takes the mail result too.
      if (!freshLogged_) JournalReplace(kept_, JournalList::kLog, fresh_, lines);
      JournalReplace(kept_, JournalList::kText, fresh_, lines);
    }
    fresh_ = lines;
    log_->SetLastMailResults(added_, static_cast<std::int8_t>(code));
    saved = SaveReported();
    if (!saved && !savedBeforeMail_ && kept_ != nullptr) {
      // Kept, in order, for the next pass that can save them.
      kept_->unsavedRecords.insert(kept_->unsavedRecords.end(), lines.begin(), lines.end());
      JournalRelease(kept_, JournalList::kLog, KeepNewest(kept_->unsavedRecords));
    }
  }
  // The text copy follows the log, the lines kept from before first.
  AppendTextLines(lines);
  return saved;
}

bool SaveUnsavedWarningRecords(WarningMailState &state, const PrmNetConfig &config) {
  WarningLogWriter writer(config, &state);
  return writer.Finish({}, {}, 0);
}

bool LogWarnings(const PrmNetConfig &config, const WarningEventList &limits,
                 const WarningEventList &others, int code, WarningNotice *notice,
                 WarningLogWriter *writer) {
  if (limits.empty() && others.empty()) {
    if (writer != nullptr) writer->Finish(limits, others, code);
    return true;
  }
  WarningLogWriter own(config);
  const bool saved = (writer != nullptr ? *writer : own).Finish(limits, others, code);
  if (notice != nullptr) notice->ShowWarningNotice();
  return saved;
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
  if (code == kWarningMailsUnderWay) {
    // The records are in the log already; the mails go on beside the patrol.
    if (notice != nullptr) notice->ShowWarningNotice();
  } else {
    LogWarnings(config, records->limits, records->others, code, notice, &records->log);
  }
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
  const QString folder = MailTempFolder();
  std::array<QString, 4> bodies;
  for (int d = 0; d < 4; ++d)
    bodies[d] = folder + QStringLiteral("warn_body") + QString::number(d + 1);
  const QString resultPath = folder + QStringLiteral("warn_log");

  MailJob job(config, owner);
  if (WarpInt(config, "ENABLE", 0) != 1) {
    // Warning mails are off: the warnings are still found, logged and shown.
    DetectWarningEvents(mode, state.unitStates, limits, others, config, basic, details, integrated);
    return 1;
  }
  // Events whose bodies an earlier analysis could not write go first.
  const PendingWarnings late{state.unmailedLimits, state.unmailedOthers};
  if (!WriteWarningMailBodies(job, mode, bodies, basic, details, integrated, state.unitStates,
                              limits, others, state.pending, late)) {
    Report(LoadResString(detailsFetched ? StrId::kWarnBodyFailed : StrId::kWarnAnalysisFailed));
    // Found, logged and shown, but not mailed yet: kept for the next bodies.
    state.unmailedLimits.insert(state.unmailedLimits.end(), limits.begin(), limits.end());
    state.unmailedOthers.insert(state.unmailedOthers.end(), others.begin(), others.end());
    JournalKeep(&state, JournalList::kMailLimits, Records(limits));
    JournalKeep(&state, JournalList::kMailOthers, Records(others));
    JournalRelease(&state, JournalList::kMailLimits, KeepNewest(state.unmailedLimits));
    JournalRelease(&state, JournalList::kMailOthers, KeepNewest(state.unmailedOthers));
    return kBodiesFailed;
  }
  state.unmailedLimits.clear();
  state.unmailedOthers.clear();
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
    for (const QString &path : bodies) QFile::remove(path);
    return 1;
  }
  if (WarpInt(config, "ROUTE", 0) != 0) {
    releaseMailEvents();
    return 1;
  }

  // The records are on disk before the first mail tells anyone of them.
  if (log != nullptr) log->SaveBeforeMail(limits, others);
  JournalKeep(&state, JournalList::kMailLimits, Records(limits));
  JournalKeep(&state, JournalList::kMailOthers, Records(others));
  WarningMailRun run(job);
  run.bodies = bodies;
  run.resultPath = resultPath;
  run.limits = mailLimits;
  run.others = mailOthers;
  run.late = late;
  run.included = state.pending;
  const bool handedOver = HandOverWarningMails(
      state, std::move(run), [releaseMailEvents, mailed = std::move(mailed)](int code) {
        releaseMailEvents();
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
    if (included != nullptr) {
      TakeOffSent(state.pending[destination - 1], *included);
    } else {
      state.pending[destination - 1].Clear();
    }
    StoreIntegWarningStates(state.unitStates);
    return 1;
  }
  QueueUnsentWarnings(state, destination, job, limits, others);
  ArmResend(state);
  Report(
      LoadResString(StrId::kWarnMailFailed).replace(QStringLiteral("%d"), QString::number(code)));
  const QString cause = MailFailureCause(code, MailResultServer(job, result));
  if (!cause.isEmpty()) Report(cause);
  return code;
}

void QueueUnsentWarnings(WarningMailState &state, int destination, const MailJob &job,
                         const WarningEventList &limits, const WarningEventList &others) {
  if (destination < 1 || destination > 4) return;
  PendingWarnings &p = state.pending[destination - 1];
  for (const WarningEvent &e : limits) {
    if (DestinationTakesKind(job, destination, e.kind)) p.limits.push_back(e);
  }
  for (const WarningEvent &e : others) {
    if (DestinationTakesKind(job, destination, e.kind)) p.others.push_back(e);
  }
}

void ResendWarningMails(WarningMailState &state, const PrmNetConfig &config, QObject *owner) {
  HandOverWarningResend(state, config, owner);
}

}  // namespace qz
