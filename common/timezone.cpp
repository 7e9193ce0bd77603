#include "common/timezone.h"

#include "common/clock.h"
#include "common/logcat.h"
#include "common/notice.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

namespace qz {
namespace {

// The zone folders Qt reads a zone from, in its order.
const char *const kZoneFolders[] = {"/usr/share/zoneinfo/", "/usr/lib/zoneinfo/"};
// Zone files are a few kilobytes.
constexpr qint64 kZoneFileMaxBytes = 1024 * 1024;

// ---------------------------------------------------------------------------------------------
// POSIX TZ rules (RFC 8536, section 3.3.1).

class RuleParser {
 public:
  explicit RuleParser(const QByteArray &text) : text_(text) {}

  bool Parse() {
    if (!Name() || !Offset(24)) return false;
    if (AtEnd()) return true;
    if (!Name()) return false;
    if (!AtEnd() && Peek() != ',' && !Offset(24)) return false;
    if (AtEnd()) return true;
    if (!Take(',') || !Date() || !OptionalTime() || !Take(',') || !Date() || !OptionalTime())
      return false;
    return AtEnd();
  }

 private:
  bool AtEnd() const { return at_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  // A number of at most `digits` digits, at most `max`.
  bool Number(int digits, int max, int &value) {
    value = 0;
    int n = 0;
    while (n < digits && std::isdigit(static_cast<unsigned char>(Peek()))) {
      value = value * 10 + (text_[at_++] - '0');
      ++n;
    }
    return n > 0 && value <= max;
  }
  bool Name() {
    if (Take('<')) {
      int n = 0;
      while (!AtEnd() && Peek() != '>') {
        const char c = Peek();
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-') return false;
        ++at_;
        ++n;
      }
      return Take('>') && n >= 3;
    }
    int n = 0;
    while (std::isalpha(static_cast<unsigned char>(Peek()))) {
      ++at_;
      ++n;
    }
    return n >= 3;
  }
  // [+-]hh[:mm[:ss]], the hours at most `maxHours`.
  bool Offset(int maxHours) {
    if (!Take('+')) Take('-');
    int value = 0;
    if (!Number(3, maxHours, value)) return false;
    for (int part = 0; part < 2 && Take(':'); ++part) {
      if (!Number(2, 59, value)) return false;
    }
    return true;
  }
  bool Date() {
    int value = 0;
    if (Take('J')) return Number(3, 365, value) && value >= 1;
    if (Take('M')) {
      int month = 0;
      int week = 0;
      int day = 0;
      return Number(2, 12, month) && month >= 1 && Take('.') && Number(1, 5, week) && week >= 1 &&
             Take('.') && Number(1, 6, day);
    }
    return Number(3, 365, value);
  }
  bool OptionalTime() { return !Take('/') || Offset(167); }

  const QByteArray &text_;
  qsizetype at_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The zone of the system.

// A zone identifier as a zone folder holds it: "Europe/Berlin", "posix/Asia/Tokyo", "UTC".
bool IsZoneId(const QByteArray &id) {
  if (id.isEmpty() || id.startsWith('/') || id.endsWith('/')) return false;
  for (const QByteArray &part : id.split('/')) {
    if (part.isEmpty() || part == "." || part == "..") return false;
  }
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+' ||
           c == '.' || c == '/';
  });
}

QString ZoneFileOf(const QByteArray &id) {
  for (const char *folder : kZoneFolders) {
    const QString path = QLatin1String(folder) + QString::fromLatin1(id);
    if (QFileInfo(path).isFile()) return path;
  }
  return QString();
}

struct ZoneReading {
  QTimeZone zone;    // invalid: the offset is used
  QByteArray given;  // what named the zone (TZ, or the system's setting)
  QString problem;   // why the zone could not be read
};

// The identifier (or rule, or path) of the system's zone when TZ is not set: what /etc/localtime
// links to, else /etc/timezone.
QByteArray SystemZoneName() {
  const QString target = QFileInfo(QStringLiteral("/etc/localtime")).symLinkTarget();
  if (!target.isEmpty()) return QFile::encodeName(target);
  QFile file(QStringLiteral("/etc/timezone"));
  if (file.open(QIODevice::ReadOnly)) return file.readLine(256).trimmed();
  return QByteArray();
}

ZoneReading ReadZone() {
  ZoneReading reading;
  const char *tz = std::getenv("TZ");
  if (tz != nullptr && *tz == '\0') {
    // The C library reads an empty TZ as UTC.
    reading.zone = QTimeZone::utc();
    return reading;
  }
  QByteArray name = tz != nullptr ? QByteArray(tz) : SystemZoneName();
  reading.given = name;
  if (name.startsWith(':')) name.remove(0, 1);
  if (name.isEmpty() || name == "/etc/localtime") {
    // The system's zone file itself (not a link to a zone of the zone folder).
    if (IsReadableZoneFile(QStringLiteral("/etc/localtime"))) {
      reading.zone = QTimeZone::systemTimeZone();
    } else {
      reading.problem = QStringLiteral("/etc/localtime is not a zone file Qt can read");
    }
    return reading;
  }
  QByteArray id = name;
  if (name.startsWith('/')) {
    // A zone file's path: the zone of the zone folder it lies in.
    const qsizetype folder = name.lastIndexOf("/zoneinfo/");
    id = folder >= 0 ? name.mid(folder + 10) : QByteArray();
  }
  const QString file = IsZoneId(id) ? ZoneFileOf(id) : QString();
  if (!file.isEmpty()) {
    if (IsReadableZoneFile(file)) {
      reading.zone = QTimeZone(id);
    } else {
      reading.problem = file + QStringLiteral(" is not a zone file Qt can read");
    }
  } else if (!name.startsWith('/') && IsValidPosixTzRule(name)) {
    reading.zone = QTimeZone(name);
  } else {
    reading.problem = QStringLiteral("neither a zone of the system's zone folder nor a valid rule");
  }
  if (reading.problem.isEmpty() && !reading.zone.isValid())
    reading.problem = QStringLiteral("not a zone Qt knows");
  return reading;
}

std::mutex g_zoneMutex;
std::optional<QByteArray> g_readFor;  // the TZ the reading is of (no value: TZ not set)
bool g_readOnce = false;
ZoneReading g_reading;

ZoneReading SystemZone() {
  const char *tz = std::getenv("TZ");
  const std::optional<QByteArray> key =
      tz != nullptr ? std::optional<QByteArray>(QByteArray(tz)) : std::nullopt;
  std::lock_guard<std::mutex> lock(g_zoneMutex);
  if (!g_readOnce || g_readFor != key) {
    g_reading = ReadZone();
    g_readFor = key;
    g_readOnce = true;
    if (!g_reading.problem.isEmpty()) {
      qCWarning(lcCommon, "time zone \"%s\": %s; the files record the offset of the local time",
                g_reading.given.constData(), qUtf8Printable(g_reading.problem));
    }
  }
  return g_reading;
}

// "UTC+09:00", "UTC-03:30".
QString OffsetName(long secondsEast) {
  const long minutes = std::labs(secondsEast) / 60;
  return QStringLiteral("UTC%1%2:%3")
      .arg(secondsEast < 0 ? QLatin1Char('-') : QLatin1Char('+'))
      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The zone's daylight saving offset in seconds: the one in force at `at`, else that of the
// nearest period with daylight saving around it; 0 for a zone that never has any. Negative for
// a zone whose rules count winter as daylight saving.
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

// A moment of the zone's standard time as the files count it, nearest `at`: `at` itself when
// it is one, else the start of the next such period, else the start of the last one.
QDateTime StandardMoment(const QTimeZone &zone, const QDateTime &at, bool negative) {
  // With negative daylight saving, the files' standard time is the zone's daylight time.
  const auto isStandard = [negative](int daylightOffset) {
    return negative ? daylightOffset != 0 : daylightOffset == 0;
  };
  if (isStandard(zone.isDaylightTime(at) ? zone.daylightTimeOffset(at) : 0)) return at;
  if (!zone.hasTransitions()) return at;
  QTimeZone::OffsetData next = zone.nextTransition(at);
  for (int i = 0; i < 4 && next.atUtc.isValid(); ++i) {
    if (isStandard(next.daylightTimeOffset)) return next.atUtc;
    next = zone.nextTransition(next.atUtc);
  }
  QTimeZone::OffsetData previous = zone.previousTransition(at);
  for (int i = 0; i < 4 && previous.atUtc.isValid(); ++i) {
    if (isStandard(previous.daylightTimeOffset)) return previous.atUtc;
    previous = zone.previousTransition(previous.atUtc);
  }
  return at;
}

bool IsPlainAscii(const QString &text) {
  return std::all_of(text.cbegin(), text.cend(),
                     [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

// The values of the C library's local time, for a zone that could not be read.
TimeZoneData OffsetData(std::int64_t now) {
  TimeZoneData data;
  tzset();
  const auto moment = static_cast<std::time_t>(now);
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) return data;
  data.valid = true;
  data.fromOffset = true;
  const long standard = -timezone;  // seconds east, without daylight saving
  long amount = local.tm_isdst > 0 ? local.tm_gmtoff - standard : (::daylight != 0 ? 3600 : 0);
  long base = standard;
  if (amount < 0) {
    base = standard + amount;
    amount = -amount;
  }
  data.timeDiff = static_cast<std::int32_t>(base / 60);
  data.dstBias = static_cast<std::int16_t>(amount / 60);
  data.name = OffsetName(local.tm_gmtoff);
  data.standardName = OffsetName(base);
  return data;
}

}  // namespace

bool IsValidPosixTzRule(const QByteArray &rule) {
  return RuleParser(rule).Parse();
}

bool IsReadableZoneFile(const QString &path) {
  QFile file(path);
  if (!QFileInfo(path).isFile() || file.size() > kZoneFileMaxBytes ||
      !file.open(QIODevice::ReadOnly))
    return false;
  const QByteArray bytes = file.readAll();
  if (bytes.size() < 44 || !bytes.startsWith("TZif")) return false;
  if (bytes[4] == '\0') return true;  // version 1: no rule
  if (!bytes.endsWith('\n')) return false;
  const qsizetype start = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
  const QByteArray rule = bytes.mid(start, bytes.size() - 1 - start);
  return rule.isEmpty() || IsValidPosixTzRule(rule);
}

TimeZoneData CurrentTimeZoneData(std::int64_t now) {
  const ZoneReading reading = SystemZone();
  const QTimeZone &zone = reading.zone;
  if (!zone.isValid()) return OffsetData(now);
  TimeZoneData data;
  data.valid = true;
  const QDateTime at = QDateTime::fromSecsSinceEpoch(now, QTimeZone::utc());
  int standard = zone.standardTimeOffset(at);
  int daylight = DaylightSeconds(zone, at);
  const bool negative = daylight < 0;
  if (negative) {
    // Winter counted as daylight saving of minus the amount: it is the standard time here.
    standard += daylight;
    daylight = -daylight;
  }
  data.timeDiff = standard / 60;
  data.stdBias = 0;
  data.dstBias = static_cast<std::int16_t>(daylight / 60);
  // The name of the time in force, in English, the same on every machine whatever the desktop's
  // language (the C locale would follow it), and plain ASCII for the ANSI document; a zone whose
  // English name is not ASCII is named by its identifier.
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  data.name = zone.displayName(at, QTimeZone::LongName, english);
  if (data.name.isEmpty() || !IsPlainAscii(data.name)) data.name = QString::fromLatin1(zone.id());
  data.standardName =
      zone.displayName(StandardMoment(zone, at, negative), QTimeZone::LongName, QLocale());
  return data;
}

void ReadSystemTimeZoneAtStart() {
  const ZoneReading reading = SystemZone();
  if (reading.zone.isValid()) return;
  const TimeZoneData offset = OffsetData(NowSeconds());
  AppendNotice(FillResText(StrId::kTimeZoneFromOffset,
                           {QString::fromLocal8Bit(reading.given).left(64), offset.name}));
}

}  // namespace qz
