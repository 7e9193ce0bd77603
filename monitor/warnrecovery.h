#pragma once
// Warning records over an end of the program: the recovery journal (monitor/warnjournal.h) in
// the user's own data folder ($XDG_DATA_HOME, by default ~/.local/share, then the company and
// the product: the program's QStandardPaths::AppLocalDataLocation), away from the data root
// whose disk may be full or whose log cannot be read.
//
// A warning record goes into the journal when the warning step finds it, with its line of the
// month's text copy, and leaves it once the log (or the text copy) has it; an event whose mail
// body could not be written waits there until it is mailed. The next start reads the journal,
// checked, and merges what it holds once.

#include "common/resstring.h"
#include "model/netconfig.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnjournal.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace qz {

QString WarningRecoveryFolder();
// The journal's usual name; when a file of that name cannot be used, the journal goes beside
// it, as "alarm_journal-2.lg" and so on.
QString WarningJournalPath();

// What a start found of the journal.
struct OpenedWarningJournal {
  // The journal of this run; null when none could be made or used.
  std::unique_ptr<WarningJournal> journal;
  // Texts for the message window: files set aside or that cannot be used, records that could
  // not be kept or read.
  QStringList notices;
};

// Opens the journal in `folder` for this run: every journal file there (and a recovery file of
// the program's earlier versions) is read, bounded and checked, and what it holds is kept in
// the journal of this run. A file that is not a journal, or not a whole one, is set aside
// under another name; one that cannot be used (not a plain file of the user's own that the
// user may read and write) is left as it is, and the journal goes beside it. Records that do
// not pass IsPlausibleWarningRecord for `config` are not taken.
OpenedWarningJournal OpenWarningJournal(const QString &folder, const PrmNetConfig &config);

// At the start: opens the journal into `state` (saying in the message window what was wrong
// with it), then puts its records before those the state keeps (records that the log holds
// already are left out), its text lines before the kept lines (lines at the end of the month's
// text copy already, from a run ended while it added them, are left out) and its events waiting
// for a mail before the kept ones; the records and lines go into the log and the text copy
// now, the events into the next analysis's mails. The message window says how many records
// were added, or that they wait for the log to take them.
void MergeWarningRecovery(WarningMailState &state, const PrmNetConfig &config);

// Whether every record that `state` keeps is in its journal, for the next start.
bool WarningRecordsKeptForNextStart(const WarningMailState &state);

// At an end of the program: says on standard error (qz.monitor.warnlog) how many kept records
// wait in the journal for the next start and how many could not be kept.
void NoteWarningRecordsAtEnd(const WarningMailState &state);

// Says in the message window that the oldest warnings of a list held in memory (`what`: which
// list) were let go at its limit (kRingLogLimit), how many and of which kinds, and remembers
// them so that the next start says it again. Nothing for an empty list.
void ReportDroppedWarnings(StrId what, const std::vector<AlarmLogRecord> &dropped);

// What the warning step keeps in the journal of `state` (none: nothing happens).
void JournalKeep(WarningMailState *state, JournalList list,
                 const std::vector<AlarmLogRecord> &records);
void JournalRelease(WarningMailState *state, JournalList list,
                    const std::vector<AlarmLogRecord> &records);
void JournalReplace(WarningMailState *state, JournalList list,
                    const std::vector<AlarmLogRecord> &from, const std::vector<AlarmLogRecord> &to);
// The records for several lists, in one flush (the log's and text copy's entries first).
void JournalKeepAll(WarningMailState *state, const std::vector<WarningJournal::ListRecords> &lists);
// Events waiting for the resend to `destination`, and those a mail to it has had.
void JournalKeepForResend(WarningMailState *state, int destination,
                          const std::vector<AlarmLogRecord> &records);
void JournalReleaseResend(WarningMailState *state, int destination,
                          const std::vector<AlarmLogRecord> &records);

}  // namespace qz
