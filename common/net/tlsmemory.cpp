#include "common/net/tlsmemory.h"

#include "common/jobtools.h"
#include "common/logcat.h"
#include "common/notice.h"
#include "common/privatefolder.h"
#include "common/resstring.h"
#include "common/safefile.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace qz {
namespace {

// Far more servers than a site has; the oldest go first beyond it.
constexpr qsizetype kMaxEntries = 1000;
// A file larger than this is no memory the program wrote (kMaxEntries lines of the longest host
// names): it is refused as a whole rather than read in part.
constexpr qint64 kMaxBytes = 512 * 1024;
constexpr int kLockWaitMs = 2000;
constexpr char kFileName[] = "tls_servers";
constexpr char kLockName[] = "tls_servers.lock";
constexpr char kHeading[] = "# Servers that have offered TLS: no login goes to them unencrypted.";

std::mutex g_mutex;
bool g_failed = false;
bool g_named = false;
TlsMemoryReporter g_reporter;

struct Failure {
  QString reason;       // in the program's language
  std::string english;  // for the log
};

// From now on every server counts as remembered; the file is named the first time.
void Fail(const QString &path, const Failure &failure, bool name = true) {
  TlsMemoryReporter reporter;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failed = true;
    if (name && !g_named) {
      g_named = true;
      first = true;
      reporter = g_reporter;
    }
  }
  if (!first) return;
  qCWarning(lcCommon,
            "the servers that offered TLS cannot be kept in %s (%s): no login goes out "
            "unencrypted for the rest of the run",
            qUtf8Printable(path), failure.english.c_str());
  if (reporter) {
    reporter(path, failure.reason);
    return;
  }
  const QString text =
      FillResText(StrId::kTlsMemoryFailed, {QDir::toNativeSeparators(path), failure.reason});
  PostToMainThread([text] { AppendNotice(text); });
}

// One server: the host in lower case (an IPv6 address in brackets), and the port.
struct Entry {
  QByteArray host;
  int port = 0;
  bool operator==(const Entry &other) const { return port == other.port && host == other.host; }
};

QByteArray NormalHost(QByteArray host) {
  host = host.toLower();
  if (host.contains(':') && !host.startsWith('[')) host = '[' + host + ']';
  return host;
}

// A line "HOST PORT" as a person may write it: spaces or tabs around and between the two.
bool ParseLine(const QByteArray &line, Entry &out) {
  const QList<QByteArray> fields = line.simplified().split(' ');
  if (fields.size() != 2 || fields[0].isEmpty()) return false;
  bool ok = false;
  const int port = fields[1].toInt(&ok, 10);
  if (!ok || port < 1 || port > 65535) return false;
  out = {NormalHost(fields[0]), port};
  return true;
}

Entry EntryOf(const std::string &host, int port) {
  return {NormalHost(QByteArray::fromStdString(host)), port};
}

QString FolderOf(const QString &path) {
  return path.left(path.lastIndexOf(QLatin1Char('/')));
}

Failure NotUsable(StrId reason, const char *english) {
  return {LoadResString(reason), english};
}

// The memory opened under its lock: the folder, the lock and the lines read.
class Memory {
 public:
  ~Memory() {
    if (lock_ >= 0) ::close(lock_);
  }

  // Opens the folder (made when `make`), takes the lock and reads the file whole. False with
  // the failure; a folder or file that is not there yet is an empty memory when not `make`.
  bool Open(const QString &path, bool make, Failure &failure) {
    path_ = path;
    const QString folder = FolderOf(path);
    if (!make && CheckPrivateFolder(folder) == PrivateFolderState::kMissing) return true;
    folder_ = PrivateFolder::Open(folder, make);
    if (!folder_.IsOpen()) {
      failure = {PrivateFolderRefusalText(folder, folder_.State()),
                 std::string("its folder ") + PrivateFolderStateText(folder_.State())};
      return false;
    }
    return Lock(failure) && Read(failure);
  }

  bool Contains(const Entry &entry) const { return entries_.contains(entry); }
  bool Exists() const { return exists_; }

  void Add(const Entry &entry) {
    lines_ << entry.host + ' ' + QByteArray::number(entry.port);
    entries_ << entry;
    if (lines_.size() > kMaxEntries) {
      lines_.remove(0, lines_.size() - kMaxEntries);
      entries_.remove(0, entries_.size() - kMaxEntries);
    }
  }

  // Writes the lines back as the whole file (0600).
  bool Write(Failure &failure) {
    const QByteArray text =
        QByteArray(kHeading) + '\n' + lines_.join('\n') + (lines_.isEmpty() ? "" : "\n");
    // Through the checked write path (a private folder's file, 0600), which sees a full disk.
    if (WriteFileChecked(path_, text, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
      exists_ = true;
      return true;
    }
    failure = {LoadResString(StrId::kTlsMemoryUnwritable),
               std::string("cannot be written: ") + std::strerror(errno)};
    return false;
  }

 private:
  bool Lock(Failure &failure) {
    const QString lockPath = FolderOf(path_) + QLatin1Char('/') + QLatin1String(kLockName);
    const auto refused = [&](const char *english) {
      failure = {FillResText(StrId::kTlsMemoryLockNotTaken, {QDir::toNativeSeparators(lockPath)}),
                 std::string("its lock ") + english};
      return false;
    };
    // Never through a link, and never a FIFO that would hold the open up.
    lock_ = ::openat(folder_.Descriptor(), kLockName,
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (lock_ < 0) return refused(errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
    struct stat st {};
    if (::fstat(lock_, &st) != 0 || !S_ISREG(st.st_mode)) return refused("is not a file");
    if (st.st_uid != ::geteuid()) return refused("belongs to another user");
    // The mail helper and the FTP upload may use the memory at the same moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
    while (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return refused(std::strerror(errno));
      if (std::chrono::steady_clock::now() >= until) return refused("is held by another process");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  bool Read(Failure &failure) {
    const int fd =
        ::openat(folder_.Descriptor(), kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return true;
      failure = errno == ELOOP ? NotUsable(StrId::kPathIsLink, "a symbolic link")
                               : Failure{LoadResString(StrId::kTlsMemoryUnreadable),
                                         std::string("cannot be read: ") + std::strerror(errno)};
      return false;
    }
    exists_ = true;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
      failure = NotUsable(StrId::kTlsMemoryUnreadable, "cannot be read");
    } else if (!S_ISREG(st.st_mode)) {
      failure = NotUsable(StrId::kPathNotFile, "not a regular file");
      ok = false;
    } else if (st.st_uid != ::geteuid()) {
      failure = NotUsable(StrId::kPathOtherOwner, "owned by another user");
      ok = false;
    } else if ((st.st_mode & S_IRUSR) == 0 || (st.st_mode & S_IWUSR) == 0) {
      // Its mode says its user may not read or write it: it is not used, even by root.
      failure = NotUsable(
          (st.st_mode & S_IRUSR) == 0 ? StrId::kTlsMemoryUnreadable : StrId::kTlsMemoryUnwritable,
          "its mode forbids its user to read or write it");
      ok = false;
    } else if (st.st_size > kMaxBytes) {
      failure = NotUsable(StrId::kTlsMemoryTooLarge, "larger than 512 KB");
      ok = false;
    }
    QByteArray bytes;
    if (ok) {
      bytes.resize(static_cast<qsizetype>(st.st_size));
      qsizetype done = 0;
      while (ok && done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        done += n > 0 ? n : 0;
      }
      // Whole: nothing may follow what its size said.
      char more = 0;
      if (ok && ::read(fd, &more, 1) != 0) ok = false;
      if (!ok) failure = NotUsable(StrId::kTlsMemoryUnreadable, "cannot be read whole");
    }
    ::close(fd);
    if (!ok) return false;
    for (const QByteArray &raw : bytes.split('\n')) {
      const QByteArray line = raw.trimmed();
      if (line.isEmpty() || line.startsWith('#')) continue;
      Entry entry;
      if (!ParseLine(line, entry)) {
        // A line that cannot be matched may be a server that must not get a plain login.
        const QString shown = QString::fromUtf8(line.left(64));
        failure = {FillResText(StrId::kTlsMemoryBadLine, {shown}),
                   "a line that is not \"HOST PORT\": " + line.left(64).toStdString()};
        return false;
      }
      lines_ << line;
      entries_ << entry;
    }
    return true;
  }

  QString path_;
  PrivateFolder folder_;
  int lock_ = -1;
  bool exists_ = false;
  QList<QByteArray> lines_;
  QList<Entry> entries_;
};

Failure NoHome() {
  return {LoadResString(StrId::kTlsMemoryUnwritable), "the user has no data folder"};
}

}  // namespace

QString TlsMemoryPath() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) return QString();
  const QString folder = data + QLatin1Char('/') + LoadResString(StrId::kCompanyName) +
                         QLatin1Char('/') + LoadResString(StrId::kProductTitle);
  DeclarePrivateFolder(folder);
  return folder + QLatin1Char('/') + QLatin1String(kFileName);
}

bool TlsMemoryFailed() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_failed;
}

void SetTlsMemoryFailed() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_failed = true;
}

void TlsMemoryFailedInHelper() {
  Fail(TlsMemoryPath(), {LoadResString(StrId::kTlsMemoryFailedInHelper), "the mail helper's"});
}

bool TlsRemembered(const std::string &host, int port) {
  if (TlsMemoryFailed()) return true;
  const QString path = TlsMemoryPath();
  if (path.isEmpty()) {
    Fail(path, NoHome());
    return true;
  }
  // A plain login goes only where the memory works now as a whole: read under its lock and
  // written back, so that one that could not keep a server earlier (a full disk, a folder in
  // the lock's place) does not let it have one.
  Memory memory;
  Failure failure;
  if (!memory.Open(path, /*make=*/true, failure) ||
      (!memory.Contains(EntryOf(host, port)) && !memory.Write(failure))) {
    Fail(path, failure);
    return true;
  }
  return memory.Contains(EntryOf(host, port));
}

bool RememberTlsOffered(const std::string &host, int port) {
  const QString path = TlsMemoryPath();
  if (path.isEmpty()) {
    Fail(path, NoHome());
    return false;
  }
  const Entry entry = EntryOf(host, port);
  Memory memory;
  Failure failure;
  if (!memory.Open(path, /*make=*/true, failure)) {
    Fail(path, failure);
    return false;
  }
  if (memory.Contains(entry)) return true;
  memory.Add(entry);
  if (!memory.Write(failure)) {
    Fail(path, failure);
    return false;
  }
  qCInfo(lcCommon, "remembered that %s port %d offered TLS", entry.host.constData(), port);
  return true;
}

bool CheckTlsMemory() {
  if (TlsMemoryFailed()) return false;
  const QString path = TlsMemoryPath();
  if (path.isEmpty()) {
    Fail(path, NoHome());
    return false;
  }
  // The folder made by an earlier version under a umask that let others write loses that.
  MakePrivateFolder(FolderOf(path), /*ownerOnly=*/false);
  Memory memory;
  Failure failure;
  if (!memory.Open(path, /*make=*/true, failure) || (memory.Exists() && !memory.Write(failure))) {
    Fail(path, failure);
    return false;
  }
  return true;
}

TlsMemoryReporter SetTlsMemoryReporter(TlsMemoryReporter reporter) {
  std::lock_guard<std::mutex> lock(g_mutex);
  TlsMemoryReporter previous = std::move(g_reporter);
  g_reporter = std::move(reporter);
  return previous;
}

ScopedTlsMemoryRun::ScopedTlsMemoryRun() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_failed = false;
  g_named = false;
}

ScopedTlsMemoryRun::~ScopedTlsMemoryRun() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_failed = false;
  g_named = false;
}

}  // namespace qz
