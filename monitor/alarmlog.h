#pragma once
// The warning log: alarm.lg under the data root's "log" folder, with a text copy per month.

#include "common/ringlog.h"
#include "model/netconfig.h"
#include "monitor/warnevent.h"

#include <QString>

#include <vector>

namespace qz {

class AlarmLog {
 public:
  // The log of the data root folder; loaded when its file exists.
  AlarmLog();
  // The log in the given file; loaded when the file exists.
  explicit AlarmLog(const QString &path);

  // The file of the data root folder: root + "log" + "alarm.lg".
  static QString DefaultPath();

  bool Load();
  // Writes the log through the checked path. A file that is there but was not read is never
  // saved over: false then, and the file stays as it is.
  bool Save() const;
  // Whether the file is there but could not be read, so that Save would lose its records.
  bool Unreadable() const { return ring_.Unreadable(); }
  // Adds the record (dropping the oldest at the limit) and appends its export line to this
  // month's text copy (a failed copy goes to the message window). The file itself changes only
  // on Save.
  void Add(const AlarmLogRecord &record);
  // The same without the text copy.
  void AddRecord(const AlarmLogRecord &record);
  // Appends the record's export line to this month's text copy; false when it failed (reported
  // in the message window when `report`).
  bool AppendTextCopy(const AlarmLogRecord &record, bool report = true) const;
  // Sets the mail result of the last `count` records.
  void SetLastMailResults(std::size_t count, std::int8_t code);
  void Clear() { ring_.Clear(); }

  // Whether the file was there and read when the log was made or last loaded.
  bool Loaded() const { return ring_.Loaded(); }
  std::size_t Size() const { return ring_.Records().size(); }
  AlarmLogRecord RecordAt(std::size_t index) const;
  std::vector<AlarmLogRecord> Records() const;
  const QString &Path() const { return ring_.Path(); }

  // The settings used for formatting: date-time template and temperature unit.
  void SetConfig(const PrmNetConfig &config) { config_ = config; }

  // Mode 0 the list line, 1 the export line (quoted fields, CR LF), 2 the export header line
  // (the record is ignored). Separator 0 comma, 1 TAB, 2 space, 3 semicolon, else comma.
  QString FormatRecord(const AlarmLogRecord &record, int mode, int separator) const;

 private:
  RingLog ring_;
  PrmNetConfig config_;
};

// AlarmLog::FormatRecord with the settings of `config`, for a record of no log in memory.
QString FormatAlarmLogRecord(const AlarmLogRecord &record, const PrmNetConfig &config, int mode,
                             int separator);

// The kind text of a warning kind: string 2100-2107, with "(Ch.%d)" for limit warnings; empty
// for unknown kinds.
QString WarningKindText(int kind, int channel);

}  // namespace qz
