#pragma once
// The warning log beside the patrol: the records of each analysis, their mail results and their
// lines in the month's text copy go to alarm.lg and the text copy through the data-folder writer
// (common/datawriter.h), so that a log folder whose disk stalls (a frozen file system, a share
// that hangs) holds up no warning step, notice or mail. The steps run one after another: a step
// reads alarm.lg, puts in the records kept from before and its own (or gives records their mail
// result) and saves it, and appends lines to the text copy, on the writer's thread. What the disk
// took or refused comes back to the main thread, which alone changes the kept lists of
// WarningMailState and lets the recovery journal go of what the log or the text copy has on the
// disk (the log's folder synced after its rename, the text copy synced after its lines).

#include "model/netconfig.h"
#include "monitor/warnevent.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qz {

struct WarningMailState;

// What the steps of one analysis found, for the analysis.
struct WarningLogOutcome {
  // A failed save of the log was said in the message window: said once for the analysis, not
  // again when the mail results follow.
  bool reported = false;
  // The last save of the analysis's records went through.
  bool saved = false;
};

// Puts `records` (their mail result set) into alarm.lg after the records kept from before; with
// `lines` their lines go into the month's text copy after the lines kept from before. Records
// the disk does not take are kept in the state, in order, for the next step that can save them.
// Returns at once.
void HandOverWarningRecords(WarningMailState &state, std::shared_ptr<const PrmNetConfig> config,
                            std::vector<AlarmLogRecord> records, bool lines,
                            std::shared_ptr<WarningLogOutcome> outcome);
// Gives the records that an earlier hand-over put in with mail result 0 (`records`, as handed
// over) the mail result `code`, where they are (kept or in the log; put in at the end when the
// log has none of them), and then puts their lines into the text copy. Returns at once.
void HandOverWarningMailResults(WarningMailState &state, std::shared_ptr<const PrmNetConfig> config,
                                std::vector<AlarmLogRecord> records, std::int8_t code,
                                std::shared_ptr<WarningLogOutcome> outcome);
// Tries the kept records and lines again, without a report when they fail again; nothing when
// none are kept and no step is under way. Returns at once.
void HandOverKeptWarningRecords(WarningMailState &state,
                                std::shared_ptr<const PrmNetConfig> config);

// Steps of the warning log under way or waiting.
bool WarningLogUnderWay(const WarningMailState &state);
// Records or lines went into alarm.lg or a text copy that could not be synced after: the journal
// keeps them until a later step has the file on the disk.
bool WarningLogWaitsForSync(const WarningMailState &state);
// Records handed to the log whose step has not ended yet (neither saved nor kept).
std::size_t WarningRecordsUnderWay(const WarningMailState &state);
// Records not in alarm.lg as far as this run knows: kept, or handed over and not saved yet.
std::size_t WarningRecordsNotInLog(const WarningMailState &state);

// Waits up to `limitMs` of real time, delivering only the ends of the data-folder writer's
// writes, until no step of the warning log is under way. True when none is left. For an end of
// the program, its start, tools and tests; never from a pass.
bool WaitForWarningLog(WarningMailState &state, std::int64_t limitMs);

}  // namespace qz
