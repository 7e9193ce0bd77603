// The radio-scan diagnostic log: monthly text files of the scans' progress and reply dumps,
// written only while log/rscanlog.INI switches it on.
#pragma once

#include "model/netconfig.h"
#include "protocol/cmdbase.h"

#include <QString>

#include <cstdint>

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

// The switch and the log folder as one pass of the scans sees them: read once when the pass
// starts, so that its lines do not read the profile and the switch file again each. A switch
// changed during a pass takes effect at the next pass.
class RscanLogSwitch {
 public:
  // Off, with no folder.
  RscanLogSwitch() = default;
  // The switch file and the data root's log folder, now; the lines' writes may wait for the disk
  // as long as the monitoring interval of `config` before the message window names them.
  static RscanLogSwitch Read(const PrmNetConfig &config);
  static RscanLogSwitch Read();

  bool On() const { return on_; }
  // RscanLogPath(true) in the folder read: the log of the current local time's month.
  QString MonthlyPath() const;
  // The entries of WriteRscanLogLine and WriteRscanLogDump with the switch as it was read,
  // handed to the data-folder writer (common/datawriter.h), which appends them in their order
  // beside the patrol: a log folder that stalls holds up no scan. True when handed over or off;
  // false for an empty text. A failed append is said on standard error (qz.monitor), once per
  // run of failures.
  bool WriteLine(const QString &path, const QString &text) const;
  bool WriteDump(const QString &path, const Bytes &bytes) const;

 private:
  bool on_ = false;
  QString folder_;
  std::int64_t patienceMs_ = 600'000;
};

}  // namespace qz
