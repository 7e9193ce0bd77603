#include "common/folders.h"

#include "common/datawriter.h"
#include "common/privatefolder.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/textconv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <functional>
#include <map>

namespace qz {
namespace {

QString RootSubFolder(const char *name) {
  return JoinPath(GetRootFolder(), QLatin1String(name));
}

QString ItemOrRootSub(const QString &item, const char *name) {
  return item.isEmpty() ? RootSubFolder(name) : item;
}

QString WidenName(std::string_view name) {
  return SafeFileName(NarrowToCString(name, kCpAcp));
}

}  // namespace

QString GetMyDocumentsFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty()) return QString();
  if (!QFileInfo(documents).isDir() && !QDir().mkpath(documents)) return QString();
  return documents;
}

QString GetExeFolder() {
  if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationDirPath();
  return QFileInfo(QStringLiteral("/proc/self/exe"))
      .canonicalFilePath()
      .section(QLatin1Char('/'), 0, -2);
}

QString GetProductFolder() {
  const QString documents = GetMyDocumentsFolder();
  if (documents.isEmpty()) return QString();
  return JoinPath(JoinPath(documents, LoadResString(StrId::kCompanyFolder)),
                  LoadResString(StrId::kProductFolder));
}

QString GetSettingsFolder() {
  const QString product = GetProductFolder();
  if (product.isEmpty()) return QString();
  const QString settings = JoinPath(product, QStringLiteral("Settings"));
  DeclarePrivateFolder(settings);
  return settings;
}

QString GetBaseUnitDatPath() {
  const QString settings = GetSettingsFolder();
  return settings.isEmpty() ? QString() : JoinPath(settings, QStringLiteral("BaseUnit.dat"));
}

QString GetRootFolder() {
  return ProfileBatchValue("root", [] {
    const QString configured = ProfileGetString(QLatin1String(kProfileSettings),
                                                QLatin1String(kProfileRootPath), QString());
    if (!configured.isEmpty()) return configured;
    const QString product = GetProductFolder();
    if (!product.isEmpty()) return product;
    return GetExeFolder();
  });
}

QString GetUnitTreeFolder() {
  return RootSubFolder("reginf");
}
QString GetTreeInfoPath() {
  return JoinPath(GetUnitTreeFolder(), QStringLiteral("treeinfo"));
}
QString GetLogFolder() {
  return RootSubFolder("log");
}
QString GetCsvFolder() {
  return RootSubFolder("csv");
}
QString GetCsv2Folder() {
  return RootSubFolder("csv2");
}
QString GetLogTextFolder() {
  return RootSubFolder("log_auto_save");
}

QString GetMailWorkFolder() {
  const QString product = GetProductFolder();
  if (product.isEmpty()) return QString();
  const QString work = JoinPath(product, QStringLiteral("mltmp"));
  // What is written there (mail bodies, parameter files) is written only while it is private.
  DeclarePrivateFolder(work);
  return work;
}

FolderItems ResolvedFolderItems(FolderItems items) {
  if (items.downloadSaveDir.isEmpty() || items.downloadSaveTextDir.isEmpty() ||
      items.monitoringSaveDir.isEmpty()) {
    const QString root = GetRootFolder();
    const auto resolve = [&root](QString &item, const char *name) {
      if (item.isEmpty()) item = JoinPath(root, QLatin1String(name));
    };
    resolve(items.downloadSaveDir, "data");
    resolve(items.downloadSaveTextDir, "data");
    resolve(items.monitoringSaveDir, "mon");
  }
  return items;
}

QString GetDataFolder(const FolderItems &items, std::string_view name) {
  return JoinPath(ItemOrRootSub(items.downloadSaveDir, "data"), WidenName(name));
}

QString GetTextFolder(const FolderItems &items, std::string_view name) {
  return JoinPath(ItemOrRootSub(items.downloadSaveTextDir, "data"), WidenName(name));
}

QString GetDataSubFolder(const FolderItems &items, std::string_view name,
                         std::string_view secondName) {
  return JoinPath(GetDataFolder(items, name), WidenName(secondName));
}

QString GetTextSubFolder(const FolderItems &items, std::string_view name,
                         std::string_view secondName) {
  return JoinPath(GetTextFolder(items, name), WidenName(secondName));
}

QString GetMonitoringFolder(const FolderItems &items) {
  return ItemOrRootSub(items.monitoringSaveDir, "mon");
}

QString SafeFileName(const QString &name) {
  static const QString kRefused = QStringLiteral("/\\:*?\"<>|");
  QString safe = name;
  bool dotsOnly = !safe.isEmpty();
  for (QChar &c : safe) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || kRefused.contains(c)) c = QLatin1Char('_');
    if (c != QLatin1Char('.')) dotsOnly = false;
  }
  if (dotsOnly) safe.fill(QLatin1Char('_'));
  return safe;
}

QString JoinPath(const QString &folder, const QString &name) {
  if (folder.isEmpty() || folder.endsWith(QLatin1Char('/'))) return folder + name;
  return folder + QLatin1Char('/') + name;
}

int CreateFolderIfMissing(const QString &path) {
  if (path.isEmpty()) return 0;
  if (QFileInfo(path).isDir()) return 1;
  // The whole path: a configured folder that does not exist yet is made with its parents.
  return QDir().mkpath(path) ? 1 : 0;
}

int GetPathKind(const QString &path) {
  if (path.isEmpty()) return 0;
  const QFileInfo info(path);
  if (info.isDir()) return 2;
  if (info.exists()) return 1;
  return 0;
}

QString GetUserDataFolder() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) return QString();
  return JoinPath(JoinPath(data, LoadResString(StrId::kCompanyName)),
                  LoadResString(StrId::kProductTitle));
}

void CreateDataFolders() {
  const QString documents = GetMyDocumentsFolder();
  QString mailWork;
  if (!documents.isEmpty()) {
    // Without group and other write whatever the umask: nobody else may put anything in the
    // place of the folders in them. One that an earlier version (or the user) left open to
    // others loses that before anything in it is used.
    const QString company = JoinPath(documents, LoadResString(StrId::kCompanyFolder));
    CloseFolderToOthers(company);
    CloseFolderToOthers(JoinPath(company, LoadResString(StrId::kProductFolder)));
    // The program's own work folders are private: the mail jobs always work in the product
    // folder's, whatever the root folder is; the settings folder holds the passwords. One that
    // is not (a link, another user's, one others may write into) is named in the message window
    // and nothing is written there.
    mailWork = GetMailWorkFolder();
    MakePrivateFolder(mailWork);
    MakePrivateFolder(GetSettingsFolder(), /*ownerOnly=*/false);
  }
  // The user's data folder (the recovery journal, the memory of the servers that offered TLS).
  if (const QString data = GetUserDataFolder(); !data.isEmpty()) {
    CloseFolderToOthers(QFileInfo(data).absolutePath());
    MakePrivateFolder(data, /*ownerOnly=*/false);
  }

  // The root's folders are the program's: made without group and other write, and written into
  // only while they stay so (another user's folder in the place of one is named and not used).
  // A configured root itself is the user's choice and is left as it is.
  const QString root = GetRootFolder();
  for (const char *name :
       {"reginf", "data", "log", "csv", "csv2", "log_auto_save", "mltmp", "mon"}) {
    const QString folder = JoinPath(root, QLatin1String(name));
    if (folder == mailWork) continue;
    DeclarePrivateFolder(folder, /*ownerOnly=*/false);
    CloseFolderToOthers(folder);
  }

  const QString autoDlLog =
      JoinPath(JoinPath(root, QStringLiteral("log")), QStringLiteral("autodl.lg"));
  if (GetPathKind(autoDlLog) == 0 && GetPathKind(JoinPath(root, QStringLiteral("log"))) == 2) {
    WriteFileChecked(autoDlLog, QByteArray());
  }
}

int RemoveStaleWorkFiles(const QStringList &moreFolders) {
  static const QRegularExpression older(
      QStringLiteral("^(treeinfo\\.[A-Za-z0-9]{6}|(alarm|autodl)\\.lg\\.tmp|\\..+\\.[0-9]+\\.[0-9]+"
                     "\\.[0-9]+\\.tmp)$"));
  const auto olderName = [](const QString &name) { return older.match(name).hasMatch(); };
  const QString root = GetRootFolder();
  QStringList folders;
  for (const char *name :
       {"reginf", "data", "log", "csv", "csv2", "log_auto_save", "mltmp", "mon"}) {
    folders << JoinPath(root, QLatin1String(name));
  }
  folders << GetAutoLogTextFolder() << GetMailWorkFolder() << moreFolders;
  folders.removeAll(QString());
  folders.removeDuplicates();
  int removed = 0;
  for (const QString &folder : folders) removed += RemoveStaleTemporaries(folder, olderName);
  return removed + RemoveStaleProfileCopies();
}

QStringList FilesAppendedLast(const QString &textFolder, const QString &csvFolder) {
  QStringList files;
  const auto newest = [&files](const QString &folder, const QStringList &patterns,
                               const std::function<QString(const QString &)> &series) {
    if (folder.isEmpty()) return;
    // Names only, sorted: the last of each series is its newest.
    std::map<QString, QString> last;
    const QStringList names =
        QDir(folder).entryList(patterns, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
      const QString key = series(name);
      if (!key.isEmpty()) last[key] = name;
    }
    for (const auto &[key, name] : last) files << JoinPath(folder, name);
  };
  static const QRegularExpression textCopy(QStringLiteral("^log_(warning|autodl)_"));
  newest(textFolder, {QStringLiteral("log_warning_*.txt"), QStringLiteral("log_autodl_*.txt")},
         [](const QString &name) { return textCopy.match(name).captured(1); });
  // "YYYYMMDDhhmmss_" and the group's name.
  static const QRegularExpression csv(QStringLiteral("^[0-9]{14}_(.*)\\.csv$"),
                                      QRegularExpression::CaseInsensitiveOption);
  newest(csvFolder, {QStringLiteral("*.csv")}, [](const QString &name) {
    const QRegularExpressionMatch m = csv.match(name);
    return m.hasMatch() ? m.captured(1) : QString();
  });
  return files;
}

void CutNulTailsAtStart() {
  const QString textFolder = GetAutoLogTextFolder();
  const QString csvFolder = ReadProfileCsvFolder();
  DataWrite write;
  write.path = textFolder;
  write.run = [textFolder, csvFolder] {
    bool ok = true;
    for (const QString &file : FilesAppendedLast(textFolder, csvFolder)) {
      if (CutNulTail(file) < 0) ok = false;
    }
    return ok;
  };
  GetDataWriter().Submit(std::move(write));
}

}  // namespace qz
