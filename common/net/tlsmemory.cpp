#include "common/net/tlsmemory.h"

#include "common/logcat.h"
#include "common/resstring.h"
#include "common/safefile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLockFile>
#include <QStandardPaths>

namespace qz {
namespace {

// Far more servers than a site has; the oldest go first beyond it.
constexpr qsizetype kMaxEntries = 1000;
// What is read of the file at most: more than kMaxEntries lines of the longest host names.
constexpr qint64 kMaxBytes = 512 * 1024;
constexpr int kLockWaitMs = 2000;
constexpr char kHeading[] = "# Servers that have offered TLS: no login goes to them unencrypted.";

QByteArray Entry(const std::string &host, int port) {
  return QByteArray::fromStdString(host).toLower() + ' ' + QByteArray::number(port);
}

enum class Memory { kRead, kMissing, kUnreadable };

Memory ReadEntries(const QString &path, QList<QByteArray> &entries) {
  entries.clear();
  QFile file(path);
  if (!file.exists()) return Memory::kMissing;
  if (!QFileInfo(path).isFile() || !OpenForReading(file)) return Memory::kUnreadable;
  const QByteArray bytes = file.read(kMaxBytes);
  if (file.error() != QFileDevice::NoError) return Memory::kUnreadable;
  for (const QByteArray &raw : bytes.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (!line.isEmpty() && !line.startsWith('#')) entries << line;
  }
  return Memory::kRead;
}

}  // namespace

QString TlsMemoryPath() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) return QString();
  return data + QLatin1Char('/') + LoadResString(StrId::kCompanyName) + QLatin1Char('/') +
         LoadResString(StrId::kProductTitle) + QStringLiteral("/tls_servers");
}

bool TlsRemembered(const std::string &host, int port) {
  const QString path = TlsMemoryPath();
  if (path.isEmpty()) return false;
  QList<QByteArray> entries;
  switch (ReadEntries(path, entries)) {
    case Memory::kMissing:
      return false;
    case Memory::kUnreadable:
      qCWarning(lcCommon,
                "cannot read the servers that offered TLS from %s: no login goes out "
                "unencrypted",
                qUtf8Printable(path));
      return true;
    case Memory::kRead:
      break;
  }
  return entries.contains(Entry(host, port));
}

bool RememberTlsOffered(const std::string &host, int port) {
  const QString path = TlsMemoryPath();
  if (path.isEmpty()) return false;
  const QByteArray entry = Entry(host, port);
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    qCWarning(lcCommon, "cannot make the folder of %s", qUtf8Printable(path));
    return false;
  }
  // The mail helper and the FTP upload may remember at the same moment.
  QLockFile lock(path + QStringLiteral(".lock"));
  if (!lock.tryLock(kLockWaitMs)) {
    qCWarning(lcCommon, "cannot lock %s to remember that %s offered TLS", qUtf8Printable(path),
              entry.constData());
    return false;
  }
  QList<QByteArray> entries;
  if (ReadEntries(path, entries) == Memory::kUnreadable) {
    qCWarning(lcCommon, "cannot read %s to remember that %s offered TLS", qUtf8Printable(path),
              entry.constData());
    return false;
  }
  if (entries.contains(entry)) return true;
  entries << entry;
  if (entries.size() > kMaxEntries) entries.remove(0, entries.size() - kMaxEntries);
  const QByteArray text = QByteArray(kHeading) + '\n' + entries.join('\n') + '\n';
  if (!WriteFileChecked(path, text, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    qCWarning(lcCommon, "cannot write %s to remember that %s offered TLS", qUtf8Printable(path),
              entry.constData());
    return false;
  }
  qCInfo(lcCommon, "remembered that %s offered TLS", entry.constData());
  return true;
}

}  // namespace qz
