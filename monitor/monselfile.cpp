/*
 * Converts a group's monitor selection between MonitorSelection values and its file form, packed
 * 16-byte records with no header, and finds that file in the unit tree folder. EncodeSelectionFile
 * and DecodeSelectionFile loop over the per-record coders. MonitorSelectionFile fixes its path at
 * construction and calls them from Load and Save. Load replaces the caller's list only after a
 * complete read.
 */
#include "monitor/monselfile.h"

#include "common/bytes.h"
#include "common/folders.h"
#include "common/modelcode.h"
#include "common/safefile.h"
#include "model/netconfig.h"
#include "model/regcodec.h"

#include <QFile>

#include <cstring>

namespace qz {

// Layout: bytes 0–1 number, 2–10 name, 11–14 serial, 15 zero. out starts zero-filled, so the name
// is NUL-padded and unwritten bytes stay 0.
std::array<std::uint8_t, kSelectionRecordSize> EncodeSelectionRecord(const MonitorSelection &s) {
  std::array<std::uint8_t, kSelectionRecordSize> out{};
  WriteLe16(out, 0, s.number);
  // At most 8 name bytes; byte 10 is always the terminator.
  for (std::size_t i = 0; i < 8 && s.name[i] != '\0'; ++i)
    out[2 + i] = static_cast<std::uint8_t>(s.name[i]);
  WriteLe32(out, 11, s.serial);
  out[15] = 0;
  return out;
}

MonitorSelection DecodeSelectionRecord(const std::uint8_t *bytes) {
  const ByteView record(bytes, kSelectionRecordSize);
  MonitorSelection s;
  s.number = ReadLe16(record, 0).value_or(0);
  // Copies all 9 name bytes, then forces index 8 to NUL, so NameText never reads past 8 characters
  // even when the file holds no terminator there.
  std::memcpy(s.name.data(), bytes + 2, 9);
  s.name[8] = '\0';
  s.serial = ReadLe32(record, 11).value_or(0);
  return s;
}

QByteArray EncodeSelectionFile(const std::vector<MonitorSelection> &list) {
  QByteArray data;
  data.reserve(static_cast<qsizetype>(list.size() * kSelectionRecordSize));
  for (const MonitorSelection &s : list) {
    const auto record = EncodeSelectionRecord(s);
    data.append(reinterpret_cast<const char *>(record.data()), kSelectionRecordSize);
  }
  return data;
}

std::vector<MonitorSelection> DecodeSelectionFile(const QByteArray &data) {
  std::vector<MonitorSelection> list;
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(data.constData());
  // Integer division drops a trailing fragment: 40 bytes give 2 records and the last 8 bytes are
  // ignored. An empty array gives an empty list.
  const std::size_t whole = static_cast<std::size_t>(data.size()) / kSelectionRecordSize;
  for (std::size_t i = 0; i < whole; ++i)
    list.push_back(DecodeSelectionRecord(bytes + i * kSelectionRecordSize));
  return list;
}

int GraphAreasOfModelCode(int modelCode) {
  // Same counts as GraphAreasOfModelText, keyed by model code instead of model text.
  if (modelCode == kModelQz852) return 3;
  if (modelCode == kModelQz857) return 2;
  return 1;
}

QString MonitorSelectionPath(const GroupId &groupId) {
  const QString name = SafeFileName(QStringLiteral("smw") + GroupIdText(groupId));
  return JoinPath(GetUnitTreeFolder(), name);
}

bool MonitorSelectionExists(const GroupId &groupId) {
  return GetPathKind(MonitorSelectionPath(groupId)) == 1;
}

MonitorSelectionFile::MonitorSelectionFile(const GroupId &groupId)
    : path_(MonitorSelectionPath(groupId)) {}

bool MonitorSelectionFile::Load(std::vector<MonitorSelection> &list) const {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = file.readAll();
  // An error found after readAll makes Load fail with the caller's list untouched.
  if (file.error() != QFileDevice::NoError) return false;
  list = DecodeSelectionFile(data);
  return true;
}

bool MonitorSelectionFile::Save(const std::vector<MonitorSelection> &list) const {
  return WriteFileChecked(path_, EncodeSelectionFile(list));
}

bool MonitorSelectionFile::Exists() const {
  return GetPathKind(path_) == 1;
}

}  // namespace qz
