/*
 * Turns downloaded readings into logger-format files through CFileKdw. Each public writer builds a
 * list of ChannelSpec values (kind, name, times, status, limits, integrated value and readings),
 * and WriteChannels replays them through the CFileKdw call sequence, registering the channels as
 * numbers 1 to N. Radio downloads take their readings interleaved from readings1, and a pair
 * download also from readings2, with AlignPairRange and PairRecordOffsets picking the record
 * numbers the two halves share. The USB writer takes kinds, limits and names from the USB record
 * table. Readings are converted per kind by KdwFileReading.
 */
#include "download/kdwwriters.h"

#include "common/ansitext.h"
#include "common/bytes.h"
#include "common/intervaltext.h"
#include "common/textconv.h"
#include "download/headerfields.h"
#include "download/kdwfile.h"
#include "model/chkindvalue.h"

#include <QFile>

#include <optional>
#include <string>

namespace qz {
namespace {

constexpr int kTemperature = 13;
constexpr int kHumidity = 208;
constexpr int kHumidityH = 209;
constexpr int kIllum = 73;
constexpr int kUv = 85;
// The limit stored for a temperature or humidity channel that has none; SetLimit narrows it to
// -32768.
constexpr int kLimitAbsent = 0x8000;
// The limit stored for an illuminance or UV channel that has none.
constexpr int kIllumLimitAbsent = -2;

// An empty calib or integ, or a false unitSub or limit, means the matching CFileKdw call is
// skipped, so that field keeps its default in the file.
struct ChannelSpec {
  int kind = 0;
  bool unitSub = false;
  std::string name;
  std::int64_t start = 0;
  int interval = 0;
  int machineCode = 0;
  std::array<int, 4> status{};
  std::optional<CalibrationRecord> calib;
  std::vector<std::uint16_t> raw;
  int last = 0;
  std::uint32_t serial = 0;
  bool limit = false;
  int upper = 0, lower = 0;
  char letter = 0;
  std::optional<int> integ;
};

// Returns false at the first failing step. An empty channel list also returns false, because saved
// stays 0.
bool WriteChannels(const QString &path, const std::vector<ChannelSpec> &channels) {
  // The file system takes the path as it names it: any path that it allows.
  CFileKdw file;
  if (file.WriteOpen(QFile::encodeName(path).constData()) == 0) return false;
  file.StartSetHeader();
  // The registered numbers 1 to N match the numbers given to SetChannel below, in the same order.
  for (std::size_t n = 1; n <= channels.size(); ++n) file.RegistChannelNo(static_cast<int>(n));
  if (file.SaveHeader() == 0) {
    // Close still runs after a failed header, so the writer can give up the unfinished file.
    file.Close();
    return false;
  }
  int saved = 0;
  int number = 0;
  for (const ChannelSpec &c : channels) {
    ++number;
    file.StartSetParameter();
    file.SetChannel(number, c.name.c_str());
    file.SetDate(&c.start);
    file.SetRecordInterval(c.interval);
    file.SetUnit(c.kind);
    if (c.unitSub) file.SetUnitSub(1);
    file.SetMachineCode(c.machineCode);
    file.SetStatusVal(c.status[0], c.status[1], c.status[2], c.status[3]);
    if (c.calib) file.SetCalibrateInfo(c.calib->present, c.calib->value, c.calib->words.data());
    const int count = static_cast<int>(c.raw.size());
    file.SetSampleNum(count);
    // The last-number index and the serial index are both fixed at 1.
    file.SetLastDataNumber(1, c.last);
    file.SetRawData(count, c.raw.data());
    std::uint8_t serial[4] = {};
    // The serial is stored little-endian: 0x01020304 becomes the bytes 04 03 02 01.
    WriteLe32(serial, 0, c.serial);
    file.SetUniqueSerial(1, serial);
    if (c.limit) file.SetLimit(c.upper, c.lower, c.letter);
    if (c.integ) file.SetIntegVal(*c.integ);
    saved = file.SaveChannel();
    // The remaining channels are not written, and Close will not keep the file.
    if (saved == 0) break;
  }
  // Also whether the file was kept under its name: the file system may refuse the name.
  const int closed = file.Close();
  return saved != 0 && closed != 0;
}

std::string ChannelName(const std::string &unitName, int n) {
  // An empty unit name gives "Ch.1", "Ch.2" and so on; otherwise every channel carries the unit
  // name.
  return unitName.empty() ? FormatNarrow("Ch.%d", n) : unitName;
}

// The channel-slot table of the illuminance/UV unit.
int SlotOfKind(int kind) {
  // The slot indexes the lowerSet, lowerLimit, upperSet and upperLimit arrays; humidity and any
  // unknown kind share slot 3.
  switch (kind) {
    case kIllum:
      return 0;
    case kUv:
      return 1;
    case kTemperature:
      return 2;
    default:
      return 3;
  }
}
char LetterOfKind(int kind) {
  switch (kind) {
    case kIllum:
      return 'I';
    case kUv:
      return 'U';
    case kTemperature:
      return 'C';
    default:
      return 'H';
  }
}
bool IsTempOrHumidity(int kind) {
  return kind == kTemperature || kind == kHumidity || kind == kHumidityH;
}

// The limits of an illuminance/UV-unit channel from present flags and raw values.
void SetKindLimits(ChannelSpec &c, bool lowerOn, int lower, bool upperOn, int upper) {
  // Temperature and humidity values carry an offset of 1000, so a raw value of 1250 is stored as
  // 250. A missing limit gets the absent value of its class. The limit flag is set only when at
  // least one limit is on, while the letter is set either way.
  const bool th = IsTempOrHumidity(c.kind);
  const int absent = th ? kLimitAbsent : kIllumLimitAbsent;
  c.lower = lowerOn ? (th ? lower - 1000 : lower) : absent;
  c.upper = upperOn ? (th ? upper - 1000 : upper) : absent;
  c.limit = lowerOn || upperOn;
  c.letter = LetterOfKind(c.kind);
}

void SetSlotLimits(ChannelSpec &c, const DownloadSaveValues &v) {
  const int slot = SlotOfKind(c.kind);
  SetKindLimits(c, v.lowerSet[slot], v.lowerLimit[slot], v.upperSet[slot], v.upperLimit[slot]);
}

ChannelSpec RadioChannel(const DownloadSaveValues &v, int n, int kind) {
  // Fields shared by every radio channel. The start time and last number come from the first half;
  // the pair writer overrides both.
  ChannelSpec c;
  c.kind = kind;
  c.name = ChannelName(v.unitName, n);
  c.start = v.start1;
  c.interval = v.interval;
  c.machineCode = v.machineCode;
  // The status words are taken in the order 1, 3, 2, 4.
  c.status = {v.status1, v.status3, v.status2, v.status4};
  c.last = v.lastNumber1;
  c.serial = v.serial;
  return c;
}

// Values of one channel taken from records of `width` values, starting at record `first`.
std::vector<std::uint16_t> Column(const std::vector<std::uint16_t> &readings, std::size_t first,
                                  std::size_t count, std::size_t width, std::size_t column,
                                  int convertKind) {
  std::vector<std::uint16_t> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // With width 2, column 1 and first 3, the first value is taken from index 7. A position past
    // the end of readings yields 0, which is then converted like any raw value; a convertKind of 0
    // passes raw values through unchanged.
    const std::size_t at = (first + i) * width + column;
    const std::uint16_t raw = at < readings.size() ? readings[at] : 0;
    out.push_back(convertKind ? KdwFileReading(convertKind, raw) : raw);
  }
  return out;
}

}  // namespace

std::uint16_t KdwFileReading(int kind, std::uint16_t raw) {
  // Any raw value that is not valid for the kind becomes kRawInvalid.
  if (!IsValidRaw(kind, raw)) return kRawInvalid;
  if (kind != kTemperature || raw <= 63805) return raw;
  // Temperature raw values above 63805 are shifted by 0x7FFF modulo 65536. Raw 64573 becomes
  // 31804, which is kept; raw 63900 becomes 31131, which falls between 31000 and 31767 and gives
  // kRawInvalid.
  const auto moved = static_cast<std::uint16_t>(raw + 0x7FFF);
  if ((moved > 31000 && moved < 31767) || moved > 32766) return kRawInvalid;
  return moved;
}

PairRange AlignPairRange(std::uint16_t lastA, std::uint16_t lastB, std::uint16_t countA,
                         std::uint16_t countB, std::int64_t startTimeA, std::uint16_t interval) {
  PairRange r;
  // Either half being empty returns the default PairRange.
  if (countA == 0 || countB == 0) return r;
  // Record numbers are 16-bit and wrap, and a half whose first number is above its last crosses
  // from 65535 to 0. With lastA 100 and countA 80, firstA is 21.
  const auto firstA = static_cast<std::uint16_t>(lastA - countA + 1);
  const auto firstB = static_cast<std::uint16_t>(lastB - countB + 1);
  const bool wrapsA = firstA > lastA;
  const bool wrapsB = firstB > lastB;
  unsigned endA = lastA;
  unsigned endB = lastB;
  // When only B wraps, with a small last number, while A's last number is large, B's end counts as
  // 0xFFFF so that the minimum picks A's end.
  if (wrapsB && !wrapsA && lastB < 16000 && lastA > 0x8000) endB = 0xFFFF;
  if (wrapsA && !wrapsB && lastA < 16000 && lastB > 0x8000) endA = 0xFFFF;
  const auto end = static_cast<std::uint16_t>(std::min(endA, endB));
  const auto spanA = static_cast<std::uint16_t>(end - firstA);
  const auto spanB = static_cast<std::uint16_t>(end - firstB);
  r.end = end;
  // With firstA 21, firstB 31 (lastB 90, countB 60) and end 90, spanA is 69 and spanB is 59, so
  // count is 60 and start is 31.
  r.count = static_cast<std::uint16_t>(std::min(spanA, spanB) + 1);
  r.start = static_cast<std::uint16_t>(end - r.count + 1);
  if (r.start == firstA) {
    r.startTime = startTimeA;
  } else {
    // In the example, diff is 10, so the start time is startTimeA plus 10 intervals; a negative
    // result is clamped to 0.
    const auto diff = static_cast<std::uint16_t>(r.start - firstA);
    const std::int64_t t = startTimeA + static_cast<std::int64_t>(interval) * diff;
    r.startTime = t < 0 ? 0 : t;
  }
  return r;
}

PairOffsets PairRecordOffsets(const PairRange &range, std::uint16_t lastA, std::uint16_t countA,
                              std::uint16_t lastB, std::uint16_t countB) {
  PairOffsets o;
  if (range.count == 0) return o;
  const auto firstA = static_cast<std::uint16_t>(lastA - countA + 1);
  const auto firstB = static_cast<std::uint16_t>(lastB - countB + 1);
  // Each offset is the record index of range.start within its half; in the example, offsetA is 10
  // and offsetB is 0, and 10+60 ≤ 80 and 0+60 ≤ 60 both hold.
  o.offsetA = static_cast<std::uint16_t>(range.start - firstA);
  o.offsetB = static_cast<std::uint16_t>(range.start - firstB);
  if (o.offsetA + range.count > countA || o.offsetB + range.count > countB) {
    o.offsetA = o.offsetB = 0;
    return o;  // no record number common to both halves
  }
  o.count = range.count;
  return o;
}

bool WriteKdwTempHum(const QString &path, const DownloadSaveValues &v) {
  const bool two = v.machineCode == 0x5E || v.machineCode == 0x55;
  // For these two codes, readings1 holds two values per record, so the record count is half the
  // sample count: 300 gives 150, and an odd count drops the last value.
  const std::size_t count = two ? v.sampleCount1 / 2 : v.sampleCount1;
  // For every other code, no limits are set and SetLimit is skipped.
  const bool limits = v.machineCode == 0x55 || (v.machineCode >= 0x5C && v.machineCode <= 0x5E);
  std::vector<ChannelSpec> channels;
  for (int n = 1; n <= (two ? 2 : 1); ++n) {
    const int kind =
        n == 1 ? kTemperature
               : (v.machineCode == 0x55 && v.kind1b == kHumidityH ? kHumidityH : kHumidity);
    ChannelSpec c = RadioChannel(v, n, kind);
    c.unitSub = n == 2 && v.kind1b == kHumidityH;
    // Channel 2 is always converted as kHumidity, even when its kind is kHumidityH.
    c.raw = Column(v.readings1, 0, count, two ? 2 : 1, n - 1, n == 1 ? kTemperature : kHumidity);
    if (limits) {
      const int slot = n - 1;
      // A limit counts as absent when its 16-bit value equals 0x8000; a present one is shifted
      // down by 1000.
      const bool lowerOn = static_cast<std::uint16_t>(v.lowerLimit[slot]) != kLimitAbsent;
      const bool upperOn = static_cast<std::uint16_t>(v.upperLimit[slot]) != kLimitAbsent;
      c.lower = lowerOn ? v.lowerLimit[slot] - 1000 : kLimitAbsent;
      c.upper = upperOn ? v.upperLimit[slot] - 1000 : kLimitAbsent;
      c.limit = lowerOn || upperOn;
      c.letter = n == 1 ? 'C' : 'H';
    }
    channels.push_back(std::move(c));
  }
  return WriteChannels(path, channels);
}

bool WriteKdwIllumUv(const QString &path, const DownloadSaveValues &v, int halfMode,
                     std::uint16_t integIllum, std::uint16_t integUv) {
  const std::array<int, 2> kinds =
      halfMode == 0 ? std::array<int, 2>{kIllum, kUv} : std::array<int, 2>{kTemperature, kHumidity};
  std::vector<ChannelSpec> channels;
  for (int n = 1; n <= 2; ++n) {
    const int kind = kinds[n - 1];
    ChannelSpec c = RadioChannel(v, n, kind);
    c.unitSub = kind == kHumidity && v.kind1b == kHumidityH;
    c.raw = Column(v.readings1, 0, v.sampleCount1, 2, n - 1, kind);
    SetSlotLimits(c, v);
    // Only illuminance and UV channels carry an integrated value.
    if (kind == kIllum) c.integ = integIllum;
    if (kind == kUv) c.integ = integUv;
    channels.push_back(std::move(c));
  }
  return WriteChannels(path, channels);
}

bool WriteKdwIllumUvPair(const QString &path, const DownloadSaveValues &v, std::uint16_t integIllum,
                         std::uint16_t integUv) {
  const PairRange range = AlignPairRange(v.lastNumber1, v.lastNumber2, v.sampleCount1,
                                         v.sampleCount2, v.start1, v.interval);
  const PairOffsets at =
      PairRecordOffsets(range, v.lastNumber1, v.sampleCount1, v.lastNumber2, v.sampleCount2);
  std::vector<ChannelSpec> channels;
  const std::array<int, 4> kinds = {kIllum, kUv, kTemperature, kHumidity};
  for (int n = 1; n <= 4; ++n) {
    const int kind = kinds[n - 1];
    ChannelSpec c = RadioChannel(v, n, kind);
    // All four channels start at the common start time and end at the common last record number.
    c.start = range.startTime;
    c.last = range.end;
    c.unitSub = n == 4 && v.kind2b == kHumidityH;
    const bool first = n <= 2;
    // readings1 feeds channels 1 and 2 and readings2 feeds channels 3 and 4. When the halves share
    // no record, at.count is 0 and every channel gets no readings.
    c.raw = Column(first ? v.readings1 : v.readings2, first ? at.offsetA : at.offsetB, at.count, 2,
                   (n - 1) % 2, kind);
    SetSlotLimits(c, v);
    if (kind == kIllum) c.integ = integIllum;
    if (kind == kUv) c.integ = integUv;
    channels.push_back(std::move(c));
  }
  return WriteChannels(path, channels);
}

bool WriteKdwQZ852Usb(const QString &path, const Bytes &table, int count,
                      const std::array<std::vector<std::uint16_t>, 4> &readings,
                      std::int64_t downloadTime, const std::array<CalibrationRecord, 4> &calib) {
  namespace u = dlhdr::usb;
  if (table.size() < static_cast<std::size_t>(kUsbRecordTableSize) || count < 0) return false;
  for (const auto &r : readings)
    if (r.size() < static_cast<std::size_t>(count)) return false;
  // One start time is computed from the count, the table and the download time, and every channel
  // uses it.
  const std::int64_t start = GetUsbStartTimeQZ852(count, table, downloadTime);
  const unsigned statusA = u::StatusA(table);
  // Limits of each channel with the sentinel test.
  static constexpr std::array<unsigned, 4> kLowerSentinel = {0xEEEE, 0xEEEE, 0xF060, 0xF060};
  static constexpr std::array<unsigned, 4> kUpperSentinel = {0xEEEE, 0xEEEE, 11000, 11000};
  std::array<bool, 4> lowerOn{}, upperOn{};
  for (int i = 0; i < 4; ++i) {
    const unsigned lo = u::Lower(table, i + 1), up = u::Upper(table, i + 1);
    // When a channel's lower and upper values are equal, both limits stay off; otherwise each
    // limit is on unless it equals its sentinel.
    if (lo != up) {
      lowerOn[i] = lo != kLowerSentinel[i];
      upperOn[i] = up != kUpperSentinel[i];
    }
  }
  std::vector<ChannelSpec> channels;
  for (int n = 1; n <= 4; ++n) {
    ChannelSpec c;
    c.kind = static_cast<int>(u::Kind(table, n));
    c.unitSub = c.kind == kHumidityH;
    c.name = u::UnitName(table);
    c.start = start;
    c.interval = static_cast<int>(u::Interval(table));
    c.machineCode = static_cast<int>(u::ProductCode(table));
    // The first word is 1 unless statusA is 2, the second is statusB, the third is 1 only when
    // statusA is 1, and the fourth is 0 for channel 3 and 0xFF for the others.
    c.status = {statusA != 2 ? 1 : 0, static_cast<int>(u::StatusB(table)), statusA == 1 ? 1 : 0,
                n == 3 ? 0 : 0xFF};
    c.calib = calib[n - 1];
    c.raw.assign(readings[n - 1].begin(), readings[n - 1].begin() + count);
    c.last = static_cast<int>(u::NewestNumber(table));
    c.serial = u::Serial(table);
    // kHumidityH is treated as humidity when choosing the slot. The limits come from table channel
    // slot+1, not from channel n: a UV kind on channel 1 takes the limits of channel 2.
    const int kindForSlot = c.kind == kHumidityH ? kHumidity : c.kind;
    const int slot = SlotOfKind(kindForSlot);
    // Other kinds get no limits, so SetLimit is skipped for them.
    if (kindForSlot == kIllum || kindForSlot == kUv || IsTempOrHumidity(kindForSlot)) {
      SetKindLimits(c, lowerOn[slot], static_cast<std::int16_t>(u::Lower(table, slot + 1)),
                    upperOn[slot], static_cast<std::int16_t>(u::Upper(table, slot + 1)));
    }
    // The integrated values follow the channel's own kind, so only illuminance and UV channels
    // carry one.
    if (c.kind == kIllum) c.integ = static_cast<int>(u::IntegIllum(table));
    if (c.kind == kUv) c.integ = static_cast<int>(u::IntegUv(table));
    channels.push_back(std::move(c));
  }
  return WriteChannels(path, channels);
}

}  // namespace qz
