/*
 * Keeps the program's folders and files its user's own: folders are made or checked without
 * following links, given a private mode, and refused when they are links, another user's, or not
 * folders. A process-wide registry behind one mutex records the declared kind of each folder,
 * folders already made this run, refusals already named, and folders that lost others' write bits
 * and are still to be told. Refusals go to an installed reporter or, without one, to a notice
 * posted to the main thread. PrivateFolder holds a checked folder open and creates, replaces and
 * removes files relative to that descriptor.
 */
#include "common/privatefolder.h"

#include "common/jobtools.h"
#include "common/logcat.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace qz {
namespace {

// Shared by every function here; each field is read and written only under its mutex.
struct Registry {
  std::mutex mutex;
  PrivateFolderReporter reporter;
  std::map<QString, PrivateFolderState> reported;  // refused folders already named
  std::map<QString, bool> declared;                // by folder: whether it is its owner's alone
  std::set<QString> made;                          // folders made private in this run
  QStringList closed;  // folders that lost the write bits of others, not said yet
};

// Never destroyed: a mail's files are removed by a thread let go at the end, which may still
// ask after the program's statics are gone.
Registry &Reg() {
  static Registry *registry = new Registry;
  return *registry;
}

QByteArray Native(const QString &path) {
  return QFile::encodeName(path);
}

// The folder as the registry and the reports name it: without a trailing separator.
QString Key(const QString &folder) {
  // cleanPath also folds "a//b/./c/" into "a/b/c", so spellings of one folder share one registry
  // entry.
  QString key = QDir::cleanPath(folder);
  return key;
}

// Forgets an earlier refusal of the folder, so that a later refusal is named again even with the
// same state.
void Accepted(const QString &folder) {
  std::lock_guard<std::mutex> lock(Reg().mutex);
  Reg().reported.erase(Key(folder));
}

// One notice lists every folder, one per line, in the platform's separators.
QString ClosedNotice(const QStringList &folders) {
  QStringList shown;
  for (const QString &folder : folders) shown << QDir::toNativeSeparators(Key(folder));
  return FillResText(StrId::kFoldersClosedToOthers, {shown.join(QLatin1Char('\n'))});
}

// `folder` was there, the user's own, and has lost the write bits of others: said with the
// others (SayFoldersClosedToOthers).
void Closed(const QString &folder) {
  qCInfo(lcCommon, "%s could be written by other users: it no longer can", qUtf8Printable(folder));
  std::lock_guard<std::mutex> lock(Reg().mutex);
  // Each folder is queued once until SayFoldersClosedToOthers takes the list.
  if (!Reg().closed.contains(Key(folder))) Reg().closed << Key(folder);
}

// Gives the folder open at `fd` (the user's own) the mode `wanted`; false when it cannot.
bool TakeOthersWrite(int fd, const QString &folder, mode_t wanted) {
  if (::fchmod(fd, wanted) == 0) return true;
  qCWarning(lcCommon, "cannot make %s private: %s", qUtf8Printable(folder), std::strerror(errno));
  return false;
}

PrivateFolderState StateOf(const struct stat &st) {
  // A link is judged first; lstat can report one here, while fstat on an opened folder never does.
  // A folder of the user's own with group or other write counts as open to others.
  if (S_ISLNK(st.st_mode)) return PrivateFolderState::kLink;
  if (!S_ISDIR(st.st_mode)) return PrivateFolderState::kNotFolder;
  if (st.st_uid != ::geteuid()) return PrivateFolderState::kOtherOwner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return PrivateFolderState::kOpenToOthers;
  return PrivateFolderState::kPrivate;
}

int OpenFolderNoFollow(const QString &folder) {
  // O_NOFOLLOW makes a link in the folder's place fail the open rather than be followed.
  return ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why `folder` could not be opened as a folder (lstat).
PrivateFolderState OpenFailure(const QString &folder) {
  struct stat st {};
  if (::lstat(Native(folder).constData(), &st) != 0) return PrivateFolderState::kMissing;
  const PrivateFolderState state = StateOf(st);
  // A path that looks private yet did not open becomes kCannotMake, so the failure never reads as
  // success.
  return state == PrivateFolderState::kPrivate ? PrivateFolderState::kCannotMake : state;
}

QString RandomPart() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString s;
  // Six characters, each drawn from the 62 letters and digits.
  for (int i = 0; i < 6; ++i)
    s += QLatin1Char(
        kChars[QRandomGenerator::global()->bounded(static_cast<int>(sizeof kChars) - 1)]);
  return s;
}

bool WriteAllTo(int fd, const QByteArray &bytes) {
  qsizetype done = 0;
  // write may take fewer bytes than asked; the loop goes on from where it stopped and retries
  // after a signal.
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

void CloseUmaskToOthers() {
  // The umask can only be read by setting it, so it is set to 0 for a moment and then restored
  // with group and other write added: 022 stays 022, 002 becomes 022.
  const mode_t current = ::umask(0);
  ::umask(current | S_IWGRP | S_IWOTH);
}

int OpenOwnFile(const QString &path, OwnFileState &state) {
  state = OwnFileState::kMissing;
  if (path.isEmpty()) return -1;
  // Without O_NONBLOCK a FIFO in the file's place would hold the open up until a writer came.
  const int fd = ::open(Native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Only a link is told apart; any other failure to open is kMissing.
    if (errno == ELOOP) state = OwnFileState::kLink;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    state = OwnFileState::kMissing;
  } else if (!S_ISREG(st.st_mode)) {
    state = OwnFileState::kNotFile;
  } else if (st.st_uid != ::geteuid()) {
    state = OwnFileState::kOtherOwner;
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    state = OwnFileState::kOpenToOthers;
  } else {
    state = OwnFileState::kUsable;
  }
  // The descriptor goes back to blocking reads only after every check passed; a refused file is
  // closed and -1 returned, with the state set.
  if (state != OwnFileState::kUsable ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

OwnFileState CheckOwnFile(const QString &path) {
  OwnFileState state = OwnFileState::kMissing;
  const int fd = OpenOwnFile(path, state);
  if (fd >= 0) ::close(fd);
  return state;
}

QString OwnFileStateReason(OwnFileState state) {
  switch (state) {
    case OwnFileState::kUsable:
      return QString();
    case OwnFileState::kMissing:
      return LoadResString(StrId::kPathUnreadable);
    case OwnFileState::kLink:
      return LoadResString(StrId::kPathIsLink);
    case OwnFileState::kNotFile:
      return LoadResString(StrId::kPathNotFile);
    case OwnFileState::kOtherOwner:
      return LoadResString(StrId::kPathOtherOwner);
    case OwnFileState::kOpenToOthers:
      return LoadResString(StrId::kPathOpenToOthers);
  }
  return QString();
}

const char *OwnFileStateText(OwnFileState state) {
  switch (state) {
    case OwnFileState::kUsable:
      return "a file of the user's own";
    case OwnFileState::kMissing:
      return "cannot be opened";
    case OwnFileState::kLink:
      return "a symbolic link";
    case OwnFileState::kNotFile:
      return "not a regular file";
    case OwnFileState::kOtherOwner:
      return "owned by another user";
    case OwnFileState::kOpenToOthers:
      return "writable by other users";
  }
  return "refused";
}

bool MakeFolderWithoutOthersWrite(const QString &path) {
  if (path.isEmpty()) return false;
  // A folder already there is left as it is, whatever its mode.
  if (QFileInfo(path).isDir()) return true;
  const QString parent = QFileInfo(path).absolutePath();
  // Parents are made first, from the top down; the parent of the root is the root itself, which
  // ends the recursion.
  if (parent != path && !MakeFolderWithoutOthersWrite(parent)) return false;
  // 0755 never gives group or other write, and the umask can only take bits away.
  if (::mkdir(Native(path).constData(), 0755) == 0) {
    // A folder made is there after a power cut only once its parent is on the disk.
    SyncParentFolder(path);
    return true;
  }
  // Another process making the same folder at the same moment still counts as success.
  return errno == EEXIST && QFileInfo(path).isDir();
}

PrivateFolderState CheckPrivateFolder(const QString &folder) {
  struct stat st {};
  // lstat, so a link is reported as kLink rather than as what it points to.
  if (folder.isEmpty() || ::lstat(Native(folder).constData(), &st) != 0)
    return PrivateFolderState::kMissing;
  return StateOf(st);
}

PrivateFolderState MakePrivateFolder(const QString &folder, bool ownerOnly) {
  if (folder.isEmpty()) return PrivateFolderState::kMissing;
  const QString parent = QFileInfo(folder).absolutePath();
  // mkdir makes the folder new or fails: one that someone else made first is judged below,
  // never taken over. The umask may take from 0700, never add to it.
  bool made = false;
  if (MakeFolderWithoutOthersWrite(parent) && ::mkdir(Native(folder).constData(), 0700) == 0) {
    made = true;
    SyncParentFolder(folder);
  }
  PrivateFolderState state = PrivateFolderState::kPrivate;
  const int fd = OpenFolderNoFollow(folder);
  if (fd < 0) {
    state = OpenFailure(folder);
    if (state == PrivateFolderState::kMissing) state = PrivateFolderState::kCannotMake;
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      state = PrivateFolderState::kCannotMake;
    } else if (st.st_uid != ::geteuid()) {
      // Another user's folder is never changed, only refused.
      state = PrivateFolderState::kOtherOwner;
    } else {
      const mode_t mode = st.st_mode & 07777;
      // A folder made here, or one for its owner alone, gets exactly 0700; otherwise only group
      // and other write are removed: 0775 becomes 0755, and 0755 is left alone.
      const mode_t wanted = made || ownerOnly ? 0700 : (mode & ~(S_IWGRP | S_IWOTH));
      const bool openToOthers = (mode & (S_IWGRP | S_IWOTH)) != 0;
      // The mode is changed only when it differs, and the folder is looked at again afterwards, so
      // the state reflects the mode it really has.
      if (mode != wanted && !TakeOthersWrite(fd, folder, wanted)) {
        state = PrivateFolderState::kModeNotSet;
      } else if (::fstat(fd, &st) != 0) {
        state = PrivateFolderState::kCannotMake;
      } else {
        state = StateOf(st);
        // Only a folder that was already there and open to others is queued for the notice; a new
        // one is not.
        if (state == PrivateFolderState::kPrivate && openToOthers && !made) Closed(folder);
      }
    }
    ::close(fd);
  }
  if (state == PrivateFolderState::kPrivate) {
    Accepted(folder);
  } else {
    ReportPrivateFolderRefusal(folder, state);
  }
  {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    // Recorded whatever the outcome, so MakePrivateFolderOnce never tries this folder again in the
    // run, not even after a refusal.
    Reg().made.insert(Key(folder));
  }
  return state;
}

PrivateFolderState CloseFolderToOthers(const QString &folder) {
  if (folder.isEmpty()) return PrivateFolderState::kMissing;
  // A folder that is there is left for the check below: one that others made in its place is
  // judged, never taken over.
  MakeFolderWithoutOthersWrite(folder);
  PrivateFolderState state = PrivateFolderState::kPrivate;
  const int fd = OpenFolderNoFollow(folder);
  if (fd < 0) {
    state = OpenFailure(folder);
    if (state == PrivateFolderState::kMissing) state = PrivateFolderState::kCannotMake;
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      state = PrivateFolderState::kCannotMake;
    } else if (st.st_uid != ::geteuid()) {
      state = PrivateFolderState::kOtherOwner;
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      if (!TakeOthersWrite(fd, folder, st.st_mode & 07777 & ~(S_IWGRP | S_IWOTH))) {
        state = PrivateFolderState::kModeNotSet;
      } else {
        state = ::fstat(fd, &st) == 0 ? StateOf(st) : PrivateFolderState::kCannotMake;
        if (state == PrivateFolderState::kPrivate) Closed(folder);
      }
    }
    ::close(fd);
  }
  if (state == PrivateFolderState::kPrivate) {
    Accepted(folder);
  } else if (state != PrivateFolderState::kCannotMake) {
    // One that cannot be made (a configured root on a drive that is not there) is left to the
    // writes into it, which report their own failures.
    ReportPrivateFolderRefusal(folder, state);
  }
  return state;
}

QStringList FoldersClosedToOthers() {
  std::lock_guard<std::mutex> lock(Reg().mutex);
  return Reg().closed;
}

void SayFoldersClosedToOthers() {
  QStringList folders;
  {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    // Swapping empties the queue under the lock, so each folder is announced once even when two
    // threads call this.
    folders.swap(Reg().closed);
  }
  if (folders.isEmpty()) return;
  AppendNotice(ClosedNotice(folders));
}

void MakePrivateFolderOnce(const QString &folder, bool ownerOnly) {
  if (folder.isEmpty()) return;
  {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    // Any earlier MakePrivateFolder of the same folder, by either path, counts as done.
    if (Reg().made.count(Key(folder)) != 0) return;
  }
  MakePrivateFolder(folder, ownerOnly);
}

const char *PrivateFolderStateText(PrivateFolderState state) {
  switch (state) {
    case PrivateFolderState::kPrivate:
      return "a private folder";
    case PrivateFolderState::kMissing:
      return "not there";
    case PrivateFolderState::kLink:
      return "a symbolic link";
    case PrivateFolderState::kNotFolder:
      return "not a folder";
    case PrivateFolderState::kOtherOwner:
      return "owned by another user";
    case PrivateFolderState::kOpenToOthers:
      return "writable by other users";
    case PrivateFolderState::kCannotMake:
      return "cannot be made";
    case PrivateFolderState::kModeNotSet:
      return "its mode cannot be made private";
  }
  return "refused";
}

QString PrivateFolderRefusalText(const QString &folder, PrivateFolderState state) {
  // An undeclared folder is named as one of its owner's alone.
  bool ownerOnly = true;
  {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    const auto declared = Reg().declared.find(Key(folder));
    if (declared != Reg().declared.end()) ownerOnly = declared->second;
  }
  return FillResText(ownerOnly ? StrId::kWorkFolderRefused : StrId::kDataFolderRefused,
                     {QDir::toNativeSeparators(Key(folder)), PrivateFolderRefusalReason(state)});
}

QString PrivateFolderRefusalReason(PrivateFolderState state) {
  // States without a reason of their own, kMissing and kCannotMake among them, share the "cannot
  // make" reason.
  StrId reason = StrId::kPathCannotMake;
  switch (state) {
    case PrivateFolderState::kLink:
      reason = StrId::kPathIsLink;
      break;
    case PrivateFolderState::kNotFolder:
      reason = StrId::kPathNotFolder;
      break;
    case PrivateFolderState::kOtherOwner:
      reason = StrId::kPathOtherOwner;
      break;
    case PrivateFolderState::kOpenToOthers:
      reason = StrId::kPathOpenToOthers;
      break;
    case PrivateFolderState::kModeNotSet:
      reason = StrId::kPathModeNotSet;
      break;
    default:
      break;
  }
  return LoadResString(reason);
}

PrivateFolderReporter SetPrivateFolderReporter(PrivateFolderReporter reporter) {
  std::lock_guard<std::mutex> lock(Reg().mutex);
  PrivateFolderReporter previous = std::move(Reg().reporter);
  Reg().reporter = std::move(reporter);
  return previous;
}

void ReportPrivateFolderRefusal(const QString &folder, PrivateFolderState state) {
  PrivateFolderReporter reporter;
  {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    const QString key = Key(folder);
    auto it = Reg().reported.find(key);
    // The same folder with the same state is named once; a different state names it again, and
    // Accepted clears the record.
    if (it != Reg().reported.end() && it->second == state) return;
    Reg().reported[key] = state;
    // The reporter is copied under the lock and called after the lock is released, so it can call
    // back into this file without a deadlock.
    reporter = Reg().reporter;
  }
  qCWarning(lcCommon, "%s is not used: %s; nothing is written there", qUtf8Printable(folder),
            PrivateFolderStateText(state));
  if (reporter) {
    reporter(folder, state);
    return;
  }
  const QString text = PrivateFolderRefusalText(folder, state);
  PostToMainThread([text] { AppendNotice(text); });
}

void DeclarePrivateFolder(const QString &folder, bool ownerOnly) {
  if (folder.isEmpty()) return;
  std::lock_guard<std::mutex> lock(Reg().mutex);
  Reg().declared[Key(folder)] = ownerOnly;
}

bool IsDeclaredPrivateFolder(const QString &folder) {
  if (folder.isEmpty()) return false;
  std::lock_guard<std::mutex> lock(Reg().mutex);
  return Reg().declared.count(Key(folder)) != 0;
}

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

PrivateFolder::PrivateFolder(PrivateFolder &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), state_(other.state_), path_(std::move(other.path_)) {}

PrivateFolder &PrivateFolder::operator=(PrivateFolder &&other) noexcept {
  if (this != &other) {
    // The descriptor held before is closed before the other's is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    state_ = other.state_;
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateFolder PrivateFolder::Open(const QString &folder, bool make) {
  PrivateFolder out;
  out.path_ = folder;
  if (folder.isEmpty()) return out;
  int fd = OpenFolderNoFollow(folder);
  // Only a folder that is not there is made; one there in any other shape is judged below as it
  // is.
  if (fd < 0 && errno == ENOENT && make) {
    bool ownerOnly = true;
    {
      std::lock_guard<std::mutex> lock(Reg().mutex);
      const auto declared = Reg().declared.find(Key(folder));
      if (declared != Reg().declared.end()) ownerOnly = declared->second;
    }
    // The declared kind decides: owner-only folders go through MakePrivateFolder, others through
    // CloseFolderToOthers; undeclared ones count as owner-only.
    const PrivateFolderState made =
        ownerOnly ? MakePrivateFolder(folder) : CloseFolderToOthers(folder);
    if (made != PrivateFolderState::kPrivate) {
      out.state_ = CheckPrivateFolder(folder);
      // A failure to make must not read as kPrivate or kMissing to the caller, so both become
      // kCannotMake.
      if (out.state_ == PrivateFolderState::kPrivate || out.state_ == PrivateFolderState::kMissing)
        out.state_ = PrivateFolderState::kCannotMake;
      return out;
    }
    fd = OpenFolderNoFollow(folder);
  }
  if (fd < 0) {
    out.state_ = OpenFailure(folder);
    // A missing folder without `make` is not a refusal and is not named.
    if (out.state_ != PrivateFolderState::kMissing) ReportPrivateFolderRefusal(folder, out.state_);
    return out;
  }
  struct stat st {};
  // The opened descriptor is checked, not the path, so a folder swapped in after the open cannot
  // pass.
  out.state_ = ::fstat(fd, &st) == 0 ? StateOf(st) : PrivateFolderState::kCannotMake;
  if (out.state_ != PrivateFolderState::kPrivate) {
    ::close(fd);
    ReportPrivateFolderRefusal(folder, out.state_);
    return out;
  }
  Accepted(folder);
  out.fd_ = fd;
  return out;
}

int PrivateFolder::CreateFile(const QString &name) const {
  if (fd_ < 0 || name.isEmpty() || name.contains(QLatin1Char('/'))) return -1;
  // O_EXCL fails with EEXIST on a name already there, which WriteFile uses to try another name;
  // O_NOFOLLOW refuses a link of that name.
  const int fd = ::openat(fd_, Native(name).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The umask may have taken bits from 0600; fchmod sets the mode exactly, and a file that cannot
  // get it is removed again.
  if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    ::unlinkat(fd_, Native(name).constData(), 0);
    return -1;
  }
  return fd;
}

bool PrivateFolder::WriteFile(const QString &name, const QByteArray &bytes) const {
  if (fd_ < 0 || name.isEmpty() || name.contains(QLatin1Char('/'))) return false;
  QString temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // For "x", a hidden name like ".x.Ab3xQ9.tmp" beside the target; a new random part is tried
    // only when the name is taken, up to 100 times.
    temporary = QLatin1Char('.') + name.left(100) + QLatin1Char('.') + RandomPart() +
                QStringLiteral(".tmp");
    fd = CreateFile(temporary);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return false;
  const QString target = QDir(path_).filePath(name);
  // The rename happens only after every byte was written, SyncFile succeeded and the close did, so
  // a failure at any step leaves the target as it was.
  bool ok = WriteAllTo(fd, bytes) && SyncFile(fd, QDir(path_).filePath(temporary));
  if (::close(fd) != 0) ok = false;
  if (ok) {
    PassFaultPoint("rename", target);
    // renameat replaces the target in one step, relative to the held folder descriptor.
    ok = ::renameat(fd_, Native(temporary).constData(), fd_, Native(name).constData()) == 0;
  }
  if (!ok) {
    ::unlinkat(fd_, Native(temporary).constData(), 0);
    return false;
  }
  PassFaultPoint("committed", target);
  // Written once the new name is on the disk.
  return SyncFolder(fd_, Key(path_));
}

bool PrivateFolder::RemoveFile(const QString &name) const {
  if (fd_ < 0 || name.isEmpty() || name.contains(QLatin1Char('/'))) return false;
  // A file already gone counts as removed.
  return ::unlinkat(fd_, Native(name).constData(), 0) == 0 || errno == ENOENT;
}

}  // namespace qz
