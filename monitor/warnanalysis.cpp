#include "monitor/warnanalysis.h"

#include "common/clock.h"
#include "common/modelcode.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "monitor/alarmlog.h"
#include "monitor/mailjob.h"
#include "protocol/cmdbase.h"

#include <QFile>

namespace qz {
namespace {

constexpr int kBodiesFailed = -21;
constexpr unsigned kMailWaitMs = 20000;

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

WarningLogWriter::WarningLogWriter(const PrmNetConfig &config, std::vector<AlarmLogRecord> *unsaved)
    : config_(config), unsaved_(unsaved) {}

void WarningLogWriter::MakeLog() {
  log_ = std::make_unique<AlarmLog>();
  log_->SetConfig(config_);
  if (unsaved_ == nullptr) return;
  for (const AlarmLogRecord &record : *unsaved_) log_->AddRecord(record);
}

bool WarningLogWriter::SaveReported() {
  if (log_->Unreadable()) {
    // Said once for the analysis, not again when the mail results follow.
    if (!reported_) ReportFileNotice(StrId::kAlarmLogUnreadable, log_->Path());
    reported_ = true;
    return false;
  }
  if (log_->Save()) {
    if (unsaved_ != nullptr) unsaved_->clear();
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
      ++added_;
    }
  }
  savedBeforeMail_ = SaveReported();
  return savedBeforeMail_;
}

bool WarningLogWriter::Finish(const WarningEventList &limits, const WarningEventList &others,
                              int code) {
  if (limits.empty() && others.empty()) {
    // A pass without new warnings still saves the records kept from before, quietly.
    if (unsaved_ == nullptr || unsaved_->empty()) return true;
    MakeLog();
    if (!log_->Save()) return false;
    unsaved_->clear();
    return true;
  }
  if (!log_) {
    MakeLog();
    for (const WarningEventList *list : {&limits, &others}) {
      for (const WarningEvent &e : *list) {
        log_->AddRecord(e);
        ++added_;
      }
    }
  }
  log_->SetLastMailResults(added_, static_cast<std::int8_t>(code));
  const bool saved = SaveReported();
  if (!saved && !savedBeforeMail_ && unsaved_ != nullptr) {
    // Kept, in order, for the next pass that can save them.
    for (const WarningEventList *list : {&limits, &others}) {
      for (const WarningEvent &e : *list) {
        AlarmLogRecord record = e;
        record.mailResult = static_cast<std::int8_t>(code);
        unsaved_->push_back(record);
      }
    }
    if (unsaved_->size() > kRingLogLimit)
      unsaved_->erase(unsaved_->begin(), unsaved_->begin() + static_cast<std::ptrdiff_t>(
                                                                 unsaved_->size() - kRingLogLimit));
  }
  // The text copy follows the log.
  for (const WarningEventList *list : {&limits, &others}) {
    for (const WarningEvent &e : *list) {
      AlarmLogRecord record = e;
      record.mailResult = static_cast<std::int8_t>(code);
      log_->AppendTextCopy(record);
    }
  }
  return saved;
}

bool SaveUnsavedWarningRecords(WarningMailState &state, const PrmNetConfig &config) {
  WarningLogWriter writer(config, &state.unsavedRecords);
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
                        const ReadingList &integrated, WarningNotice *notice, QObject *owner) {
  WarningEventList limits;
  WarningEventList others;
  WarningLogWriter log(config, &state.unsavedRecords);
  const int code = AnalyseAndMailWarnings(state, config, 0, detailsFetched, basic, details,
                                          integrated, limits, others, owner, &log);
  LogWarnings(config, limits, others, code, notice, &log);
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
                                   QObject *owner, WarningLogWriter *log) {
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
  if (!WriteWarningMailBodies(job, mode, bodies, basic, details, integrated, state.unitStates,
                              limits, others, state.pending)) {
    Report(LoadResString(detailsFetched ? StrId::kWarnBodyFailed : StrId::kWarnAnalysisFailed));
    return kBodiesFailed;
  }
  if (limits.empty() && others.empty()) {
    for (const QString &path : bodies) QFile::remove(path);
    return 1;
  }
  if (WarpInt(config, "ROUTE", 0) != 0) return 1;

  // The records are on disk before the first mail tells anyone of them.
  if (log != nullptr) log->SaveBeforeMail(limits, others);
  int first = 1;
  for (int d = 1; d <= 4; ++d) {
    if (!WarningMailDue(job, d, limits, others)) continue;
    const int sent =
        SendMail(job, WarningMailKind(d), resultPath, bodies[d - 1], QString(), kMailWaitMs);
    const int r = FinishWarningMail(state, d, sent, job, limits, others);
    if (r != 1 && first == 1) first = r;
  }
  return static_cast<std::int8_t>(first);
}

int FinishWarningMail(WarningMailState &state, int destination, int sendResult, MailJob job,
                      const WarningEventList &limits, const WarningEventList &others) {
  int code = sendResult;
  MailResult result;
  if (sendResult == kSendMailFinished) {
    code = ReadMailResult(job, result);
  }
  if (code == kMailSent) {
    state.pending[destination - 1].Clear();
    StoreIntegWarningStates(state.unitStates);
    return 1;
  }
  QueueUnsentWarnings(state, destination, job, limits, others);
  ArmResend(state);
  Report(
      LoadResString(StrId::kWarnMailFailed).replace(QStringLiteral("%d"), QString::number(code)));
  const QString cause = DeliveryFailureCause(code, MailResultServer(job, result));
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
  if (!state.HasPending()) {
    state.resendTime = 0;
    return;
  }
  if (WarpInt(config, "ENABLE", 0) != 1) {
    state.resendTime = NowSeconds() + kWarningResendDelay;
    return;
  }
  const QString folder = MailTempFolder();
  const QString body = folder + QStringLiteral("warn_body_r");
  const QString resultPath = folder + QStringLiteral("warn_log_r");
  for (int d = 1; d <= 4; ++d) {
    PendingWarnings &p = state.pending[d - 1];
    if (p.Empty()) continue;
    MailJob job(config, owner);
    if (!WriteWarningResendMailBody(job, body, p.limits, p.others, d)) {
      Report(LoadResString(StrId::kWarnBodyFailed));
      continue;
    }
    if (SendMail(job, WarningMailKind(d), resultPath, body, QString(), kMailWaitMs) !=
        kSendMailFinished) {
      continue;
    }
    MailResult result;
    if (ReadMailResult(job, result) == kMailSent) p.Clear();
  }
  state.resendTime = state.HasPending() ? NowSeconds() + kWarningResendDelay : 0;
}

}  // namespace qz
