#include "common/ringlog.h"

#include "common/clock.h"
#include "common/folders.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/textconv.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>
#include <ctime>

namespace qz {

bool RingLog::Load() {
  records_.clear();
  if (path_.isEmpty() || GetPathKind(path_) != 1) return false;
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return false;
  RingRecord record{};
  for (;;) {
    record.fill(0);
    const qint64 got = file.read(reinterpret_cast<char *>(record.data()), kRingRecordSize);
    if (got < 0) return false;
    if (got < static_cast<qint64>(kRingRecordSize)) break;
    records_.push_back(record);
  }
  return true;
}

bool RingLog::Save() const {
  if (path_.isEmpty()) return false;
  const QString temporary = path_ + QStringLiteral(".tmp");
  QFile file(temporary);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  bool ok = true;
  for (const RingRecord &record : records_) {
    if (file.write(reinterpret_cast<const char *>(record.data()), kRingRecordSize) !=
        static_cast<qint64>(kRingRecordSize)) {
      ok = false;
      break;
    }
  }
  ok = file.flush() && ok;
  // On disk before the rename, so a crash cannot leave an empty log in place of the old one.
  ok = ok && ::fsync(file.handle()) == 0;
  file.close();
  ok = ok && file.error() == QFileDevice::NoError;
  if (ok) {
    ok = std::rename(QFile::encodeName(temporary).constData(),
                     QFile::encodeName(path_).constData()) == 0;
  }
  if (!ok) QFile::remove(temporary);
  return ok;
}

void RingLog::Add(const RingRecord &record) {
  if (records_.size() >= kRingLogLimit) records_.pop_front();
  records_.push_back(record);
}

QString MonthAbbreviation(int month) {
  if (month < 1 || month > 12) return QString();
  return LoadResString(2150 + static_cast<unsigned>(month) - 1);
}

QString MonthlyLogFileName(bool warningLog) {
  const std::time_t now = static_cast<std::time_t>(NowSeconds());
  std::tm local{};
  QString year = QStringLiteral("----");
  QString month = QStringLiteral("--(---)");
  if (localtime_r(&now, &local) != nullptr) {
    year = QString::asprintf("%4d", local.tm_year + 1900);
    month = QString::asprintf("%02d(", local.tm_mon + 1) + MonthAbbreviation(local.tm_mon + 1) +
            QLatin1Char(')');
  }
  const QString name = (warningLog ? QStringLiteral("log_warning_") : QStringLiteral("log_autodl_")) +
                       year + QLatin1Char('_') + month + QStringLiteral(".txt");
  return JoinPath(GetAutoLogTextFolder(), name);
}

bool AppendLogTextLine(const QString &path, const QString &line) {
  std::string bytes = WideToAnsi(line);
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  bytes += "\r\n";
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  const bool ok = file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                  static_cast<qint64>(bytes.size());
  file.close();
  return ok && file.error() == QFileDevice::NoError;
}

int ReadLogSeparatorSetting() {
  return ProfileGetInt(QLatin1String(kProfileTSave), QStringLiteral("CsvSepLogAuto"), 0);
}

char LogSeparatorChar(int separator) {
  switch (separator) {
    case 1: return '\t';
    case 2: return ' ';
    case 3: return ';';
    default: return ',';
  }
}

}  // namespace qz
