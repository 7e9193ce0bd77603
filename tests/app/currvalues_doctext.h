/*
 * LoadDoc walks a loaded document in its nesting order: header and base information, then groups,
 * remote units and channels. It fills the Loaded* structs, which tests compare field by field.
 * Each text passes through fixed 512-byte buffers and is converted from the ANSI code page. Words
 * and Dwords then split a channel's raw record bytes into little-endian samples.
 */
#pragma once
// Reads a current-readings file back through the document library into plain values.

#include "common/textconv.h"
#include "snapfile/snapfile.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace qz::test {

// One channel holds its current-value texts as written: validity as "true" or "false", and a value
// of "Communication Error" when there is no reading. It also holds its record block.
struct LoadedChannel {
  int num = 0;
  // Slope, offset, digits and unit text, each ended by a newline. It is empty when the unit has no
  // scaling.
  QString scaleExpr;
  std::int64_t unixTime = 0;
  QString timeText, value, valid, unit;
  int battery = 0;
  int type = 0;
  std::int64_t recordTime = 0;
  int dataId = 0;
  int interval = 0;
  int count = 0;
  // The raw record bytes, empty when the library returns none.
  std::vector<unsigned char> data;
};

struct LoadedRemote {
  QString serial, model, name;
  int num = 0;
  int rssi = 0;
  std::vector<LoadedChannel> channels;
};

struct LoadedGroup {
  int num = 0;
  QString name;
  std::vector<LoadedRemote> remotes;
};

struct LoadedDoc {
  QString format, version, fileName;
  QString serial, model, baseName, timeZone;
  // All three are minutes.
  int timeDiff = 0, stdBias = 0, dstBias = 0;
  std::vector<LoadedGroup> groups;
};

inline QString FromAnsi(const char *text) {
  return NarrowToCString(text, kCpAcp);
}

// False when the file does not load.
inline bool LoadDoc(const QString &path, LoadedDoc &out) {
  // Reset first, so a failed load leaves an empty document rather than stale values.
  out = LoadedDoc();
  CSnapfile file;
  // The library takes a narrow path, so the path is converted to the ANSI code page first.
  if (!file.Load(WideToAnsi(path).c_str(), 1)) return false;
  char a[512], b[512], c[512], d[512];
  file.GetFileAttribute(a, sizeof a, b, sizeof b, c, sizeof c);
  out.format = FromAnsi(a);
  out.version = FromAnsi(b);
  out.fileName = FromAnsi(c);
  std::int32_t diff = 0;
  std::int16_t stdBias = 0, dstBias = 0;
  file.GetBaseInf(a, sizeof a, b, sizeof b, c, sizeof c, diff, stdBias, dstBias, d, sizeof d);
  out.serial = FromAnsi(a);
  out.model = FromAnsi(b);
  out.baseName = FromAnsi(c);
  out.timeZone = FromAnsi(d);
  out.timeDiff = diff;
  out.stdBias = stdBias;
  out.dstBias = dstBias;
  for (int g = 0; g < file.GetGroupCount(); ++g) {
    LoadedGroup group;
    std::uint16_t num = 0;
    file.GetGroupInf(g, num, a, sizeof a);
    group.num = num;
    group.name = FromAnsi(a);
    for (int r = 0; r < file.GetRemoteCount(g); ++r) {
      LoadedRemote remote;
      std::int16_t rssi = 0;
      file.GetRemoteInf(g, r, a, sizeof a, b, sizeof b, num, c, sizeof c, rssi);
      remote.serial = FromAnsi(a);
      remote.model = FromAnsi(b);
      remote.num = num;
      remote.name = FromAnsi(c);
      remote.rssi = rssi;
      for (int k = 0; k < file.GetChCount(g, r); ++k) {
        LoadedChannel ch;
        std::uint8_t chNum = 0;
        file.GetChInf(g, r, k, chNum, a, sizeof a, b, sizeof b);
        ch.num = chNum;
        ch.scaleExpr = FromAnsi(a);
        std::int16_t batt = 0;
        file.GetChCurrentInf(g, r, k, ch.unixTime, a, sizeof a, b, sizeof b, c, sizeof c, d,
                             sizeof d, batt);
        ch.timeText = FromAnsi(a);
        ch.value = FromAnsi(b);
        ch.valid = FromAnsi(c);
        ch.unit = FromAnsi(d);
        ch.battery = batt;
        std::int16_t type = 0;
        std::uint16_t dataId = 0;
        std::int32_t interval = 0, count = 0;
        file.GetChRecordInf(g, r, k, type, ch.recordTime, dataId, interval, count);
        ch.type = type;
        ch.dataId = dataId;
        ch.interval = interval;
        ch.count = count;
        // A fixed 4096-byte buffer. On success it is shrunk to the size the library reports, and
        // on failure ch.data stays empty.
        std::vector<unsigned char> data(4096);
        std::size_t size = 0;
        if (file.GetChRecordData(g, r, k, data.data(), data.size(), &size)) {
          data.resize(size);
          ch.data = data;
        }
        remote.channels.push_back(ch);
      }
      group.remotes.push_back(remote);
    }
    out.groups.push_back(group);
  }
  return true;
}

// The 16-bit little-endian samples of a record.
inline std::vector<int> Words(const std::vector<unsigned char> &data) {
  std::vector<int> out;
  // An odd final byte is ignored.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) out.push_back(data[i] | data[i + 1] << 8);
  return out;
}

// The 32-bit little-endian samples of a record.
inline std::vector<long long> Dwords(const std::vector<unsigned char> &data) {
  std::vector<long long> out;
  for (std::size_t i = 0; i + 3 < data.size(); i += 4)
    out.push_back(static_cast<long long>(data[i] | data[i + 1] << 8 | data[i + 2] << 16 |
                                         static_cast<unsigned>(data[i + 3]) << 24));
  return out;
}

}  // namespace qz::test
