/*
 * Finds warning events in a pass's readings against each unit's kept state, builds the event
 * records, and converts alarm-log records to and from a fixed-size little-endian byte layout.
 * DetectWarningEvents runs the initial checks on the detail readings for mode 1; for other modes
 * it runs the limit, integrated, sensor, radio and battery checks in turn. Each check matches a
 * reading to its UnitWarningState by serial and number. It uses the state's reported flags so that
 * a condition is added once when it starts and, where the check has a recovery, once when it ends.
 * AddWarningEvent fills an event from the reading and the unit's settings, renumbers channels of
 * second records and drops duplicate radio and battery events.
 */
#include "monitor/warnevent.h"

#include "common/bytes.h"
#include "common/clock.h"
#include "common/modelcode.h"
#include "common/textconv.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "protocol/commands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qz {
namespace {

// An age of 0xFFFF in a detail record marks the event as past; its time is still computed from it.
constexpr std::uint16_t kAgeUnknown = 0xFFFF;
// A unit silent for longer than this is reported lost; one whose battery is low for longer than
// this is reported low.
constexpr std::int64_t kRadioLossMs = 1800 * 1000;
// Both limits are compared with differences of SteadyMilliseconds, so changes of the wall clock do
// not shorten or stretch them.
constexpr std::int64_t kBatteryLowMs = 3600 * 1000;

// Stores the double's bit pattern as a little-endian 64-bit word; memcpy copies the bits without a
// cast between types.
void PutDouble(ByteSpan out, std::size_t at, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  WriteLe64(out, at, bits);
}

double GetDouble(ByteView in, std::size_t at) {
  // A failed read yields bits 0, which is 0.0.
  const std::uint64_t bits = ReadLe64(in, at).value_or(0);
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Copies at most size - 1 bytes and leaves the rest of the field zero.
void PutText(std::uint8_t *out, std::size_t size, const std::string &text) {
  std::memset(out, 0, size);
  // Taking at most size - 1 leaves at least one zero byte. For example, a 12-byte unit name in a
  // 9-byte field keeps 8 bytes. `size` must be at least 1.
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
}

// A field without its NUL ends at the field's end.
std::string GetText(const std::uint8_t *in, std::size_t size) {
  const auto *begin = reinterpret_cast<const char *>(in);
  // strnlen stops at the first NUL or at `size`, so a full field without a terminator still
  // decodes.
  return std::string(begin, strnlen(begin, size));
}

// Offsets: time 0-7, kind 8-9, channel 10, base name 11-43, group id 44-51, group name 52-60,
// remote number 61, unit name 62-70, serial 71-74, chKind 75, raw 76-77, value1 82-83, value2
// 84-85, mail result 86, past flag 87, interval 88, descriptor 89, scale flags 90-93, slope
// 94-101, offset 102-109, unit text 110-117. Bytes 78-81 are not written, so they keep what the
// buffer held.
void EncodeInto(const AlarmLogRecord &r, std::uint8_t *out) {
  const ByteSpan rec(out, kAlarmLogRecordSize);
  WriteLe64(rec, 0, static_cast<std::uint64_t>(r.time));
  WriteLe16(rec, 8, r.kind);
  out[10] = r.channel;
  PutText(out + 11, 33, r.baseName);
  // The group id is copied as it is, with no terminator, and decode reads 8 bytes back.
  std::copy(r.groupId.begin(), r.groupId.end(), out + 44);
  PutText(out + 52, 9, r.groupName);
  out[61] = r.remoteNumber;
  PutText(out + 62, 9, r.unitName);
  WriteLe32(rec, 71, r.serial);
  out[75] = r.chKind;
  WriteLe16(rec, 76, r.raw);
  WriteLe16(rec, 82, r.value1);
  WriteLe16(rec, 84, r.value2);
  // The signed result is stored as one byte, and decode casts it back to int8, so for example -21
  // comes back unchanged.
  out[86] = static_cast<std::uint8_t>(r.mailResult);
  out[87] = r.pastFlag;
  out[88] = r.intervalByte;
  out[89] = r.descriptor;
  WriteLe32(rec, 90, r.scaleFlags);
  PutDouble(rec, 94, r.slope);
  PutDouble(rec, 102, r.offset);
  PutText(out + 110, 8, r.unitText);
}

// Any read that fails in the view gives 0 for that field.
void DecodeInto(const std::uint8_t *in, AlarmLogRecord &r) {
  const ByteView rec(in, kAlarmLogRecordSize);
  r.time = ReadLeI64(rec, 0).value_or(0);
  r.kind = ReadLe16(rec, 8).value_or(0);
  r.channel = in[10];
  r.baseName = GetText(in + 11, 33);
  std::copy(in + 44, in + 52, r.groupId.begin());
  r.groupName = GetText(in + 52, 9);
  r.remoteNumber = in[61];
  r.unitName = GetText(in + 62, 9);
  r.serial = ReadLe32(rec, 71).value_or(0);
  r.chKind = in[75];
  r.raw = ReadLe16(rec, 76).value_or(0);
  r.value1 = ReadLe16(rec, 82).value_or(0);
  r.value2 = ReadLe16(rec, 84).value_or(0);
  r.mailResult = static_cast<std::int8_t>(in[86]);
  r.pastFlag = in[87];
  r.intervalByte = in[88];
  r.descriptor = in[89];
  r.scaleFlags = ReadLe32(rec, 90).value_or(0);
  r.slope = GetDouble(rec, 94);
  r.offset = GetDouble(rec, 102);
  r.unitText = GetText(in + 110, 8);
}

// Linear search; the first state with the same serial and number wins, and no match means the
// reading is skipped by every check.
UnitWarningState *FindState(std::vector<UnitWarningState> &states, const CurrentReading &r) {
  for (UnitWarningState &s : states) {
    if (s.serial == r.serial && s.number == r.number) return &s;
  }
  return nullptr;
}

const CurrentReading *FindReading(const ReadingList &list, const CurrentReading &r) {
  for (const CurrentReading &other : list) {
    if (other.serial == r.serial && other.number == r.number) return &other;
  }
  return nullptr;
}

// Only bit 0 of warningsMonitored counts.
bool Monitored(const CurrentReading &r) {
  return (r.warningsMonitored & 1) != 0;
}

// The interval byte of an event: minutes; a QZ-828 keeps intervals up to 127 s as seconds with
// bit 7 set.
std::uint8_t IntervalByte(std::uint32_t seconds, std::uint8_t model) {
  // For example, a kModelQz828 at 90 s gives 0x80 | 90 = 0xDA. At 180 s, or for any other model at
  // 90 s, minutes are stored: 3 and 1. Minutes are capped at 127.
  if (model == kModelQz828 && seconds <= 127) return static_cast<std::uint8_t>(0x80 | seconds);
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(seconds / 60, 127));
}

// Stops at the first zero character; without one all 17 are converted.
std::string UnitTextAnsi(const std::array<char16_t, 17> &text) {
  std::u16string wide;
  for (char16_t c : text) {
    if (c == 0) break;
    wide.push_back(c);
  }
  return WideToAnsi(QString::fromStdU16String(wide));
}

// The time, kind, names, group id and serial must be equal, while channels may differ by up to 2
// and remote numbers by up to 1. This lets the events of the two readings of a two-record unit,
// with renumbered channels and consecutive remote numbers, match each other.
bool IsDuplicate(const WarningEventList &list, const WarningEvent &e) {
  for (const WarningEvent &o : list) {
    if (o.time == e.time && o.kind == e.kind && std::abs(o.channel - e.channel) <= 2 &&
        o.baseName == e.baseName && o.groupId == e.groupId && o.groupName == e.groupName &&
        std::abs(o.remoteNumber - e.remoteNumber) <= 1 && o.unitName == e.unitName &&
        o.serial == e.serial) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Zero-initialised, so the bytes EncodeInto does not write are zero.
std::array<std::uint8_t, kAlarmLogRecordSize> EncodeAlarmLogRecord(const AlarmLogRecord &record) {
  std::array<std::uint8_t, kAlarmLogRecordSize> out{};
  EncodeInto(record, out.data());
  return out;
}

AlarmLogRecord DecodeAlarmLogRecord(const std::uint8_t *bytes) {
  AlarmLogRecord record;
  DecodeInto(bytes, record);
  return record;
}

// Goes through the AlarmLogRecord overload of EncodeInto, so an event uses the record layout.
std::array<std::uint8_t, kWarningEventSize> EncodeWarningEvent(const WarningEvent &event) {
  std::array<std::uint8_t, kWarningEventSize> out{};
  EncodeInto(event, out.data());
  return out;
}

WarningEvent DecodeWarningEvent(const std::uint8_t *bytes) {
  WarningEvent event;
  DecodeInto(bytes, event);
  return event;
}

// Channels 1 and 2 read different fields of the format-2 record; any other channel returns a
// default-constructed detail.
ChannelWarningDetail GetChannelWarningDetail(const Format2Record &record, int channel) {
  ChannelWarningDetail d;
  if (channel == 1) {
    d.inWarning = record.flag4 != 0;
    d.state = record.warningCount;
    d.raw = record.valueA1;
    d.age = record.valueB1;
    d.value1 = record.wordC1;
    d.value2 = record.wordC2;
  } else if (channel == 2) {
    d.inWarning = record.flag5 != 0;
    d.state = record.intervalCode;
    d.raw = record.valueA2;
    d.age = record.valueB2;
    d.value1 = record.wordC3;
    d.value2 = record.wordC4;
  }
  return d;
}

// Index 0 uses status bit 0x40 and d1, index 1 uses bit 0x80 and d4; any other index returns a
// default detail.
IntegWarningDetail GetIntegWarningDetail(const Format3Record &record, int index) {
  IntegWarningDetail d;
  if (index == 0) {
    d.inWarning = (record.status & 0x40) != 0;
    d.raw = record.value1;
    d.age = record.d1;
  } else if (index == 1) {
    d.inWarning = (record.status & 0x80) != 0;
    d.raw = record.value2;
    d.age = record.d4;
  }
  return d;
}

// True for three descriptor patterns: bits 2 and 3 clear with bits 4-6 equal to 1; only bit 3 set
// with bits 4-6 at most 3; both set with bits 4-6 equal to 1. For example, 0x18 has a second
// channel, while 0x14 (only bit 2 set) does not.
bool HasSecondChannel(std::uint8_t d) {
  const bool bit2 = (d & 0x04) != 0;
  const bool bit3 = (d & 0x08) != 0;
  const int kind = (d >> 4) & 0x07;
  return (!bit2 && !bit3 && kind == 1) || (!bit2 && bit3 && kind <= 3) ||
         (bit2 && bit3 && kind == 1);
}

bool IsValidEventRaw(std::uint8_t descriptor, std::uint16_t raw) {
  return !IsSensorErrorRaw(descriptor, raw) && raw != kReadingNoData;
}

// `valueIndex` picks the detail: 0 or 1 for channel 1 or 2 of the format-2 record, 4 or 5 for the
// two integrated values of the format-3 record.
void AddWarningEvent(WarningEventList &list, int channel, const PrmNetConfig &config, int kind,
                     const CurrentReading &reading, int valueIndex) {
  GroupInfo group;
  RemoteUnitInfo unit;
  const bool found = FindRemoteUnit(config, group, reading.serial, unit);
  const std::uint8_t model = ModelCodeOf(reading.serial);

  WarningEvent e;
  e.kind = static_cast<std::uint16_t>(kind);
  // Limit warnings are dated back: the reading time, minus `last` in whole seconds, minus the age
  // in 10 s steps. For example, time 1000, last 5000 ms and age 12 give 1000 - 5 - 120 = 875.
  if (kind == kWarnLimit) {
    const ChannelWarningDetail d = GetChannelWarningDetail(reading.format2, valueIndex + 1);
    e.chKind = static_cast<std::uint8_t>(ChTypeFromDescriptor(channel, reading.descriptor, model));
    e.raw = d.raw;
    e.time = reading.time - reading.last / 1000 - static_cast<std::int64_t>(d.age) * 10;
    e.pastFlag = d.age == kAgeUnknown ? 1 : 0;
    e.value1 = d.value1;
    e.value2 = d.value2;
  } else if (kind == kWarnIntegLimit) {
    const IntegWarningDetail d = GetIntegWarningDetail(reading.format3, valueIndex - 4);
    // Integrated events take a fixed chKind by channel, not one from the descriptor.
    e.chKind = channel == 5 ? 80 : 86;
    e.raw = d.raw;
    e.time = reading.time - reading.last / 1000 - static_cast<std::int64_t>(d.age) * 10;
    e.pastFlag = d.age == kAgeUnknown ? 1 : 0;
  } else {
    // Other events keep the reading's own time. Their raw is raw2 for channel 2 of a two-value
    // descriptor and raw1 otherwise.
    e.time = reading.time;
    e.chKind = static_cast<std::uint8_t>(ChTypeFromDescriptor(channel, reading.descriptor, model));
    e.raw =
        (IsTwoValueDescriptor(reading.descriptor) && channel == 2) ? reading.raw2 : reading.raw1;
    if (kind == kWarnSensorError) {
      // For a sensor error, pastFlag follows channel 1's detail age whatever the channel.
      e.pastFlag = GetChannelWarningDetail(reading.format2, 1).age == kAgeUnknown ? 1 : 0;
    }
    const ChannelWarningDetail d = GetChannelWarningDetail(reading.format2, valueIndex + 1);
    e.value1 = d.value1;
    e.value2 = d.value2;
  }

  // The second record of a two-number unit numbers its channels after those of the first.
  int number = channel;
  // For example, the second record of a kModelQz852 turns channels 1 and 2 into 3 and 4, and that
  // of a kModelQz857 into 2 and 3. When both number fields are 0, the second record of a found
  // unit is the one whose number is the unit's number + 1. Channels above 2 keep their number.
  if (channel <= 2) {
    const bool secondPart =
        (model == kModelQz852 && reading.qz852Number == 2) ||
        (model == kModelQz857 && reading.qz857Number == 2) ||
        (found && (model == kModelQz852 || model == kModelQz857) && reading.qz852Number == 0 &&
         reading.qz857Number == 0 && reading.number == static_cast<std::uint8_t>(unit.number + 1));
    if (secondPart && model == kModelQz852) number = channel + 2;
    if (secondPart && model == kModelQz857) number = channel + 1;
  }
  e.channel = static_cast<std::uint8_t>(number);

  // The base name is read from the settings again for every event.
  e.baseName = WideToAnsi(GetNAME(config.GetUINF().get()));
  e.groupId = reading.groupId;
  // For an unknown serial the names stay empty, the interval byte is 0 and the scale fields are
  // left unset.
  e.groupName = found ? group.NameText() : std::string();
  e.remoteNumber = reading.number;
  e.unitName = found ? unit.NameText() : std::string();
  e.serial = reading.serial;
  e.mailResult = 0;
  e.intervalByte = found ? IntervalByte(unit.recordInterval, model) : 0;
  e.descriptor = reading.descriptor;
  if (found && model == kModelQz828) {
    const ScaleBlock &block = channel == 2 ? unit.scale2 : unit.scale1;
    // Bit 0 is range 10, bit 2 is in use, and bits 3-6 hold the digits.
    e.scaleFlags =
        (block.range == 10 ? 1u : 0u) | (block.inUse != 0 ? 4u : 0u) | ((block.digits & 0x0F) << 3);
    e.slope = block.slope;
    e.offset = block.offset;
    e.unitText = UnitTextAnsi(block.unitText);
    // Cut to 7 bytes so the 8-byte field still ends with a NUL after PutText.
    if (e.unitText.size() > 7) e.unitText.resize(7);
  }

  // Only radio and battery events of kModelQz852 and kModelQz857 are checked against the list;
  // every other event is appended even if an identical one is there.
  if ((model == kModelQz852 || model == kModelQz857) &&
      (kind == kWarnBatteryLow || kind == kWarnBatteryRecovered || kind == kWarnRadioLost ||
       kind == kWarnRadioRecovered) &&
      IsDuplicate(list, e)) {
    return;
  }
  list.push_back(e);
}

// Reports each channel that is already in warning and sets its reported flag, so that
// DetectLimitEvents on later passes does not add it again. Readings that are not monitored, have
// mode 0 or have no state are skipped.
void DetectInitialLimitEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                              const PrmNetConfig &config, const ReadingList &details) {
  for (const CurrentReading &r : details) {
    if (!Monitored(r) || r.mode == 0) continue;
    UnitWarningState *s = FindState(states, r);
    if (s == nullptr) continue;
    const ChannelWarningDetail d1 = GetChannelWarningDetail(r.format2, 1);
    if (d1.inWarning && IsValidEventRaw(r.descriptor, d1.raw)) {
      AddWarningEvent(out, 1, config, kWarnLimit, r, 0);
      s->ch1Reported = 1;
    }
    const ChannelWarningDetail d2 = GetChannelWarningDetail(r.format2, 2);
    if (HasSecondChannel(r.descriptor) && d2.inWarning && IsValidEventRaw(r.descriptor, d2.raw)) {
      AddWarningEvent(out, 2, config, kWarnLimit, r, 1);
      s->ch2Reported = 1;
    }
  }
}

// Does the same for a sensor error found in channel 1's raw.
void DetectInitialSensorEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                               const PrmNetConfig &config, const ReadingList &details) {
  for (const CurrentReading &r : details) {
    if (!Monitored(r) || r.mode == 0) continue;
    UnitWarningState *s = FindState(states, r);
    if (s == nullptr) continue;
    if (IsSensorErrorRaw(r.descriptor, r.raw1)) {
      AddWarningEvent(out, 1, config, kWarnSensorError, r, 0);
      s->sensorReported = 1;
    }
  }
}

// With a detail reading, a channel is looked at only when its state differs from the one in
// s->kept. A start is added when the channel is in warning and not yet reported, and a recovery
// when it is out of warning and the kept state is nonzero. Without a detail reading, only
// recoveries are found, from the format-1 flags.
void DetectLimitEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                       const PrmNetConfig &config, const ReadingList &basic,
                       const ReadingList &details) {
  for (const CurrentReading &r : basic) {
    if (!Monitored(r) || r.mode == 0) continue;
    UnitWarningState *s = FindState(states, r);
    if (s == nullptr) continue;
    const bool second = HasSecondChannel(r.descriptor);
    const CurrentReading *detail = FindReading(details, r);
    if (detail != nullptr) {
      for (int ch = 1; ch <= 2; ++ch) {
        if (ch == 2 && !second) break;
        const ChannelWarningDetail now = GetChannelWarningDetail(detail->format2, ch);
        const ChannelWarningDetail kept = GetChannelWarningDetail(s->kept, ch);
        if (now.state == kept.state) continue;
        // Channel 1 skips only sensor-error raws, while channel 2 also skips the no-data raw; the
        // next check then drops no-data for channel 1 too.
        if (ch == 1 ? IsSensorErrorRaw(r.descriptor, now.raw)
                    : !IsValidEventRaw(r.descriptor, now.raw)) {
          continue;
        }
        if (now.raw == kReadingNoData) continue;
        std::uint8_t &reported = ch == 1 ? s->ch1Reported : s->ch2Reported;
        if (now.inWarning && reported == 0) {
          // Built from the detail reading, so the event carries the format-2 details.
          AddWarningEvent(out, ch, config, kWarnLimit, *detail, ch - 1);
          reported = 1;
        } else if (!now.inWarning && kept.state != 0) {
          AddWarningEvent(out, ch, config, kWarnLimitRecovered, *detail, ch - 1);
          reported = 0;
        }
      }
    } else {
      // Without details, a cleared flag4 or flag5 ends a reported warning.
      if (r.format1.flag4 == 0 && s->ch1Reported != 0) {
        AddWarningEvent(out, 1, config, kWarnLimitRecovered, r, 0);
        s->ch1Reported = 0;
      }
      if (second && r.format1.flag5 == 0 && s->ch2Reported != 0) {
        AddWarningEvent(out, 2, config, kWarnLimitRecovered, r, 1);
        s->ch2Reported = 0;
      }
    }
  }
}

// Only starts are reported here: each integrated value is added once and its raw is stored, and
// this function never clears the reported flag.
void DetectIntegEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                       const PrmNetConfig &config, const ReadingList &integrated) {
  for (const CurrentReading &r : integrated) {
    if (!Monitored(r) || r.mode == 0) continue;
    UnitWarningState *s = FindState(states, r);
    if (s == nullptr) continue;
    const IntegWarningDetail illum = GetIntegWarningDetail(r.format3, 0);
    if (illum.inWarning && s->integIllumReported == 0) {
      AddWarningEvent(out, 5, config, kWarnIntegLimit, r, 4);
      s->integIllumReported = 1;
      s->integIllumValue = illum.raw;
    }
    const IntegWarningDetail uv = GetIntegWarningDetail(r.format3, 1);
    if (uv.inWarning && s->integUvReported == 0) {
      AddWarningEvent(out, 6, config, kWarnIntegLimit, r, 5);
      s->integUvReported = 1;
      s->integUvValue = uv.raw;
    }
  }
}

// Starts and ends follow channel 1's raw, each added once per change.
void DetectSensorEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                        const PrmNetConfig &config, const ReadingList &basic) {
  for (const CurrentReading &r : basic) {
    if (!Monitored(r) || r.mode == 0) continue;
    UnitWarningState *s = FindState(states, r);
    if (s == nullptr) continue;
    if (IsSensorErrorRaw(r.descriptor, r.raw1)) {
      if (s->sensorReported == 0) {
        AddWarningEvent(out, 1, config, kWarnSensorError, r, 0);
        s->sensorReported = 1;
      }
    } else if (s->sensorReported != 0) {
      AddWarningEvent(out, 1, config, kWarnSensorRecovered, r, 0);
      s->sensorReported = 0;
    }
  }
}

// Unlike the other checks, readings with mode 0 are used: mode 0 counts as silence. The loss time
// starts at the first silent pass, and the event is added only once that time is more than 30
// minutes old. A reading with a nonzero mode ends the loss and resets the timer.
void DetectRadioEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                       const PrmNetConfig &config, const ReadingList &basic) {
  for (const CurrentReading &r : basic) {
    if (!Monitored(r)) continue;
    UnitWarningState *s = FindState(states, r);
    if (s == nullptr) continue;
    if (r.mode != 0) {
      if (s->radioReported != 0) {
        AddWarningEvent(out, 1, config, kWarnRadioRecovered, r, 0);
        s->radioReported = 0;
      }
      s->radioLostSince = 0;
    } else {
      // For example, a first silent pass at t sets the start to t; a pass at t + 1800001 ms
      // reports the loss.
      const std::int64_t now = SteadyMilliseconds();
      if (s->radioLostSince == 0) s->radioLostSince = now;
      if (s->radioReported == 0 && now - s->radioLostSince > kRadioLossMs) {
        AddWarningEvent(out, 1, config, kWarnRadioLost, r, 0);
        s->radioReported = 1;
      }
    }
  }
}

void DetectBatteryEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                         const PrmNetConfig &config, const ReadingList &basic) {
  for (const CurrentReading &r : basic) {
    if (!Monitored(r) || r.mode == 0) continue;
    UnitWarningState *s = FindState(states, r);
    if (s == nullptr) continue;
    // A battery value under 5 counts as good; 5 or more starts the one-hour timer, which works
    // like the radio check.
    if (r.format1.battery < 5) {
      if (s->batteryReported != 0) {
        AddWarningEvent(out, 1, config, kWarnBatteryRecovered, r, 0);
        s->batteryReported = 0;
      }
      s->batteryLowSince = 0;
    } else {
      const std::int64_t now = SteadyMilliseconds();
      if (s->batteryLowSince == 0) s->batteryLowSince = now;
      if (s->batteryReported == 0 && now - s->batteryLowSince > kBatteryLowMs) {
        AddWarningEvent(out, 1, config, kWarnBatteryLow, r, 0);
        s->batteryReported = 1;
      }
    }
  }
}

void DetectWarningEvents(int mode, std::vector<UnitWarningState> &states, WarningEventList &limits,
                         WarningEventList &others, const PrmNetConfig &config,
                         const ReadingList &basic, const ReadingList &details,
                         const ReadingList &integrated) {
  // Mode 1 runs only the initial checks on the details. Any other mode runs the five pass checks,
  // putting limit and integrated events into `limits` and the rest into `others`.
  if (mode == 1) {
    DetectInitialLimitEvents(states, limits, config, details);
    DetectInitialSensorEvents(states, others, config, details);
    return;
  }
  DetectLimitEvents(states, limits, config, basic, details);
  DetectIntegEvents(states, limits, config, integrated);
  DetectSensorEvents(states, others, config, basic);
  DetectRadioEvents(states, others, config, basic);
  DetectBatteryEvents(states, others, config, basic);
}

}  // namespace qz
