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
  std::int64_t startTime = 0;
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

namespace qz {

// Writes the text export of a download (see DownloadTextRequest); false when no table writer
// applies or the file cannot be written. The file is replaced only by a complete new one.
bool WriteDownloadText(const DownloadTextRequest &request);

// The spreadsheet serial date text of a time ("45366.5000000000"): whole days since 1899-12-30
// of the local date, then ten decimals of the local time of day.
QString FormatSerialDate(std::int64_t time);

// Probes the folder of `path` by creating `path` + ".test" exclusively and deleting it again;
// when nothing can be created there, tells the user (a stop box) and returns false.
bool CheckFolderWritable(const QString &path);
// The probe alone, without a word to the user (it may run on the data-folder writer's thread),
// and the stop box of a folder that cannot be written.
bool ProbeFolderWritable(const QString &path);
void ShowFolderNotWritable(const QString &path);

}  // namespace qz
