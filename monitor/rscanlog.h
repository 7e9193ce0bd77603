// The radio-scan diagnostic log: monthly text files of the scans' progress and reply dumps,
// written only while log/rscanlog.INI switches it on.
#pragma once

#include "protocol/cmdbase.h"

#include <QString>

namespace qz {

// With `monthly` the log file of this month ("log/rscanlog_2024May.log" under the data root;
// "log/rscanlog.log" when the local time cannot be had), otherwise the switch file
// "log/rscanlog.INI".
QString RscanLogPath(bool monthly);

// Reads the switch file each time: on only when [Settings] rscanlogoutput is 1.
bool IsRscanLogOn();

// When the log is on, appends the text (ANSI) and CR LF. True when written or when the log is
// off; false for an empty text or a file error.
bool WriteRscanLogLine(const QString &path, const QString &text);

// When the log is on, appends the bytes as "%02X " each, CR LF after every 16th, as one entry
// ("no data!" for none). True when written or when the log is off.
bool WriteRscanLogDump(const QString &path, const Bytes &bytes);

// The text of such a dump.
QString RscanDumpText(const Bytes &bytes);

}  // namespace qz
