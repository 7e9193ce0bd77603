#pragma once
// The recovery file of the warning log: where the warning records that could not reach their
// log wait, over an end of the program, for the next start.
//
// Two files in the user's own data folder ($XDG_DATA_HOME, by default ~/.local/share, then the
// company and the product: the program's QStandardPaths::AppLocalDataLocation), away from the
// data root whose disk may be full or whose log cannot be read: "alarm_recovery.lg" holds the
// records that are not in alarm.lg yet, "alarm_text_recovery.lg" those whose line is not in the
// month's text copy yet. Both have the layout of alarm.lg.

#include "model/netconfig.h"
#include "monitor/warnanalysis.h"

#include <QString>

namespace qz {

QString WarningRecoveryFolder();
QString WarningRecoveryPath();
QString WarningTextRecoveryPath();

// Writes what `state` keeps (records not saved, text lines not written) into the recovery
// files, replacing what they held (the state has held all of it since the start), and marks
// the state as kept there. True when nothing is kept or everything was written.
bool WriteWarningRecovery(WarningMailState &state);

// At the start: the records of the recovery files go before those the state keeps (records
// that the log holds already are left out), then into the log and the text copy; the message
// window says how many were added, or that they wait for the log to take them. Each file goes
// once what it holds is saved.
void MergeWarningRecovery(WarningMailState &state, const PrmNetConfig &config);

// When the state has recovery files: removes each whose list the state keeps nothing of any
// more (the records are in the log, the lines in the text copy).
void DropWarningRecoveryWhenSaved(WarningMailState &state);

}  // namespace qz
