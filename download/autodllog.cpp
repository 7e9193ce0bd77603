/*
 * Stores automatic-download results as fixed-size binary records in a ring log file and turns them
 * into text. Each record is encoded into a RingRecord at fixed byte offsets, as little-endian
 * numbers and zero-padded names, and decoding reads the same offsets. AutoDlLog loads the ring
 * when constructed. Add appends to the ring and also writes a text line to the monthly log, and
 * Save writes the ring back. Find scans the ring backward for a unit's record, and
 * NextAutoDownloadTime picks the earliest coming time from a weekly schedule table.
 */
#include "download/autodllog.h"

#include "common/ansitext.h"
#include "common/bytes.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/localtime.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "model/netquery.h"

#include <QStringList>

#include <cstring>
#include <ctime>

namespace qz {
namespace {

void PutText(RingRecord &r, std::size_t at, std::size_t field, const std::string &text) {
  // At most field-1 bytes are copied into a record that starts zeroed, so each field's last byte
  // stays 0 and GetText always finds an end. A 40-byte name in a 33-byte field keeps its first 32
  // bytes.
  const std::size_t n = std::min(text.size(), field - 1);
  std::memcpy(r.data() + at, text.data(), n);
}

std::string GetText(const RingRecord &r, std::size_t at, std::size_t field) {
  const char *p = reinterpret_cast<const char *>(r.data() + at);
  // strnlen bounds the read to the field, so a field without a zero byte still stops at its end.
  return std::string(p, strnlen(p, field));
}

}  // namespace

std::string AutoDlLogName(const QString &name, std::size_t bytes) {
  return AnsiCut(name, bytes);
}

RingRecord EncodeAutoDlLogRecord(const AutoDlLogRecord &rec) {
  RingRecord r{};
  ByteSpan b(r.data(), r.size());
  // Layout: time 0-7, result 8-11, next time 12-19, names at 20, 53 and 62, remote number 71-72,
  // group byte 73, retry count 74, serial 75-78, base status 79-82, mail and FTP results 83 and
  // 84, last data number 85-86. Encoding and decoding must change together.
  WriteLe(b, 0, 8, static_cast<std::uint64_t>(rec.time));
  WriteLe(b, 8, 4, static_cast<std::uint32_t>(rec.result));
  WriteLe(b, 12, 8, static_cast<std::uint64_t>(rec.nextTime));
  PutText(r, 20, kAutoDlBaseNameField, rec.baseName);
  PutText(r, 53, kAutoDlGroupNameField, rec.groupName);
  PutText(r, 62, kAutoDlUnitNameField, rec.unitName);
  WriteLe(b, 71, 2, static_cast<std::uint16_t>(rec.remoteNumber));
  r[73] = rec.groupByte;
  r[74] = rec.retryCount;
  WriteLe(b, 75, 4, rec.serial);
  WriteLe(b, 79, 4, rec.baseStatus);
  r[83] = static_cast<std::uint8_t>(rec.mailResult);
  r[84] = static_cast<std::uint8_t>(rec.ftpResult);
  WriteLe(b, 85, 2, rec.lastDataNumber);
  return r;
}

AutoDlLogRecord DecodeAutoDlLogRecord(const RingRecord &r) {
  ByteView b(r.data(), r.size());
  AutoDlLogRecord rec;
  rec.time = static_cast<std::int64_t>(*ReadLe(b, 0, 8));
  // Read as unsigned 32 bits and then taken as signed, so a stored 0xFFFFFFFF comes back as -1.
  rec.result = static_cast<std::int32_t>(static_cast<std::uint32_t>(*ReadLe(b, 8, 4)));
  rec.nextTime = static_cast<std::int64_t>(*ReadLe(b, 12, 8));
  rec.baseName = GetText(r, 20, 33);
  rec.groupName = GetText(r, 53, 9);
  rec.unitName = GetText(r, 62, 9);
  rec.remoteNumber = static_cast<std::int16_t>(*ReadLe(b, 71, 2));
  rec.groupByte = r[73];
  rec.retryCount = r[74];
  rec.serial = static_cast<std::uint32_t>(*ReadLe(b, 75, 4));
  rec.baseStatus = static_cast<std::uint32_t>(*ReadLe(b, 79, 4));
  rec.mailResult = static_cast<std::int8_t>(r[83]);
  rec.ftpResult = static_cast<std::int8_t>(r[84]);
  rec.lastDataNumber = static_cast<std::uint16_t>(*ReadLe(b, 85, 2));
  return rec;
}

QString AutoDlLog::DefaultPath() {
  return JoinPath(GetLogFolder(), QStringLiteral("autodl.lg"));
}

AutoDlLog::AutoDlLog() : AutoDlLog(DefaultPath()) {}

// Find returns false until the ring has been loaded.
AutoDlLog::AutoDlLog(const QString &path) : ring_(path) {
  ring_.Load();
}

bool AutoDlLog::Load() {
  return ring_.Load();
}

bool AutoDlLog::Save() const {
  if (ring_.Save()) return true;
  // An unreadable log is left as it is; its owner says so.
  if (!ring_.Unreadable()) ReportSaveFailure(ring_.Path());
  return false;
}

void AutoDlLog::AddRecord(const AutoDlLogRecord &record) {
  ring_.Add(EncodeAutoDlLogRecord(record));
}

void AutoDlLog::Add(const AutoDlLogRecord &record) {
  AddRecord(record);
  // The monthly text log gets the record in mode 1 with the configured separator. A failed append
  // is reported, but the ring record stays added.
  const QString path = MonthlyLogFileName(false);
  if (!AppendLogTextLine(path, FormatRecord(record, 1, ReadLogSeparatorSetting())))
    ReportSaveFailure(path);
}

bool SaveAutoDlLogRecords(const QString &path, const std::vector<AutoDlLogRecord> &records,
                          AutoDlLogWriteResult &result) {
  RingLog log(path);
  // The existing file is loaded first, so the new records follow the ones already stored. An
  // unreadable file is left unwritten and is flagged through result.
  log.Load();
  if (log.Unreadable()) {
    result.unreadable = true;
    return false;
  }
  for (const AutoDlLogRecord &record : records) log.Add(EncodeAutoDlLogRecord(record));
  return log.Save();
}

AutoDlLogRecord AutoDlLog::RecordAt(std::size_t index) const {
  return DecodeAutoDlLogRecord(ring_.Records().at(index));
}

QString AutoDlResultText(const AutoDlLogRecord &r) {
  QString text;
  // The result is compared as unsigned, so the listed codes are positive values; any other nonzero
  // result falls to the failure text with its code.
  switch (static_cast<std::uint32_t>(r.result)) {
    case 0: {
      text = LoadResString(StrId::kSuccess);
      if (r.mailResult == 1) {
        text += LoadResString(StrId::kLogMailSent);
      } else if (r.mailResult < 0 && r.mailResult != -5) {
        text += QStringLiteral("%1 mail_err= %2")
                    .arg(LoadResString(StrId::kLogMailFailed))
                    .arg(r.mailResult);
      }
      if (r.ftpResult == 1) {
        text += LoadResString(StrId::kLogFtpSent);
      } else if (r.ftpResult < 0) {
        text += QStringLiteral("%1 ftp_err= %2")
                    .arg(LoadResString(StrId::kLogFtpFailed))
                    .arg(r.ftpResult);
      }
      break;
    }
    case 65535:
      text = LoadResString(StrId::kLogAutoDlSet);
      break;
    case 65534:
      text = LoadResString(StrId::kLogAutoDlUnset);
      break;
    case 65533:
      text = LoadResString(StrId::kLogFileSaveFailed);
      break;
    case 65532:
      text = LoadResString(StrId::kLogFileReadFailed);
      break;
    case 65530:
      text = LoadResString(StrId::kLogSettingsReadFailed);
      break;
    case 65529:
      text = LoadResString(StrId::kLogNoRecords);
      break;
    case 65528:
      text = LoadResString(StrId::kLogNoBaseUnit);
      break;
    case 65527:
      text = LoadResString(StrId::kLogTimeout);
      break;
    case 65526:
      text = LoadResString(StrId::kLogUserCancel);
      break;
    default:
      text = QStringLiteral("%1 (code=%2)").arg(LoadResString(StrId::kFailure)).arg(r.result);
      break;
  }
  if (r.retryCount != 0) {
    QString retry = LoadResString(StrId::kLogRetry);
    // The %d in the retry text becomes the count, so 2 retries turn it into "2".
    retry.replace(QStringLiteral("%d"), QString::number(r.retryCount));
    text += retry;
  }
  return text;
}

QString AutoDlLog::FormatRecord(const AutoDlLogRecord &record, int mode, int separator) const {
  QStringList texts;
  // Mode 2 gives the column titles for a header line. Mode 0 gives a fixed display layout with
  // brackets and parentheses. Any other mode joins the fields with the separator and ends the line
  // with CRLF.
  if (mode == 2) {
    for (StrId id :
         {StrId::kAutoDlLogTimeColumn, StrId::kLogUnitNameColumn, StrId::kLogGroupNameColumn,
          StrId::kLogPlaceNameColumn, StrId::kLogResultColumn})
      texts << LoadResString(id);
  } else {
    texts << FormatDateTemplate(record.time, GetDateTimeFormatOrDefault(config_))
          << AnsiToWideString(record.unitName) << AnsiToWideString(record.groupName)
          << AnsiToWideString(record.baseName) << AutoDlResultText(record);
  }
  if (mode == 0) {
    return QStringLiteral("%1  [%2]  (%3)  (%4)  %5")
        .arg(texts[0], texts[1], texts[2], texts[3], texts[4]);
  }
  const QString sep(QLatin1Char(LogSeparatorChar(separator)));
  QString line;
  for (int i = 0; i < texts.size(); ++i) {
    if (i > 0) line += sep;
    line += LogTextField(texts[i]);
  }
  return line + QStringLiteral("\r\n");
}

bool AutoDlLog::Find(bool successOnly, const QString &baseName, const QString &groupName,
                     const QString &unitName, std::int16_t remoteNumber, std::uint8_t groupByte,
                     AutoDlLogRecord &out) const {
  out = AutoDlLogRecord();
  if (!ring_.Loaded()) return false;
  // A name longer than its field was stored cut: compare with what was stored.
  const std::string base = AutoDlLogName(baseName, kAutoDlBaseNameField - 1);
  const std::string group = AutoDlLogName(groupName, kAutoDlGroupNameField - 1);
  const std::string unit = AutoDlLogName(unitName, kAutoDlUnitNameField - 1);
  const auto &records = ring_.Records();
  // Scanned from the end of Records() backward, so the match returned is the last stored record
  // that fits.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const AutoDlLogRecord r = DecodeAutoDlLogRecord(*it);
    if (successOnly && r.result != 0) continue;
    if (r.remoteNumber != remoteNumber || r.groupByte != groupByte) continue;
    if (r.baseName != base || r.groupName != group || r.unitName != unit) continue;
    out = r;
    return true;
  }
  return false;
}

bool AutoDlLog::FindLatest(const QString &baseName, const QString &groupName,
                           const QString &unitName, std::int16_t remoteNumber,
                           std::uint8_t groupByte, AutoDlLogRecord &out) const {
  return Find(false, baseName, groupName, unitName, remoteNumber, groupByte, out);
}

bool AutoDlLog::FindLatestSuccess(const QString &baseName, const QString &groupName,
                                  const QString &unitName, std::int16_t remoteNumber,
                                  std::uint8_t groupByte, AutoDlLogRecord &out) const {
  return Find(true, baseName, groupName, unitName, remoteNumber, groupByte, out);
}

namespace {

// The local wall time `days` after the reference's date at hour:minute:00. Days are counted on
// the calendar, so a daylight-saving change between keeps the wall-clock time of the event; a
// time that the end of summer time repeats means its first occurrence, so that a unit is
// downloaded once on that day.
std::int64_t LocalEventTime(const std::tm &reference, int days, int hour, int minute) {
  std::tm t = reference;
  t.tm_mday += days;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = 0;
  return LocalCalendarToUtc(t);
}

}  // namespace

std::int64_t NextAutoDownloadTime(const AutoDlEventTable &events, std::int64_t reference) {
  const std::time_t ref = static_cast<std::time_t>(reference);
  std::tm local{};
  if (localtime_r(&ref, &local) == nullptr) return 0;
  const int refWeekday = local.tm_wday + 1;  // 1 Sunday to 7 Saturday
  std::int64_t best = 0;
  for (std::size_t i = 0; i < events.enabled.size(); ++i) {
    if (events.enabled[i] != 1) continue;
    const int weekday = events.weekday[i];
    // An entry that names no real time is skipped.
    if (weekday > 7 || events.hour[i] > 23 || events.minute[i] > 59) continue;
    std::int64_t candidate = -1;
    // Every-day entries try days 0, 1, 2 and so on; an entry on the reference's own weekday tries
    // days 0, 7 and 14. Each stops at the first time after the reference: on Wednesday at 10:00, a
    // Wednesday 09:00 entry has already passed today, so next Wednesday at 09:00 is used.
    if (weekday == 0 || weekday == refWeekday) {
      const int step = weekday == 0 ? 1 : 7;
      for (int days = 0; days <= 14; days += step) {
        candidate = LocalEventTime(local, days, events.hour[i], events.minute[i]);
        if (candidate > reference) break;
      }
    } else {
      // Any other weekday lies 1 to 6 days ahead: a Monday entry (2) seen on a Wednesday (4) gives
      // -2, plus 7, so 5 days later.
      int diff = weekday - refWeekday;
      if (diff <= 0) diff += 7;
      candidate = LocalEventTime(local, diff, events.hour[i], events.minute[i]);
    }
    // The earliest positive candidate over all entries wins; best stays 0, meaning none, until the
    // first one is found.
    if (candidate > 0 && (best == 0 || candidate < best)) best = candidate;
  }
  return best;
}

}  // namespace qz
