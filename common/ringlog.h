#pragma once
// The ring-log file shared by the warning log and the auto-download log: fixed 128-byte records.

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace qz {

constexpr std::size_t kRingRecordSize = 128;
// After an addition a log holds at most this many records.
constexpr std::size_t kRingLogLimit = 3000;

using RingRecord = std::array<std::uint8_t, kRingRecordSize>;

// A log file that is a plain sequence of 128-byte records, oldest first, without header or
// trailer. The records live in memory; the file changes only on Save.
class RingLog {
 public:
  explicit RingLog(QString path = QString()) : path_(std::move(path)) {}

  const QString &Path() const { return path_; }
  void SetPath(const QString &path) { path_ = path; }

  // Empties the log, then reads every full record of the file (a trailing partial record is
  // ignored, no limit is applied). False when there is no file or it cannot be read; records
  // read before an error stay.
  bool Load();
  // Whether the last Load read the file.
  bool Loaded() const { return loaded_; }
  // Whether the last Load found something at the path (a file, or a folder of its name) that it
  // could not read. Such a log is never saved over, as its records would be lost.
  bool Unreadable() const { return unreadable_; }
  // Writes every record to a temporary file beside the log and renames it over the log, so a
  // failed save leaves the old file as it was; true once the new name is on the disk (the
  // folder synced). False on any file error, and without writing anything while the log is
  // Unreadable. `renamed` (when given) tells whether the new file took the log's name, also when
  // its folder could not be synced after that (false returned).
  bool Save(bool *renamed = nullptr) const;
  // Drops the oldest record when the log holds the limit or more, then appends: a longer log
  // made elsewhere keeps its length.
  void Add(const RingRecord &record);
  void Clear() { records_.clear(); }

  const std::deque<RingRecord> &Records() const { return records_; }
  std::deque<RingRecord> &Records() { return records_; }

 private:
  QString path_;
  std::deque<RingRecord> records_;
  bool loaded_ = false;
  bool unreadable_ = false;
};

// The path of this month's text copy of a log: the automatic log-text folder + "log_warning_"
// (warning log) or "log_autodl_" + "YYYY_MM(Mon).txt", from the local time now.
QString MonthlyLogFileName(bool warningLog);

// Appends one line to the text file, in the ANSI code page, ending in CR LF (a line end the text
// already has is not doubled); creates the file when missing. The line is on the disk when it
// returns (AppendSync::kData). False when it cannot be written or synced.
bool AppendLogTextLine(const QString &path, const QString &line);
// The bytes AppendLogTextLine appends for `line`.
QByteArray LogTextLineBytes(const QString &line);

// One quoted field of a log's text line: control characters (a line break in a name would split
// the record) become "_", and a double quote is doubled.
QString LogTextField(const QString &text);

// The log separator setting (TSave_Settings/CsvSepLogAuto): 0 comma, 1 TAB, 2 space,
// 3 semicolon; its character (any other value gives a comma).
int ReadLogSeparatorSetting();
char LogSeparatorChar(int separator);

}  // namespace qz
