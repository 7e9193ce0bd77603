#pragma once
// The steps that turn a pass's readings into the current-readings document.

#include "model/netconfig.h"
#include "model/readings.h"
#include "model/unittree.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class CSnapfile;

namespace qz {

// Longest texts of the document, in ANSI bytes without the terminator. A longer text is cut at a
// character boundary.
constexpr std::size_t kDocSerialMax = 8;
constexpr std::size_t kDocModelMax = 15;
constexpr std::size_t kDocBaseNameMax = 32;
constexpr std::size_t kDocTimeZoneMax = 47;
constexpr std::size_t kDocPathMax = 259;
constexpr std::size_t kDocScaleExprMax = 63;
constexpr std::size_t kDocValueMax = 31;
constexpr std::size_t kDocTimeMax = 31;
constexpr std::size_t kDocUnitMax = 23;
constexpr std::size_t kDocPulseUnitMax = 15;
constexpr std::size_t kDocValidMax = 7;

// The document's channel numbers and record types of the QZ-852 integrated light values and of
// the QZ-828 cumulative pulse count.
constexpr int kIntegIlmChannel = 5;
constexpr int kIntegUvChannel = 6;
constexpr int kCumulativePulseChannel = 2;
constexpr std::int16_t kIntegIlmType = 329;
constexpr std::int16_t kIntegUvType = 341;
constexpr std::int16_t kPulseCountType = 333;
constexpr std::int16_t kPulseCountType78 = 334;

// The two readings of a unit: for a QZ-852 or QZ-857 those of its first and second remote
// number, the missing one made up as a no-data copy of the other; for other models the first
// reading alone. False (both cleared) when the unit has no reading or the tree does not place the
// reading on one of the unit's two numbers: the unit is left out of the document.
bool PickUnitReadings(const std::vector<UnitTreeItem> &treeItems,
                      const std::vector<CurrentReading> &readings, const RemoteUnitInfo &unit,
                      CurrentReading &first, CurrentReading &second);

// Signal level 1 (weakest) to 5 of the first reading that was received, 0 when neither was.
std::int16_t SignalLevelOf(const CurrentReading &first, const CurrentReading &second);
std::int16_t SignalLevelOfByte(std::uint8_t signal);

// The measuring time of a received reading: reception time less the reply's delay (LAST, in
// whole seconds rounded up past the first) and the reading's age. Other readings: the reception
// time.
std::int64_t CorrectedReadingTime(const CurrentReading &reading);

// The recording interval in seconds of an interval code: QZ-828 codes 1-127 are minutes, others
// seconds + 128; other models: 0 is 30 s, any other code minutes.
std::int32_t RecordIntervalOf(std::uint8_t code, bool qz828);

// What a unit is, as the channel rules need it.
struct UnitFlags {
  bool is852 = false;
  bool is857 = false;
  bool is828 = false;
  bool pulse828 = false;  // a QZ-828 counting pulses
  int kind = 0;           // kind of its first channel
};
UnitFlags UnitFlagsOf(const RemoteUnitInfo &unit, const CurrentReading &first);

// Value text and unit text of channel `index` (0-based) from the reading's two value texts
// (`a`, `b`, without units). `units` is the base unit's temperature-unit setting.
void GetChannelValueAndUnit(int index, const QString &a, const QString &b, const UnitFlags &flags,
                            const CurrentReading &reading, const RemoteUnitInfo &unit, int units,
                            QString &value, QString &unitText);

// The 16-bit samples of channel `index` of a unit with `count` channels (missing words left out;
// a pulse unit gives the differences of its cumulative counts).
std::vector<std::uint16_t> ChannelSamples(int count, int index, const UnitFlags &flags,
                                          const CurrentReading &reading);

// Writes the record block of channel `index` into the document's scratch channel.
void SetChannelRecord(int count, int index, const CurrentReading &reading,
                      const RemoteUnitInfo &unit, const UnitFlags &flags, CSnapfile &doc);

// Appends channels 5 and 6 (integrated illuminance and UV) of a QZ-852 from its first reading.
void AddIntegratedLightChannels(const std::string &scaleExpr, const CurrentReading &first,
                                const PrmNetConfig &config, CSnapfile &doc);

// Appends channel 2 (cumulative count) of a QZ-828 counting pulses.
void AddCumulativePulseChannel(const RemoteUnitInfo &unit, const std::string &scaleExpr,
                               const PrmNetConfig &config, CSnapfile &doc,
                               const CurrentReading &reading);

}  // namespace qz
