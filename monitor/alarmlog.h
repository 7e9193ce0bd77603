#pragma once
// The warning log: alarm.lg under the data root's "log" folder, with a text copy per month.

#include "model/netconfig.h"
#include "common/ringlog.h"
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

  bool Load() { return ring_.Load(); }
  bool Save() const { return ring_.Save(); }
  // Adds the record (dropping the oldest at the limit) and appends its export line to this
  // month's text copy. The file itself changes only on Save.
  void Add(const AlarmLogRecord &record);
  void Clear() { ring_.Clear(); }

  // Whether the file was there and read when the log was made.
  bool Loaded() const { return loaded_; }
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
  bool loaded_ = false;
};

// The kind text of a warning kind: string 2100-2107, with "(Ch.%d)" for limit warnings; empty
// for unknown kinds.
QString WarningKindText(int kind, int channel);

}  // namespace qz
