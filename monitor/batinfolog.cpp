/*
 * Reads and writes a per-unit time in a small INI text kept as raw bytes: Lines splits the text,
 * SectionOf and KeyOf recognise header and key lines, and GetIniValue and SetIniValue search or
 * rewrite the text on top of them. A write can be handed to the data-folder writer; until it
 * finishes, a main-thread map of pending times answers ReadBatteryShowTime, so callers see the
 * time they handed over. BatteryReportDue compares a stored time with now without a signed
 * overflow.
 */
#include "monitor/batinfolog.h"

#include "common/asciicase.h"
#include "common/datawriter.h"
#include "common/folders.h"
#include "common/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <map>
#include <utility>

namespace qz {
namespace {

QByteArray SectionName(std::uint32_t serial) {
  // Upper-case hex padded to eight digits, e.g. 0x1A2B gives "00001A2B".
  return QByteArray::number(serial, 16).toUpper().rightJustified(8, '0');
}

// "[name]" of a line, or an empty name when the line is no section header.
bool SectionOf(const QByteArray &line, QByteArray &name) {
  const QByteArray t = line.trimmed();
  if (t.size() < 2 || t.front() != '[') return false;
  // Text after the closing bracket is ignored and the name is trimmed: "[ ab ]x" gives "ab".
  const qsizetype end = t.indexOf(']');
  if (end < 0) return false;
  name = t.mid(1, end - 1).trimmed();
  return true;
}

bool KeyOf(const QByteArray &line, QByteArray &key, QByteArray &value) {
  const qsizetype eq = line.indexOf('=');
  // An '=' at position 0, or none at all, means no key; a key starting with ';' is a comment line.
  if (eq <= 0) return false;
  key = line.left(eq).trimmed();
  value = line.mid(eq + 1).trimmed();
  return !key.isEmpty() && !key.startsWith(';');
}

// The show times handed to the data-folder writer and not written yet, with how many writes of
// each are under way (main thread only).
struct PendingShowTime {
  std::int64_t time = 0;
  int writes = 0;
};
std::map<std::pair<QString, std::uint32_t>, PendingShowTime> &PendingShowTimes() {
  static std::map<std::pair<QString, std::uint32_t>, PendingShowTime> pending;
  return pending;
}

QList<QByteArray> Lines(const QByteArray &text) {
  QList<QByteArray> lines = text.split('\n');
  for (QByteArray &l : lines)
    if (l.endsWith('\r')) l.chop(1);
  // Only the one empty entry after a final newline is dropped: "a\r\nb\r\n" gives two lines, and
  // an empty text gives none.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

QString BatInfoLogPath() {
  return JoinPath(GetLogFolder(), QStringLiteral("batinfolog.INI"));
}

QByteArray GetIniValue(const QByteArray &text, const QByteArray &section, const QByteArray &key,
                       bool *found) {
  if (found) *found = false;
  bool inSection = false;
  for (const QByteArray &line : Lines(text)) {
    QByteArray name;
    if (SectionOf(line, name)) {
      // Each header switches matching on or off, so every section of that name is searched and the
      // first matching key wins.
      inSection = AsciiEqualsNoCase(name, section);
      continue;
    }
    QByteArray k, v;
    if (inSection && KeyOf(line, k, v) && AsciiEqualsNoCase(k, key)) {
      if (found) *found = true;
      return v;
    }
  }
  return {};
}

QByteArray SetIniValue(const QByteArray &text, const QByteArray &section, const QByteArray &key,
                       const QByteArray &value) {
  QList<QByteArray> lines = Lines(text);
  const QByteArray entry = key + '=' + value;
  qsizetype sectionLine = -1;
  qsizetype lastInSection = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QByteArray name;
    if (SectionOf(lines[i], name)) {
      // Only the first matching section is used: the scan ends at the next header after it.
      if (sectionLine >= 0) break;
      if (AsciiEqualsNoCase(name, section)) sectionLine = lastInSection = i;
      continue;
    }
    if (sectionLine < 0) continue;
    QByteArray k, v;
    if (KeyOf(lines[i], k, v) && AsciiEqualsNoCase(k, key)) {
      lines[i] = entry;
      return lines.join("\r\n") + "\r\n";
    }
    // A new key goes after the last non-blank line of the section, before any blank lines that
    // separate it from the next section.
    if (!lines[i].trimmed().isEmpty()) lastInSection = i;
  }
  if (sectionLine >= 0) {
    lines.insert(lastInSection + 1, entry);
  } else {
    lines.append('[' + section + ']');
    lines.append(entry);
  }
  return lines.join("\r\n") + "\r\n";
}

std::int64_t ReadBatteryShowTime(const QString &path, std::uint32_t serial) {
  const auto pending = PendingShowTimes().find({path, serial});
  // A time handed over but not yet written takes precedence over the file.
  if (pending != PendingShowTimes().end()) return pending->second.time;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  bool found = false;
  const QByteArray v = GetIniValue(file.readAll(), SectionName(serial), "showtm", &found);
  if (!found) return 0;
  bool ok = false;
  std::int64_t t = v.toLongLong(&ok);
  if (!ok) return 0;
  // Older files kept the low 32 bits as a signed number.
  if (t < 0 && t >= INT32_MIN) t += (std::int64_t{1} << 32);
  return t;
}

bool WriteBatteryShowTime(const QString &path, std::uint32_t serial, std::int64_t time) {
  QByteArray text;
  QFile in(path);
  if (in.exists()) {
    // An existing file that cannot be read stops the write, so the other units' sections are not
    // replaced by a text holding only this one.
    if (!in.open(QIODevice::ReadOnly)) return false;
    text = in.readAll();
    in.close();
  }
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  return WriteFileChecked(path, SetIniValue(text, SectionName(serial), "showtm",
                                            QByteArray::number(static_cast<qint64>(time))));
}

void HandOverBatteryShowTime(const QString &path, std::uint32_t serial, std::int64_t time,
                             std::int64_t patienceMs, std::function<void(bool written)> done) {
  PendingShowTime &pending = PendingShowTimes()[{path, serial}];
  pending.time = time;
  // The count lets overlapping hand-overs for one unit share the entry: it is erased only when the
  // last of them reports, and it holds the time handed over last.
  ++pending.writes;
  GetDataWriter().Submit({path,
                          [path, serial, time] { return WriteBatteryShowTime(path, serial, time); },
                          [path, serial, done = std::move(done)](bool written) {
                            const auto it = PendingShowTimes().find({path, serial});
                            if (it != PendingShowTimes().end() && --it->second.writes <= 0)
                              PendingShowTimes().erase(it);
                            if (done) done(written);
                          },
                          patienceMs});
}

bool BatteryReportDue(std::int64_t shown, std::int64_t now) {
  // The stored time may be any number: the distance is taken without a signed overflow.
  const auto spacing = static_cast<std::uint64_t>(kBatteryReportSpacing);
  const auto s = static_cast<std::uint64_t>(shown);
  const auto n = static_cast<std::uint64_t>(now);
  // Unsigned subtraction gives the true distance; with a spacing of 86400, shown 1000 and now
  // 87400 is due, shown 100000 and now 90000 is not, and shown 200000 with now 100000 is due.
  return shown > now ? s - n > spacing : n - s >= spacing;
}

}  // namespace qz
