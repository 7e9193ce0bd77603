// What a power cut would leave on the disk. A recorder on the write layer's fault seam
// (common/safefile.h) notes, in order, every rename, append and sync the program makes, with
// copies of each replaced file's content before and after; from those notes a test changes the
// files as a power cut after the last note would leave them: a rename whose folder was not
// synced after it is undone (the old content comes back, the new one lies beside it as a stale
// temporary file) and an append whose data was not synced after it is lost, cut off or filled
// with NUL bytes (a file system keeps the new size before the bytes), a file that an append made
// without its folder synced being gone altogether.
//
// The recorder works in one process and its notes are read in another: a child program records
// and ends itself at the moment it acts on a write, the test reads the notes.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qz::test {

// One note: the fault point and its path; for "append" and "appended" the file's size then and,
// for "append", whether the file was there before its open; for "original" and "committed" the
// copy of the content ("-": there was no file).
struct CrashEvent {
  std::string point;
  QString path;
  std::int64_t size = -1;
  bool existed = true;
  QString copy;
};

class CrashRecorder {
 public:
  // Notes into `folder` (made when missing): the notes in "events.tsv", the copies beside them.
  explicit CrashRecorder(QString folder) : folder_(std::move(folder)) {
    QDir().mkpath(folder_);
    fd_ = ::open(QFile::encodeName(folder_ + QStringLiteral("/events.tsv")).constData(),
                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  ~CrashRecorder() {
    if (fd_ >= 0) ::close(fd_);
  }
  CrashRecorder(const CrashRecorder &) = delete;
  CrashRecorder &operator=(const CrashRecorder &) = delete;

  // The hook of WriteFaults::at.
  void At(const char *at, const QString &path) {
    const std::string point = at;
    std::lock_guard<std::mutex> lock(mutex_);
    struct stat st {};
    const bool there = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    if (point == "open") {
      existedAtOpen_[path] = there;
      return;
    }
    if (point == "append" || point == "appended") {
      const auto it = existedAtOpen_.find(path);
      const bool existed = point == "append" && it != existedAtOpen_.end() ? it->second : true;
      Note(point, path, there ? static_cast<std::int64_t>(st.st_size) : -1, existed, QString());
      return;
    }
    if (point == "rename") {
      // The content a power cut gives back when no rename of the name is on the disk.
      if (renamed_.insert(path).second)
        Note("original", path, -1, there, there ? Copy(path) : QStringLiteral("-"));
      return;
    }
    if (point == "committed") {
      Note(point, path, -1, true, Copy(path));
      return;
    }
    Note(point, path, -1, true, QString());
  }

 private:
  QString Copy(const QString &path) {
    const QString copy = folder_ + QStringLiteral("/copy-%1").arg(++copies_);
    QFile::copy(path, copy);
    return copy;
  }
  void Note(const std::string &point, const QString &path, std::int64_t size, bool existed,
            const QString &copy) {
    const QByteArray line = QByteArray::fromStdString(point) + '\t' + path.toUtf8() + '\t' +
                            QByteArray::number(static_cast<qlonglong>(size)) + '\t' +
                            (existed ? "1" : "0") + '\t' + copy.toUtf8() + '\n';
    if (fd_ >= 0 && ::write(fd_, line.constData(), static_cast<std::size_t>(line.size())) < 0) {
      // Nothing to be done: the test finds the note missing.
    }
  }

  QString folder_;
  int fd_ = -1;
  int copies_ = 0;
  std::mutex mutex_;
  std::map<QString, bool> existedAtOpen_;
  std::set<QString> renamed_;
};

inline std::vector<CrashEvent> ReadCrashEvents(const QString &folder) {
  std::vector<CrashEvent> events;
  QFile file(folder + QStringLiteral("/events.tsv"));
  if (!file.open(QIODevice::ReadOnly)) return events;
  for (const QByteArray &line : file.readAll().split('\n')) {
    const QList<QByteArray> f = line.split('\t');
    if (f.size() != 5) continue;
    events.push_back({f[0].toStdString(), QString::fromUtf8(f[1]), f[2].toLongLong(), f[3] == "1",
                      QString::fromUtf8(f[4])});
  }
  return events;
}

// How a power cut leaves an append whose data was not synced.
enum class LostAppend {
  kCut,        // the file ends where it ended before the append
  kNulFilled,  // the file keeps its new size, the appended bytes are NUL
};

// What ApplyPowerCut changed, for the test's messages.
struct PowerCut {
  QStringList undone;  // renames undone
  QStringList lost;    // appends lost (cut or NUL-filled), files an append made that are gone
};

// Changes the files as a power cut right after the last of `events` would leave them.
inline PowerCut ApplyPowerCut(const std::vector<CrashEvent> &events, LostAppend how) {
  PowerCut cut;
  const auto folderOf = [](const QString &path) {
    return QDir::cleanPath(QFileInfo(path).absolutePath());
  };
  // Whether the folder `folder` was synced after note `index`.
  const auto folderSyncedAfter = [&events](const QString &folder, std::size_t index) {
    for (std::size_t i = index + 1; i < events.size(); ++i) {
      if (events[i].point == "folder-synced" && QDir::cleanPath(events[i].path) == folder)
        return true;
    }
    return false;
  };
  const auto writeBack = [](const QString &path, const QString &copy) {
    QFile::remove(path);
    if (copy != QStringLiteral("-")) QFile::copy(copy, path);
  };
  std::set<QString> replaced;  // names whose content a rename undone gave back
  std::vector<QString> targets;
  for (const CrashEvent &e : events) {
    if (e.point == "original") targets.push_back(e.path);
  }
  for (const QString &target : targets) {
    QString original;
    QString durable;  // the copy of the last rename on the disk
    QString newest;   // the copy of the last rename
    for (std::size_t i = 0; i < events.size(); ++i) {
      const CrashEvent &e = events[i];
      if (e.path != target) continue;
      if (e.point == "original") original = e.copy;
      if (e.point != "committed") continue;
      newest = e.copy;
      if (folderSyncedAfter(folderOf(target), i)) durable = e.copy;
    }
    if (newest.isEmpty() || durable == newest) continue;
    writeBack(target, durable.isEmpty() ? original : durable);
    // The synced temporary file that took the name comes back under its own.
    QFile::copy(newest, folderOf(target) + QStringLiteral("/.") + QFileInfo(target).fileName() +
                            QStringLiteral(".Crash1.tmp"));
    replaced.insert(target);
    cut.undone << target;
  }
  std::vector<QString> appended;
  for (const CrashEvent &e : events) {
    if (e.point == "append" && !replaced.count(e.path) &&
        std::find(appended.begin(), appended.end(), e.path) == appended.end())
      appended.push_back(e.path);
  }
  for (const QString &path : appended) {
    std::size_t lastSync = 0;
    bool synced = false;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].path == path &&
          (events[i].point == "data-synced" || events[i].point == "file-synced")) {
        lastSync = i;
        synced = true;
      }
    }
    // The append that made the file, and the first one after the last sync.
    const CrashEvent *made = nullptr;
    std::size_t madeAt = 0;
    const CrashEvent *firstLost = nullptr;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const CrashEvent &e = events[i];
      if (e.path != path || e.point != "append") continue;
      if (!e.existed && made == nullptr) {
        made = &e;
        madeAt = i;
      }
      if ((!synced || i > lastSync) && firstLost == nullptr) firstLost = &e;
    }
    if (made != nullptr && !folderSyncedAfter(folderOf(path), madeAt)) {
      QFile::remove(path);
      cut.lost << path + QStringLiteral(" (made, its folder not synced)");
      continue;
    }
    if (firstLost == nullptr) continue;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) continue;
    const qint64 from = firstLost->size;
    if (how == LostAppend::kCut) {
      file.resize(from);
    } else if (file.size() > from) {
      file.seek(from);
      file.write(QByteArray(static_cast<qsizetype>(file.size() - from), '\0'));
    }
    cut.lost << path;
  }
  return cut;
}

// Copies the folder `from` with everything in it to `to` (made; what was there goes first).
inline bool CopyTree(const QString &from, const QString &to) {
  QDir(to).removeRecursively();
  if (!QDir().mkpath(to)) return false;
  const QDir source(from);
  for (const QFileInfo &info :
       source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
    const QString target = to + QLatin1Char('/') + info.fileName();
    if (info.isDir() && !info.isSymLink()) {
      if (!CopyTree(info.filePath(), target)) return false;
    } else if (!QFile::copy(info.filePath(), target)) {
      return false;
    }
    if (!info.isSymLink()) QFile::setPermissions(target, info.permissions());
  }
  QFile::setPermissions(to, QFileInfo(from).permissions());
  return true;
}

}  // namespace qz::test
