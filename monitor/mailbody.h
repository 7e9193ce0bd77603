#pragma once
// The bodies of the current-readings mail and of the mail after an automatic download, and the
// attachment lists: text files in the ANSI code page with CR LF line ends.

#include "model/netconfig.h"
#include "model/readings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace qz {

struct MailJob;

// Writes the current-readings body: the base unit's name, serial and the present time, then
// each group of the job's settings with one line per remote unit that has a reading in
// `readings`. False when the file cannot be written.
bool WriteCurrentReadingsMailBody(const MailJob &job, const QString &bodyPath,
                                  std::uint32_t baseSerial,
                                  const std::vector<CurrentReading> &readings);

// The same body as bytes (the ANSI code page, CR LF), for a send to write off the main thread.
QByteArray CurrentReadingsMailBodyBytes(const MailJob &job, std::uint32_t baseSerial,
                                        const std::vector<CurrentReading> &readings);

// Writes `text` (the downloaded data file's name), an empty line and "End of mail".
bool WriteAutoDlMailBody(const QString &bodyPath, const QString &text);

QByteArray AutoDlMailBodyBytes(const QString &text);

// The bytes of WriteMailLines into `out`; false (with the same notice) for a line the code page
// cannot hold.
bool MailLinesBytes(const QStringList &lines, QByteArray &out);

// Writes each text as one line; false for an empty path or a file error. An empty list makes an
// empty file. The lines are paths and the file is ANSI: a line with a character that the code
// page lacks would name another file, so it is refused (false, nothing written) with the path
// and the reason in the message window.
bool WriteMailLines(const QString &path, const QStringList &lines);

// The line of one remote unit in the current-readings body, without its line end; empty when the
// unit has no reading in the list. A two-number unit (QZ-852, QZ-857) takes the reading of its
// first number, and the reading of its second number as the companion.
QString CurrentReadingsMailLine(const PrmNetConfig &settings, const RemoteUnitInfo &unit,
                                const std::vector<CurrentReading> &readings);

}  // namespace qz
