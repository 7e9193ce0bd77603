/*
 * Writes the radio-scan diagnostic log, gated by the Settings/rscanlogoutput value of rscanlog.INI
 * in the log folder. The free functions reread that switch on every call and append synchronously
 * with AppendFileChecked. RscanLogSwitch reads the switch and folder once and queues lines on the
 * shared data writer, with a patience derived from the monitoring interval. Both paths encode a
 * line the same way, as ANSI text plus CR LF. Both report success when the log is off.
 */
#include "monitor/rscanlog.h"

#include "common/clock.h"
#include "common/datawriter.h"
#include "common/folders.h"
#include "common/logcat.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "monitor/batinfolog.h"

#include <QFile>

#include <ctime>
#include <string>

namespace qz {

namespace {

constexpr const char *kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

QString LogFolder() {
  return GetLogFolder();
}

QString SwitchPath(const QString &folder) {
  return JoinPath(folder, QStringLiteral("rscanlog.INI"));
}

// tm_mon counts from 0 and tm_year from 1900, so month 0 picks "Jan" from kMonths. The range check
// keeps a bad tm_mon from indexing past the table.
QString MonthlyLogPath(const QString &folder) {
  const std::time_t now = static_cast<std::time_t>(NowSeconds());
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr || local.tm_mon < 0 || local.tm_mon > 11)
    return JoinPath(folder, QStringLiteral("rscanlog.log"));
  return JoinPath(folder, QStringLiteral("rscanlog_%1%2.log")
                              .arg(local.tm_year + 1900)
                              .arg(QLatin1String(kMonths[local.tm_mon])));
}

// On only when [Settings] rscanlogoutput of the switch file is 1.
bool ReadSwitch(const QString &folder) {
  QFile file(SwitchPath(folder));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray value = GetIniValue(file.readAll(), QByteArrayLiteral("Settings"),
                                       QByteArrayLiteral("rscanlogoutput"));
  bool ok = false;
  // Needs both a successful parse and the value 1, so text such as "yes" or an absent key leaves
  // the log off.
  return value.trimmed().toInt(&ok) == 1 && ok;
}

QByteArray RscanLineBytes(const QString &text) {
  std::string bytes = WideToAnsi(text);
  bytes += "\r\n";
  return QByteArray::fromStdString(bytes);
}

// Appends the text (ANSI) and CR LF; false for an empty text or a file error.
bool AppendLogLine(const QString &path, const QString &text) {
  if (text.isEmpty()) return false;
  return AppendFileChecked(path, RscanLineBytes(text));
}

// Hands the entry to the data-folder writer; false for an empty text.
bool HandOverRscanLine(const QString &path, const QString &text, std::int64_t patienceMs) {
  if (text.isEmpty()) return false;
  // One line on standard error for a run of failures, not one per entry.
  static bool failing = false;
  GetDataWriter().AppendRow(path, RscanLineBytes(text), patienceMs, [path](bool written) {
    if (!written && !failing) qCWarning(lcMonitor) << "radio-scan log entries not written:" << path;
    failing = !written;
  });
  return true;
}

}  // namespace

QString RscanLogPath(bool monthly) {
  return monthly ? MonthlyLogPath(LogFolder()) : SwitchPath(LogFolder());
}

bool IsRscanLogOn() {
  return ReadSwitch(LogFolder());
}

bool WriteRscanLogLine(const QString &path, const QString &text) {
  if (!IsRscanLogOn()) return true;
  return AppendLogLine(path, text);
}

QString RscanDumpText(const Bytes &bytes) {
  if (bytes.empty()) return QStringLiteral("no data!");
  QString text;
  // Three characters per byte plus two for each CR LF after every 16th byte: 32 bytes reserve 96 +
  // 4 = 100.
  text.reserve(static_cast<qsizetype>(bytes.size() * 3 + bytes.size() / 8));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text += QString::asprintf("%02X ", bytes[i]);
    if ((i + 1) % 16 == 0) text += QStringLiteral("\r\n");
  }
  return text;
}

bool WriteRscanLogDump(const QString &path, const Bytes &bytes) {
  if (!IsRscanLogOn()) return true;
  return AppendLogLine(path, RscanDumpText(bytes));
}

RscanLogSwitch RscanLogSwitch::Read() {
  RscanLogSwitch s;
  s.folder_ = LogFolder();
  s.on_ = ReadSwitch(s.folder_);
  return s;
}

RscanLogSwitch RscanLogSwitch::Read(const PrmNetConfig &config) {
  // Starts from the plain read so folder and switch are taken as Read() takes them, then replaces
  // only the default patience.
  RscanLogSwitch s = Read();
  int interval = 0;
  GetItemInt("MonitorInterval", config.GetQZ800Prm().get(), interval);
  s.patienceMs_ = PassWritePatienceMs(interval);
  return s;
}

QString RscanLogSwitch::MonthlyPath() const {
  return MonthlyLogPath(folder_);
}

bool RscanLogSwitch::WriteLine(const QString &path, const QString &text) const {
  // Short-circuits when off, so nothing is queued, and even an empty text returns true.
  return !on_ || HandOverRscanLine(path, text, patienceMs_);
}

bool RscanLogSwitch::WriteDump(const QString &path, const Bytes &bytes) const {
  return !on_ || HandOverRscanLine(path, RscanDumpText(bytes), patienceMs_);
}

}  // namespace qz
