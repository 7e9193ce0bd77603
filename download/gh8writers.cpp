/*
 * Writes the scaled-format files of downloads through CFileGH8. Each writer opens the file with
 * OpenFile, which registers channels 1 to n and saves the header, then sets and saves each channel
 * and closes; success needs both the last SaveChannel and Close. The CO2 writers build their
 * channels from interleaved reading arrays through Column and share one frame in WriteCo2Channels.
 * WriteGH8Scaled writes one channel with its own scaling and limits, and WriteGH8QZ857Usb takes
 * its fields from a USB record table.
 */
#include "download/gh8writers.h"

#include "common/ansitext.h"
#include "common/bytes.h"
#include "common/intervaltext.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "download/gh8file.h"
#include "download/headerfields.h"
#include "download/kdwwriters.h"
#include "model/chkindvalue.h"
#include "model/signumber.h"

#include <QFile>

#include <ctime>

namespace qz {
namespace {

constexpr int kCo2 = 66;
constexpr int kTemperature = 13;
constexpr int kHumidity = 208;
constexpr int kHumidityH = 209;
// CFileGH8 keeps 23 bytes of its 24-byte unit field, so the text is cut here to that same length.
constexpr int kUnitTextBytes = 23;

Gh8Time LocalTimeOf(std::int64_t t) {
  Gh8Time out;
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // When the time cannot be converted, every field stays 0.
  if (localtime_r(&tt, &tm) == nullptr) return out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  return out;
}

bool OpenFile(CFileGH8 &file, const QString &path, int channels) {
  // The file system takes the path as it names it: any path that it allows.
  if (file.WriteOpen(QFile::encodeName(path).constData()) == 0) return false;
  file.StartSetHeader();
  for (int n = 1; n <= channels; ++n) file.RegistChannelNo(n);
  // A failed header closes the file before returning false, so the caller need not.
  if (file.SaveHeader() == 0) {
    file.Close();
    return false;
  }
  return true;
}

int Co2Slot(int kind) {
  // Index into the limit arrays of the saved values: CO2 0, temperature 1, any other kind 2.
  if (kind == kCo2) return 0;
  return kind == kTemperature ? 1 : 2;
}

struct Co2Channel {
  int kind = 0;
  std::vector<std::uint16_t> raw;
};

// The channels of the CO2 writers, each with the same frame.
bool WriteCo2Channels(const QString &path, const Bytes &header1, const DownloadSaveValues &v,
                      const std::vector<Co2Channel> &channels, std::int64_t start, int last) {
  CFileGH8 file;
  if (!OpenFile(file, path, static_cast<int>(channels.size()))) return false;
  const std::string group = TruncateAnsi8(dlhdr::GroupName(header1));
  const std::string machine = TruncateAnsi8(dlhdr::UnitName(header1));
  // Stays 0 for an empty channel list, so that case returns false.
  int saved = 0;
  int n = 0;
  for (const Co2Channel &c : channels) {
    ++n;
    file.StartSetRecord();
    const std::string name =
        v.unitName.empty() ? FormatNarrow("Ch.%d", n) : TruncateAnsi8(v.unitName);
    file.SetChannelName(n, name.c_str());
    file.SetRecSTime(LocalTimeOf(start), 0);
    file.SetRecordInterval(v.interval, 0);
    file.SetChAttr55(c.kind);
    file.SetVersion(0, 1, 0, v.machineCode);
    // The first status byte is 0x80 only when status3 is 0.
    file.SetStatusVal(v.status3 == 0 ? 0x80 : 0, 0, 0, v.status2);
    file.SetRawData(0, static_cast<int>(c.raw.size()), c.raw.data());
    const Gh8UnitEntry unit = Gh8UnitOfKind(c.kind);
    file.SetUnitInfo(unit.text.c_str(), unit.value1, unit.digits1, unit.value2, unit.digits2);
    file.SetPulseState(unit.pulseState);
    file.SetLastDataNumber(last);
    const int slot = Co2Slot(c.kind);
    // Written in place of a limit that is not set: 0xF000 for CO2, 0xEEEE for the other kinds.
    const int absent = c.kind == kCo2 ? 0xF000 : 0xEEEE;
    file.SetLimitData(v.upperSet[slot] ? v.upperLimit[slot] : absent,
                      v.lowerSet[slot] ? v.lowerLimit[slot] : absent);
    file.SetGroupName(n, group.c_str());
    file.SetMachineName(n, machine.c_str());
    saved = file.SaveChannel();
    // Stops at the first refused channel; Close still runs below.
    if (saved == 0) break;
  }
  // Also whether the file was kept under its name: the file system may refuse the name.
  const int closed = file.Close();
  return saved != 0 && closed != 0;
}

std::vector<std::uint16_t> Column(const std::vector<std::uint16_t> &readings, std::size_t first,
                                  std::size_t count, std::size_t width, std::size_t column,
                                  int kind) {
  std::vector<std::uint16_t> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Readings are interleaved width to a record: width 2, column 1 and record 3 read index 7. An
    // index past the end reads as 0 before conversion.
    const std::size_t at = (first + i) * width + column;
    out.push_back(Gh8FileReading(kind, at < readings.size() ? readings[at] : 0));
  }
  return out;
}

}  // namespace

Gh8UnitEntry Gh8UnitOfKind(int kind) {
  Gh8UnitEntry e;
  // Kinds not in the switch keep the unit 1, 0, 0, 0 and an empty text.
  e.pulseState = Gh8PulseState(kind);
  switch (kind) {
    case kCo2:
      e.text = WideToAnsi(LoadResString(StrId::kPpm));
      break;
    case kTemperature:
      e.text = WideToAnsi(LoadResString(StrId::kCelsius));
      e.value1 = 100;
      e.value2 = -100;
      break;
    case kHumidity:
    case kHumidityH:
      e.text = WideToAnsi(LoadResString(StrId::kPercent));
      e.value1 = 100;
      e.value2 = -100;
      break;
    default:
      break;
  }
  return e;
}

int Gh8PulseState(int kind) {
  // The named kinds are checked first, ahead of the voltage and current tests.
  if (kind == kCo2) return 32;
  if (kind == kTemperature) return 5;
  if (kind == kHumidity || kind == kHumidityH) return 6;
  if (kind == 78) return 12;
  if (kind == 77) return 13;
  if (dlhdr::IsVoltageKind(kind)) return 11;
  if (dlhdr::IsCurrentKind(kind)) return 10;
  return 0;
}

std::uint16_t Gh8FileReading(int kind, std::uint16_t raw) {
  // CO2 readings pass through unchanged; every other kind is converted as KdwFileReading does for
  // the logger format.
  return kind == kCo2 ? raw : KdwFileReading(kind, raw);
}

bool WriteGH8Scaled(const QString &path, const std::string &unitName, const DownloadSaveValues &v,
                    const RemoteUnitInfo &unit, const std::string &groupName,
                    std::int32_t intervalSeconds, std::uint32_t pulseValue) {
  (void)unitName;  // the channel takes the name of the prepared values
  const int kind = v.kind1a;
  CFileGH8 file;
  if (!OpenFile(file, path, 1)) return false;
  file.StartSetRecord();
  file.SetChannelName(1, TruncateAnsi8(v.unitName).c_str());
  file.SetVersion(0, 1, 0, v.machineCode);
  file.SetStatusVal(v.status3 == 0 ? 0x80 : 0, 0, 1, v.status2);
  file.SetRecordInterval(v.interval, 0);
  file.SetRecSTime(LocalTimeOf(v.start1), 0);
  const bool pulse = dlhdr::IsPulseKind(kind);
  if (pulse) {
    std::uint8_t b[4] = {};
    // The pulse value goes into the four head bytes little-endian; non-pulse kinds leave them
    // unset, with the present flag false.
    WriteLe32(b, 0, pulseValue);
    file.SetHeadPart36(b);
  }
  ChUnitRequest request;
  request.kind = kind;
  request.interval = intervalSeconds;
  request.custom = unit.scale1.inUse != 0;
  request.customText = QString::fromUtf16(unit.scale1.unitText.data());
  request.range = 10;
  QString unit1, unit2;
  GetChUnitText(request, 0, unit1, unit2);
  const std::string text = AnsiCut(unit1, kUnitTextBytes);

  std::int16_t value1 = 1, value2 = 0;
  int digits1 = 0, digits2 = 0;
  if (unit.scale1.inUse) {
    // Voltage slopes are multiplied by 1000 before scaling; e.g. a slope of 0.002 becomes 2.
    const double slope = unit.scale1.slope * (dlhdr::IsVoltageKind(kind) ? 1000.0 : 1.0);
    if (!ToScaledShort(false, value1, slope, digits1) ||
        !ToScaledShort(true, value2, unit.scale1.offset, digits2)) {
      // If either part cannot be scaled to a short, both fall back to value 1 and offset 0 with no
      // digits, the same as no custom scale.
      value1 = 1;
      digits1 = 0;
      value2 = 0;
      digits2 = 0;
    }
  }
  file.SetUnitInfo(text.c_str(), value1, digits1, value2, digits2);
  file.SetPulseState(Gh8PulseState(kind));
  file.SetChAttr55(kind);
  file.SetLastDataNumber(v.lastNumber1);
  // Written for a limit that is not switched on: 0 for pulse kinds, 0xF000 otherwise.
  const int absent = pulse ? 0 : 0xF000;
  file.SetLimitData(unit.upperOn[0] == 1 ? static_cast<std::uint16_t>(unit.upper[0]) : absent,
                    unit.lowerOn[0] == 1 ? static_cast<std::uint16_t>(unit.lower[0]) : absent);
  file.SetGroupName(1, TruncateAnsi8(groupName).c_str());
  file.SetMachineName(1, TruncateAnsi8(unit.NameText()).c_str());
  // Never more than the vector holds, so SetRawData does not read past readings1.
  const std::size_t count = std::min<std::size_t>(v.sampleCount1, v.readings1.size());
  file.SetRawData(0, static_cast<int>(count), v.readings1.data());
  const int saved = file.SaveChannel();
  const int closed = file.Close();
  return saved != 0 && closed != 0;
}

bool WriteGH8CO2(const QString &path, const Bytes &header1, const DownloadSaveValues &v,
                 int halfMode) {
  std::vector<Co2Channel> channels;
  // Half mode 0 writes one CO2 channel from a flat array; any other value reads the array as
  // temperature and humidity pairs and writes two channels.
  if (halfMode == 0) {
    channels.push_back({kCo2, Column(v.readings1, 0, v.sampleCount1, 1, 0, kCo2)});
  } else {
    // The humidity kind follows kind1b when that is kHumidityH, else it is kHumidity.
    const int humidity = v.kind1b == kHumidityH ? kHumidityH : kHumidity;
    channels.push_back({kTemperature, Column(v.readings1, 0, v.sampleCount1, 2, 0, kTemperature)});
    channels.push_back({humidity, Column(v.readings1, 0, v.sampleCount1, 2, 1, humidity)});
  }
  return WriteCo2Channels(path, header1, v, channels, v.start1, v.lastNumber1);
}

bool WriteGH8CO2Pair(const QString &path, const Bytes &header1, const DownloadSaveValues &v) {
  // The two remote numbers are aligned to one common record range; offsetA indexes the CO2
  // readings and offsetB the temperature and humidity pairs, both for the same count.
  const PairRange range = AlignPairRange(v.lastNumber1, v.lastNumber2, v.sampleCount1,
                                         v.sampleCount2, v.start1, v.interval);
  const PairOffsets at =
      PairRecordOffsets(range, v.lastNumber1, v.sampleCount1, v.lastNumber2, v.sampleCount2);
  const int humidity = v.kind2b == kHumidityH ? kHumidityH : kHumidity;
  std::vector<Co2Channel> channels;
  channels.push_back({kCo2, Column(v.readings1, at.offsetA, at.count, 1, 0, kCo2)});
  channels.push_back({kTemperature, Column(v.readings2, at.offsetB, at.count, 2, 0, kTemperature)});
  channels.push_back({humidity, Column(v.readings2, at.offsetB, at.count, 2, 1, humidity)});
  // The file starts at the common range's start time and takes its end as the last data number.
  return WriteCo2Channels(path, header1, v, channels, range.startTime, range.end);
}

bool WriteGH8QZ857Usb(const QString &path, const Bytes &table, int count,
                      const std::array<std::vector<std::uint16_t>, 3> &readings,
                      std::int64_t downloadTime) {
  namespace u = dlhdr::usb;
  // A short table, a negative count or any channel with fewer than count readings refuses the
  // write before a file is opened.
  if (table.size() < static_cast<std::size_t>(kUsbRecordTableSize) || count < 0) return false;
  for (const auto &r : readings)
    if (r.size() < static_cast<std::size_t>(count)) return false;
  const std::int64_t start = GetUsbStartTimeQZ857(count, table, downloadTime);
  const std::string name = TruncateAnsi8(u::UnitName(table));
  const std::string group = TruncateAnsi8(u::GroupName(table));
  CFileGH8 file;
  if (!OpenFile(file, path, 3)) return false;
  int saved = 0;
  // All three channels take their kind, limits and other fields from the table, and each uses the
  // one unit name as both channel and machine name.
  for (int n = 1; n <= 3; ++n) {
    const int kind = static_cast<int>(u::Kind(table, n));
    file.StartSetRecord();
    file.SetChannelName(n, name.c_str());
    file.SetRecSTime(LocalTimeOf(start), 0);
    file.SetRecordInterval(u::Interval(table), 0);
    file.SetChAttr55(kind);
    file.SetVersion(0, 1, 0, static_cast<int>(u::ProductCode(table)));
    file.SetStatusVal(u::StatusB(table) == 0 ? 0x80 : 0, 0, 0, static_cast<int>(u::StatusA(table)));
    file.SetRawData(0, count, readings[n - 1].data());
    const Gh8UnitEntry unit = Gh8UnitOfKind(kind);
    file.SetUnitInfo(unit.text.c_str(), unit.value1, unit.digits1, unit.value2, unit.digits2);
    file.SetPulseState(unit.pulseState);
    file.SetLastDataNumber(static_cast<int>(u::NewestNumber(table)));
    file.SetLimitData(static_cast<int>(u::Upper(table, n)), static_cast<int>(u::Lower(table, n)));
    file.SetGroupName(n, group.c_str());
    file.SetMachineName(n, name.c_str());
    saved = file.SaveChannel();
    if (saved == 0) break;
  }
  // Also whether the file was kept under its name: the file system may refuse the name.
  const int closed = file.Close();
  return saved != 0 && closed != 0;
}

}  // namespace qz
