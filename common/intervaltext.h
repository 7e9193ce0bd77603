// Interval, duration and battery texts, and USB download start times.
#pragma once

#include "common/bytes.h"

#include <QString>

#include <cstdint>

namespace qz {

// Bytes of the record table that the USB remote-unit libraries deliver with a download.
constexpr int kUsbRecordTableSize = 192;

// "0 sec." for 0, empty for a negative count, else "%d min. " (when the minutes are not 0)
// followed by "%d sec. " (when the seconds are not 0). Minutes are not carried into hours.
QString FormatDurationMinSec(int seconds);

// Days, hours, minutes and seconds, each only when not 0: "%d 日 %d 時間 %d min. %d sec. ";
// empty for 0 or less.
QString FormatDurationDhms(int seconds);

// "%dsec." below a minute; else "%dmin." followed by " %dsec." when seconds remain.
QString FormatIntervalShort(int seconds);

// The battery level 5 (full) to 0 of a battery code as a remote unit reports it.
std::uint8_t BatteryLevelClamped(std::uint8_t code);

// The date part of a date template as a strftime format: "*Y" "%Y", "*m" "%m", "*M" "%b",
// "*d" "%d"; other placeholders stay. `monthName` tells whether the result names the month.
// Callers pass the configured template, or the default "*Y-*m-*d *H:*i:*s" when none is set.
QString GetAxisDateFormat(const QString &dateTemplate, bool &monthName);

// The time of the first downloaded record of a USB download of `records` records, from the
// record table (kUsbRecordTableSize bytes; a field past the end of a shorter one reads as 0)
// and the time of the download (seconds since 1970).
std::int64_t GetUsbStartTimeQZ852(int records, ByteView table, std::int64_t downloadTime);
std::int64_t GetUsbStartTimeQZ857(int records, ByteView table, std::int64_t downloadTime);

}  // namespace qz
