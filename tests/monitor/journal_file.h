#pragma once
// The recovery journal's file read as its layout says (monitor/warnjournal.h), independently of
// the program's reader, and plausible warning records for it.

#include "monitor/warnevent.h"
#include "monitor/warnjournal.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace qz::test {

// The records of `list` in the journal file, oldest first; empty when there is no file.
inline std::vector<AlarmLogRecord> JournalRecords(const QString &path, JournalList list) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray all = file.readAll();
  std::vector<std::pair<std::uint64_t, AlarmLogRecord>> found;
  for (qsizetype at = 64; at + 144 <= all.size(); at += 144) {
    const auto *e = reinterpret_cast<const std::uint8_t *>(all.constData() + at);
    if (e[8] != static_cast<std::uint8_t>(list)) continue;
    std::uint64_t sequence = 0;
    for (int i = 7; i >= 0; --i) sequence = (sequence << 8) | e[i];
    found.emplace_back(sequence, DecodeAlarmLogRecord(e + 12));
  }
  std::sort(found.begin(), found.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<AlarmLogRecord> out;
  for (const auto &[sequence, record] : found) out.push_back(record);
  return out;
}

// A warning of a QZ-821 (model code 0x5C), as the patrol logs one.
inline AlarmLogRecord PlausibleRecord(std::int64_t time, std::uint16_t kind,
                                      std::uint32_t serial = 0x00B80001) {
  AlarmLogRecord r;
  r.time = time;
  r.kind = kind;
  r.serial = serial;
  r.unitName = "ROOM1";
  r.groupName = "OFFICE";
  r.intervalByte = 1;
  r.mailResult = -21;
  return r;
}

}  // namespace qz::test
