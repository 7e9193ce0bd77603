#include "monitor/warnloglane.h"

#include "common/datawriter.h"
#include "common/folders.h"
#include "common/jobtools.h"
#include "common/logcat.h"
#include "common/resstring.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "monitor/alarmlog.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnrecovery.h"
#include "protocol/cmdbase.h"

#include <QDir>

#include <chrono>

namespace qz {

// The steps of one state, one after another. `state` is the state that owns the lane (set again
// whenever something is handed over).
struct WarningLogLane {
  StepQueue steps;
  WarningMailState *state = nullptr;
  std::size_t recordsUnderWay = 0;
  bool keptRetryWaiting = false;
  // Records that alarm.lg took under its name, and lines that went into a text copy, which
  // could not be synced after that: their entries stay in the journal (they are not written
  // again) until a later write of the same file is on the disk.
  std::vector<AlarmLogRecord> unsyncedRecords;
  std::vector<std::pair<QString, AlarmLogRecord>> unsyncedLines;
};

namespace {

using LogLane = std::shared_ptr<WarningLogLane>;
using LogRecords = std::vector<AlarmLogRecord>;

WarningLogLane &LogLaneOf(WarningMailState &state) {
  if (!state.logLane) state.logLane = std::make_shared<WarningLogLane>();
  state.logLane->state = &state;
  return *state.logLane;
}

// One step: records to put in, records to give their mail result, lines to append.
struct LogStep {
  std::shared_ptr<const PrmNetConfig> config;
  std::shared_ptr<WarningLogOutcome> outcome;
  LogRecords fresh;       // put in after the kept ones, as they are
  LogRecords resultsFor;  // in with mail result 0 earlier: they get `code`
  std::int8_t code = 0;
  bool lines = false;  // the lines of `fresh`, or of `resultsFor` with their result, follow
  bool quiet = false;  // a failure is not said again
};

// A list kept in memory holds at most as many entries as the log, the newest; returns those
// dropped, said in the message window (`what`: which list).
LogRecords KeepNewestRecords(LogRecords &list, StrId what) {
  if (list.size() <= kRingLogLimit) return {};
  const auto end = list.begin() + static_cast<std::ptrdiff_t>(list.size() - kRingLogLimit);
  LogRecords dropped(list.begin(), end);
  list.erase(list.begin(), end);
  ReportDroppedWarnings(what, dropped);
  return dropped;
}

void PutRecordsFirst(LogRecords &list, const LogRecords &first) {
  list.insert(list.begin(), first.begin(), first.end());
}

std::int64_t LogPatience(const PrmNetConfig &config) {
  int interval = 0;
  GetItemInt("MonitorInterval", config.GetQZ800Prm().get(), interval);
  return PassWritePatienceMs(interval);
}

LogRecords WithMailResult(LogRecords records, std::int8_t code) {
  for (AlarmLogRecord &r : records) r.mailResult = code;
  return records;
}

// LogRecords are compared by their bytes: a scaling value that is not a number equals itself there.
bool SameLogRecord(const AlarmLogRecord &a, const AlarmLogRecord &b) {
  return EncodeAlarmLogRecord(a) == EncodeAlarmLogRecord(b);
}

// Gives the records of `ours` the code where they are in `all`, newest first, each before the one
// matched after it. Returns how many of `ours`, counted from its end, were found; `where`
// receives their places, the last one's first.
std::size_t SetMailResults(std::vector<AlarmLogRecord> &all, const LogRecords &ours,
                           std::int8_t code, std::vector<std::size_t> *where = nullptr) {
  std::size_t end = all.size();
  std::size_t left = ours.size();
  while (left > 0) {
    std::size_t at = end;
    while (at > 0 && !SameLogRecord(all[at - 1], ours[left - 1])) --at;
    if (at == 0) break;
    all[at - 1].mailResult = code;
    if (where != nullptr) where->push_back(at - 1);
    end = at - 1;
    --left;
  }
  return ours.size() - left;
}

// What the writer's thread found of a save of the log.
struct WarningLogWriteResult {
  bool unreadable = false;
  bool link = false;
  // The log took the new content, but its folder could not be synced.
  bool renamed = false;
};

// The save on the writer's thread: the log as it is on disk, the results of `resultsFor` (put in
// at the end with `code` when the log holds none of them), the kept records, the new ones.
bool SaveWarningLog(const QString &path, const LogRecords &resultsFor, std::int8_t code,
                    const LogRecords &kept, const LogRecords &fresh,
                    WarningLogWriteResult &result) {
  RingLog log(path);
  log.Load();
  if (log.Unreadable()) {
    // Never saved over: its records would be lost.
    result.unreadable = true;
    return false;
  }
  const auto add = [&log](const AlarmLogRecord &record) {
    const auto bytes = EncodeAlarmLogRecord(record);
    RingRecord ring{};
    std::copy(bytes.begin(), bytes.end(), ring.begin());
    log.Add(ring);
  };
  if (!resultsFor.empty()) {
    std::vector<AlarmLogRecord> all;
    all.reserve(log.Records().size());
    for (const RingRecord &r : log.Records()) all.push_back(DecodeAlarmLogRecord(r.data()));
    if (SetMailResults(all, resultsFor, code) == 0) {
      for (const AlarmLogRecord &r : WithMailResult(resultsFor, code)) all.push_back(r);
    }
    log.Clear();
    for (const AlarmLogRecord &r : all) add(r);
  }
  for (const AlarmLogRecord &r : kept) add(r);
  for (const AlarmLogRecord &r : fresh) add(r);
  if (log.Save(&result.renamed)) return true;
  result.link = !result.renamed && IsSymbolicLink(path);
  return false;
}

void ReportLogFailure(const QString &path, const WarningLogWriteResult &result) {
  if (result.unreadable) {
    ReportFileNotice(StrId::kAlarmLogUnreadable, path);
  } else {
    ReportFileNotice(result.link ? StrId::kWriteRefusedLink : StrId::kSaveFailedOriginalKept, path);
  }
}

// Starts the step: called on the main thread when the steps before it have ended. `ended` is
// called once its writes have ended.
void RunLogStep(const LogLane &lane, const std::shared_ptr<LogStep> &step,
                std::function<void()> ended) {
  WarningMailState &state = *lane->state;
  const std::weak_ptr<WarningLogLane> weak = lane;
  const std::int64_t patience = LogPatience(*step->config);

  // LogRecords of `resultsFor` that could not be saved yet wait among the kept ones: they get their
  // result there (and in the journal); the others are in the log.
  LogRecords inLog = step->resultsFor;
  if (!step->resultsFor.empty()) {
    std::vector<std::size_t> where;
    const std::size_t found =
        SetMailResults(state.unsavedRecords, step->resultsFor, step->code, &where);
    for (std::size_t i = 0; i < found; ++i) {
      const AlarmLogRecord &before = step->resultsFor[step->resultsFor.size() - 1 - i];
      JournalReplace(&state, JournalList::kLog, {before}, {state.unsavedRecords[where[i]]});
    }
    inLog.resize(inLog.size() - found);
    // Records the log holds but not on the disk yet: the journal keeps them with their result.
    where.clear();
    const std::size_t unsynced =
        SetMailResults(lane->unsyncedRecords, step->resultsFor, step->code, &where);
    for (std::size_t i = 0; i < unsynced; ++i) {
      const AlarmLogRecord &before = step->resultsFor[step->resultsFor.size() - 1 - i];
      JournalReplace(&state, JournalList::kLog, {before}, {lane->unsyncedRecords[where[i]]});
    }
  }

  const bool logWrite = !state.unsavedRecords.empty() || !step->fresh.empty() || !inLog.empty();
  // Nothing else to save: the log's folder is synced again for the records it holds unsynced.
  const bool logSync = !logWrite && !lane->unsyncedRecords.empty();
  LogRecords lines;
  std::size_t keptLines = 0;
  if (step->lines) {
    keptLines = state.unwrittenTextLines.size();
    lines = std::move(state.unwrittenTextLines);
    state.unwrittenTextLines.clear();
    if (!step->resultsFor.empty()) {
      const LogRecords coded = WithMailResult(step->resultsFor, step->code);
      // The journal keeps the lines with the result they are written with.
      JournalReplace(&state, JournalList::kText, step->resultsFor, coded);
      lines.insert(lines.end(), coded.begin(), coded.end());
    } else {
      lines.insert(lines.end(), step->fresh.begin(), step->fresh.end());
    }
  } else if (step->quiet && !state.unwrittenTextLines.empty()) {
    keptLines = state.unwrittenTextLines.size();
    lines = std::move(state.unwrittenTextLines);
    state.unwrittenTextLines.clear();
  }
  const bool lineSync = lines.empty() && !lane->unsyncedLines.empty();
  const int writes = (logWrite || logSync ? 1 : 0) + (lines.empty() && !lineSync ? 0 : 1);
  if (writes == 0) {
    ended();
    return;
  }
  auto left = std::make_shared<int>(writes);
  auto oneEnded = [left, ended = std::move(ended)] {
    if (--*left == 0) ended();
  };

  if (logWrite || logSync) {
    const QString path = AlarmLog::DefaultPath();
    LogRecords kept = std::move(state.unsavedRecords);
    state.unsavedRecords.clear();
    auto result = std::make_shared<WarningLogWriteResult>();
    DataWrite write;
    write.path = path;
    write.patienceMs = patience;
    if (logWrite) {
      write.run = [path, inLog, code = step->code, kept, fresh = step->fresh, result] {
        return SaveWarningLog(path, inLog, code, kept, fresh, *result);
      };
    } else {
      write.run = [path, result] {
        result->renamed = true;
        return SyncParentFolder(path);
      };
    }
    write.done = [weak, step, path, kept, result, oneEnded](bool saved) {
      const LogLane lane = weak.lock();
      if (!lane || lane->state == nullptr) return;
      WarningMailState &state = *lane->state;
      lane->recordsUnderWay -= std::min(lane->recordsUnderWay, step->fresh.size());
      step->outcome->saved = saved;
      if (saved) {
        // The log has them on the disk: the journal lets them go, and those the log held
        // unsynced before.
        JournalRelease(&state, JournalList::kLog, kept);
        JournalRelease(&state, JournalList::kLog, step->fresh);
        JournalRelease(&state, JournalList::kLog, lane->unsyncedRecords);
        lane->unsyncedRecords.clear();
      } else if (result->renamed) {
        // The log has them, but a power cut may still take them away: the journal keeps them
        // until the log's folder is on the disk, and they are not put into the log again.
        LogRecords held = kept;
        held.insert(held.end(), step->fresh.begin(), step->fresh.end());
        lane->unsyncedRecords.insert(lane->unsyncedRecords.end(), held.begin(), held.end());
        qCWarning(lcWarnLog) << "warning log saved but not synced:" << path << "with"
                             << lane->unsyncedRecords.size() << "records held in the journal";
        if (!step->quiet && !step->outcome->reported)
          ReportFileNotice(StrId::kWriteNotSynced, path);
        step->outcome->reported = true;
      } else {
        // Kept, in order, before any kept since, for the next step that can save them.
        LogRecords again = kept;
        again.insert(again.end(), step->fresh.begin(), step->fresh.end());
        PutRecordsFirst(state.unsavedRecords, again);
        JournalRelease(&state, JournalList::kLog,
                       KeepNewestRecords(state.unsavedRecords, StrId::kDroppedLogRecords));
        qCWarning(lcWarnLog) << "warning log not saved:" << path << "with"
                             << state.unsavedRecords.size() << "records kept";
        if (!step->quiet && !step->outcome->reported) ReportLogFailure(path, *result);
        step->outcome->reported = true;
      }
      oneEnded();
    };
    GetDataWriter().Submit(std::move(write));
  }

  if (!lines.empty() || lineSync) {
    const QString path = MonthlyLogFileName(true);
    const int separator = ReadLogSeparatorSetting();
    std::vector<QByteArray> bytes;
    bytes.reserve(lines.size());
    for (const AlarmLogRecord &r : lines)
      bytes.push_back(LogTextLineBytes(FormatAlarmLogRecord(r, *step->config, 1, separator)));
    // The text copies that hold lines unsynced from before: synced again with this one.
    QStringList unsyncedPaths;
    for (const auto &[file, line] : lane->unsyncedLines) {
      if (!unsyncedPaths.contains(file)) unsyncedPaths << file;
    }
    auto written = std::make_shared<std::size_t>(0);
    auto link = std::make_shared<bool>(false);
    auto synced = std::make_shared<QStringList>();
    DataWrite write;
    write.path = path;
    write.patienceMs = patience;
    // Lines go in their order: after one that failed, the later ones wait with it. Those that
    // went in count once the text copy is on the disk, synced once for all of them.
    write.run = [path, bytes = std::move(bytes), written, link, synced, unsyncedPaths] {
      const bool existed = GetPathKind(path) == 1;
      while (*written < bytes.size() && AppendFileChecked(path, bytes[*written])) ++*written;
      if (*written > 0 && !unsyncedPaths.contains(path) && SyncAppended(path, !existed))
        *synced << path;
      for (const QString &file : unsyncedPaths) {
        if (SyncAppended(file, true)) *synced << file;
      }
      if (*written == bytes.size()) return bytes.empty() || synced->contains(path);
      *link = IsSymbolicLink(path);
      return false;
    };
    write.done = [weak, path, lines, keptLines, written, link, synced, oneEnded](bool) {
      const LogLane lane = weak.lock();
      if (!lane || lane->state == nullptr) return;
      WarningMailState &state = *lane->state;
      const auto firstUnwritten = lines.begin() + static_cast<std::ptrdiff_t>(*written);
      // Lines held unsynced before whose text copy is on the disk now.
      LogRecords nowSynced;
      std::vector<std::pair<QString, AlarmLogRecord>> stillUnsynced;
      for (const auto &held : lane->unsyncedLines)
        (synced->contains(held.first) ? nowSynced.push_back(held.second)
                                      : stillUnsynced.push_back(held));
      lane->unsyncedLines = std::move(stillUnsynced);
      JournalRelease(&state, JournalList::kText, nowSynced);
      if (synced->contains(path)) {
        JournalRelease(&state, JournalList::kText, {lines.begin(), firstUnwritten});
      } else if (*written > 0) {
        // In the text copy, not on the disk: kept in the journal, never appended again.
        for (auto it = lines.begin(); it != firstUnwritten; ++it)
          lane->unsyncedLines.emplace_back(path, *it);
        qCWarning(lcWarnLog) << "warning log text copy written but not synced:" << path;
        ReportFileNotice(StrId::kWriteNotSynced, path);
      }
      PutRecordsFirst(state.unwrittenTextLines, {firstUnwritten, lines.end()});
      JournalRelease(&state, JournalList::kText,
                     KeepNewestRecords(state.unwrittenTextLines, StrId::kDroppedTextLines));
      if (*written < lines.size()) {
        qCWarning(lcWarnLog) << "warning log text copy not written:" << path << "with"
                             << state.unwrittenTextLines.size() << "lines kept";
        // Said for a line of this step, not again for the kept ones.
        if (*written >= keptLines)
          ReportFileNotice(*link ? StrId::kWriteRefusedLink : StrId::kSaveFailedOriginalKept, path);
      }
      oneEnded();
    };
    GetDataWriter().Submit(std::move(write));
  }
}

void AddLogStep(WarningMailState &state, std::shared_ptr<LogStep> step) {
  WarningLogLane &lane = LogLaneOf(state);
  lane.recordsUnderWay += step->fresh.size();
  const std::weak_ptr<WarningLogLane> weak = state.logLane;
  lane.steps.Add([weak, step = std::move(step)](std::function<void()> ended) {
    const LogLane lane = weak.lock();
    if (!lane || lane->state == nullptr) return;
    if (step->quiet) lane->keptRetryWaiting = false;
    RunLogStep(lane, step, std::move(ended));
  });
}

}  // namespace

void HandOverWarningRecords(WarningMailState &state, std::shared_ptr<const PrmNetConfig> config,
                            std::vector<AlarmLogRecord> records, bool lines,
                            std::shared_ptr<WarningLogOutcome> outcome) {
  auto step = std::make_shared<LogStep>();
  step->config = std::move(config);
  step->outcome = std::move(outcome);
  step->fresh = std::move(records);
  step->lines = lines;
  AddLogStep(state, std::move(step));
}

void HandOverWarningMailResults(WarningMailState &state, std::shared_ptr<const PrmNetConfig> config,
                                std::vector<AlarmLogRecord> records, std::int8_t code,
                                std::shared_ptr<WarningLogOutcome> outcome) {
  auto step = std::make_shared<LogStep>();
  step->config = std::move(config);
  step->outcome = std::move(outcome);
  step->resultsFor = std::move(records);
  step->code = code;
  step->lines = true;
  AddLogStep(state, std::move(step));
}

void HandOverKeptWarningRecords(WarningMailState &state,
                                std::shared_ptr<const PrmNetConfig> config) {
  WarningLogLane &lane = LogLaneOf(state);
  if (lane.keptRetryWaiting) return;
  if (state.unsavedRecords.empty() && state.unwrittenTextLines.empty() && !lane.steps.Busy() &&
      !WarningLogWaitsForSync(state))
    return;
  lane.keptRetryWaiting = true;
  auto step = std::make_shared<LogStep>();
  step->config = std::move(config);
  step->outcome = std::make_shared<WarningLogOutcome>();
  step->quiet = true;
  AddLogStep(state, std::move(step));
}

bool WarningLogUnderWay(const WarningMailState &state) {
  return state.logLane && state.logLane->steps.Busy();
}

bool WarningLogWaitsForSync(const WarningMailState &state) {
  return state.logLane &&
         (!state.logLane->unsyncedRecords.empty() || !state.logLane->unsyncedLines.empty());
}

std::size_t WarningRecordsUnderWay(const WarningMailState &state) {
  return state.logLane ? state.logLane->recordsUnderWay : 0;
}

std::size_t WarningRecordsNotInLog(const WarningMailState &state) {
  return state.unsavedRecords.size() + WarningRecordsUnderWay(state);
}

bool WaitForWarningLog(WarningMailState &state, std::int64_t limitMs) {
  const LogLane lane = state.logLane;
  if (!lane) return true;
  using Steady = std::chrono::steady_clock;
  const Steady::time_point end = Steady::now() + std::chrono::milliseconds(limitMs);
  while (lane->steps.Busy()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
    if (left <= 0) return false;
    // Delivers the ends, which start the next step.
    GetDataWriter().Flush(left);
  }
  return true;
}

}  // namespace qz
