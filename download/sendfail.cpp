/*
 * Keeps the list of data files whose delivery failed, as one ANSI line per file. Loading decodes
 * each line, splits it from the right and keeps only entries that name an existing data file
 * inside the data folder. Before an entry is stored, CheckSendFailEntry can test whether its text
 * survives the code page. Writing rebuilds the whole file from the entries, or deletes it when
 * none are left.
 */
#include "download/sendfail.h"

#include "common/asciicase.h"
#include "common/folders.h"
#include "common/notice.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "download/filenames.h"
#include "model/netquery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qz {

QString SendFailFilePath() {
  return JoinPath(GetLogFolder(), QStringLiteral("SendFail.txt"));
}

bool IsDeliverableDataFile(const QString &path, const PrmNetConfig &config) {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isFile()) return false;
  bool known = false;
  // The extension test ignores case and accepts any entry of kDataFileExtensions.
  for (const char *ext : kDataFileExtensions) {
    if (AsciiEndsWithNoCase(path, QString::fromLatin1(ext))) known = true;
  }
  if (!known) return false;
  const FolderItems items = FolderItemsOf(config);
  QString dataRoot = items.downloadSaveDir;
  if (dataRoot.isEmpty()) dataRoot = JoinPath(GetRootFolder(), QStringLiteral("data"));
  // Canonical paths resolve links and "..", and come back empty for a path that does not exist, so
  // a missing data folder rejects every file.
  const QString root = QFileInfo(dataRoot).canonicalFilePath();
  const QString file = info.canonicalFilePath();
  if (root.isEmpty() || file.isEmpty()) return false;
  // The added "/" keeps sibling folders out and the root itself out: with root "/r/data",
  // "/r/data2/a.kdw" fails and "/r/data/x/a.kdw" passes.
  return file.startsWith(root + QLatin1Char('/'));
}

bool LoadSendFailList(const QString &file, const PrmNetConfig &config,
                      std::vector<SendFailEntry> &entries, QStringList &dropped) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return false;
  const QByteArray all = in.readAll();
  // Entries are cleared only once the file is open, so a failed open leaves the caller's list as
  // it was.
  entries.clear();
  for (QByteArray line : all.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) continue;
    const QString text = NarrowToCString(std::string_view(line.constData(), line.size()), kCpAcp);
    const int last = text.lastIndexOf(QLatin1Char(','));
    // For "/d/a,b.kdw,NAME1,U1" the last comma gives the unit "U1" and the one before it gives
    // "NAME1", so the path keeps its own comma. A line with fewer than two commas leaves every
    // field empty and is dropped below.
    const int middle = last > 0 ? text.lastIndexOf(QLatin1Char(','), last - 1) : -1;
    SendFailEntry entry;
    if (middle >= 0) {
      entry.path = text.left(middle);
      entry.deliveryName = text.mid(middle + 1, last - middle - 1);
      entry.unitName = text.mid(last + 1);
    }
    if (entry.deliveryName.isEmpty() || !IsDeliverableDataFile(entry.path, config)) {
      dropped << text;
      continue;
    }
    entries.push_back(entry);
  }
  return true;
}

bool CheckSendFailEntry(const SendFailEntry &entry) {
  // The line is built exactly as WriteSendFailListFile builds it, so the check tests the text that
  // would really be stored.
  const QString line =
      entry.path + QLatin1Char(',') + entry.deliveryName + QLatin1Char(',') + entry.unitName;
  const QString reason = AnsiRefusalReason(line);
  if (reason.isEmpty()) return true;
  AppendNotice(FillResText(StrId::kSendFailNotListed, {QDir::toNativeSeparators(entry.path)}) +
               QLatin1Char('\n') + reason);
  return false;
}

bool WriteSendFailList(const QString &file, const std::vector<SendFailEntry> &entries) {
  if (WriteSendFailListFile(file, entries)) return true;
  ReportSaveFailure(file);
  return false;
}

bool WriteSendFailListFile(const QString &file, const std::vector<SendFailEntry> &entries) {
  // An empty list means no file; it counts as success when the file is already gone.
  if (entries.empty()) return !QFileInfo::exists(file) || QFile::remove(file);
  std::string text;
  for (const SendFailEntry &e : entries) {
    text += WideToAnsi(e.path + QLatin1Char(',') + e.deliveryName + QLatin1Char(',') + e.unitName) +
            "\r\n";
  }
  // The list there before stays until the new one is complete.
  return WriteFileChecked(file, text);
}

}  // namespace qz
