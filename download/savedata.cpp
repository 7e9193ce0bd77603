/*
 * Turns a finished download into files. PrepareDownloadSaveValues gathers the values the writers
 * share from the record headers, the registered unit's settings and the readings.
 * WriteDownloadedData picks one writer from the first channel kind, the model, the half mode and
 * the logger-format flag, then writes the text export when the settings ask for it.
 * WriteDownloadedData says nothing to the user and leaves what failed in a DataSaveReport, which
 * ReportDataSave turns into a message. SaveDownloadedData does both in turn on the caller's
 * thread, while DownloadedDataWrite packs copies of its arguments into a DataWrite whose run and
 * done share one report.
 */
#include "download/savedata.h"

#include "common/datawriter.h"

#include "common/ansitext.h"
#include "common/bytes.h"
#include "common/folders.h"
#include "common/modelcode.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "download/filenames.h"
#include "download/gh8writers.h"
#include "download/headerfields.h"
#include "download/kdmwriters.h"
#include "download/kdwwriters.h"
#include "model/netquery.h"
#include "protocol/commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>

namespace qz {
namespace {

// 0x8000 cast to 16 bits is -32768. It fills a limit slot whose limit is not set in the registered
// unit.
constexpr std::int16_t kNoLimit = static_cast<std::int16_t>(0x8000);
constexpr std::size_t kCommentBytes = 63;

// Reads the data as little-endian 16-bit words, two bytes each. An odd last byte is dropped, so 5
// bytes give 2 words.
std::vector<std::uint16_t> Words(const Bytes &data) {
  std::vector<std::uint16_t> out(data.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = ReadLe16(data, 2 * i).value_or(0);
  return out;
}

// 0 and 1 stay as they are, and every other value becomes 0xFF.
std::uint8_t MapStatus(unsigned b) {
  return b == 0 ? 0 : (b == 1 ? 1 : 0xFF);
}

bool IsTemperatureKind(int k) {
  return k == 13 || k == 14 || k == 208 || k == 209;
}
// Only kinds 0 to 255 are passed on to the header's pulse, current and voltage tests.
bool IsScaledKind(int k) {
  return (k >= 0 && k <= 0xFF) &&
         (dlhdr::IsPulseKind(k) || dlhdr::IsCurrentKind(k) || dlhdr::IsVoltageKind(k));
}

// Gives 1 only when the units setting is 1, and 0 for any other value.
int UnitsSetting(const PrmNetConfig &config) {
  return GetUnitsSetting(config) == 1 ? 1 : 0;
}

// The readings of one channel-slot pair of an unregistered unit from a header.
void HeaderLimits(DownloadSaveValues &v, int slot, const Bytes &h, bool secondPair) {
  // The first pair takes Lower1/Upper1 of the header and the second Lower2/Upper2; both are cut to
  // 16 bits.
  v.lowerLimit[slot] = static_cast<std::int16_t>(secondPair ? dlhdr::Lower2(h) : dlhdr::Lower1(h));
  v.upperLimit[slot] = static_cast<std::int16_t>(secondPair ? dlhdr::Upper2(h) : dlhdr::Upper1(h));
}

}  // namespace

std::int32_t IntervalSecondsOfCode(int modelCode, int code) {
  // For this model, codes 1 to 127 count minutes and other codes count seconds above 128: 5 gives
  // 300 and 130 gives 2.
  if (modelCode == kModelQz828) return (code >= 1 && code <= 127) ? code * 60 : code - 128;
  // Other models: code 0 gives 30 seconds and any other code counts minutes, so 10 gives 600.
  return code == 0 ? 30 : code * 60;
}

std::string ScalingComment(const RemoteUnitInfo &unit) {
  // Only the first scaling block is used; with it off, the comment is empty.
  if (!unit.scale1.inUse) return std::string();
  // Four lines (slope, offset, decimals, unit text), each UTF-16 text turned into UTF-8 for the
  // format.
  const QString text = QString::asprintf(
      "%s\n%s\n%d\n%s\n", QString::fromUtf16(unit.scale1.slopeText.data()).toUtf8().constData(),
      QString::fromUtf16(unit.scale1.offsetText.data()).toUtf8().constData(),
      static_cast<int>(unit.scale1.digits),
      QString::fromUtf16(unit.scale1.unitText.data()).toUtf8().constData());
  return AnsiCut(text, kCommentBytes);
}

DownloadSaveValues PrepareDownloadSaveValues(const PrmNetConfig &config, std::uint32_t serial,
                                             const DownloadHalf &first, const DownloadHalf *second,
                                             int halfMode) {
  const int model = ModelCodeOf(serial);
  const Bytes &h1 = first.header;
  // Stands in for the second header when there is no second half, so h2 can still be a reference.
  static const Bytes kNoHeader;
  const Bytes &h2 = second ? second->header : kNoHeader;
  const bool twoNumber = model == kModelQz852 || model == kModelQz857;

  GroupInfo group;
  RemoteUnitInfo unit;
  const bool found = FindRemoteUnit(config, group, serial, unit);

  DownloadSaveValues v;
  v.serial = serial;
  v.start1 = first.start;
  v.start2 = second ? second->start : 0;
  // A registered unit with a non-empty name gives that name; otherwise the name stored in the
  // first header is used.
  v.unitName = (found && !unit.NameText().empty()) ? unit.NameText() : dlhdr::UnitName(h1);
  v.groupName = found ? group.NameText() : std::string();

  // Readings per channel; never more than the readings hold.
  const bool byFour = model == kModelQz852 || (model == kModelQz857 && halfMode == 1);
  // Each reading takes 4 bytes for kModelQz852, and for kModelQz857 in half mode 1; otherwise it
  // takes 2. ReadingBytes 800 with 600 bytes received gives 600 / 4 = 150.
  const std::size_t divisor = byFour ? 4 : 2;
  v.sampleCount1 = static_cast<std::uint16_t>(
      std::min<std::size_t>(dlhdr::ReadingBytes(h1), first.data.size()) / divisor);
  if (second) {
    // The second count always divides by 4. It stays 0 for models other than the two-number ones,
    // since the min with 0 is 0.
    v.sampleCount2 = static_cast<std::uint16_t>(
        std::min<std::size_t>(dlhdr::ReadingBytes(h2), twoNumber ? second->data.size() : 0) / 4);
  }
  v.interval = static_cast<std::uint16_t>(dlhdr::Interval(h1));
  v.lastNumber1 = static_cast<std::uint16_t>(dlhdr::NewestNumber(h1));
  v.lastNumber2 = static_cast<std::uint16_t>(second ? dlhdr::NewestNumber(h2) : 0);
  v.machineCode = static_cast<std::uint8_t>(dlhdr::MachineCode(h1));
  // status1 is 1 for any StatusA other than 2.
  v.status1 = dlhdr::StatusA(h1) != 2 ? 1 : 0;
  v.status2 = MapStatus(dlhdr::StatusA(h1));
  v.status3 = static_cast<std::uint8_t>(dlhdr::StatusB(h1));
  v.status4 = MapStatus(dlhdr::StatusC(h1));

  if (found) {
    // A registered unit has 4 limit slots for kModelQz852, 3 for kModelQz857 and 2 for other
    // models. An unset limit holds kNoLimit.
    const int slotCount = model == kModelQz852 ? 4 : (model == kModelQz857 ? 3 : 2);
    for (int i = 0; i < slotCount; ++i) {
      v.lowerSet[i] = unit.lowerOn[i] == 1;
      v.upperSet[i] = unit.upperOn[i] == 1;
      v.lowerLimit[i] = v.lowerSet[i] ? unit.lower[i] : kNoLimit;
      v.upperLimit[i] = v.upperSet[i] ? unit.upper[i] : kNoLimit;
    }
  } else {
    // An unregistered unit takes its limits from the headers, with slots 0 and 1 coming from the
    // first header's two pairs.
    HeaderLimits(v, 0, h1, false);
    HeaderLimits(v, 1, h1, true);
    if (model == kModelQz852) {
      // Slots 2 and 3 come from the second header, which is the empty kNoHeader when there is no
      // second half.
      HeaderLimits(v, 2, h2, false);
      HeaderLimits(v, 3, h2, true);
      static constexpr std::array<std::uint16_t, 4> kLower = {0xEEEE, 0xEEEE, 0xF060, 0xF060};
      static constexpr std::array<std::uint16_t, 4> kUpper = {0xEEEE, 0xEEEE, 11000, 11000};
      for (int i = 0; i < 4; ++i) {
        const auto lo = static_cast<std::uint16_t>(v.lowerLimit[i]);
        const auto up = static_cast<std::uint16_t>(v.upperLimit[i]);
        // Equal lower and upper values leave the slot's set flags as they were. Otherwise a limit
        // counts as set when it differs from its slot's listed value.
        if (lo == up) continue;
        v.lowerSet[i] = lo != kLower[i];
        v.upperSet[i] = up != kUpper[i];
      }
    } else if (model == kModelQz857) {
      // For this model, the second header overwrites slot 1 read from the first header and fills
      // slot 2.
      HeaderLimits(v, 1, h2, false);
      HeaderLimits(v, 2, h2, true);
    }
  }

  v.readings1 = Words(first.data);
  // The second readings and kinds are taken only for the two-number models, and only when there is
  // a second half.
  if (twoNumber && second) v.readings2 = Words(second->data);
  v.kind1a = static_cast<std::uint8_t>(dlhdr::Kind1(h1));
  v.kind1b = static_cast<std::uint8_t>(dlhdr::Kind2(h1));
  if (twoNumber && second) {
    v.kind2a = static_cast<std::uint8_t>(dlhdr::Kind1(h2));
    v.kind2b = static_cast<std::uint8_t>(dlhdr::Kind2(h2));
  }
  v.intervalSeconds = IntervalSecondsOfCode(model, static_cast<int>(dlhdr::IntervalCode(h1)));
  return v;
}

DataFileWriters DefaultDataFileWriters() {
  DataFileWriters w;
  w.kdwTempHum = WriteKdwTempHum;
  w.kdwIllumUv = WriteKdwIllumUv;
  w.kdwIllumUvPair = WriteKdwIllumUvPair;
  w.gh8Scaled = WriteGH8Scaled;
  w.gh8CO2 = WriteGH8CO2;
  w.gh8CO2Pair = WriteGH8CO2Pair;
  w.kdmFile = WriteKdmFile;
  w.kdmPairFile = WriteKdmPairFile;
  w.downloadText = WriteDownloadText;
  return w;
}

bool SaveDownloadedData(const QString &path, const PrmNetConfig &config, std::uint32_t serial,
                        bool loggerFormat, const DownloadHalf &first, const DownloadHalf *second,
                        int halfMode) {
  // Writes with the program's own writers.
  return SaveDownloadedData(path, config, serial, loggerFormat, first, second, halfMode,
                            DefaultDataFileWriters());
}

QString DownloadTextPathFor(const QString &path, const PrmNetConfig &config, std::uint32_t serial) {
  GroupInfo group;
  RemoteUnitInfo unit;
  // An unregistered unit keeps the data file's own path.
  if (!FindRemoteUnit(config, group, serial, unit)) return path;
  // A registered unit gets the text folder of its group and name, joined with the data file's
  // name.
  return JoinPath(GetTextSubFolder(FolderItemsOf(config), group.NameText(), unit.NameText()),
                  QFileInfo(path).fileName());
}

bool SaveDownloadedData(const QString &path, const PrmNetConfig &config, std::uint32_t serial,
                        bool loggerFormat, const DownloadHalf &first, const DownloadHalf *second,
                        int halfMode, const DataFileWriters &w) {
  DataSaveReport report;
  // Writes, then reports on the calling thread, in that order.
  const bool saved = WriteDownloadedData(path, DownloadTextPathFor(path, config, serial), config,
                                         serial, loggerFormat, first, second, halfMode, w, report);
  ReportDataSave(report);
  return saved;
}

std::int64_t DataSavePatienceMs(const PrmNetConfig &config) {
  // interval starts at 0, which is what is passed on if GetItemInt leaves it untouched.
  int interval = 0;
  GetItemInt("MonitorInterval", config.GetQZ800Prm().get(), interval);
  return PassWritePatienceMs(interval);
}

DataWrite DownloadedDataWrite(const QString &path, const PrmNetConfig &config, std::uint32_t serial,
                              bool loggerFormat, const DownloadHalf &first,
                              const DownloadHalf *second, int halfMode,
                              std::function<void(bool saved)> done) {
  auto report = std::make_shared<DataSaveReport>();
  DataWrite write;
  write.path = path;
  write.patienceMs = DataSavePatienceMs(config);
  // The second half is copied into an optional so the run lambda owns it, and the caller's pointer
  // need not outlive this call.
  std::optional<DownloadHalf> secondHalf;
  if (second != nullptr) secondHalf = *second;
  // textPath is worked out now from the caller's settings. config, first and the rest are captured
  // by value for the writer's thread.
  write.run = [path, textPath = DownloadTextPathFor(path, config, serial), config, serial,
               loggerFormat, first, secondHalf, halfMode, report] {
    return WriteDownloadedData(path, textPath, config, serial, loggerFormat, first,
                               secondHalf ? &*secondHalf : nullptr, halfMode,
                               DefaultDataFileWriters(), *report);
  };
  // run and done share one report, so done says what run left behind.
  write.done = [report, done = std::move(done)](bool saved) {
    ReportDataSave(*report);
    if (done) done(saved);
  };
  return write;
}

void ReportDataSave(const DataSaveReport &report) {
  using Failure = DataSaveReport::Failure;
  // Only data-file and text-file failures are said; kNone and kNoWriter leave no message.
  if (report.failure != Failure::kDataFile && report.failure != Failure::kTextFile) return;
  // A file of that name that was there stays; a new data file is named in full, with what to
  // check when its folder is missing.
  if (report.failure == Failure::kTextFile || report.existed) {
    // A link in the file's place gets its own notice; otherwise the notice says the earlier file
    // was kept.
    ReportFileNotice(report.link ? StrId::kWriteRefusedLink : StrId::kSaveFailedOriginalKept,
                     report.path);
    return;
  }
  QString text = FillResText(StrId::kFileNotCreated, {QDir::toNativeSeparators(report.path)});
  if (report.folderMissing) text += QLatin1Char('\n') + LoadResString(StrId::kCheckFolder);
  AppendNotice(text);
}

bool WriteDownloadedData(const QString &path, const QString &textPath, const PrmNetConfig &config,
                         std::uint32_t serial, bool loggerFormat, const DownloadHalf &first,
                         const DownloadHalf *second, int halfMode, const DataFileWriters &w,
                         DataSaveReport &report) {
  using Failure = DataSaveReport::Failure;
  // Clears anything an earlier save left in a reused report.
  report = DataSaveReport();
  const int model = ModelCodeOf(serial);
  const DownloadSaveValues v = PrepareDownloadSaveValues(config, serial, first, second, halfMode);
  GroupInfo group;
  RemoteUnitInfo unit;
  // The found flag is ignored. unit is used as FindRemoteUnit leaves it, for the scaled writer and
  // the text export.
  FindRemoteUnit(config, group, serial, unit);
  static const Bytes kEmpty;
  const Bytes &h2 = second ? second->header : kEmpty;
  const Bytes &d2 = second ? second->data : kEmpty;
  const std::int64_t newest1 = first.newest;
  const std::int64_t newest2 = second ? second->newest : 0;
  const int kind = v.kind1a;
  const auto integIllum = static_cast<std::uint16_t>(dlhdr::IntegIllum(first.header));
  const auto integUv = static_cast<std::uint16_t>(dlhdr::IntegUv(first.header));
  // Only pulse kinds read a pulse value from the first header; other kinds pass 0.
  const std::uint32_t pulseValue = dlhdr::IsPulseKind(kind) ? dlhdr::PulseValue(first.header) : 0;

  // A file this save replaces is not removed with the new one when the text export fails.
  const bool replacing = QFileInfo::exists(path);
  // An empty writer counts as a failed write instead of being called.
  auto call = [](const auto &f, auto &&...args) { return f ? f(args...) : false; };
  bool written = false;
  // The writer is chosen by the first channel kind. Without loggerFormat the XML data file is
  // written; with it, the model or kind picks a logger-format writer.
  if (IsTemperatureKind(kind)) {
    if (!loggerFormat) {
      written = call(w.kdmFile, path, first.header, first.data, config, newest1, std::string());
    } else if (model == kModelQz852) {
      written = call(w.kdwIllumUv, path, v, halfMode, std::uint16_t{0}, std::uint16_t{0});
    } else if (model == kModelQz857) {
      written = call(w.gh8CO2, path, first.header, v, halfMode);
    } else {
      written = call(w.kdwTempHum, path, v);
    }
  } else if (kind == 66 || kind == 73 || kind == 85) {
    if (!loggerFormat) {
      // Half mode 2 writes both halves into one pair file; other modes write only the first half.
      written = halfMode == 2 ? call(w.kdmPairFile, path, config, first.header, first.data, newest1,
                                     h2, d2, newest2)
                              : call(w.kdmFile, path, first.header, first.data, config, newest1,
                                     std::string());
    } else if (kind == 66) {
      // Kind 66 goes to the CO2 logger writers, while kinds 73 and 85 go to the illuminance/UV
      // ones.
      written = halfMode == 2 ? call(w.gh8CO2Pair, path, first.header, v)
                              : call(w.gh8CO2, path, first.header, v, halfMode);
    } else {
      written = halfMode == 2 ? call(w.kdwIllumUvPair, path, v, integIllum, integUv)
                              : call(w.kdwIllumUv, path, v, halfMode, integIllum, integUv);
    }
  } else if (IsScaledKind(kind)) {
    // Scaled kinds put the scaling comment in the XML data file.
    written = loggerFormat ? call(w.gh8Scaled, path, v.unitName, v, unit, v.groupName,
                                  v.intervalSeconds, pulseValue)
                           : call(w.kdmFile, path, first.header, first.data, config, newest1,
                                  ScalingComment(unit));
  } else {
    // No report path is set, and ReportDataSave stays silent for kNoWriter.
    report.failure = Failure::kNoWriter;
    return false;
  }
  if (!written) {
    report.failure = Failure::kDataFile;
    report.path = path;
    // Checked after the failed write: true means a file of that name is there and stays.
    report.existed = QFileInfo::exists(path);
    report.link = IsSymbolicLink(path);
    report.folderMissing = !QFileInfo(path).absoluteDir().exists();
    return false;
  }

  const CmdBase *prm = config.GetQZ800Prm().get();
  int saveText = 0;
  int delimiter = 0;
  GetItemInt("SaveDownloadText", prm, saveText);
  GetItemInt("DownloadDelimiter", prm, delimiter);
  // With the export off, the save ends here as a success.
  if (saveText == 0) return true;

  DownloadTextRequest request;
  request.path = textPath;
  request.delimiter = delimiter;
  request.summary1 = {v.machineCode, first.start, v.interval, v.sampleCount1,
                      v.lastNumber1, v.kind1a,    v.kind1b};
  // With no second half, summary2 still carries the first header's machine code and interval, with
  // a zero start.
  request.summary2 = {v.machineCode, second ? second->start : 0,
                      v.interval,    v.sampleCount2,
                      v.lastNumber2, v.kind2a,
                      v.kind2b};
  request.readings1 = v.readings1;
  request.readings2 = v.readings2;
  request.dateFormat = GetDateTimeFormatOrDefault(config);
  request.temperatureUnit = UnitsSetting(config);
  request.halfMode = halfMode;
  request.intervalSeconds = v.intervalSeconds;
  request.unit = unit;
  // A missing text writer counts as a failed export.
  if (w.downloadText && w.downloadText(request)) return true;
  report.failure = Failure::kTextFile;
  // The reported name swaps the last four characters for .txt, so a/b.kdm becomes a/b.txt. A path
  // under four characters is kept as it is.
  report.path = request.path.size() < 4
                    ? request.path
                    : request.path.left(request.path.size() - 4) + QStringLiteral(".txt");
  report.link = IsSymbolicLink(report.path);
  // A save that counts as failed leaves no data file of its own making: the next download brings
  // the same records again, into a file with its text. A file it replaced stays, as removing it
  // would lose the records of both.
  if (!replacing) QFile::remove(path);
  return false;
}

}  // namespace qz
