#pragma once
// The logger-format writers: temperature/humidity units, the illuminance/UV unit (one half,
// both halves, USB download), and the alignment of the two halves of a two-number unit.

#include "download/savevalues.h"
#include "protocol/cmdbase.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace qz {

// The reading as the logger format stores it for a channel of the kind: 0xEEEE for a reading
// that is not valid; a temperature from the negative range moved into the file's range.
std::uint16_t KdwFileReading(int kind, std::uint16_t raw);

// The common records of two halves of a two-number unit, by their data numbers (16-bit,
// wrapping).
struct PairRange {
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  std::uint16_t count = 0;
  std::int64_t startTime = 0;
};
PairRange AlignPairRange(std::uint16_t lastA, std::uint16_t lastB, std::uint16_t countA,
                         std::uint16_t countB, std::int64_t startTimeA, std::uint16_t interval);

// Where the aligned range starts in each half (in records) and how many records both hold;
// the count is 0 when the range does not lie inside both halves.
struct PairOffsets {
  std::size_t offsetA = 0;
  std::size_t offsetB = 0;
  std::size_t count = 0;
};
PairOffsets PairRecordOffsets(const PairRange &range, std::uint16_t lastA, std::uint16_t countA,
                              std::uint16_t lastB, std::uint16_t countB);

bool WriteKdwTempHum(const QString &path, const DownloadSaveValues &v);
bool WriteKdwIllumUv(const QString &path, const DownloadSaveValues &v, int halfMode,
                     std::uint16_t integIllum, std::uint16_t integUv);
bool WriteKdwIllumUvPair(const QString &path, const DownloadSaveValues &v, std::uint16_t integIllum,
                         std::uint16_t integUv);

// One calibration record of a USB download.
struct CalibrationRecord {
  std::uint8_t present = 0;
  std::uint32_t value = 0;
  std::array<std::uint16_t, 4> words{};
};

// A USB download of the illuminance/UV unit: the 192-byte record table, the readings of
// channels 1 to 4 (each at least `count` long) and the time of the download.
bool WriteKdwQZ852Usb(const QString &path, const Bytes &table, int count,
                      const std::array<std::vector<std::uint16_t>, 4> &readings,
                      std::int64_t downloadTime, const std::array<CalibrationRecord, 4> &calib);

}  // namespace qz
