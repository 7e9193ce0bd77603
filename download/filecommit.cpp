/*
 * PendingDataFile writes a data file through a SafeFile and keeps it under its name only when it
 * is closed as complete with no failed write. ChannelFileWriter builds the frame of the logger and
 * scaled formats on top of it, and ReadChannelFile with ReadBlockReadings parses that frame back.
 * A writer's calls go Open, StartHeader, then Register for each channel, SaveHeader once,
 * SaveBlock per channel, and Close. A file whose saved block count differs from the registered
 * count is removed on Close.
 */
#include "download/filecommit.h"

#include "common/textconv.h"
#include "download/kdwfile.h"

#include <QFile>

#include <cstring>

namespace qz {

bool PendingDataFile::Open(const char *path) {
  // Any file still open is discarded first, and the failure flag is reset for the new file.
  Close(false);
  failed_ = false;
  if (path == nullptr || *path == '\0') return false;
  return Open(QFile::decodeName(path));
}

bool PendingDataFile::Open(const QString &path) {
  Close(false);
  failed_ = false;
  if (path.isEmpty()) return false;
  auto file = std::make_unique<SafeFile>(path);
  // When creation fails, file_ stays empty, so IsOpen is false and Append refuses.
  if (!file->Open()) return false;
  file_ = std::move(file);
  return true;
}

bool PendingDataFile::Append(const std::vector<std::uint8_t> &bytes) {
  if (!file_ || failed_) return false;
  // Once a write fails, later appends are refused, so the partial file can never be committed.
  if (!file_->Write(reinterpret_cast<const char *>(bytes.data()), bytes.size())) failed_ = true;
  return !failed_;
}

bool PendingDataFile::Close(bool complete) {
  if (!file_) return false;
  bool committed = false;
  if (complete && !failed_) {
    // A failed commit also sets the failure flag, and the call returns false.
    committed = file_->Commit();
    if (!committed) failed_ = true;
  } else {
    file_->Cancel();
  }
  // The file is dropped on both paths, so the object can be opened again.
  file_.reset();
  return committed;
}

bool ReadWholeFile(const QString &path, std::vector<std::uint8_t> &out, QString *error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("cannot open %1").arg(path);
    return false;
  }
  const QByteArray all = f.readAll();
  // The bytes replace anything already in `out`.
  out.assign(all.begin(), all.end());
  return true;
}

int ChannelFileWriter::SaveHeader() {
  // The header is written at most once, and only after at least one channel was registered.
  if (!file_.IsOpen() || headerSaved_ || registered_.empty()) {
    file_.MarkFailed();
    return 0;
  }
  binio::Writer w;
  // The header is 4 magic bytes, then the id, the version, the count and each channel number as
  // 16-bit values. With 3 channels it takes 4 + 2 + 2 + 2 + 6 = 16 bytes.
  w.Bytes(reinterpret_cast<const std::uint8_t *>(kDataFileMagic), 4);
  w.U16(formatId_);
  w.U16(version_);
  w.U16(static_cast<unsigned>(registered_.size()));
  for (int n : registered_) w.U16(static_cast<unsigned>(n));
  if (!file_.Append(w.Data())) return 0;
  headerSaved_ = true;
  return 1;
}

int ChannelFileWriter::SaveBlock(const std::vector<std::uint8_t> &body) {
  binio::Writer block;
  // Each block is its 32-bit length followed by the body.
  block.U32(static_cast<std::uint32_t>(body.size()));
  block.Bytes(body.data(), body.size());
  if (!file_.Append(block.Data())) return 0;
  // Only blocks that were written count toward the total Close compares.
  ++channelsSaved_;
  return 1;
}

bool ChannelFileWriter::Close() {
  // For example, 3 registered channels with 2 saved blocks close as incomplete, and the file is
  // removed.
  return file_.Close(headerSaved_ && channelsSaved_ == static_cast<int>(registered_.size()));
}

bool ReadChannelFile(const QString &path, unsigned formatId, unsigned version,
                     const char *formatName, unsigned &versionOut, std::vector<int> &registered,
                     const ChannelBlockReader &readBlock, QString *error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, error)) return false;
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    return false;
  };
  const QString name = QLatin1String(formatName);
  binio::Reader r(bytes.data(), bytes.size());
  std::uint8_t magic[4] = {};
  if (!r.Bytes(magic, 4) || std::memcmp(magic, kDataFileMagic, 4) != 0)
    return fail(QStringLiteral("not a data file"));
  if (r.U16() != formatId) return fail(QStringLiteral("not a %1 file").arg(name));
  versionOut = r.U16();
  if (versionOut != version) return fail(QStringLiteral("unknown %1 version").arg(name));
  const unsigned count = r.U16();
  // The loop stops on a short header, and the check after the blocks reports it.
  for (unsigned i = 0; i < count && !r.Failed(); ++i)
    registered.push_back(static_cast<int>(r.U16()));
  std::size_t blocks = 0;
  while (!r.Failed() && r.Left() > 0) {
    const std::uint32_t size = r.U32();
    if (r.Failed() || size > r.Left()) return fail(QStringLiteral("truncated channel block"));
    // The block gets its own reader over exactly `size` bytes, so readBlock cannot run into the
    // next block. The outer reader then steps past the block by copying it out.
    binio::Reader b(bytes.data() + r.Pos(), size);
    std::vector<std::uint8_t> skip(size);
    r.Bytes(skip.data(), size);
    if (const char *why = readBlock(b)) return fail(QLatin1String(why));
    ++blocks;
  }
  if (r.Failed()) return fail(QStringLiteral("truncated file header"));
  // For example, 3 registered channels and 2 blocks fail as a count mismatch.
  if (blocks != registered.size()) return fail(QStringLiteral("channel count mismatch"));
  return true;
}

const char *ReadBlockReadings(binio::Reader &block, std::vector<std::uint16_t> &raw) {
  const std::uint32_t n = block.U32();
  // Each reading takes 2 bytes, so a count above half the remaining bytes is refused before the
  // resize. With 10 bytes left, at most 5 readings are allowed.
  if (block.Failed() || n > block.Left() / 2) return "truncated readings";
  raw.resize(n);
  for (auto &v : raw) v = static_cast<std::uint16_t>(block.U16());
  // The block must end exactly after its readings.
  if (block.Failed() || block.Left() != 0) return "malformed channel block";
  return nullptr;
}

}  // namespace qz
