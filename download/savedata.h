#pragma once
// The downloaded-data save: one finished radio, optical or automatic download becomes a data
// file (and, when the base unit's settings ask for it, a text export).

#include "download/savevalues.h"
#include "download/textexport.h"
#include "model/netconfig.h"
#include "protocol/cmdbase.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

namespace qz {

struct DataWrite;

// One half of a download: the record header as received, the readings (16-bit little-endian
// values), the times of the first and of the newest record.
struct DownloadHalf {
  Bytes header;
  Bytes data;
  std::int64_t start = 0;
  std::int64_t newest = 0;
};

// The writers the save chooses from. Tests put recording ones in place.
struct DataFileWriters {
  std::function<bool(const QString &, const DownloadSaveValues &)> kdwTempHum;
  std::function<bool(const QString &, const DownloadSaveValues &, int, std::uint16_t,
                     std::uint16_t)>
      kdwIllumUv;
  std::function<bool(const QString &, const DownloadSaveValues &, std::uint16_t, std::uint16_t)>
      kdwIllumUvPair;
  std::function<bool(const QString &, const std::string &, const DownloadSaveValues &,
                     const RemoteUnitInfo &, const std::string &, std::int32_t, std::uint32_t)>
      gh8Scaled;
  std::function<bool(const QString &, const Bytes &, const DownloadSaveValues &, int)> gh8CO2;
  std::function<bool(const QString &, const Bytes &, const DownloadSaveValues &)> gh8CO2Pair;
  std::function<bool(const QString &, const Bytes &, const Bytes &, const PrmNetConfig &,
                     std::int64_t, const std::string &)>
      kdmFile;
  std::function<bool(const QString &, const PrmNetConfig &, const Bytes &, const Bytes &,
                     std::int64_t, const Bytes &, const Bytes &, std::int64_t)>
      kdmPairFile;
  DownloadTextWriter downloadText;
};

// The writers of this program.
DataFileWriters DefaultDataFileWriters();

// The interval in seconds of an interval code for a model code.
std::int32_t IntervalSecondsOfCode(int modelCode, int code);

// The values shared by the writers. `second` may be null (no second half).
DownloadSaveValues PrepareDownloadSaveValues(const PrmNetConfig &config, std::uint32_t serial,
                                             const DownloadHalf &first, const DownloadHalf *second,
                                             int halfMode);

// The comment of a scaled unit's XML data file: its first scaling block's slope, offset,
// decimals and unit text, one per line, ANSI, at most 63 bytes; empty when the block is off.
std::string ScalingComment(const RemoteUnitInfo &unit);

// What a save that failed leaves for the message window. It is gathered where the files were
// written and said on the main thread (ReportDataSave).
struct DataSaveReport {
  enum class Failure { kNone, kNoWriter, kDataFile, kTextFile };
  Failure failure = Failure::kNone;
  QString path;                // the file that was not written
  bool existed = false;        // a data file of that name was there and stays
  bool folderMissing = false;  // the data file's folder is not there
  bool link = false;           // a link stands in the file's place
};

// Where the text export of the data file at `path` goes: the unit's text folder of the settings
// (read where the settings are read), or beside the data file for a unit not registered.
QString DownloadTextPathFor(const QString &path, const PrmNetConfig &config, std::uint32_t serial);

// The save without a word to the user: it uses nothing but its arguments, so that a save with
// copies of its own may run on the data-folder writer's thread (common/datawriter.h); what failed
// is left in `report`. `textPath` is DownloadTextPathFor's.
bool WriteDownloadedData(const QString &path, const QString &textPath, const PrmNetConfig &config,
                         std::uint32_t serial, bool loggerFormat, const DownloadHalf &first,
                         const DownloadHalf *second, int halfMode, const DataFileWriters &writers,
                         DataSaveReport &report);
// Says in the message window what a save left in `report` (nothing when it was saved).
void ReportDataSave(const DataSaveReport &report);

// How long a download's files may wait for the disk before the message window names them: as
// long as a pass's writes (the monitoring interval of the settings).
std::int64_t DataSavePatienceMs(const PrmNetConfig &config);

// A download's save (WriteDownloadedData with copies of its own) as a write of the data-folder
// writer: handed to it, the data file and its text export are written on the writer's thread,
// in order behind the writes before, and what failed is said in the message window once the
// write has ended. `done` (may be empty) then gets whether the files were saved, on the main
// thread. `second` may be null.
DataWrite DownloadedDataWrite(const QString &path, const PrmNetConfig &config, std::uint32_t serial,
                              bool loggerFormat, const DownloadHalf &first,
                              const DownloadHalf *second, int halfMode,
                              std::function<void(bool saved)> done = {});

// Writes the data file at `path` (already complete with its extension) and, when asked for by
// the settings, the text export. False when no writer applies to the first channel kind, when
// the writer failed, or when the text export failed.
bool SaveDownloadedData(const QString &path, const PrmNetConfig &config, std::uint32_t serial,
                        bool loggerFormat, const DownloadHalf &first, const DownloadHalf *second,
                        int halfMode);
bool SaveDownloadedData(const QString &path, const PrmNetConfig &config, std::uint32_t serial,
                        bool loggerFormat, const DownloadHalf &first, const DownloadHalf *second,
                        int halfMode, const DataFileWriters &writers);

}  // namespace qz
