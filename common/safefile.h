#pragma once
// The one checked path by which the program writes its files.
//
// A whole-file write goes to a temporary file beside the target, every write is checked, the
// data is flushed to disk and the temporary file takes the target's name only when all of that
// succeeded; on any failure the old file stays as it was and the temporary file is removed. The
// new name is on the disk once the folder is synced after the rename: only then is the write
// done. An append writes its bytes whole or not at all; one that something depends on is synced
// before it is done. QSaveFile is not used: with the Qt in use its
// commit() reports success when a buffered write failed (a full disk then gives an empty file).

#include "res/strid.h"

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qz {

// The temporary files of this layer are named "." + the target's name + "." + six random
// characters + ".tmp", in the target's folder.
bool IsSafeFileTemporaryName(const QString &fileName);

class SafeFile {
 public:
  // Default permissions of a new file: read and write for the owner, read for others, less what
  // the user's umask takes away.
  static constexpr QFileDevice::Permissions kDefaultPermissions =
      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
      QFileDevice::ReadOther;

  // With the default permissions a replaced file keeps its own; other permissions are set as
  // given, whatever the umask (0600 for a file that holds a key or a password).
  explicit SafeFile(QString path, QFileDevice::Permissions permissions = kDefaultPermissions);
  ~SafeFile();  // a file not committed is removed
  SafeFile(const SafeFile &) = delete;
  SafeFile &operator=(const SafeFile &) = delete;

  // Creates the temporary file; false when it cannot be created, or when the target is anything
  // but a regular file: a folder, or a symbolic link (never written through nor replaced).
  bool Open();
  bool IsOpen() const { return fd_ >= 0; }
  // False (and the file failed for good) when not every byte was written.
  bool Write(const char *data, std::size_t size);
  bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
  bool Write(const QByteArray &bytes) {
    return Write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }
  bool Failed() const { return failed_; }
  // Flushes to disk, closes, renames over the target and syncs the folder. False, with the
  // target untouched and the temporary file removed, when anything failed before the rename;
  // false too when the folder could not be synced after it (Renamed() then tells).
  bool Commit();
  // The last Commit gave the target its new content, whether or not its folder could be synced
  // after that: a power cut may still undo what Commit did not report done.
  bool Renamed() const { return renamed_; }
  // Drops the temporary file; the target stays as it was.
  void Cancel();

  const QString &Path() const { return path_; }
  // The temporary file being written, or about to be made (at the fault point "temporary").
  QString TemporaryPath() const;

 private:
  QString path_;
  QString name_;       // the target's name in its folder
  QString temporary_;  // the temporary file's name in the folder
  QFileDevice::Permissions permissions_;
  int dirFd_ = -1;  // the target's folder, open while a write is under way
  int fd_ = -1;
  bool failed_ = false;
  bool renamed_ = false;
};

// Writes `bytes` as the whole new content of `path` through SafeFile.
bool WriteFileChecked(const QString &path, const QByteArray &bytes,
                      QFileDevice::Permissions permissions = SafeFile::kDefaultPermissions);
inline bool WriteFileChecked(const QString &path, std::string_view bytes,
                             QFileDevice::Permissions permissions = SafeFile::kDefaultPermissions) {
  return WriteFileChecked(path, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                          permissions);
}

// Whether a file can be created in `folder`: a temporary file is made there and removed again.
bool CanCreateFileIn(const QString &folder);

// Opens `file` for reading; false when it cannot be read. Readers of the program's own files
// that must tell an unreadable file from a missing one open them through here.
bool OpenForReading(QFile &file);

// Copies `from` to `to` through a temporary file: `to` is replaced only by a complete copy.
// False when `from` cannot be read or the copy cannot be written.
bool CopyFileChecked(const QString &from, const QString &to);

// How an append treats a file that does not end in a line end.
enum class AppendLine {
  kAsIs,         // the bytes are appended as they are
  kOnLineStart,  // a file that does not end in LF first gets the missing part of CR LF, so a
                 // row cut earlier by a failure is not glued to the new one
};

// Whether an append is on the disk when it returns.
enum class AppendSync {
  kNone,  // left in the page cache: whoever depends on it syncs it later (SyncAppended), as a
          // pass syncs its CSV files once at its end
  kData,  // its data synced (fdatasync), and the folder when the append made the file
};

// Appends `bytes` to `path` (created when missing) whole or not at all: on a failed write the
// file is cut back to its length before. False when nothing was appended, also when `path` is a
// symbolic link or anything but a regular file (it is not followed), or a file of another user
// (a shared folder: its rows are theirs). A refusal for what the file is is named by the
// reports below (ReportSaveFailure, ReportFileNotice). With AppendSync::kData false also when the
// bytes are in but could not be synced (they stay: appending them again would double them).
// A file that ends in NUL bytes (what a power cut leaves of an append that was not synced) has
// the NUL run cut off first, said once in the message window (CutNulTail).
bool AppendFileChecked(const QString &path, const QByteArray &bytes,
                       AppendLine mode = AppendLine::kOnLineStart,
                       AppendSync sync = AppendSync::kNone);

// Appends `rows` as AppendFileChecked does to a file that the program starts with `header`: a
// new or empty file gets `header` first; a file that does not begin with `mark` (one the
// program did not start) gets nothing, and false.
bool AppendRowsChecked(const QString &path, const QByteArray &header, const QByteArray &mark,
                       const QByteArray &rows);

// Makes what was appended to `path` durable: its data synced, and with `folderToo` its folder
// (the appends made the file). False when the file cannot be opened (a symbolic link in its
// place is not followed) or a sync failed; only the latter is said by ReportSaveFailure.
bool SyncAppended(const QString &path, bool folderToo);

// Cuts a run of NUL bytes at the end of the file `path` (a file of the user's own, not followed
// through a link) and syncs the cut; says so once in the message window. Returns how many
// bytes were cut (0: none), -1 when the file could not be looked at or cut.
std::int64_t CutNulTail(const QString &path);

// Reports a failed save of `path` in the message window (the notice sink); a symbolic link in
// the file's place, another user's file or a file the program did not start (an append refused
// for it) is named as the cause, and so is a write that went in but could not be synced.
void ReportSaveFailure(const QString &path);
// True when `path` itself is a symbolic link, whatever it points to (or when it points nowhere).
bool IsSymbolicLink(const QString &path);
// True when the file at `path` may be read by users other than its owner (a group or other read
// bit).
bool ReadableByOthers(const QString &path);
// The same for a text with its "%s" replaced by `path` (the string table's id); for the texts
// of a failed save (kSaveFailedOriginalKept, kWriteRefusedLink) an append refused for what the
// file is is named as ReportSaveFailure names it.
void ReportFileNotice(StrId textId, const QString &path);

// ---------------------------------------------------------------------------------------------
// Syncs. Every sync of the program's writes goes through these; each passes a fault point once
// it succeeded: "file-synced" and "data-synced" with the file's path, "folder-synced" with the
// folder's. Each fails (EIO) where the installed faults' `failSync` says so.

bool SyncFile(int fd, const QString &path);      // fsync
bool SyncFileData(int fd, const QString &path);  // fdatasync
bool SyncFolder(int dirFd, const QString &folder);
// Opens the folder and syncs it.
bool SyncFolder(const QString &folder);
// Syncs the folder that holds `path` once an entry of it was made, renamed or removed (for the
// folders above a new folder: MakeFolderWithoutOthersWrite, MakePrivateFolder).
bool SyncParentFolder(const QString &path);

// ---------------------------------------------------------------------------------------------
// Fault seam, for tests: every write of this layer passes through it.

struct WriteFaults {
  // Bytes the disk still takes before writes fail with ENOSPC; negative: no limit.
  std::int64_t spaceLeft = -1;
  // Called at each fault point with the target's path: "open", "temporary" (before the
  // temporary file is made under the name SafeFile::TemporaryPath gives), "write" (before each
  // write), "sync" and "rename" (before those steps of a commit), "committed" (after the rename),
  // "append" (before an append's write, the file open), "appended" (after it), and the syncs'
  // points above; the recovery journal, which writes its file in place, adds "journal-written"
  // (after each of its writes) and "journal-flushed" (after each flush). A kill test ends the
  // process there; a crash test records them.
  std::function<void(const char *point, const QString &path)> at;
  // Whether the sync "file-sync", "data-sync" or "folder-sync" of `path` (the file, or the
  // folder) fails, as on a disk that reports an error.
  std::function<bool(const char *sync, const QString &path)> failSync = {};
  // Files that OpenForReading cannot open, as a file its user may not read (mode 000 for a
  // user other than root).
  std::function<bool(const QString &path)> unreadable = {};
};

// Passes the fault point `point` of a layer above this one: "released" (the recovery journal
// let entries go, on the disk), "journal-written" and "journal-flushed" (above), "mail" (the mail
// helper is about to be started), "upload" (an FTP upload is about to start).
void PassFaultPoint(const char *point, const QString &path);

// Installs the faults (the default: none) and returns the ones before.
WriteFaults SetWriteFaults(WriteFaults faults);

class ScopedWriteFaults {
 public:
  explicit ScopedWriteFaults(WriteFaults faults) : previous_(SetWriteFaults(std::move(faults))) {}
  ~ScopedWriteFaults() { SetWriteFaults(std::move(previous_)); }
  ScopedWriteFaults(const ScopedWriteFaults &) = delete;
  ScopedWriteFaults &operator=(const ScopedWriteFaults &) = delete;

 private:
  WriteFaults previous_;
};

// Removes, in `folder` (not below it), this layer's temporary files and the files whose names
// `extra` accepts; returns how many were removed.
int RemoveStaleTemporaries(const QString &folder,
                           const std::function<bool(const QString &name)> &extra = {});

}  // namespace qz
