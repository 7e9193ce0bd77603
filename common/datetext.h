// Date and time texts after the program's date templates.
#pragma once

#include <QString>

#include <cstdint>

namespace qz {

// Formats a time (seconds since 1970-01-01 UTC) in the system's local time after a template
// whose two-character placeholders are replaced, in this order:
//   *Y year "%04d"           *y the year text without its first two characters
//   *M month abbreviation    *m month "%02d"        *n month "%d"
//   *P UTC offset "+09:00"   *O UTC offset "+0900"
//   *d day "%02d"            *j day "%d"
//   *H hour 00-23            *i minute              *s second
// A replacement is scanned for the placeholders that follow it in this list, never for the
// earlier ones; all other text is copied unchanged. The offset is the one in force at the time
// formatted. A negative time, or one the calendar cannot hold, gives an empty text.
QString FormatDateTemplate(std::int64_t time, const QString &dateTemplate);

// The month abbreviation ("Jan" to "Dec" in the string table) of month 1-12.
QString MonthAbbreviation(int month);

}  // namespace qz
