#include "common/safefile.h"

#include "common/logcat.h"
#include "common/notice.h"
#include "common/privatefolder.h"
#include "common/resstring.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace qz {
namespace {

std::mutex g_faultsMutex;
WriteFaults g_faults;

// Runs the installed fault hook, if any, at `point`.
void FaultPoint(const char *point, const QString &path) {
  std::function<void(const char *, const QString &)> at;
  {
    std::lock_guard<std::mutex> lock(g_faultsMutex);
    at = g_faults.at;
  }
  if (at) at(point, path);
}

// Whether the installed faults make the sync `sync` of `path` fail.
bool SyncFails(const char *sync, const QString &path) {
  std::function<bool(const char *, const QString &)> fails;
  {
    std::lock_guard<std::mutex> lock(g_faultsMutex);
    fails = g_faults.failSync;
  }
  if (fails && fails(sync, path)) {
    errno = EIO;
    return true;
  }
  return false;
}

// How many of `size` bytes the disk takes now (all of them without a fault installed).
std::size_t Room(std::size_t size) {
  std::lock_guard<std::mutex> lock(g_faultsMutex);
  if (g_faults.spaceLeft < 0) return size;
  const auto room = static_cast<std::size_t>(g_faults.spaceLeft);
  const std::size_t taken = size < room ? size : room;
  g_faults.spaceLeft -= static_cast<std::int64_t>(taken);
  return taken;
}

// Writes every byte or fails; a fault's full disk writes what fits, then fails with ENOSPC.
bool WriteAll(int fd, const char *data, std::size_t size, const QString &path) {
  FaultPoint("write", path);
  const std::size_t room = Room(size);
  std::size_t done = 0;
  while (done < room) {
    const ssize_t n = ::write(fd, data + done, room - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (room < size) {
    errno = ENOSPC;
    return false;
  }
  return true;
}

QByteArray Native(const QString &path) {
  return QFile::encodeName(path);
}

// The names that `wanted` takes, read from the listing to its end.
QStringList NamesIn(DIR *listing, const std::function<bool(const QString &name)> &wanted) {
  QStringList names;
  while (const dirent *entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const QString name = QFile::decodeName(entry->d_name);
    if (wanted(name)) names << name;
  }
  return names;
}

mode_t Mode(QFileDevice::Permissions p) {
  mode_t m = 0;
  if (p & QFileDevice::ReadOwner) m |= S_IRUSR;
  if (p & QFileDevice::WriteOwner) m |= S_IWUSR;
  if (p & QFileDevice::ExeOwner) m |= S_IXUSR;
  if (p & QFileDevice::ReadGroup) m |= S_IRGRP;
  if (p & QFileDevice::WriteGroup) m |= S_IWGRP;
  if (p & QFileDevice::ExeGroup) m |= S_IXGRP;
  if (p & QFileDevice::ReadOther) m |= S_IROTH;
  if (p & QFileDevice::WriteOther) m |= S_IWOTH;
  if (p & QFileDevice::ExeOther) m |= S_IXOTH;
  return m;
}

QString RandomPart() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString s;
  for (int i = 0; i < 6; ++i)
    s += QLatin1Char(
        kChars[QRandomGenerator::global()->bounded(static_cast<int>(sizeof kChars) - 1)]);
  return s;
}

}  // namespace

bool IsSafeFileTemporaryName(const QString &fileName) {
  static const QRegularExpression pattern(QStringLiteral("^\\..+\\.[A-Za-z0-9]{6}\\.tmp$"));
  return pattern.match(fileName).hasMatch();
}

namespace {

int Retried(int (*call)(int), int fd) {
  int rc = 0;
  do {
    rc = call(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Writes that went in but could not be synced, for the report (ReportSaveFailure).
std::mutex g_unsyncedMutex;
std::set<QString> g_unsynced;

void NoteUnsynced(const QString &path, bool unsynced) {
  std::lock_guard<std::mutex> lock(g_unsyncedMutex);
  if (unsynced)
    g_unsynced.insert(path);
  else
    g_unsynced.erase(path);
}

bool IsUnsynced(const QString &path) {
  std::lock_guard<std::mutex> lock(g_unsyncedMutex);
  return g_unsynced.count(path) != 0;
}

}  // namespace

bool SyncFile(int fd, const QString &path) {
  if (SyncFails("file-sync", path) || Retried(::fsync, fd) != 0) return false;
  FaultPoint("file-synced", path);
  return true;
}

bool SyncFileData(int fd, const QString &path) {
  if (SyncFails("data-sync", path) || Retried(::fdatasync, fd) != 0) return false;
  FaultPoint("data-synced", path);
  return true;
}

bool SyncFolder(int dirFd, const QString &folder) {
  if (SyncFails("folder-sync", folder) || Retried(::fsync, dirFd) != 0) {
    qCWarning(lcCommon, "cannot sync the folder %s: %s", qUtf8Printable(folder),
              std::strerror(errno));
    return false;
  }
  FaultPoint("folder-synced", folder);
  return true;
}

bool SyncFolder(const QString &folder) {
  const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = SyncFolder(fd, QDir::cleanPath(folder));
  ::close(fd);
  return ok;
}

bool SyncParentFolder(const QString &path) {
  return SyncFolder(QFileInfo(QDir::cleanPath(path)).absolutePath());
}

SafeFile::SafeFile(QString path, QFileDevice::Permissions permissions)
    : path_(std::move(path)), permissions_(permissions) {}

SafeFile::~SafeFile() {
  Cancel();
}

bool SafeFile::Open() {
  Cancel();
  failed_ = false;
  if (path_.isEmpty() || QFileInfo(path_).isDir()) {
    failed_ = true;
    return false;
  }
  FaultPoint("open", path_);
  const QFileInfo info(path_);
  const QString folder = info.dir().path();
  name_ = info.fileName();
  // Everything happens relative to the open folder: what is put in the folder's place
  // meanwhile is not written into. One of the program's private work folders is opened only
  // when it is a real folder of the user's own that no other user may write into.
  if (IsDeclaredPrivateFolder(folder)) {
    const PrivateFolder work = PrivateFolder::Open(folder);
    if (work.IsOpen()) dirFd_ = ::fcntl(work.Descriptor(), F_DUPFD_CLOEXEC, 0);
  } else {
    dirFd_ = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dirFd_ < 0) {
    failed_ = true;
    return false;
  }
  const QByteArray nativeName = Native(name_);
  // The name is replaced, never written through: a symbolic link in its place (one that another
  // user planted in a shared folder) is refused, and so is anything but a regular file.
  struct stat old {};
  const bool exists = ::fstatat(dirFd_, nativeName.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    qCWarning(lcCommon, "%s is not a regular file (%s): not written", qUtf8Printable(path_),
              S_ISLNK(old.st_mode) ? "a symbolic link" : "another kind of file");
    Cancel();
    failed_ = true;
    return false;
  }
  QString name = name_;
  if (name.size() > 100) name.truncate(100);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = QLatin1Char('.') + name + QLatin1Char('.') + RandomPart() + QStringLiteral(".tmp");
    FaultPoint("temporary", path_);
    // A new file, never one that is there already (whoever made it): O_EXCL.
    fd_ = ::openat(dirFd_, Native(temporary_).constData(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode(permissions_));
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    temporary_.clear();
    Cancel();
    failed_ = true;
    return false;
  }
  // With the default permissions a replaced file keeps its own and a new one gets what the
  // user's umask leaves of them; either way it ends readable and writable by its user, as the
  // program reads back what it wrote. Other permissions are set exactly as asked: the umask
  // neither adds to a secret file's nor takes from them.
  mode_t mode = Mode(permissions_);
  if (permissions_ == kDefaultPermissions) {
    struct stat made {};
    if (exists)
      mode = old.st_mode & 0777;
    else if (::fstat(fd_, &made) == 0)
      mode = made.st_mode & 0777;
    mode |= S_IRUSR | S_IWUSR;
  }
  if (::fchmod(fd_, mode) != 0 && permissions_ != kDefaultPermissions) {
    // A secret file that would keep what the umask gave it is not written at all.
    qCWarning(lcCommon, "cannot set the mode of %s: not written", qUtf8Printable(path_));
    Cancel();
    failed_ = true;
    return false;
  }
  return true;
}

QString SafeFile::TemporaryPath() const {
  if (temporary_.isEmpty()) return QString();
  return QFileInfo(path_).dir().filePath(temporary_);
}

bool SafeFile::Write(const char *data, std::size_t size) {
  if (fd_ < 0 || failed_) {
    failed_ = true;
    return false;
  }
  if (size == 0) return true;
  if (!WriteAll(fd_, data, size, path_)) failed_ = true;
  return !failed_;
}

bool SafeFile::Commit() {
  renamed_ = false;
  if (fd_ < 0) return false;
  bool ok = !failed_;
  if (ok) {
    FaultPoint("sync", path_);
    ok = SyncFile(fd_, TemporaryPath());
  }
  if (::close(fd_) != 0) ok = false;
  fd_ = -1;
  if (ok) {
    FaultPoint("rename", path_);
    ok = ::renameat(dirFd_, Native(temporary_).constData(), dirFd_, Native(name_).constData()) == 0;
  }
  if (!ok) {
    ::unlinkat(dirFd_, Native(temporary_).constData(), 0);
    failed_ = true;
  }
  temporary_.clear();
  if (ok) {
    renamed_ = true;
    FaultPoint("committed", path_);
    // The new name is on the disk only once the folder is: until then a power cut gives the
    // old file back (and the temporary one, as a stale file of the folder).
    ok = SyncFolder(dirFd_, QFileInfo(path_).dir().path());
    NoteUnsynced(path_, !ok);
    if (!ok) failed_ = true;
  }
  ::close(dirFd_);
  dirFd_ = -1;
  return ok;
}

void SafeFile::Cancel() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.isEmpty()) {
    if (dirFd_ >= 0) ::unlinkat(dirFd_, Native(temporary_).constData(), 0);
    temporary_.clear();
  }
  if (dirFd_ >= 0) {
    ::close(dirFd_);
    dirFd_ = -1;
  }
}

bool WriteFileChecked(const QString &path, const QByteArray &bytes,
                      QFileDevice::Permissions permissions) {
  SafeFile file(path, permissions);
  return file.Open() && file.Write(bytes) && file.Commit();
}

bool CanCreateFileIn(const QString &folder) {
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
  SafeFile probe(QDir(folder).filePath(QStringLiteral("write-check")));
  const bool created = probe.Open();
  probe.Cancel();
  return created;
}

bool OpenForReading(QFile &file) {
  std::function<bool(const QString &)> unreadable;
  {
    std::lock_guard<std::mutex> lock(g_faultsMutex);
    unreadable = g_faults.unreadable;
  }
  if (unreadable && unreadable(file.fileName())) return false;
  return file.open(QIODevice::ReadOnly);
}

bool CopyFileChecked(const QString &from, const QString &to) {
  QFile source(from);
  if (!QFileInfo(from).isFile() || !OpenForReading(source)) return false;
  const QByteArray bytes = source.readAll();
  if (source.error() != QFileDevice::NoError) return false;
  return WriteFileChecked(to, bytes);
}

namespace {

// Why appends to a file were refused, for the report on the main thread (which asks the file
// system nothing): another user's file (its owner), or a file the program did not start.
struct AppendRefusal {
  bool otherOwner = false;
  uid_t owner = 0;
  bool notStartedHere = false;
};
std::mutex g_refusalsMutex;
std::map<QString, AppendRefusal> g_refusals;

void NoteRefusal(const QString &path, const AppendRefusal &refusal) {
  std::lock_guard<std::mutex> lock(g_refusalsMutex);
  g_refusals[path] = refusal;
}

void ClearRefusal(const QString &path) {
  std::lock_guard<std::mutex> lock(g_refusalsMutex);
  g_refusals.erase(path);
}

std::optional<AppendRefusal> RefusalOf(const QString &path) {
  std::lock_guard<std::mutex> lock(g_refusalsMutex);
  const auto it = g_refusals.find(path);
  if (it == g_refusals.end()) return std::nullopt;
  return it->second;
}

QString UserName(uid_t uid) {
  const passwd *entry = ::getpwuid(uid);
  return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

// Paths whose NUL tail was said already in this run.
std::mutex g_nulSaidMutex;
std::set<QString> g_nulSaid;

void ReportNulTail(const QString &path, std::int64_t bytes) {
  qCWarning(lcCommon, "%s ended in %lld NUL bytes (a write lost at a power cut): cut off",
            qUtf8Printable(path), static_cast<long long>(bytes));
  {
    std::lock_guard<std::mutex> lock(g_nulSaidMutex);
    if (!g_nulSaid.insert(path).second) return;
  }
  AppendNotice(
      FillResText(StrId::kNulTailCut, {QString::number(bytes), QDir::toNativeSeparators(path)}));
}

// Cuts the run of NUL bytes at the end of the open file (`size` bytes long) and syncs the cut.
// The new size, or -1 when the file could not be read or cut.
off_t CutNulRun(int fd, off_t size, const QString &path) {
  constexpr off_t kChunk = 4096;
  off_t end = size;
  char buffer[kChunk];
  while (end > 0) {
    const off_t from = end > kChunk ? end - kChunk : 0;
    const auto want = static_cast<std::size_t>(end - from);
    if (::pread(fd, buffer, want, from) != static_cast<ssize_t>(want)) return -1;
    std::size_t n = want;
    while (n > 0 && buffer[n - 1] == '\0') --n;
    end = from + static_cast<off_t>(n);
    if (n > 0) break;
  }
  if (end == size) return size;
  if (::ftruncate(fd, end) != 0 || !SyncFileData(fd, path)) return -1;
  ReportNulTail(path, size - end);
  return end;
}

// The append of AppendFileChecked; with `header`, the rules of AppendRowsChecked.
bool Append(const QString &path, const QByteArray &bytes, AppendLine mode, AppendSync sync,
            const QByteArray *header, const QByteArray *mark) {
  if (path.isEmpty() || QFileInfo(path).isDir()) return false;
  FaultPoint("open", path);
  // A new file is made as new (never through a name that appeared meanwhile), an existing one
  // is opened only when it is itself a file: a symbolic link in its place is not followed, so
  // that no row goes into a file that someone else chose. Without O_NONBLOCK the open of a
  // named pipe planted there would wait for a reader.
  const QByteArray native = Native(path);
  int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  const bool made = fd >= 0;
  if (fd < 0 && errno == EEXIST)
    fd = ::open(native.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP)
      qCWarning(lcCommon, "%s is a symbolic link: nothing appended", qUtf8Printable(path));
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) qCWarning(lcCommon, "%s is not a regular file: nothing appended", qUtf8Printable(path));
  if (ok && st.st_uid != ::geteuid()) {
    // Another user's file in a folder shared with them: its rows are theirs, and what the
    // program would add could be read or changed by them.
    qCWarning(lcCommon, "%s belongs to another user (%s): nothing appended", qUtf8Printable(path),
              qUtf8Printable(UserName(st.st_uid)));
    NoteRefusal(path, {true, st.st_uid, false});
    ok = false;
  }
  if (ok) ok = ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  off_t before = ok ? st.st_size : 0;
  // What a power cut left of an append that was not synced: the size went to the disk, the
  // bytes did not. The next line goes where the last whole one ended.
  if (ok && before > 0) {
    before = CutNulRun(fd, before, path);
    ok = before >= 0;
  }
  QByteArray out;
  if (ok && header != nullptr && before == 0) {
    out = *header;
  } else if (ok && header != nullptr) {
    // Rows go only under the header of a file the program started.
    QByteArray start(static_cast<qsizetype>(mark->size()), '\0');
    ok = mark->isEmpty() ||
         (::pread(fd, start.data(), static_cast<std::size_t>(start.size()), 0) == start.size() &&
          start == *mark);
    if (!ok) {
      qCWarning(lcCommon, "%s was not started by the program (no header): nothing appended",
                qUtf8Printable(path));
      NoteRefusal(path, {false, 0, true});
    }
  }
  if (ok && mode == AppendLine::kOnLineStart && before > 0) {
    char last = 0;
    ok = ::pread(fd, &last, 1, before - 1) == 1;
    // Only the missing part of the line end: a row cut after its CR gets the LF alone.
    if (ok && last == '\r')
      out = QByteArrayLiteral("\n");
    else if (ok && last != '\n')
      out = QByteArrayLiteral("\r\n");
  }
  out += bytes;
  if (ok) ok = ::lseek(fd, before, SEEK_SET) == before;
  bool written = false;
  if (ok) {
    FaultPoint("append", path);
    ok = WriteAll(fd, out.constData(), static_cast<std::size_t>(out.size()), path);
    if (!ok) {
      // Whole or not at all: what part of the row got in goes again.
      if (::ftruncate(fd, before) != 0) {
        // Nothing more can be done; the next row starts on a new line all the same.
      }
    }
    written = ok;
    if (written) FaultPoint("appended", path);
  }
  if (written && sync == AppendSync::kData) {
    // Done only once on the disk: whoever acts on it (lets a journal entry go) may.
    ok = SyncFileData(fd, path) && (!made || SyncParentFolder(path));
    NoteUnsynced(path, !ok);
  }
  if (::close(fd) != 0) ok = false;
  if (ok) ClearRefusal(path);
  return ok;
}

}  // namespace

bool AppendFileChecked(const QString &path, const QByteArray &bytes, AppendLine mode,
                       AppendSync sync) {
  return Append(path, bytes, mode, sync, nullptr, nullptr);
}

bool AppendRowsChecked(const QString &path, const QByteArray &header, const QByteArray &mark,
                       const QByteArray &rows) {
  return Append(path, rows, AppendLine::kOnLineStart, AppendSync::kNone, &header, &mark);
}

bool SyncAppended(const QString &path, bool folderToo) {
  // Never through a link: what is not the file appended to is not synced, nor said.
  const int fd = ::open(Native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = SyncFileData(fd, path);
  ::close(fd);
  if (ok && folderToo) ok = SyncParentFolder(path);
  if (!ok) qCWarning(lcCommon, "what was appended to %s cannot be synced", qUtf8Printable(path));
  NoteUnsynced(path, !ok);
  return ok;
}

std::int64_t CutNulTail(const QString &path) {
  const int fd = ::open(Native(path).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  std::int64_t cut = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    const off_t end = st.st_size > 0 ? CutNulRun(fd, st.st_size, path) : 0;
    if (end >= 0) cut = static_cast<std::int64_t>(st.st_size - end);
  }
  ::close(fd);
  return cut;
}

void ReportFileNotice(StrId textId, const QString &path) {
  // A write that went in but could not be synced did not keep the original: it says what it is.
  if (textId == StrId::kSaveFailedOriginalKept && IsUnsynced(path)) textId = StrId::kWriteNotSynced;
  // An append that was refused for what the file is says so, whatever the caller took it for.
  if (textId == StrId::kSaveFailedOriginalKept || textId == StrId::kWriteRefusedLink) {
    if (const std::optional<AppendRefusal> refusal = RefusalOf(path)) {
      const QString native = QDir::toNativeSeparators(path);
      AppendNotice(refusal->otherOwner ? FillResText(StrId::kWriteRefusedOtherOwner,
                                                     {UserName(refusal->owner), native})
                                       : FillResText(StrId::kCsvNotStartedHere, {native}));
      return;
    }
  }
  QString text = LoadResString(textId);
  text.replace(QStringLiteral("%s"), QDir::toNativeSeparators(path));
  AppendNotice(text);
}

void ReportSaveFailure(const QString &path) {
  if (RefusalOf(path) || IsUnsynced(path)) {
    ReportFileNotice(StrId::kSaveFailedOriginalKept, path);
    return;
  }
  // A link in the file's place is named as such: the user (or the one who shares the folder)
  // has to remove it before anything is written there again.
  ReportFileNotice(IsSymbolicLink(path) ? StrId::kWriteRefusedLink : StrId::kSaveFailedOriginalKept,
                   path);
}

bool IsSymbolicLink(const QString &path) {
  struct stat st {};
  return !path.isEmpty() && ::lstat(Native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool ReadableByOthers(const QString &path) {
  struct stat st {};
  return !path.isEmpty() && ::stat(Native(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

void PassFaultPoint(const char *point, const QString &path) {
  FaultPoint(point, path);
}

WriteFaults SetWriteFaults(WriteFaults faults) {
  std::lock_guard<std::mutex> lock(g_faultsMutex);
  WriteFaults previous = std::move(g_faults);
  g_faults = std::move(faults);
  return previous;
}

int RemoveStaleTemporaries(const QString &folder,
                           const std::function<bool(const QString &name)> &extra) {
  if (folder.isEmpty()) return 0;
  const auto stale = [&extra](const QString &name) {
    return IsSafeFileTemporaryName(name) || (extra && extra(name));
  };
  if (IsDeclaredPrivateFolder(folder)) {
    // A private work folder is cleared only when it is one, and through the folder opened:
    // nothing in another folder put in its place is removed.
    const PrivateFolder work = PrivateFolder::Open(folder, /*make=*/false);
    if (!work.IsOpen()) return 0;
    const int fd = ::fcntl(work.Descriptor(), F_DUPFD_CLOEXEC, 0);
    DIR *listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (listing == nullptr) {
      if (fd >= 0) ::close(fd);
      return 0;
    }
    const QStringList names = NamesIn(listing, stale);
    ::closedir(listing);
    int removed = 0;
    for (const QString &name : names) {
      struct stat st {};
      if (::fstatat(work.Descriptor(), Native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          S_ISDIR(st.st_mode))
        continue;
      if (::unlinkat(work.Descriptor(), Native(name).constData(), 0) == 0) ++removed;
    }
    return removed;
  }
  // A unit's folder holds years of data files: only the names are read, and only what is stale
  // by its name is looked at further.
  DIR *listing = ::opendir(Native(folder).constData());
  if (listing == nullptr) return 0;
  const int fd = ::dirfd(listing);
  int removed = 0;
  for (const QString &name : NamesIn(listing, stale)) {
    // Files only: what is a folder, or leads to one, stays.
    struct stat st {};
    if (::fstatat(fd, Native(name).constData(), &st, 0) == 0 && S_ISDIR(st.st_mode)) continue;
    if (::unlinkat(fd, Native(name).constData(), 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace qz
