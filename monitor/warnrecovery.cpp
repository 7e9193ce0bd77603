#include "monitor/warnrecovery.h"

#include "common/bytes.h"
#include "common/clock.h"
#include "common/logcat.h"
#include "common/notice.h"
#include "common/privatefolder.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "monitor/alarmlog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

namespace qz {
namespace {

constexpr int kJournalNames = 9;
// The recovery files of the program's earlier versions, written at its end in the layout of
// alarm.lg: records for the log, and records whose text line was missing.
constexpr char kOldRecordFile[] = "alarm_recovery.lg";
constexpr char kOldLineFile[] = "alarm_text_recovery.lg";
// The most of a text copy's end that is read to find lines a merge added already.
constexpr std::int64_t kTextTailLimit = 4 << 20;
// Where a run without any journal counts the warnings it could not keep, for the next start.
const QString kJournalProfileSection = QStringLiteral("AlarmJournal");
const QString kLostKey = QStringLiteral("lost");
// What the run before let go at a limit (the profile's counts), said once; empty for nothing.
QString DroppedBefore();

enum class Problem {
  kNone,
  kMissing,
  // Not to be used: left as it is.
  kLink,
  kNotFile,
  kOwner,
  kNoAccess,
  kReadError,
  // Not to be trusted: set aside.
  kTooLarge,
  kNoMark,
  kVersion,
  kHeader,
  kSize,
  kRecords,
};

bool LeftAsItIs(Problem p) {
  return p == Problem::kLink || p == Problem::kNotFile || p == Problem::kOwner ||
         p == Problem::kNoAccess || p == Problem::kReadError;
}

QString Reason(Problem p) {
  switch (p) {
    case Problem::kLink:
      return LoadResString(StrId::kJournalIsLink);
    case Problem::kNotFile:
      return LoadResString(StrId::kJournalNotAFile);
    case Problem::kOwner:
      return LoadResString(StrId::kJournalOtherOwner);
    case Problem::kNoAccess:
      return LoadResString(StrId::kJournalNoAccess);
    case Problem::kTooLarge:
      return LoadResString(StrId::kJournalTooLarge);
    case Problem::kNoMark:
      return LoadResString(StrId::kJournalNoMark);
    case Problem::kVersion:
      return LoadResString(StrId::kJournalUnknownVersion);
    case Problem::kHeader:
      return LoadResString(StrId::kJournalHeaderDamaged);
    case Problem::kSize:
      return LoadResString(StrId::kJournalSizeWrong);
    case Problem::kRecords:
      return LoadResString(StrId::kJournalBadRecords);
    default:
      return LoadResString(StrId::kJournalReadError);
  }
}

QString Native(const QString &path) {
  return QDir::toNativeSeparators(path);
}

// Opens a plain file of the user's own that the user may read and write, without following a
// link and without opening anything else (a FIFO would hold the start for ever).
int OpenOwnFile(const QString &path, Problem &problem, struct stat &st) {
  const QByteArray native = QFile::encodeName(path);
  if (::lstat(native.constData(), &st) != 0) {
    problem = errno == ENOENT ? Problem::kMissing : Problem::kReadError;
    return -1;
  }
  if (S_ISLNK(st.st_mode)) {
    problem = Problem::kLink;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = Problem::kNotFile;
    return -1;
  }
  if (st.st_uid != ::geteuid()) {
    problem = Problem::kOwner;
    return -1;
  }
  if ((st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR)) {
    problem = Problem::kNoAccess;
    return -1;
  }
  const int fd = ::open(native.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    problem = errno == ELOOP                      ? Problem::kLink
              : errno == EACCES || errno == EPERM ? Problem::kNoAccess
                                                  : Problem::kReadError;
    return -1;
  }
  struct stat now {};
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != st.st_ino ||
      now.st_dev != st.st_dev) {
    ::close(fd);
    problem = Problem::kNotFile;
    return -1;
  }
  st = now;
  problem = Problem::kNone;
  return fd;
}

bool ReadAt(int fd, std::uint8_t *data, std::size_t size, off_t at) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct JournalFile {
  Problem problem = Problem::kNone;
  int fd = -1;
  std::uint32_t version = kJournalVersion;
  std::uint32_t capacity = 0;
  std::uint64_t lost = 0;
  std::vector<std::pair<std::uint32_t, WarningJournal::Entry>> entries;
  std::vector<std::uint32_t> damaged;
  // Entries of a record that the list holds already.
  std::vector<std::uint32_t> duplicates;
};

// Reads a journal file, its size checked before anything is read; on success the file stays
// open in `fd`.
JournalFile ReadJournalFile(const QString &path, const PrmNetConfig &config) {
  JournalFile f;
  struct stat st {};
  f.fd = OpenOwnFile(path, f.problem, st);
  if (f.fd < 0) return f;
  const auto fail = [&f](Problem problem) {
    ::close(f.fd);
    f.fd = -1;
    f.problem = problem;
    f.entries.clear();
    f.damaged.clear();
    f.duplicates.clear();
    return f;
  };
  if (st.st_size > kJournalFileSize) return fail(Problem::kTooLarge);
  std::array<std::uint8_t, kJournalHeaderSize> header{};
  if (st.st_size < static_cast<off_t>(header.size())) return fail(Problem::kNoMark);
  if (!ReadAt(f.fd, header.data(), header.size(), 0)) return fail(Problem::kReadError);
  if (std::memcmp(header.data(), kJournalMark, 8) != 0) return fail(Problem::kNoMark);
  const ByteView h(header);
  f.version = ReadLe32(h, 8).value_or(0);
  if (f.version != kJournalVersion && f.version != kJournalVersionEntryByEntry)
    return fail(Problem::kVersion);
  if (ReadLe32(h, 60) != Crc32(header.data(), 60) || ReadLe32(h, 12) != kJournalHeaderSize ||
      ReadLe32(h, 16) != kJournalEntrySize || ReadLe32(h, 20).value_or(0) > kJournalEntries ||
      !std::all_of(header.begin() + 32, header.begin() + 60,
                   [](std::uint8_t b) { return b == 0; })) {
    return fail(Problem::kHeader);
  }
  f.capacity = ReadLe32(h, 20).value_or(0);
  f.lost = ReadLe64(h, 24).value_or(0);
  if (st.st_size != static_cast<off_t>(kJournalHeaderSize + kJournalEntrySize * f.capacity))
    return fail(Problem::kSize);
  std::vector<std::uint8_t> all(kJournalEntrySize * f.capacity);
  if (!all.empty() && !ReadAt(f.fd, all.data(), all.size(), kJournalHeaderSize))
    return fail(Problem::kReadError);
  // The same record twice in one list is no run's writing: it is taken once.
  std::set<std::string> seen;
  for (std::uint32_t i = 0; i < f.capacity; ++i) {
    const std::uint8_t *e = all.data() + kJournalEntrySize * i;
    if (std::all_of(e, e + kJournalEntrySize, [](std::uint8_t b) { return b == 0; })) continue;
    const ByteView entry(e, kJournalEntrySize);
    WarningJournal::Entry found;
    found.sequence = ReadLe64(entry, 0).value_or(0);
    std::copy(e + 12, e + 140, found.bytes.begin());
    const bool resend = e[8] == static_cast<std::uint8_t>(JournalList::kResend);
    const bool whole = ReadLe32(entry, 140) == Crc32(e, 140) && found.sequence != 0 &&
                       e[8] >= static_cast<std::uint8_t>(JournalList::kLog) &&
                       e[8] <= kJournalLastList && (resend ? e[9] >= 1 && e[9] <= 15 : e[9] == 0) &&
                       e[10] == 0 && e[11] == 0;
    if (!whole || !IsPlausibleWarningRecord(found.bytes, config)) {
      f.damaged.push_back(i);
      continue;
    }
    found.list = static_cast<JournalList>(e[8]);
    found.destinations = resend ? e[9] : 0;
    f.entries.emplace_back(i, found);
  }
  // Oldest first, so that the copy kept of a twice-written record is the first.
  std::sort(f.entries.begin(), f.entries.end(),
            [](const auto &a, const auto &b) { return a.second.sequence < b.second.sequence; });
  std::vector<std::pair<std::uint32_t, WarningJournal::Entry>> once;
  for (const auto &[index, entry] : f.entries) {
    std::string key(1, static_cast<char>(entry.list));
    key.append(reinterpret_cast<const char *>(entry.bytes.data()), entry.bytes.size());
    if (seen.insert(key).second) {
      once.emplace_back(index, entry);
    } else {
      f.duplicates.push_back(index);
    }
  }
  f.entries = std::move(once);
  return f;
}

// Of a journal that the version before wrote (its keeps entry by entry): the warnings whose
// entry for the log a kill left without their entry for the text copy or for the mail. That
// version gave a keep's entries sequence numbers that follow one another, the log's first, then
// the text copy's, then those of the mail lists; a kill stops the keep under way, so what it cut
// is the newest entries of the file: those whose numbers follow one another back to where a
// number is missing (an entry let go), from their first entry for the log on. (A keep before it
// that no entry was let go from is whole.) Of these, the records handed over before their mail
// (mail result 0) without an entry in the text copy's list still need their line, and those
// without one in a mail list their mail. `entries` are in the order of their numbers.
struct KeepCutOff {
  std::vector<AlarmLogRecord> lines;
  std::vector<AlarmLogRecord> mails;
};
KeepCutOff CutOffKeep(const std::vector<std::pair<std::uint32_t, WarningJournal::Entry>> &entries) {
  if (entries.empty()) return {};
  std::size_t first = entries.size() - 1;
  while (first > 0 && entries[first - 1].second.sequence + 1 == entries[first].second.sequence)
    --first;
  while (first < entries.size() && entries[first].second.list != JournalList::kLog) ++first;
  std::multiset<RingRecord> copied;
  std::multiset<RingRecord> mailed;
  for (std::size_t i = first; i < entries.size(); ++i) {
    const WarningJournal::Entry &e = entries[i].second;
    if (e.list == JournalList::kText) copied.insert(e.bytes);
    if (e.list == JournalList::kMailLimits || e.list == JournalList::kMailOthers)
      mailed.insert(e.bytes);
  }
  // Takes one of the record's entries in `found`; false when it has none there.
  const auto take = [](std::multiset<RingRecord> &found, const RingRecord &bytes) {
    const auto it = found.find(bytes);
    if (it == found.end()) return false;
    found.erase(it);
    return true;
  };
  KeepCutOff out;
  for (std::size_t i = first; i < entries.size(); ++i) {
    const WarningJournal::Entry &e = entries[i].second;
    if (e.list != JournalList::kLog) continue;
    const AlarmLogRecord record = DecodeAlarmLogRecord(e.bytes.data());
    if (record.mailResult != 0) continue;
    if (!take(copied, e.bytes)) out.lines.push_back(record);
    if (!take(mailed, e.bytes)) out.mails.push_back(record);
  }
  return out;
}

struct OldFile {
  Problem problem = Problem::kNone;
  std::vector<AlarmLogRecord> records;
};

// A recovery file of an earlier version: the layout of alarm.lg, every record checked.
OldFile ReadOldRecoveryFile(const QString &path, const PrmNetConfig &config) {
  OldFile f;
  struct stat st {};
  const int fd = OpenOwnFile(path, f.problem, st);
  if (fd < 0) return f;
  std::vector<std::uint8_t> all;
  if (st.st_size > static_cast<off_t>(kRingRecordSize * kRingLogLimit)) {
    f.problem = Problem::kTooLarge;
  } else if (st.st_size % static_cast<off_t>(kRingRecordSize) != 0) {
    f.problem = Problem::kSize;
  } else {
    all.resize(static_cast<std::size_t>(st.st_size));
    if (!all.empty() && !ReadAt(fd, all.data(), all.size(), 0)) f.problem = Problem::kReadError;
  }
  ::close(fd);
  for (std::size_t at = 0; f.problem == Problem::kNone && at < all.size(); at += kRingRecordSize) {
    RingRecord bytes{};
    std::copy(all.begin() + static_cast<std::ptrdiff_t>(at),
              all.begin() + static_cast<std::ptrdiff_t>(at + kRingRecordSize), bytes.begin());
    if (!IsPlausibleWarningRecord(bytes, config)) f.problem = Problem::kRecords;
    f.records.push_back(DecodeAlarmLogRecord(bytes.data()));
  }
  if (f.problem != Problem::kNone) f.records.clear();
  return f;
}

QString SetAsideName(const QString &path, int n) {
  const QString stamp =
      QDateTime::fromSecsSinceEpoch(NowSeconds()).toString(QStringLiteral("yyyyMMdd-HHmmss"));
  return path + QStringLiteral(".damaged-") + stamp +
         (n > 1 ? QLatin1Char('-') + QString::number(n) : QString());
}

// Makes the set-aside file `path` readable by its user alone, as the journal is, whatever mode it
// came with.
void OwnerOnly(const QString &path) {
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || ::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
    qCWarning(lcWarnLog) << "cannot make the set-aside journal private:" << path;
  if (fd >= 0) ::close(fd);
}

// Renames the file to a name of its own beside it, never over another file, readable by its
// user alone; empty when it cannot be done.
QString SetAside(const QString &path) {
  const QByteArray from = QFile::encodeName(path);
  for (int n = 1; n < 100; ++n) {
    const QString target = SetAsideName(path, n);
    const QByteArray to = QFile::encodeName(target);
    bool moved =
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
    if (!moved && errno == EINVAL && ::link(from.constData(), to.constData()) == 0) {
      ::unlink(from.constData());
      moved = true;
    }
    if (moved) {
      OwnerOnly(target);
      // Set aside for good only once the folder is on the disk.
      SyncParentFolder(target);
      return target;
    }
    if (errno != EEXIST) break;
  }
  qCWarning(lcWarnLog) << "cannot set the recovery journal aside" << path;
  return QString();
}

// A copy of the file (open in `fd`) beside it, under a name of its own, readable by its user
// alone as the journal is; empty when it cannot be made.
QString CopyAside(const QString &path, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size > kJournalFileSize) return QString();
  QByteArray bytes(static_cast<qsizetype>(st.st_size), '\0');
  if (!bytes.isEmpty() &&
      !ReadAt(fd, reinterpret_cast<std::uint8_t *>(bytes.data()), bytes.size(), 0))
    return QString();
  for (int n = 1; n < 100; ++n) {
    const QString target = SetAsideName(path, n);
    struct stat there {};
    if (::lstat(QFile::encodeName(target).constData(), &there) == 0) continue;
    return WriteFileChecked(target, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
               ? target
               : QString();
  }
  return QString();
}

// The records that the journal's list does not hold yet (each held one matches one record).
std::vector<AlarmLogRecord> WithoutHeld(const WarningJournal &journal, JournalList list,
                                        const std::vector<AlarmLogRecord> &records) {
  if (records.empty()) return {};
  std::multiset<RingRecord> held;
  for (const WarningJournal::Entry &e : journal.Entries(list)) held.insert(e.bytes);
  std::vector<AlarmLogRecord> out;
  for (const AlarmLogRecord &r : records) {
    const auto encoded = EncodeAlarmLogRecord(r);
    RingRecord bytes{};
    std::copy(encoded.begin(), encoded.end(), bytes.begin());
    const auto it = held.find(bytes);
    if (it != held.end()) {
      held.erase(it);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::vector<AlarmLogRecord> Decoded(const std::vector<WarningJournal::Entry> &entries) {
  std::vector<AlarmLogRecord> out;
  out.reserve(entries.size());
  for (const WarningJournal::Entry &e : entries)
    out.push_back(DecodeAlarmLogRecord(e.bytes.data()));
  return out;
}

WarningEventList AsEvents(const std::vector<AlarmLogRecord> &records) {
  WarningEventList out;
  out.reserve(records.size());
  for (const AlarmLogRecord &r : records) {
    WarningEvent e;
    static_cast<AlarmLogRecord &>(e) = r;
    out.push_back(e);
  }
  return out;
}

template <typename List>
void PutFirst(List &list, const List &first) {
  list.insert(list.begin(), first.begin(), first.end());
}

// The end of the file (at most `limit` bytes), without opening anything but a plain file.
// The last `limit` bytes of the file before the run of NUL bytes that a power cut may have left
// at its end (the writer cuts that run before it appends).
QByteArray ReadTail(const QString &path, std::int64_t limit) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return QByteArray();
  QByteArray out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::int64_t end = st.st_size;
    std::array<std::uint8_t, 4096> chunk{};
    for (bool nul = true; nul && end > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(end, chunk.size()));
      if (!ReadAt(fd, chunk.data(), n, end - static_cast<std::int64_t>(n))) break;
      std::size_t kept = n;
      while (kept > 0 && chunk[kept - 1] == 0) --kept;
      nul = kept == 0;
      end -= static_cast<std::int64_t>(n - kept);
    }
    const std::int64_t size = std::min<std::int64_t>(end, limit);
    out.resize(static_cast<qsizetype>(size));
    if (size > 0 && !ReadAt(fd, reinterpret_cast<std::uint8_t *>(out.data()),
                            static_cast<std::size_t>(size), end - size)) {
      out.clear();
    }
  }
  ::close(fd);
  return out;
}

// How many of `lines`, from the first, stand at the end of this month's text copy already: a
// run ended after it had added them, before the journal let them go.
std::size_t LinesInTextCopy(const std::vector<AlarmLogRecord> &lines, const PrmNetConfig &config) {
  if (lines.empty()) return 0;
  AlarmLog format(QString{});
  format.SetConfig(config);
  const int separator = ReadLogSeparatorSetting();
  std::vector<QByteArray> wanted;
  std::int64_t bytes = 2;
  for (const AlarmLogRecord &r : lines) {
    std::string line = WideToAnsi(format.FormatRecord(r, 1, separator));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    wanted.emplace_back(line.data(), static_cast<qsizetype>(line.size()));
    bytes += static_cast<std::int64_t>(line.size()) + 2;
  }
  QByteArray tail = ReadTail(MonthlyLogFileName(true), std::min(bytes, kTextTailLimit));
  if (!tail.endsWith("\r\n")) return 0;
  tail.chop(2);
  const QList<QByteArray> fileLines = tail.split('\n');
  std::vector<QByteArray> last;
  for (const QByteArray &l : fileLines) last.push_back(l.endsWith('\r') ? l.chopped(1) : l);
  for (std::size_t j = std::min(wanted.size(), last.size()); j > 0; --j) {
    if (std::equal(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(j),
                   last.end() - static_cast<std::ptrdiff_t>(j))) {
      return j;
    }
  }
  return 0;
}

}  // namespace

QString WarningRecoveryFolder() {
  // The names the program gives its application object, so that this is its
  // AppLocalDataLocation whatever the application object says.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
         LoadResString(StrId::kCompanyName) + QLatin1Char('/') +
         LoadResString(StrId::kProductTitle);
}

QString WarningJournalPath() {
  return WarningRecoveryFolder() + QStringLiteral("/alarm_journal.lg");
}

OpenedWarningJournal OpenWarningJournal(const QString &folder, const PrmNetConfig &config) {
  OpenedWarningJournal out;
  // The user's data folder is private: one that is not is named, and nothing goes there.
  if (folder.isEmpty() ||
      MakePrivateFolder(folder, /*ownerOnly=*/false) != PrivateFolderState::kPrivate) {
    out.notices << FillResText(StrId::kJournalUnavailable, {Native(folder)});
    return out;
  }
  const QDir dir(folder);
  struct LeftFile {
    QString path;
    Problem problem;
  };
  std::vector<LeftFile> left;
  std::array<std::vector<AlarmLogRecord>, kJournalLastList> carried;  // by list, but kResend
  std::array<std::vector<AlarmLogRecord>, 4> carriedResend;           // by destination
  QStringList carriedFiles;
  std::uint64_t lostBefore = 0;
  bool noRoomBefore = false;
  bool cannotMake = false;
  // What a kill cut off from the keeps in journals of the version before, and whether the
  // journal of this run is one.
  KeepCutOff cutOff;
  bool entryByEntry = false;
  const auto make = [&](const QString &path) {
    if (out.journal || cannotMake) return;
    out.journal = WarningJournal::Create(path);
    if (!out.journal) cannotMake = true;
  };

  for (int n = 1; n <= kJournalNames; ++n) {
    const QString path = dir.filePath(n == 1 ? QStringLiteral("alarm_journal.lg")
                                             : QStringLiteral("alarm_journal-%1.lg").arg(n));
    JournalFile f = ReadJournalFile(path, config);
    if (f.problem == Problem::kMissing) {
      make(path);
      continue;
    }
    if (LeftAsItIs(f.problem)) {
      left.push_back({path, f.problem});
      continue;
    }
    if (f.problem != Problem::kNone) {
      const QString aside = SetAside(path);
      if (aside.isEmpty()) {
        left.push_back({path, Problem::kReadError});
        continue;
      }
      qCWarning(lcWarnLog) << "recovery journal set aside:" << aside;
      out.notices << FillResText(StrId::kJournalSetAside, {Reason(f.problem), Native(aside)});
      make(path);
      continue;
    }
    if (!f.damaged.empty()) {
      const QString copy = CopyAside(path, f.fd);
      qCWarning(lcWarnLog) << f.damaged.size() << "damaged entries in the recovery journal" << path;
      out.notices << FillResText(StrId::kJournalDamagedEntries,
                                 {QString::number(f.damaged.size()), Native(path),
                                  copy.isEmpty() ? QStringLiteral("-") : Native(copy)});
    }
    if (!f.duplicates.empty()) {
      qCWarning(lcWarnLog) << f.duplicates.size()
                           << "entries of the recovery journal repeat a record of their list and"
                              " are taken once:"
                           << path;
    }
    std::vector<std::uint32_t> clear = f.damaged;
    clear.insert(clear.end(), f.duplicates.begin(), f.duplicates.end());
    if (!clear.empty()) {
      const std::array<std::uint8_t, kJournalEntrySize> zeros{};
      for (std::uint32_t i : clear) {
        if (::pwrite(f.fd, zeros.data(), zeros.size(),
                     static_cast<off_t>(kJournalHeaderSize + kJournalEntrySize * i)) !=
            static_cast<ssize_t>(zeros.size())) {
          qCWarning(lcWarnLog) << "cannot clear a damaged entry of" << path;
        }
      }
      ::fdatasync(f.fd);
    }
    lostBefore += f.lost;
    if (f.capacity == 0) noRoomBefore = true;
    if (f.version == kJournalVersionEntryByEntry) {
      const KeepCutOff cut = CutOffKeep(f.entries);
      cutOff.lines.insert(cutOff.lines.end(), cut.lines.begin(), cut.lines.end());
      cutOff.mails.insert(cutOff.mails.end(), cut.mails.begin(), cut.mails.end());
    }
    if (!out.journal && f.capacity > 0) {
      out.journal = std::make_unique<WarningJournal>(path, f.fd, f.capacity, f.lost, f.entries);
      entryByEntry = f.version == kJournalVersionEntryByEntry;
      continue;
    }
    ::close(f.fd);
    if (!out.journal && !cannotMake) {
      // Made without room last time: it is made again, over the old one, now.
      make(path);
      if (out.journal) continue;
    }
    std::sort(f.entries.begin(), f.entries.end(),
              [](const auto &a, const auto &b) { return a.second.sequence < b.second.sequence; });
    for (const auto &[index, entry] : f.entries) {
      const AlarmLogRecord record = DecodeAlarmLogRecord(entry.bytes.data());
      if (entry.list != JournalList::kResend) {
        carried[static_cast<std::size_t>(entry.list)].push_back(record);
        continue;
      }
      for (int d = 1; d <= 4; ++d) {
        if ((entry.destinations & (1u << (d - 1))) != 0)
          carriedResend[static_cast<std::size_t>(d - 1)].push_back(record);
      }
    }
    carriedFiles << path;
  }

  // What the earlier versions left.
  for (const auto &[name, list] : {std::pair{kOldRecordFile, JournalList::kLog},
                                   std::pair{kOldLineFile, JournalList::kText}}) {
    const QString path = dir.filePath(QLatin1String(name));
    OldFile f = ReadOldRecoveryFile(path, config);
    if (f.problem == Problem::kMissing) continue;
    if (LeftAsItIs(f.problem)) {
      left.push_back({path, f.problem});
      continue;
    }
    if (f.problem != Problem::kNone) {
      const QString aside = SetAside(path);
      if (aside.isEmpty()) {
        left.push_back({path, Problem::kReadError});
      } else {
        out.notices << FillResText(StrId::kJournalSetAside, {Reason(f.problem), Native(aside)});
      }
      continue;
    }
    if (!out.journal) continue;
    // A start ended between taking them and removing the file has them in the journal already.
    if (out.journal->Keep(list, WithoutHeld(*out.journal, list, f.records))) QFile::remove(path);
  }

  if (out.journal) {
    bool all = true;
    for (std::size_t list = 1; list < carried.size(); ++list) {
      const auto l = static_cast<JournalList>(list);
      if (!out.journal->Keep(l, WithoutHeld(*out.journal, l, carried[list]))) all = false;
    }
    for (int d = 1; d <= 4; ++d) {
      if (!out.journal->KeepForResend(d, carriedResend[static_cast<std::size_t>(d - 1)]))
        all = false;
    }
    if (!cutOff.mails.empty()) {
      // They wait for the next mail, as warnings whose mail an end kept from them; the next
      // start finds them so if this one ends first.
      qCWarning(lcWarnLog) << cutOff.mails.size()
                           << "warnings of the recovery journal were cut off from their mail by"
                              " an end: they are mailed late";
    }
    std::vector<AlarmLogRecord> limits;
    std::vector<AlarmLogRecord> others;
    for (const AlarmLogRecord &r : cutOff.mails)
      (WarningClassOfKind(r.kind) == kSectionLimit ? limits : others).push_back(r);
    for (const auto &[list, records] :
         {std::pair{JournalList::kText, cutOff.lines}, std::pair{JournalList::kMailLimits, limits},
          std::pair{JournalList::kMailOthers, others}}) {
      if (!out.journal->Keep(list, WithoutHeld(*out.journal, list, records))) all = false;
    }
    if (all) {
      for (const QString &path : carriedFiles) QFile::remove(path);
      if (entryByEntry) out.journal->WriteCurrentVersion();
    }
  }
  const QString journalPath = out.journal ? Native(out.journal->Path()) : QStringLiteral("-");
  for (const LeftFile &f : left) {
    qCWarning(lcWarnLog) << "recovery journal cannot be used:" << f.path;
    out.notices << FillResText(StrId::kJournalUnusable,
                               {Reason(f.problem), Native(f.path), journalPath});
  }
  // A run that had no journal at all counted what it could not keep in the profile.
  const int lostWithoutJournal = ProfileGetInt(kJournalProfileSection, kLostKey, 0);
  if (lostWithoutJournal > 0) {
    lostBefore += static_cast<std::uint64_t>(lostWithoutJournal);
    ProfileWriteInt(kJournalProfileSection, kLostKey, 0);
  }
  if (lostBefore > 0) {
    out.notices << FillResText(StrId::kJournalLostRecords,
                               {QString::number(lostBefore), journalPath});
  }
  if (noRoomBefore) out.notices << FillResText(StrId::kJournalHadNoRoom, {journalPath});
  if (const QString dropped = DroppedBefore(); !dropped.isEmpty()) out.notices << dropped;
  if (out.journal && lostBefore > 0) out.journal->SetLost(0);
  if (!out.journal || out.journal->Capacity() == 0) {
    qCWarning(lcWarnLog) << "no recovery journal in" << folder;
    out.notices << FillResText(StrId::kJournalUnavailable, {Native(folder)});
  }
  return out;
}

void MergeWarningRecovery(WarningMailState &state, const PrmNetConfig &config) {
  const QString folder = WarningRecoveryFolder();
  // What a write of an earlier run left half made.
  RemoveStaleTemporaries(folder);
  OpenedWarningJournal opened = OpenWarningJournal(folder, config);
  for (const QString &notice : opened.notices) AppendNotice(notice);
  state.journal = std::shared_ptr<WarningJournal>(std::move(opened.journal));
  if (!state.journal) return;
  WarningJournal &journal = *state.journal;

  std::vector<AlarmLogRecord> records = Decoded(journal.Entries(JournalList::kLog));
  // A run ended between saving the log and letting the journal go left records the log has.
  // Records are compared by their bytes (a NaN scaling value is equal to itself there).
  RingLog logged(AlarmLog::DefaultPath());
  logged.Load();
  const std::set<RingRecord> inLogBytes(logged.Records().begin(), logged.Records().end());
  std::vector<AlarmLogRecord> inLog;
  std::vector<AlarmLogRecord> notInLog;
  for (const AlarmLogRecord &r : records) {
    const auto encoded = EncodeAlarmLogRecord(r);
    RingRecord bytes{};
    std::copy(encoded.begin(), encoded.end(), bytes.begin());
    (inLogBytes.count(bytes) != 0 ? inLog : notInLog).push_back(r);
  }
  journal.Release(JournalList::kLog, inLog);
  records = std::move(notInLog);

  std::vector<AlarmLogRecord> lines = Decoded(journal.Entries(JournalList::kText));
  const std::size_t added = LinesInTextCopy(lines, config);
  journal.Release(JournalList::kText,
                  std::vector<AlarmLogRecord>(lines.begin(),
                                              lines.begin() + static_cast<std::ptrdiff_t>(added)));
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(added));

  PutFirst(state.unsavedRecords, records);
  PutFirst(state.unwrittenTextLines, lines);

  // Events waiting for a mail are mailed only for units of the network: a record of another
  // unit reaches the log alone (a mail would name no unit of the network). A start without any
  // network (its settings file missing or unreadable) keeps them for a start that has one.
  const bool network = !config.Groups().empty();
  const auto inNetwork = [&config, network](std::uint32_t serial) {
    return !network || config.FindUnit(serial) != nullptr;
  };
  const auto ofNetwork = [&journal, &inNetwork](JournalList list) {
    std::vector<AlarmLogRecord> in;
    std::vector<AlarmLogRecord> out;
    for (const AlarmLogRecord &r : Decoded(journal.Entries(list)))
      (inNetwork(r.serial) ? in : out).push_back(r);
    if (!out.empty()) {
      qCWarning(lcWarnLog) << out.size()
                           << "warnings of the recovery journal name a unit outside the network:"
                              " they go to the warning log, not into a mail";
      journal.Release(list, out);
    }
    return in;
  };
  const WarningEventList unmailedLimits = AsEvents(ofNetwork(JournalList::kMailLimits));
  const WarningEventList unmailedOthers = AsEvents(ofNetwork(JournalList::kMailOthers));
  PutFirst(state.unmailedLimits, unmailedLimits);
  PutFirst(state.unmailedOthers, unmailedOthers);
  state.lateFromLastRun = unmailedLimits.size() + unmailedOthers.size();

  // Events whose mail failed wait for the resend of their destinations, which comes at once.
  // An event that waits for its mail as well (an end came between its failed mail and the end
  // of the mails of its analysis) goes with that mail alone, to each of its destinations: its
  // resend would mail it a second time.
  std::multiset<RingRecord> waitingForMail;
  for (const WarningEventList *list : {&unmailedLimits, &unmailedOthers}) {
    for (const WarningEvent &e : *list) {
      const auto encoded = EncodeAlarmLogRecord(e);
      RingRecord bytes{};
      std::copy(encoded.begin(), encoded.end(), bytes.begin());
      waitingForMail.insert(bytes);
    }
  }
  std::size_t resends = 0;
  for (const WarningJournal::Entry &e : journal.Entries(JournalList::kResend)) {
    const AlarmLogRecord record = DecodeAlarmLogRecord(e.bytes.data());
    if (!inNetwork(record.serial)) {
      for (int d = 1; d <= 4; ++d) journal.ReleaseResend(d, {record});
      qCWarning(lcWarnLog) << "a warning waiting for its resend names a unit outside the network:"
                              " it goes to the warning log alone";
      continue;
    }
    if (const auto it = waitingForMail.find(e.bytes); it != waitingForMail.end()) {
      waitingForMail.erase(it);
      for (int d = 1; d <= 4; ++d) journal.ReleaseResend(d, {record});
      continue;
    }
    WarningEvent event;
    static_cast<AlarmLogRecord &>(event) = record;
    for (int d = 1; d <= 4; ++d) {
      if ((e.destinations & (1u << (d - 1))) == 0) continue;
      PendingWarnings &p = state.pending[static_cast<std::size_t>(d - 1)];
      (WarningClassOfKind(record.kind) == kSectionLimit ? p.limits : p.others).push_back(event);
    }
    ++resends;
  }
  if (resends > 0) {
    state.resendTime = NowSeconds();
    AppendNotice(FillResText(StrId::kResendAfterEnd, {QString::number(resends)}));
  }

  const bool saved = SaveUnsavedWarningRecords(state, config);
  // Also records that a start ended after the log took them left in the journal: the notice of
  // that start was never said.
  // The log keeps its newest kRingLogLimit records: more are not said to have been added.
  const auto kept = [](std::size_t n) { return QString::number(std::min(n, kRingLogLimit)); };
  const std::size_t found = records.size() + inLog.size();
  if (found == 0) return;
  if (saved) {
    AppendNotice(FillResText(StrId::kAlarmRecoveryMerged, {kept(found)}));
    return;
  }
  if (!inLog.empty()) AppendNotice(FillResText(StrId::kAlarmRecoveryMerged, {kept(inLog.size())}));
  AppendNotice(FillResText(StrId::kAlarmRecoveryPending, {QString::number(records.size())}));
}

bool WarningRecordsKeptForNextStart(const WarningMailState &state) {
  return state.journal && state.journal->Capacity() > 0 && state.journal->LostThisRun() == 0;
}

void NoteWarningRecordsAtEnd(const WarningMailState &state) {
  if (!state.journal) {
    const std::size_t kept = state.unsavedRecords.size() + state.unwrittenTextLines.size() +
                             state.unmailedLimits.size() + state.unmailedOthers.size();
    if (kept > 0) {
      qCWarning(lcWarnLog) << state.unsavedRecords.size()
                           << "warning records could not reach the warning log and are lost:"
                              " there is no recovery journal";
    }
    return;
  }
  const WarningJournal &journal = *state.journal;
  const std::size_t records = journal.Entries(JournalList::kLog).size();
  const std::size_t lines = journal.Entries(JournalList::kText).size();
  const std::size_t mails = journal.Entries(JournalList::kMailLimits).size() +
                            journal.Entries(JournalList::kMailOthers).size() +
                            journal.Entries(JournalList::kResend).size();
  if (records + lines + mails > 0) {
    qCWarning(lcWarnLog).noquote()
        << QStringLiteral(
               "%1 warning records, %2 lines of the text copy and %3 warnings waiting "
               "for their mail are kept in %4 for the next start")
               .arg(records)
               .arg(lines)
               .arg(mails)
               .arg(journal.Path());
  }
  if (journal.LostThisRun() > 0) {
    qCWarning(lcWarnLog).noquote()
        << QStringLiteral("%1 warning records could not be kept in %2 and may be lost")
               .arg(journal.LostThisRun())
               .arg(journal.Path());
  }
}

namespace {

// A run without a journal counts the warnings it could not keep where the next start reads
// them; a warning counts once, by its entry for the log.
void CountLostWithoutJournal(JournalList list, std::size_t warnings) {
  if (list != JournalList::kLog || warnings == 0) return;
  const int before = ProfileGetInt(kJournalProfileSection, kLostKey, 0);
  ProfileWriteInt(kJournalProfileSection, kLostKey,
                  static_cast<int>(std::min<std::size_t>(before + warnings, INT_MAX)));
}

QString KindName(std::uint16_t kind) {
  switch (kind) {
    case kWarnLimitRecovered:
      return LoadResString(StrId::kLimitWarningRecovered);
    case kWarnBatteryLow:
      return LoadResString(StrId::kBatteryWarning);
    case kWarnBatteryRecovered:
      return LoadResString(StrId::kBatteryWarningRecovered);
    case kWarnSensorError:
      return LoadResString(StrId::kSensorFault);
    case kWarnSensorRecovered:
      return LoadResString(StrId::kSensorFaultRecovered);
    case kWarnRadioLost:
      return LoadResString(StrId::kRadioFault);
    case kWarnRadioRecovered:
      return LoadResString(StrId::kRadioFaultRecovered);
    default:
      return LoadResString(StrId::kLimitWarning);
  }
}

QString DroppedKey(std::uint16_t kind) {
  return QStringLiteral("dropped_%1").arg(kind);
}

// "上下限値警報 2件、電池警報 1件" of counts by kind, in the order of the kinds.
QString KindCounts(const std::map<std::uint16_t, std::size_t> &counts) {
  QStringList parts;
  std::map<QString, std::size_t> byName;
  std::vector<QString> order;
  for (const auto &[kind, n] : counts) {
    const QString name = KindName(kind);
    if (byName.count(name) == 0) order.push_back(name);
    byName[name] += n;
  }
  for (const QString &name : order)
    parts << FillResText(StrId::kDroppedKindCount, {name, QString::number(byName[name])});
  return parts.join(QStringLiteral("、"));
}

// The warnings let go at a limit that the profile counts already, since the start said what the
// run before let go: a warning let go from several lists (the log's kept records and the text
// copy's, the lists of several destinations) counts once for the next start. Bounded: past the
// bound it starts again, and a warning may then count twice.
struct DroppedCounted {
  std::mutex mutex;
  std::set<std::size_t> warnings;  // hashes of their records' bytes, without the mail result
};
DroppedCounted &Counted() {
  static auto *const counted = new DroppedCounted;
  return *counted;
}
constexpr std::size_t kDroppedCountedBound = kRingLogLimit * 16;

// What the run before let go at a limit, said once.
QString DroppedBefore() {
  {
    DroppedCounted &counted = Counted();
    std::lock_guard lock(counted.mutex);
    counted.warnings.clear();
  }
  std::map<std::uint16_t, std::size_t> counts;
  std::size_t total = 0;
  for (std::uint16_t kind = kWarnLimit; kind <= kWarnIntegLimit; ++kind) {
    const int n = ProfileGetInt(kJournalProfileSection, DroppedKey(kind), 0);
    if (n <= 0) continue;
    counts[kind] = static_cast<std::size_t>(n);
    total += static_cast<std::size_t>(n);
    ProfileWriteInt(kJournalProfileSection, DroppedKey(kind), 0);
  }
  if (total == 0) return QString();
  return FillResText(StrId::kWarningsDroppedBefore, {QString::number(total), KindCounts(counts)});
}

}  // namespace

void ReportDroppedWarnings(StrId what, const std::vector<AlarmLogRecord> &dropped) {
  if (dropped.empty()) return;
  std::map<std::uint16_t, std::size_t> counts;
  for (const AlarmLogRecord &r : dropped) ++counts[r.kind];
  const QString kinds = KindCounts(counts);
  qCWarning(lcWarnLog).noquote() << QStringLiteral("%1 warnings let go at the limit of %2 (%3)")
                                        .arg(dropped.size())
                                        .arg(kRingLogLimit)
                                        .arg(LoadResString(what));
  AppendNotice(
      FillResText(StrId::kWarningsDropped, {LoadResString(what), QString::number(kRingLogLimit),
                                            QString::number(dropped.size()), kinds}));
  std::map<std::uint16_t, std::size_t> firstTime;
  {
    DroppedCounted &counted = Counted();
    std::lock_guard lock(counted.mutex);
    for (const AlarmLogRecord &r : dropped) {
      // The warning, whatever mail result a list gave its record.
      AlarmLogRecord warning = r;
      warning.mailResult = 0;
      const auto bytes = EncodeAlarmLogRecord(warning);
      const std::size_t hash = std::hash<std::string_view>{}(
          std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
      if (counted.warnings.size() >= kDroppedCountedBound) counted.warnings.clear();
      if (counted.warnings.insert(hash).second) ++firstTime[r.kind];
    }
  }
  for (const auto &[kind, n] : firstTime) {
    const int before = ProfileGetInt(kJournalProfileSection, DroppedKey(kind), 0);
    ProfileWriteInt(kJournalProfileSection, DroppedKey(kind),
                    static_cast<int>(std::min<std::size_t>(before + n, INT_MAX)));
  }
}

void JournalKeep(WarningMailState *state, JournalList list,
                 const std::vector<AlarmLogRecord> &records) {
  if (state == nullptr) return;
  if (state->journal) {
    state->journal->Keep(list, records);
  } else {
    CountLostWithoutJournal(list, records.size());
  }
}

void JournalKeepAll(WarningMailState *state,
                    const std::vector<WarningJournal::ListRecords> &lists) {
  if (state == nullptr) return;
  if (state->journal) {
    state->journal->KeepAll(lists);
    return;
  }
  for (const auto &[list, records] : lists) CountLostWithoutJournal(list, records.size());
}

void JournalKeepForResend(WarningMailState *state, int destination,
                          const std::vector<AlarmLogRecord> &records) {
  if (state != nullptr && state->journal) state->journal->KeepForResend(destination, records);
}

void JournalReleaseResend(WarningMailState *state, int destination,
                          const std::vector<AlarmLogRecord> &records) {
  if (state != nullptr && state->journal) state->journal->ReleaseResend(destination, records);
}

void JournalRelease(WarningMailState *state, JournalList list,
                    const std::vector<AlarmLogRecord> &records) {
  if (state != nullptr && state->journal) state->journal->Release(list, records);
}

void JournalReplace(WarningMailState *state, JournalList list,
                    const std::vector<AlarmLogRecord> &from,
                    const std::vector<AlarmLogRecord> &to) {
  if (state != nullptr && state->journal) state->journal->Replace(list, from, to);
}

}  // namespace qz
