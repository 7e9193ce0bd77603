#pragma once
// Warning events of a monitoring pass: the 131-byte event record, the per-unit warning memory
// and the detectors that turn a pass's readings into new events.

#include "model/netconfig.h"
#include "model/readings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qz {

constexpr std::size_t kAlarmLogRecordSize = 128;
constexpr std::size_t kWarningEventSize = 131;

// Event kinds.
enum WarningKind : std::uint16_t {
  kWarnLimit = 1,
  kWarnLimitRecovered = 2,
  kWarnBatteryLow = 3,
  kWarnBatteryRecovered = 4,
  kWarnSensorError = 5,
  kWarnSensorRecovered = 6,
  kWarnRadioLost = 7,
  kWarnRadioRecovered = 8,
  kWarnIntegLimit = 9,
};

// One warning as the warning log keeps it (the first 128 bytes of a WarningEvent). Texts are
// narrow ANSI (CP932) and are cut to their field sizes when encoded.
struct AlarmLogRecord {
  std::int64_t time = 0;
  std::uint16_t kind = 0;
  std::uint8_t channel = 0;
  std::string baseName;  // at most 32 bytes
  GroupId groupId{};
  std::string groupName;  // at most 8 bytes
  std::uint8_t remoteNumber = 0;
  std::string unitName;  // at most 8 bytes
  std::uint32_t serial = 0;
  std::uint8_t chKind = 0;
  std::uint16_t raw = 0;
  std::uint16_t value1 = 0;
  std::uint16_t value2 = 0;
  std::int8_t mailResult = 0;
  std::uint8_t pastFlag = 0;      // 1: the moment is unknown (older than seven days)
  std::uint8_t intervalByte = 0;  // 1-127 minutes; bit 7 set: the rest is seconds
  std::uint8_t descriptor = 0;
  std::uint32_t scaleFlags = 0;  // QZ-828 only, as the three fields below
  double slope = 0.0;
  double offset = 0.0;
  std::string unitText;  // at most 7 bytes

  bool operator==(const AlarmLogRecord &) const = default;
};

// One warning of a pass; the same fields, written as 131 bytes.
struct WarningEvent : AlarmLogRecord {};

std::array<std::uint8_t, kAlarmLogRecordSize> EncodeAlarmLogRecord(const AlarmLogRecord &record);
// Reads a record; each text stops at its NUL or at the end of its field.
AlarmLogRecord DecodeAlarmLogRecord(const std::uint8_t *bytes);
std::array<std::uint8_t, kWarningEventSize> EncodeWarningEvent(const WarningEvent &event);
WarningEvent DecodeWarningEvent(const std::uint8_t *bytes);

// The warning details of one channel of a warning-detail (Format2) reading.
struct ChannelWarningDetail {
  bool inWarning = false;
  std::uint8_t state = 0;  // changes with every new warning of the channel
  std::uint16_t raw = 0;   // the raw value at the warning
  std::uint16_t age = 0;   // tens of seconds; 0xFFFF unknown
  std::uint16_t value1 = 0;
  std::uint16_t value2 = 0;
};
// Channel 1: in-warning flag bit 4 of the status byte, state byte 7 (warning count), raw value
// A1, age B1, further values C1 and C2. Channel 2: bit 5, byte 8, A2, B2, C3 and C4.
ChannelWarningDetail GetChannelWarningDetail(const Format2Record &record, int channel);

// The integrated illuminance (index 0) or UV (index 1) value of a QZ-852 integrated (Format3)
// reading: warning bit 6 / 7 of the status byte, raw value 1 / 2, age D1 / D4.
struct IntegWarningDetail {
  bool inWarning = false;
  std::uint16_t raw = 0;
  std::uint16_t age = 0;
};
IntegWarningDetail GetIntegWarningDetail(const Format3Record &record, int index);

// The patrol's warning memory of one remote-unit record.
struct UnitWarningState {
  std::uint32_t serial = 0;
  std::uint8_t number = 0;
  std::uint8_t ch1Reported = 0;
  std::uint8_t ch2Reported = 0;
  std::uint8_t sensorReported = 0;
  std::uint8_t radioReported = 0;
  std::uint8_t batteryReported = 0;
  // When the unit's silence and its low battery began, on the steady clock
  // (SteadyMilliseconds); 0: not now.
  std::int64_t radioLostSince = 0;
  std::int64_t batteryLowSince = 0;
  std::uint8_t integIllumReported = 0;
  std::uint8_t integUvReported = 0;
  std::uint16_t integIllumValue = 0;
  std::uint16_t integUvValue = 0;
  // The warning details of the unit's previous warning-detail reading.
  Format2Record kept;
};

// Whether the unit of a reading with this descriptor has a second channel.
bool HasSecondChannel(std::uint8_t descriptor);
// A raw value is valid for an event when it is neither the descriptor's sensor-error value nor
// 0xF000.
bool IsValidEventRaw(std::uint8_t descriptor, std::uint16_t raw);

using WarningEventList = std::vector<WarningEvent>;
using ReadingList = std::vector<CurrentReading>;

// Fills one event of `kind` for channel 1 or 2 (5 and 6 for the integrated values) from a
// reading and appends it unless the list holds its twin from the other record of a two-number
// unit. `valueIndex` 0 and 1 name the channels, 4 and 5 the integrated values.
void AddWarningEvent(WarningEventList &list, int channel, const PrmNetConfig &config, int kind,
                     const CurrentReading &reading, int valueIndex);

// Detectors. Each looks only at readings whose unit has warning monitoring on and that have a
// state; all but the radio detector skip readings of units that did not answer. Time rules run
// on the reading times.
void DetectInitialLimitEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                              const PrmNetConfig &config, const ReadingList &details);
void DetectInitialSensorEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                               const PrmNetConfig &config, const ReadingList &details);
void DetectLimitEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                       const PrmNetConfig &config, const ReadingList &basic,
                       const ReadingList &details);
void DetectIntegEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                       const PrmNetConfig &config, const ReadingList &integrated);
void DetectSensorEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                        const PrmNetConfig &config, const ReadingList &basic);
void DetectRadioEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                       const PrmNetConfig &config, const ReadingList &basic);
void DetectBatteryEvents(std::vector<UnitWarningState> &states, WarningEventList &out,
                         const PrmNetConfig &config, const ReadingList &basic);

// All detectors of a mode: 1 after the warning-information fetch (limit and sensor events of
// the warning details), 0 after a monitoring pass.
void DetectWarningEvents(int mode, std::vector<UnitWarningState> &states, WarningEventList &limits,
                         WarningEventList &others, const PrmNetConfig &config,
                         const ReadingList &basic, const ReadingList &details,
                         const ReadingList &integrated);

}  // namespace qz
