// The system's time zone as the program's files record it.
#pragma once

#include <QString>

#include <cstdint>

namespace qz {

// The system's time zone at a moment, as the files expect it: standard time is the zone's lower
// offset, and daylight saving what the summer (or the rest of the year) adds to it. Minutes east
// of UTC without daylight saving, the standard and daylight biases in minutes (daylight: the
// zone's own amount, 60 in most zones, 30 in Lord Howe, 0 in a zone that never has any; a zone
// whose rules count winter as a daylight saving of minus one hour, as Europe/Dublin's do, gets
// winter as its standard time and summer as its daylight saving, as every other zone) and the
// English name of the zone at that moment (the name of the time in force; the zone's identifier
// when that name is not plain ASCII). The current-readings XML and the XML data files take the
// zone from here.
struct TimeZoneData {
  std::int32_t timeDiff = 0;
  std::int16_t stdBias = 0;
  std::int16_t dstBias = 0;
  QString name;
  // The name of the zone's standard time in the desktop's language (the XML data file's).
  QString standardName;
  bool valid = false;  // false when the system has no time-zone information (all fields 0)
  // The zone could not be read (see ReadSystemTimeZoneAtStart): the values are the local
  // offsets the C library uses, and the names the offset ("UTC+01:00").
  bool fromOffset = false;
};
TimeZoneData CurrentTimeZoneData(std::int64_t now);

// The zone is read once per value of TZ (in a program, once), never handing Qt's time-zone code
// what it cannot read in bounded time: TZ (or, without it, the system's setting) names a zone of
// the system's zone folder (by its identifier, or by the path of its file, with or without a
// leading ':'), or is a POSIX rule that is checked first (months 1-12, weeks 1-5, days 0-6, and
// so on); a zone file's own rule is checked the same way. Anything else falls back to the offset.
// At the start this reads the zone and, when it fell back, says so in the message window with
// the TZ value (at most 64 characters of it), the offset in use (string 2806) and why.
void ReadSystemTimeZoneAtStart();

// Settles TZ before the C library or Qt reads it (the program calls it first thing): what TZ
// names (or, without it, the system's zone file) is read bounded and checked whole, and TZ is
// put back as what was checked: a zone file of a regular kind and sane size read whole (a FIFO,
// a device or a huge file is never opened to wait on), named by the zone folder whose file
// holds its very bytes (TZDIR, else the system's) or by its own rule; a rule read whole; else
// the offset: the standard part of a rule the C library would read only in part ("EST5" of
// "EST5ED"), else UTC. The start's message (ReadSystemTimeZoneAtStart) then names TZ, the
// offset and why.
void SettleTimeZone();

// Whether `rule` is a POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3") in the form RFC 8536 allows.
bool IsValidPosixTzRule(const QByteArray &rule);

// Whether Qt may read the zone file at `path`: a regular file of at most 1 MiB, read whole, that
// is a whole TZif file (IsSoundZoneData).
bool IsReadableZoneFile(const QString &path);
// Whether `bytes` are a whole TZif file: headers and counts that agree with each other and with
// the size, every index within its table, transitions in order, and a rule for the times after
// its table (the footer of version 2 and later) that is a valid rule or none.
bool IsSoundZoneData(const QByteArray &bytes);

}  // namespace qz
