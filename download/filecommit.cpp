#include "download/filecommit.h"

#include "common/textconv.h"

#include <QFile>

#include <cstring>

namespace qz {

bool PendingDataFile::Open(const char *ansiPath) {
  Close(false);
  failed_ = false;
  if (ansiPath == nullptr || *ansiPath == '\0') return false;
  const QString path = NarrowToCString(ansiPath, kCpAcp);
  if (path.contains(QChar(0xFFFD))) return false;
  return Open(path);
}

bool PendingDataFile::Open(const QString &path) {
  Close(false);
  failed_ = false;
  if (path.isEmpty()) return false;
  auto file = std::make_unique<QSaveFile>(path);
  if (!file->open(QIODevice::WriteOnly)) return false;
  file_ = std::move(file);
  return true;
}

bool PendingDataFile::Append(const std::vector<std::uint8_t> &bytes) {
  if (!file_ || failed_) return false;
  const auto n = static_cast<qint64>(bytes.size());
  if (file_->write(reinterpret_cast<const char *>(bytes.data()), n) != n) failed_ = true;
  return !failed_;
}

void PendingDataFile::Close(bool complete) {
  if (!file_) return;
  if (complete && !failed_) {
    if (!file_->commit()) failed_ = true;
  } else {
    file_->cancelWriting();
    file_->commit();  // removes the temporary file
  }
  file_.reset();
}

bool ReadWholeFile(const QString &path, std::vector<std::uint8_t> &out, QString *error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("cannot open %1").arg(path);
    return false;
  }
  const QByteArray all = f.readAll();
  out.assign(all.begin(), all.end());
  return true;
}

}  // namespace qz
