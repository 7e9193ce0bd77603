// The per-group monitor selection file: which remote units a group's monitor window shows.
#pragma once

#include "model/prmbase.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qz {

// One chosen remote unit.
struct MonitorSelection {
  std::uint16_t number = 0;    // remote number
  std::array<char, 9> name{};  // ANSI, at most 8 bytes, NUL-padded
  std::uint32_t serial = 0;

  std::string NameText() const { return std::string(name.data(), ::strnlen(name.data(), 8)); }
};

// Size of one record in the file.
constexpr std::size_t kSelectionRecordSize = 16;
// Graph areas a monitor window has.
constexpr int kMonitorMaxAreas = 32;

// The 16 bytes of one record: number (LE16), name (9 bytes), serial (LE32), a zero byte.
std::array<std::uint8_t, kSelectionRecordSize> EncodeSelectionRecord(const MonitorSelection &s);
// The record at `bytes` (16 bytes).
MonitorSelection DecodeSelectionRecord(const std::uint8_t *bytes);
// The whole file: the records one after the other, no header.
QByteArray EncodeSelectionFile(const std::vector<MonitorSelection> &list);
// The whole records of the data; a trailing partial record is ignored.
std::vector<MonitorSelection> DecodeSelectionFile(const QByteArray &data);

// Graph areas a unit of this model code takes: 3 QZ-852, 2 QZ-857, 1 every other model.
int GraphAreasOfModelCode(int modelCode);

// root + "reginf" + "smw%08X_%08X" of the group identifier.
QString MonitorSelectionPath(const GroupId &groupId);
// True when the group's selection path names a file.
bool MonitorSelectionExists(const GroupId &groupId);

// The selection file of one group.
class MonitorSelectionFile {
 public:
  explicit MonitorSelectionFile(const GroupId &groupId);
  // Reads every whole record; false when the file cannot be opened or read.
  bool Load(std::vector<MonitorSelection> &list) const;
  // Writes one record per entry through a temporary file renamed over the old one; false on a
  // file error, with the old file left as it was.
  bool Save(const std::vector<MonitorSelection> &list) const;
  bool Exists() const;
  const QString &Path() const { return path_; }

 private:
  QString path_;
};

}  // namespace qz
