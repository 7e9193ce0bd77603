/*
 * Builds duration, interval and battery texts, turns a date template's date part into a strftime
 * format, and works out the time of a USB download's first record. Both USB entry points call
 * UsbStartTime and differ only in bytes per record. UsbStartTime reads little-endian table fields
 * and chooses between the stored oldest time and a count back from the download time.
 */
#include "common/intervaltext.h"

#include "common/bytes.h"
#include "common/resstring.h"

namespace qz {
namespace {

// Records a USB unit holds at most.
constexpr int kUsbMemoryRecords = 8000;

// A field of the record table, read from the table's own bytes; 0 past its end.
std::int64_t Field(ByteView table, std::size_t at, std::size_t width) {
  return static_cast<std::int64_t>(ReadLe(table, at, width).value_or(0));
}

std::int64_t SignedField32(ByteView table, std::size_t at) {
  return static_cast<std::int32_t>(ReadLe32(table, at).value_or(0));
}

// bytesPerRecord: 8 on the four-channel unit, 6 on the three-channel one.
std::int64_t UsbStartTime(int records, ByteView table, std::int64_t downloadTime,
                          int bytesPerRecord) {
  const std::int64_t n = records;
  const std::int64_t interval = Field(table, 0, 2);
  // The field at 60 is divided by bytesPerRecord to give the records held: 48000 on the
  // four-channel unit is 6000 records.
  const std::int64_t held = Field(table, 60, 2) / bytesPerRecord;
  const std::int64_t oldest = SignedField32(table, 2);
  const std::int64_t mode = Field(table, 10, 1);
  const std::int64_t flag = Field(table, 11, 1);
  // With interval 60, 100 records and 0 at offset 12, the first record lies 60 × 99 = 5940 s
  // before the download.
  const std::int64_t countedBack = downloadTime - interval * (n - 1) - SignedField32(table, 12);

  // The first case that matches wins, so mode 2 always counts back, whatever the other fields say.
  if (mode == 2) return countedBack;
  if (flag == 0 && n == kUsbMemoryRecords) return countedBack;
  if (held == n) return oldest >= 0 ? oldest : countedBack;
  if (flag == 0 && held == kUsbMemoryRecords) return countedBack;
  // The download holds the newest n of the records held.
  return held > n ? oldest + interval * (held - n) : oldest;
}

}  // namespace

QString FormatDurationMinSec(int seconds) {
  // Zero is checked before the negative case, so 0 gives "0 sec." and -5 gives an empty text. 125
  // gives "2 min. 5 sec. ", trailing blank included.
  if (seconds == 0) return QStringLiteral("0 sec.");
  if (seconds < 0) return QString();
  QString out;
  if (seconds / 60 != 0) out += QString::asprintf("%d min. ", seconds / 60);
  if (seconds % 60 != 0) out += QString::asprintf("%d sec. ", seconds % 60);
  return out;
}

QString FormatDurationDhms(int seconds) {
  if (seconds <= 0) return QString();
  const int hours = seconds / 3600;
  const int days = hours / 24;
  const int hourOfDay = hours % 24;
  const int minutes = seconds % 3600 / 60;
  const int secs = seconds % 60;
  QString out;
  if (days != 0) out += QStringLiteral("%1 %2 ").arg(days).arg(LoadResString(StrId::kDays));
  if (hourOfDay != 0)
    out += QStringLiteral("%1 %2 ").arg(hourOfDay).arg(LoadResString(StrId::kHours));
  if (minutes != 0) out += QString::asprintf("%d min. ", minutes);
  if (secs != 0) out += QString::asprintf("%d sec. ", secs);
  return out;
}

QString FormatIntervalShort(int seconds) {
  if (seconds < 60) return QString::asprintf("%d%s", seconds, "sec.");
  QString out = QString::asprintf("%d%s", seconds / 60, "min.");
  if (seconds % 60 > 0) out += QString::asprintf(" %d%s", seconds % 60, "sec.");
  return out;
}

std::uint8_t BatteryLevelClamped(std::uint8_t code) {
  // Lower codes mean more charge: 0-2 give level 5, 3 gives 4, 4-5 give 3, 6-7 give 2, 8-9 give 1,
  // and 10 and up give 0.
  if (code <= 2) return 5;
  if (code == 3) return 4;
  if (code <= 5) return 3;
  if (code <= 7) return 2;
  if (code <= 9) return 1;
  return 0;
}

QString GetAxisDateFormat(const QString &dateTemplate, bool &monthName) {
  const qsizetype blank = dateTemplate.indexOf(QLatin1Char(' '));
  // The date part is the text before the first blank. A template without a blank, or one starting
  // with a blank, takes its first 8 characters instead. "*Y-*m-*d *H:*i:*s" gives "*Y-*m-*d",
  // which becomes "%Y-%m-%d".
  QString format = blank > 0 ? dateTemplate.left(blank) : dateTemplate.left(8);
  monthName = format.contains(QLatin1String("*M"));
  format.replace(QLatin1String("*Y"), QLatin1String("%Y"));
  format.replace(QLatin1String("*m"), QLatin1String("%m"));
  format.replace(QLatin1String("*M"), QLatin1String("%b"));
  format.replace(QLatin1String("*d"), QLatin1String("%d"));
  return format;
}

std::int64_t GetUsbStartTimeQZ852(int records, ByteView table, std::int64_t downloadTime) {
  return UsbStartTime(records, table, downloadTime, 8);
}

std::int64_t GetUsbStartTimeQZ857(int records, ByteView table, std::int64_t downloadTime) {
  return UsbStartTime(records, table, downloadTime, 6);
}

}  // namespace qz
