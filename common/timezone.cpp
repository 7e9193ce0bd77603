#include "common/timezone.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace qz {
namespace {

// The zone's daylight saving offset in seconds: the one in force at `at`, else that of the
// nearest period with daylight saving around it; 0 for a zone that never has any.
int DaylightSeconds(const QTimeZone &zone, const QDateTime &at) {
  if (zone.isDaylightTime(at)) return zone.daylightTimeOffset(at);
  if (!zone.hasDaylightTime() || !zone.hasTransitions()) return 0;
  QTimeZone::OffsetData next = zone.nextTransition(at);
  for (int i = 0; i < 4 && next.atUtc.isValid(); ++i) {
    if (next.daylightTimeOffset != 0) return next.daylightTimeOffset;
    next = zone.nextTransition(next.atUtc);
  }
  QTimeZone::OffsetData previous = zone.previousTransition(at);
  for (int i = 0; i < 4 && previous.atUtc.isValid(); ++i) {
    if (previous.daylightTimeOffset != 0) return previous.daylightTimeOffset;
    previous = zone.previousTransition(previous.atUtc);
  }
  return 0;
}

}  // namespace

TimeZoneData CurrentTimeZoneData(std::int64_t now) {
  TimeZoneData data;
  const QTimeZone zone = QTimeZone::systemTimeZone();
  if (!zone.isValid()) return data;
  data.valid = true;
  const QDateTime at = QDateTime::fromSecsSinceEpoch(now, QTimeZone::utc());
  data.timeDiff = zone.standardTimeOffset(at) / 60;
  data.stdBias = 0;
  data.dstBias = static_cast<std::int16_t>(DaylightSeconds(zone, at) / 60);
  // The English name, the same on every machine whatever the desktop's language (the C locale
  // would follow it), and plain ASCII for the ANSI document; a zone whose English name is not
  // ASCII is named by its identifier.
  data.name =
      zone.displayName(zone.isDaylightTime(at) ? QTimeZone::DaylightTime : QTimeZone::StandardTime,
                       QTimeZone::LongName, QLocale(QLocale::English, QLocale::UnitedStates));
  const bool ascii = std::all_of(data.name.cbegin(), data.name.cend(),
                                 [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
  if (data.name.isEmpty() || !ascii) data.name = QString::fromLatin1(zone.id());
  return data;
}

}  // namespace qz
