/*
 * RingLog keeps its 128-byte records in a deque: Load fills it from the file, Add trims and
 * appends, and Save writes them all through SafeFile. The other functions build the monthly text
 * copies of the logs: their file name, the line bytes appended, quoted fields and the separator
 * setting.
 */
#include "common/ringlog.h"

#include "common/clock.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/profile.h"
#include "common/safefile.h"
#include "common/textconv.h"

#include <QFile>
#include <QFileInfo>

#include <ctime>

namespace qz {

namespace {

// Reads every full record of the file at `path` into `records`; false when there is no file or
// it cannot be read.
bool ReadRecords(const QString &path, std::deque<RingRecord> &records) {
  if (path.isEmpty() || GetPathKind(path) != 1) return false;
  // Only a plain file is opened: a FIFO would hold the reader for ever.
  if (!QFileInfo(path).isFile()) return false;
  QFile file(path);
  if (!OpenForReading(file)) return false;
  RingRecord record{};
  for (;;) {
    record.fill(0);
    // A short read ends the loop and drops the partial record; a negative count is a read error,
    // and records read before it stay.
    const qint64 got = file.read(reinterpret_cast<char *>(record.data()), kRingRecordSize);
    if (got < 0) return false;
    if (got < static_cast<qint64>(kRingRecordSize)) break;
    records.push_back(record);
  }
  return true;
}

}  // namespace

bool RingLog::Load() {
  records_.clear();
  loaded_ = ReadRecords(path_, records_);
  // A failed Load marks the log unreadable unless GetPathKind reports 0 for the path, so a missing
  // file can still be created by Save.
  unreadable_ = !loaded_ && GetPathKind(path_) != 0;
  return loaded_;
}

bool RingLog::Save(bool *renamed) const {
  if (renamed != nullptr) *renamed = false;
  if (path_.isEmpty() || unreadable_) return false;
  SafeFile file(path_);
  if (!file.Open()) return false;
  for (const RingRecord &record : records_) {
    // A failed write returns before Commit, leaving the log file untouched.
    if (!file.Write(reinterpret_cast<const char *>(record.data()), kRingRecordSize)) return false;
  }
  const bool saved = file.Commit();
  // Read even when Commit failed, as the rename may have happened before a later step failed.
  if (renamed != nullptr) *renamed = file.Renamed();
  return saved;
}

void RingLog::Add(const RingRecord &record) {
  if (records_.size() >= kRingLogLimit) records_.pop_front();
  records_.push_back(record);
}

QString MonthlyLogFileName(bool warningLog) {
  const std::time_t now = static_cast<std::time_t>(NowSeconds());
  std::tm local{};
  QString year = QStringLiteral("----");
  QString month = QStringLiteral("--(---)");
  // When the local time cannot be had, the placeholders stay, giving e.g.
  // "log_autodl_----_--(---).txt"; otherwise tm_mon 2 gives "03(" + MonthAbbreviation(3) + ")".
  if (localtime_r(&now, &local) != nullptr) {
    year = QString::asprintf("%4d", local.tm_year + 1900);
    month = QString::asprintf("%02d(", local.tm_mon + 1) + MonthAbbreviation(local.tm_mon + 1) +
            QLatin1Char(')');
  }
  const QString name =
      (warningLog ? QStringLiteral("log_warning_") : QStringLiteral("log_autodl_")) + year +
      QLatin1Char('_') + month + QStringLiteral(".txt");
  return JoinPath(GetAutoLogTextFolder(), name);
}

QByteArray LogTextLineBytes(const QString &line) {
  std::string bytes = WideToAnsi(line);
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  bytes += "\r\n";
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool AppendLogTextLine(const QString &path, const QString &line) {
  return AppendFileChecked(path, LogTextLineBytes(line), AppendLine::kOnLineStart,
                           AppendSync::kData);
}

QString LogTextField(const QString &text) {
  QString field;
  field.reserve(text.size() + 2);
  field += QLatin1Char('"');
  for (const QChar c : text) {
    // A TAB or line break becomes "_", so the field stays on one line.
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
      field += QLatin1Char('_');
    } else {
      // A double quote is written twice: a"b becomes "a""b".
      if (c == QLatin1Char('"')) field += c;
      field += c;
    }
  }
  field += QLatin1Char('"');
  return field;
}

int ReadLogSeparatorSetting() {
  // An absent key reads 0, a comma.
  return ProfileGetInt(QLatin1String(kProfileTSave), QStringLiteral("CsvSepLogAuto"), 0);
}

char LogSeparatorChar(int separator) {
  switch (separator) {
    case 1:
      return '\t';
    case 2:
      return ' ';
    case 3:
      return ';';
    default:
      return ',';
  }
}

}  // namespace qz
