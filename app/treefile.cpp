#include "app/treefile.h"

#include "common/safefile.h"
#include "common/textconv.h"
#include "model/netconfig.h"

#include <QFile>
#include <QFileInfo>

namespace qz {
namespace {

const QString kLineEnd = QStringLiteral("\r\n");

QString Field(const QByteArray &line, qsizetype from, qsizetype to) {
  if (to <= from) return QString();
  return NarrowToCString(std::string_view(line.constData() + from, to - from), kCpAcp);
}

// The next separator at or after `from`. The second byte of a double-byte character of the code
// page may be a backslash (as in "ソ"), so lead bytes take their second byte with them.
qsizetype FindSeparator(const QByteArray &line, qsizetype from) {
  for (qsizetype i = from; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte == '\\') return i;
    if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) ++i;
  }
  return -1;
}

}  // namespace

QString TreeFileLine(const QString &line) {
  const bool ended = line.endsWith(kLineEnd);
  QString body = ended ? line.left(line.size() - 2) : line;
  // No control character enters the file: a line break in a name would split its line.
  for (QChar &c : body)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char('_');
  QStringList fields = body.split(QLatin1Char('\\'));
  if (fields.size() < 6) return ended ? body + kLineEnd : body;
  // Level and kind come first, number, key and extra last; whatever lies between is the name.
  const QStringList head = fields.mid(0, 2);
  const QStringList tail = fields.mid(fields.size() - 3);
  QString name = fields.mid(2, fields.size() - 5).join(QLatin1Char('_'));
  const auto build = [&] {
    return head.join(QLatin1Char('\\')) + QLatin1Char('\\') + name + QLatin1Char('\\') +
           tail.join(QLatin1Char('\\')) + kLineEnd;
  };
  QString result = build();
  while (!name.isEmpty() &&
         static_cast<int>(WideToNarrow(result, kCpAcp).size()) > kTreeLineMaxBytes) {
    name.chop(1);
    result = build();
  }
  return result;
}

bool WriteTreeInfoFile(const QString &path, const std::vector<QString> &lines) {
  // The backup is replaced only by a complete copy of a tree file that reads back whole: a tree
  // file that cannot be read, or is damaged, keeps the backup there is.
  std::vector<UnitTreeItem> old;
  bool whole = false;
  if (QFileInfo(path).isFile() && ReadTreeInfoFile(path, old, &whole) && whole)
    CopyFileChecked(path, path + QStringLiteral(".back"));
  SafeFile file(path);
  if (!file.Open()) return false;
  for (const QString &line : lines) {
    if (line.isEmpty()) continue;
    if (!file.Write(WideToNarrow(TreeFileLine(line), kCpAcp))) return false;
  }
  return file.Commit();
}

std::vector<UnitTreeItem> TreeItemsFromLines(const std::vector<QString> &lines) {
  std::vector<UnitTreeItem> items;
  for (const QString &line : lines) {
    if (line.isEmpty()) continue;
    QByteArray bytes = QByteArray::fromStdString(WideToNarrow(TreeFileLine(line), kCpAcp));
    while (bytes.endsWith('\n') || bytes.endsWith('\r')) bytes.chop(1);
    UnitTreeItem item;
    if (bytes.isEmpty() || !ParseTreeLine(bytes, item)) break;
    items.push_back(item);
  }
  return items;
}

bool ParseTreeLine(const QByteArray &line, UnitTreeItem &item) {
  const qsizetype p1 = FindSeparator(line, 0);
  if (p1 < 0) return false;
  const qsizetype p2 = FindSeparator(line, p1 + 1);
  if (p2 < 0) return false;
  const qsizetype p3 = FindSeparator(line, p2 + 1);
  if (p3 < 0) return false;
  const qsizetype p4 = FindSeparator(line, p3 + 1);
  if (p4 < 0) return false;
  const qsizetype p5 = FindSeparator(line, p4 + 1);
  if (p5 < 0) return false;
  // The kind is the 3 bytes after the first separator, whatever follows them.
  item.kind = Field(line, p1 + 1, std::min(p1 + 4, line.size()));
  item.name = Field(line, p2 + 1, p3);
  item.number = Field(line, p3 + 1, p4);
  item.key = Field(line, p4 + 1, p5);
  item.extra = Field(line, p5 + 1, line.size());
  // The level is the leading decimal digits (after blanks and a sign), 0 without any.
  const QByteArray levelText = line.left(p1).trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < levelText.size() && (levelText[i] == '+' || levelText[i] == '-')) {
    negative = levelText[i] == '-';
    ++i;
  }
  std::uint32_t level = 0;
  for (; i < levelText.size() && levelText[i] >= '0' && levelText[i] <= '9'; ++i) {
    level = level * 10 + static_cast<std::uint32_t>(levelText[i] - '0');
  }
  item.level = static_cast<std::uint16_t>(negative ? 0u - level : level);
  return true;
}

bool ReadTreeInfoFile(const QString &path, std::vector<UnitTreeItem> &items, bool *whole) {
  items.clear();
  if (whole != nullptr) *whole = false;
  QFile file(path);
  if (!OpenForReading(file)) return false;
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) return false;
  qsizetype at = 0;
  while (at < data.size()) {
    qsizetype end = data.indexOf('\n', at);
    const bool hasEnd = end >= 0;
    if (!hasEnd) end = data.size();
    const qsizetype length = end - at + (hasEnd ? 1 : 0);
    if (length > kTreeLineReadLimit) break;
    QByteArray line = data.mid(at, end - at);
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) break;
    UnitTreeItem item;
    if (!ParseTreeLine(line, item)) break;
    items.push_back(item);
    at = end + 1;
  }
  // Every line read, each with its line end, as the program writes them.
  if (whole != nullptr) *whole = !items.empty() && at >= data.size() && data.endsWith('\n');
  return true;
}

int TreeImageOfKind(const QString &kind) {
  static const char *const kKinds[] = {"80W", "800", "grp", "80R", "821", "822",
                                       "826", "852", "828", "857", "831"};
  for (int i = 0; i < 11; ++i) {
    if (kind == QLatin1String(kKinds[i])) return i + 1;
  }
  return 0;
}

bool IsGroupKind(const QString &kind) {
  return kind == QLatin1String("grp");
}
bool IsRelayKind(const QString &kind) {
  return kind == QLatin1String("80R");
}

int FindTreeItemByHandle(const std::vector<UnitTreeItem> &list, const void *handle) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].treeHandle == handle) return static_cast<int>(i);
  }
  return -1;
}

int FindGroupOfTreeItem(const std::vector<UnitTreeItem> &list, const void *handle) {
  const int index = FindTreeItemByHandle(list, handle);
  if (index < 0 || !IsRemoteModelCode(list[index].kind)) return -1;
  for (int i = index - 1; i >= 0; --i) {
    if (IsGroupKind(list[i].kind) && list[i].level < list[index].level) return i;
  }
  return -1;
}

int FindParentIndex(int index, const std::vector<UnitTreeItem> &list) {
  if (index < 0 || index >= static_cast<int>(list.size())) return -1;
  const int level = list[index].level;
  for (int i = index - 1; i >= 0; --i) {
    if (list[i].level + 1 == level) return i;
  }
  return -1;
}

void *FindParentTreeHandle(int level, int index, const std::vector<UnitTreeItem> &list) {
  for (int i = std::min(index, static_cast<int>(list.size())) - 1; i >= 0; --i) {
    if (list[i].level + 1 == level) return list[i].treeHandle;
  }
  return nullptr;
}

}  // namespace qz
