#include "common/timezone.h"

#include "common/clock.h"
#include "common/logcat.h"
#include "common/notice.h"
#include "common/resstring.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLocale>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
// Zone files (RFC 8536), read bounded and checked whole.

std::uint32_t Be32(const QByteArray &bytes, qsizetype at) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

std::int64_t Be64(const QByteArray &bytes, qsizetype at) {
  return static_cast<std::int64_t>((std::uint64_t{Be32(bytes, at)} << 32) | Be32(bytes, at + 4));
}

// Checks one header and its data block at `at` with times of `timeSize` bytes; `end` receives
// where the block ends. Every count agrees with the others and with the file's size, every
// index points into its table and the transitions come in order.
bool ZoneBlockSound(const QByteArray &bytes, qsizetype at, int timeSize, qsizetype &end) {
  constexpr qsizetype kHeader = 44;
  if (at < 0 || bytes.size() - at < kHeader || bytes.mid(at, 4) != "TZif") return false;
  const std::uint64_t isutcnt = Be32(bytes, at + 20);
  const std::uint64_t isstdcnt = Be32(bytes, at + 24);
  const std::uint64_t leapcnt = Be32(bytes, at + 28);
  const std::uint64_t timecnt = Be32(bytes, at + 32);
  const std::uint64_t typecnt = Be32(bytes, at + 36);
  const std::uint64_t charcnt = Be32(bytes, at + 40);
  if (typecnt == 0 || typecnt > 256 || charcnt == 0 || (isutcnt != 0 && isutcnt != typecnt) ||
      (isstdcnt != 0 && isstdcnt != typecnt))
    return false;
  const std::uint64_t size = timecnt * static_cast<std::uint64_t>(timeSize + 1) + typecnt * 6 +
                             charcnt + leapcnt * static_cast<std::uint64_t>(timeSize + 4) +
                             isstdcnt + isutcnt;
  const std::uint64_t start = static_cast<std::uint64_t>(at) + kHeader;
  if (size > static_cast<std::uint64_t>(bytes.size()) - start) return false;
  qsizetype p = static_cast<qsizetype>(start);
  std::int64_t previous = 0;
  for (std::uint64_t i = 0; i < timecnt; ++i, p += timeSize) {
    const std::int64_t time =
        timeSize == 8 ? Be64(bytes, p) : static_cast<std::int32_t>(Be32(bytes, p));
    if (i > 0 && time <= previous) return false;
    previous = time;
  }
  for (std::uint64_t i = 0; i < timecnt; ++i, ++p)
    if (static_cast<unsigned char>(bytes[p]) >= typecnt) return false;
  for (std::uint64_t i = 0; i < typecnt; ++i, p += 6) {
    const auto offset = static_cast<std::int32_t>(Be32(bytes, p));
    const auto isdst = static_cast<unsigned char>(bytes[p + 4]);
    const auto index = static_cast<unsigned char>(bytes[p + 5]);
    if (offset <= -89999 || offset >= 93600 || isdst > 1 || index >= charcnt) return false;
  }
  // The abbreviations end with their terminator.
  if (bytes[p + static_cast<qsizetype>(charcnt) - 1] != '\0') return false;
  end = static_cast<qsizetype>(start + size);
  return true;
}

// Whether `bytes` are a whole zone file; `rule` receives its rule for the times after its table
// (the footer of version 2 and later; empty when it has none).
bool ZoneDataSound(const QByteArray &bytes, QByteArray *rule) {
  if (rule != nullptr) rule->clear();
  qsizetype end = 0;
  if (!ZoneBlockSound(bytes, 0, 4, end)) return false;
  if (bytes[4] == '\0') return end == bytes.size();  // version 1: no rule
  qsizetype second = 0;
  if (!ZoneBlockSound(bytes, end, 8, second)) return false;
  // The footer: the rule between two line ends, and nothing after it.
  if (bytes.size() - second < 2 || bytes[second] != '\n' || !bytes.endsWith('\n')) return false;
  const QByteArray footer = bytes.mid(second + 1, bytes.size() - second - 2);
  if (footer.contains('\n') || (!footer.isEmpty() && !IsValidPosixTzRule(footer))) return false;
  if (rule != nullptr) *rule = footer;
  return true;
}

// Why a zone file was not taken.
enum class ZoneFileProblem { kNone, kMissing, kNotFile, kTooLarge, kNotZoneFile, kUnreadable };

// Reads the zone file at `path` bounded: a regular file (a FIFO or a device is never opened to
// wait on), at most kZoneFileMaxBytes, read whole and checked whole.
ZoneFileProblem ReadZoneFile(const QString &path, QByteArray &bytes, QByteArray *rule) {
  bytes.clear();
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG
               ? ZoneFileProblem::kMissing
               : ZoneFileProblem::kUnreadable;
  struct stat st {};
  ZoneFileProblem problem = ZoneFileProblem::kNone;
  if (::fstat(fd, &st) != 0) {
    problem = ZoneFileProblem::kUnreadable;
  } else if (!S_ISREG(st.st_mode)) {
    problem = ZoneFileProblem::kNotFile;
  } else if (st.st_size > kZoneFileMaxBytes) {
    problem = ZoneFileProblem::kTooLarge;
  } else {
    bytes.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) problem = ZoneFileProblem::kUnreadable;
      if (n <= 0) break;
      done += n;
    }
    // A file that grew past its size while it was read is not the one that was judged.
    if (problem == ZoneFileProblem::kNone && done > st.st_size)
      problem = ZoneFileProblem::kTooLarge;
    bytes.resize(done);
    if (problem == ZoneFileProblem::kNone && !ZoneDataSound(bytes, rule))
      problem = ZoneFileProblem::kNotZoneFile;
  }
  ::close(fd);
  if (problem != ZoneFileProblem::kNone) bytes.clear();
  return problem;
}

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

// The zone folder the C library reads identifiers from: TZDIR when it is set, else the system's.
QString LibraryZoneFolder() {
  const QByteArray tzdir = qgetenv("TZDIR");
  if (!tzdir.isEmpty()) {
    QString folder = QFile::decodeName(tzdir);
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
  }
  return QLatin1String(kZoneFolders[0]);
}

// Whether Qt, which reads its zone folders by identifier, reads these very bytes for `id`.
bool QtReadsTheSame(const QByteArray &id, const QByteArray &bytes) {
  if (!IsZoneId(id)) return false;
  for (const char *folder : kZoneFolders) {
    QByteArray other;
    const ZoneFileProblem problem =
        ReadZoneFile(QLatin1String(folder) + QString::fromLatin1(id), other, nullptr);
    if (problem == ZoneFileProblem::kMissing) continue;
    return problem == ZoneFileProblem::kNone && other == bytes;
  }
  return false;
}

struct ZoneReading {
  QTimeZone zone;    // invalid: the offset is used
  QByteArray given;  // what named the zone (TZ, or the system's setting)
  QString problem;   // why the zone could not be read (English, for the log)
  // The same for the message window: the string and its value.
  std::optional<StrId> reason;
  QString reasonValue;
  // What TZ is to say for the C library and Qt to read what was checked; no value: as it is.
  std::optional<QByteArray> settled;
};

void SetProblem(ZoneReading &reading, ZoneFileProblem problem, const QString &path) {
  switch (problem) {
    case ZoneFileProblem::kNone:
      return;
    case ZoneFileProblem::kMissing:
    case ZoneFileProblem::kUnreadable:
      reading.problem = path + QStringLiteral(" cannot be read");
      reading.reason = StrId::kTimeZoneReasonRead;
      break;
    case ZoneFileProblem::kNotFile:
      reading.problem = path + QStringLiteral(" is not a regular file");
      reading.reason = StrId::kTimeZoneReasonNotFile;
      break;
    case ZoneFileProblem::kTooLarge:
      reading.problem = path + QStringLiteral(" is too large for a zone file");
      reading.reason = StrId::kTimeZoneReasonTooLarge;
      break;
    case ZoneFileProblem::kNotZoneFile:
      reading.problem = path + QStringLiteral(" is not a zone file whose rule can be read");
      reading.reason = StrId::kTimeZoneReasonNotZoneFile;
      break;
  }
  reading.reasonValue = path.left(64);
}

// The zone of a zone file read whole: the zone of Qt's folder that holds the same bytes, named
// by `idHint` or by where the file lies (".../zoneinfo/ID"), else the file's own rule. The name
// of the file alone never decides: its content does.
QTimeZone ZoneOfContent(const QString &path, const QByteArray &bytes, const QByteArray &rule,
                        const QByteArray &idHint) {
  QList<QByteArray> ids;
  if (!idHint.isEmpty()) ids << idHint;
  for (const QString &name : {path, QFileInfo(path).canonicalFilePath()}) {
    const QByteArray native = QFile::encodeName(name);
    const qsizetype folder = native.lastIndexOf("/zoneinfo/");
    if (folder >= 0) ids << native.mid(folder + 10);
  }
  for (const QByteArray &id : ids) {
    if (QtReadsTheSame(id, bytes)) return QTimeZone(id);
  }
  if (!rule.isEmpty()) return QTimeZone(rule);
  return QTimeZone();
}

// The identifier (or rule, or path) of the system's zone when TZ is not set: what /etc/localtime
// links to, else /etc/timezone.
QByteArray SystemZoneName() {
  const QString target = QFileInfo(QStringLiteral("/etc/localtime")).symLinkTarget();
  if (!target.isEmpty()) return QFile::encodeName(target);
  QFile file(QStringLiteral("/etc/timezone"));
  if (file.open(QIODevice::ReadOnly)) return file.readLine(256).trimmed();
  return QByteArray();
}

// The identifier /etc/timezone names, when it names one.
QByteArray TimezoneFileId() {
  QFile file(QStringLiteral("/etc/timezone"));
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  const QByteArray id = file.readLine(256).trimmed();
  return IsZoneId(id) ? id : QByteArray();
}

// The longest start of a rule that names a standard time and its offset ("EST5" of "EST5ED"):
// the offset the C library reads from it; empty when even that is not there.
QByteArray StandardPart(const QByteArray &rule) {
  for (qsizetype n = std::min<qsizetype>(rule.size(), 64); n > 0; --n) {
    const QByteArray part = rule.left(n);
    if (IsValidPosixTzRule(part)) {
      // Only a rule without daylight saving: a standard name and an offset.
      qsizetype at = 0;
      if (part.startsWith('<')) {
        at = part.indexOf('>') + 1;
      } else {
        while (at < part.size() && std::isalpha(static_cast<unsigned char>(part[at]))) ++at;
      }
      bool plain = at > 0;
      for (qsizetype i = at; i < part.size() && plain; ++i) {
        const char c = part[i];
        plain = std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == ':';
      }
      if (plain) return part;
    }
  }
  return QByteArray();
}

// What TZ (or, without it, the system's setting) names, checked whole before the C library or
// Qt reads it: a zone file read bounded, a zone of the zone folder, or a rule read whole. Where
// none of them is there, the offset: TZ is to say the standard part of the rule, if any, else UTC.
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
  const auto fallBack = [&reading, &name](const QByteArray &standard) {
    reading.zone = QTimeZone();
    reading.settled = standard.isEmpty() ? QByteArray("UTC0") : standard;
    (void)name;
  };
  if (name.startsWith(':')) name.remove(0, 1);
  if (tz == nullptr || name.isEmpty() || name == "/etc/localtime") {
    // The system's zone file itself: what it holds decides, not where it links to.
    const QString path = QStringLiteral("/etc/localtime");
    QByteArray bytes, rule;
    const ZoneFileProblem problem = ReadZoneFile(path, bytes, &rule);
    if (problem != ZoneFileProblem::kNone) {
      SetProblem(reading, problem, path);
      fallBack({});
      return reading;
    }
    const QString target = QFileInfo(path).symLinkTarget();
    const qsizetype folder = target.lastIndexOf(QStringLiteral("/zoneinfo/"));
    const QByteArray hint =
        folder >= 0 ? QFile::encodeName(target.mid(folder + 10)) : TimezoneFileId();
    reading.zone = ZoneOfContent(path, bytes, rule, hint);
    if (!reading.zone.isValid()) {
      reading.problem = QStringLiteral("/etc/localtime holds no zone Qt can read");
      reading.reason = StrId::kTimeZoneReasonNotZoneFile;
      reading.reasonValue = path;
    }
    return reading;
  }
  if (name.startsWith('/')) {
    // A zone file's path: its content is the zone.
    const QString path = QFile::decodeName(name);
    QByteArray bytes, rule;
    const ZoneFileProblem problem = ReadZoneFile(path, bytes, &rule);
    if (problem != ZoneFileProblem::kNone) {
      SetProblem(reading, problem, path);
      fallBack({});
      return reading;
    }
    reading.zone = ZoneOfContent(path, bytes, rule, QByteArray());
    if (!reading.zone.isValid()) {
      SetProblem(reading, ZoneFileProblem::kNotZoneFile, path);
      fallBack({});
      return reading;
    }
    // The C library reads what Qt reads: the zone folder's file, or the rule.
    const QByteArray id = reading.zone.id();
    reading.settled =
        id == rule ? rule : ":" + QFile::encodeName(QLatin1String(kZoneFolders[0])) + id;
    if (id != rule && !QFileInfo::exists(QLatin1String(kZoneFolders[0]) + QString::fromLatin1(id)))
      reading.settled = ":" + QFile::encodeName(QLatin1String(kZoneFolders[1])) + id;
    return reading;
  }
  if (IsZoneId(name)) {
    // A zone of the zone folder the C library reads (TZDIR, else the system's).
    const QString path = LibraryZoneFolder() + QString::fromLatin1(name);
    QByteArray bytes, rule;
    ZoneFileProblem problem = ReadZoneFile(path, bytes, &rule);
    QString found = path;
    if (problem == ZoneFileProblem::kMissing && qgetenv("TZDIR").isEmpty()) {
      found = QLatin1String(kZoneFolders[1]) + QString::fromLatin1(name);
      problem = ReadZoneFile(found, bytes, &rule);
      // The C library does not look there: it is told the file.
      if (problem == ZoneFileProblem::kNone) reading.settled = ":" + QFile::encodeName(found);
    }
    if (problem == ZoneFileProblem::kNone) {
      reading.zone = ZoneOfContent(found, bytes, rule, name);
      if (!reading.zone.isValid()) {
        SetProblem(reading, ZoneFileProblem::kNotZoneFile, found);
        fallBack({});
      } else if (reading.zone.id() == rule && rule != name) {
        // Another zone folder than Qt's, with other content: both read the rule.
        reading.settled = rule;
      }
      return reading;
    }
    if (problem != ZoneFileProblem::kMissing) {
      SetProblem(reading, problem, found);
      fallBack({});
      return reading;
    }
  }
  if (IsValidPosixTzRule(name)) {
    reading.zone = QTimeZone(name);
    if (!reading.zone.isValid()) {
      reading.problem = QStringLiteral("not a rule Qt can read");
      reading.reason = StrId::kTimeZoneReasonNoZone;
      fallBack(StandardPart(name));
    }
    return reading;
  }
  reading.problem = QStringLiteral("neither a zone of the zone folder nor a rule read whole");
  reading.reason = StrId::kTimeZoneReasonNoZone;
  fallBack(StandardPart(name));
  return reading;
}

std::mutex g_zoneMutex;
std::optional<QByteArray> g_readFor;  // the TZ the reading is of (no value: TZ not set)
bool g_readOnce = false;
ZoneReading g_reading;
// What the start settled: the reading of the TZ it was given, and the TZ it put in its place.
std::optional<ZoneReading> g_settledReading;

// TZ in a message: at most 64 characters of it.
QByteArray Quoted(const QByteArray &tz) {
  return tz.size() > 64 ? tz.left(64) + "..." : tz;
}

ZoneReading SystemZone() {
  const char *tz = std::getenv("TZ");
  const std::optional<QByteArray> key =
      tz != nullptr ? std::optional<QByteArray>(QByteArray(tz)) : std::nullopt;
  std::lock_guard<std::mutex> lock(g_zoneMutex);
  // The offset the start put in the place of a TZ it could not read stays the offset.
  if (g_settledReading && key && g_settledReading->settled == *key &&
      !g_settledReading->zone.isValid())
    return *g_settledReading;
  if (!g_readOnce || g_readFor != key) {
    g_reading = ReadZone();
    g_readFor = key;
    g_readOnce = true;
    if (!g_reading.problem.isEmpty()) {
      qCWarning(lcCommon, "time zone \"%s\": %s; the files record the offset of the local time",
                Quoted(g_reading.given).constData(), qUtf8Printable(g_reading.problem));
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
  QByteArray bytes;
  return ReadZoneFile(path, bytes, nullptr) == ZoneFileProblem::kNone;
}

bool IsSoundZoneData(const QByteArray &bytes) {
  return ZoneDataSound(bytes, nullptr);
}

void SettleTimeZone() {
  ZoneReading reading = ReadZone();
  if (!reading.problem.isEmpty()) {
    qCWarning(lcCommon, "time zone \"%s\": %s; the files record the offset of the local time",
              Quoted(reading.given).constData(), qUtf8Printable(reading.problem));
  }
  if (reading.settled) {
    ::setenv("TZ", reading.settled->constData(), 1);
    ::tzset();
  }
  std::lock_guard<std::mutex> lock(g_zoneMutex);
  g_settledReading = std::move(reading);
  g_readOnce = false;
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
  QString text = FillResText(StrId::kTimeZoneFromOffset,
                             {QString::fromLocal8Bit(Quoted(reading.given)), offset.name});
  if (reading.reason)
    text += QLatin1Char('\n') + FillResText(*reading.reason, {reading.reasonValue});
  AppendNotice(text);
}

}  // namespace qz
