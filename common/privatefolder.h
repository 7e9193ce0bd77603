// The program's own work folders (the mail work folder, the settings folder, the user's data
// folder with the recovery journal and the TLS memory): made private, and used only while they
// are, by whichever thread writes into them.
#pragma once

#include <QByteArray>
#include <QString>

#include <QStringList>

#include <functional>

namespace qz {

// Adds group and other write to the process's umask (umask(current | 022)), so that nothing made
// from now on, in any folder, can be written by another user whatever umask the user has set.
// The program does it first thing, before it makes anything.
void CloseUmaskToOthers();

// What a work folder is, as the private-folder rule sees it (lstat: a symbolic link in its
// place is never followed).
enum class PrivateFolderState {
  kPrivate,       // a real folder of the user's own that no group or other user may write into
  kMissing,       // not there
  kLink,          // a symbolic link
  kNotFolder,     // something else than a folder
  kOtherOwner,    // it belongs to another user
  kOpenToOthers,  // its group or other users may write into it
  kCannotMake,    // missing, and it could not be made (no parent folder, no room, no right)
  kModeNotSet,    // the user's own, but its mode could not be made private
};

// How `folder` stands now; kPrivate when the program may work in it.
PrivateFolderState CheckPrivateFolder(const QString &folder);

// Makes `folder` private: a missing one is made with mode 0700 whatever the umask (the folders
// above it as usual); one of the user's own that group or others may write into loses those
// bits (`ownerOnly`: it gets 0700), through a descriptor that never follows a link. A mode that
// cannot be changed is an error (kModeNotSet), never passed over. Then checks it as
// CheckPrivateFolder does. Every outcome but kPrivate is reported (ReportPrivateFolderRefusal);
// a folder that was there and lost the write bits of others is kept for SayFoldersClosedToOthers.
PrivateFolderState MakePrivateFolder(const QString &folder, bool ownerOnly = true);

// The same for a folder of the program's that others may read (the data folders under the root,
// the company and product folders): a missing one is made with its missing parents without group
// or other write (0755 less the umask); one of the user's own that group or others may write into
// loses those bits alone, through a descriptor that never follows a link; another user's folder,
// a link or anything else in its place is refused and reported as MakePrivateFolder does (one
// that cannot be made is not reported: the writes into it report their own failures).
PrivateFolderState CloseFolderToOthers(const QString &folder);

// The folders that lost the write bits of others in this run and were not said yet: said once,
// in one notice of the message window that names them all (and asks nothing of the user). The
// start says them once its message window is there.
QStringList FoldersClosedToOthers();
void SayFoldersClosedToOthers();

// MakePrivateFolder the first time `folder` is asked for in this run (or made by the start);
// later calls ask the file system nothing. The writes into it check it themselves.
void MakePrivateFolderOnce(const QString &folder, bool ownerOnly = true);

// Makes the missing folders of `path`, each without group or other write whatever the umask
// (mode 0755, less what the umask takes); folders that are there are left as they are. True
// when `path` is a folder in the end.
bool MakeFolderWithoutOthersWrite(const QString &path);

// What a file the program sends (a mail's attachment, an FTP upload) or reads as settings is,
// as the rule for such files sees it: usable only when it is, opened without following a link,
// a regular file of the user's own that no group or other user may write into.
enum class OwnFileState {
  kUsable,
  kMissing,       // not there, or it cannot be opened
  kLink,          // a symbolic link
  kNotFile,       // a folder, a FIFO, a device, ...
  kOtherOwner,    // it belongs to another user
  kOpenToOthers,  // its group or other users may write into it
};

// Opens `path` for reading (O_NOFOLLOW, never held up by a FIFO) and judges the file opened:
// its descriptor when it is usable (the caller closes it), else -1 with `state` saying why.
int OpenOwnFile(const QString &path, OwnFileState &state);
// The judgement alone: the file opened, judged and closed.
OwnFileState CheckOwnFile(const QString &path);
// The message-window reason for a state other than kUsable ("ほかのユーザーのものです", ...).
QString OwnFileStateReason(OwnFileState state);
// A short English text of a state, for the log.
const char *OwnFileStateText(OwnFileState state);

// A short English text of a state ("a symbolic link", ...), for the log and the tools.
const char *PrivateFolderStateText(PrivateFolderState state);

// What is wrong with a folder in that state, in the string table's words.
QString PrivateFolderRefusalReason(PrivateFolderState state);

// The message-window text for a refused work folder: the folder, what is wrong with it and
// what to do.
QString PrivateFolderRefusalText(const QString &folder, PrivateFolderState state);

// Where a refused work folder is reported, from any thread. Without a reporter the refusal is
// logged (qz.common) and, in a program with an application object, put in the message window
// from the main thread. Returns the reporter installed before.
using PrivateFolderReporter = std::function<void(const QString &folder, PrivateFolderState state)>;
PrivateFolderReporter SetPrivateFolderReporter(PrivateFolderReporter reporter);

// Reports that `folder` is not used because of `state`, once: the same folder is named again
// only when its state has changed or it has been accepted meanwhile.
void ReportPrivateFolderRefusal(const QString &folder, PrivateFolderState state);

// Declares `folder` one of the program's private work folders: every file the checked write
// path (common/safefile.h) writes directly in it is written only after the folder, opened
// without following a link, was found private on that thread at that moment (a missing one is
// made first, MakePrivateFolder; with `ownerOnly` false CloseFolderToOthers, for a folder that
// others may read), relative to that open folder. Cheap; no file-system call.
void DeclarePrivateFolder(const QString &folder, bool ownerOnly = true);
bool IsDeclaredPrivateFolder(const QString &folder);

// An open, checked private folder: the files in it are made relative to its descriptor, so
// that nothing put in the folder's place after the check is followed. Usable from any thread.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  ~PrivateFolder();
  PrivateFolder(PrivateFolder &&other) noexcept;
  PrivateFolder &operator=(PrivateFolder &&other) noexcept;
  PrivateFolder(const PrivateFolder &) = delete;
  PrivateFolder &operator=(const PrivateFolder &) = delete;

  // Opens `folder` (O_DIRECTORY | O_NOFOLLOW) and checks it with fstat: the user's own, no group
  // or other write. With `make`, a missing one is made first (MakePrivateFolder). A folder that
  // is not private is reported (ReportPrivateFolderRefusal) and not opened.
  static PrivateFolder Open(const QString &folder, bool make = true);

  bool IsOpen() const { return fd_ >= 0; }
  PrivateFolderState State() const { return state_; }
  int Descriptor() const { return fd_; }
  const QString &Path() const { return path_; }

  // Creates the new file `name` in the folder (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600 whatever
  // the umask) and returns its descriptor, -1 when it cannot (also when the name is taken).
  int CreateFile(const QString &name) const;
  // Writes `bytes` as the whole file `name`, mode 0600: a new temporary file, synced, renamed
  // over `name`. False when anything failed; `name` then keeps what it had.
  bool WriteFile(const QString &name, const QByteArray &bytes) const;
  // Removes the file `name` (never a folder); true when it is gone.
  bool RemoveFile(const QString &name) const;

 private:
  int fd_ = -1;
  PrivateFolderState state_ = PrivateFolderState::kMissing;
  QString path_;
};

}  // namespace qz
