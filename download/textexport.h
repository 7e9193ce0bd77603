#pragma once
// The interface between the downloaded-data save and the text export of the same data.

#include "model/netconfig.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace qz {

// What the text export needs to know of one half of a download.
struct TextExportSummary {
  std::uint16_t machineCode = 0;
  std::int32_t startTime = 0;
  std::uint16_t interval = 0;
  std::uint16_t sampleCount = 0;
  std::uint16_t lastNumber = 0;
  std::uint8_t kindA = 0;
  std::uint8_t kindB = 0;
};

// One text export: the data path (its last four characters are replaced by ".txt"), the
// delimiter setting, both halves with their readings, the date format, the temperature unit
// (1 Fahrenheit), the half mode, the interval in seconds and the unit's registration.
struct DownloadTextRequest {
  QString path;
  int delimiter = 0;
  TextExportSummary summary1;
  TextExportSummary summary2;
  std::vector<std::uint16_t> readings1;
  std::vector<std::uint16_t> readings2;
  QString dateFormat;
  int temperatureUnit = 0;
  int halfMode = 0;
  std::int32_t intervalSeconds = 0;
  RemoteUnitInfo unit;
};

using DownloadTextWriter = std::function<bool(const DownloadTextRequest &)>;

}  // namespace qz
