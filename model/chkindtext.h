// Display texts of raw values and current readings with their units.
#pragma once

#include "model/netconfig.h"

#include <QString>

#include <cstdint>

namespace qz {

// The text of a raw value with its unit, laid out by `format` ("%s %s": number, then unit);
// empty for an invalid raw value or a kind without a text. Illuminance and integrated
// illuminance switch to thousands from 10000, integrated UV to W/cm2h from 1000, when autoScale
// is set. Pulse, current and voltage kinds need the unit's record (else empty): its scale block
// 1 and, for the unit text, its second interval.
void FormatValueWithUnit(int raw, int kind, QString &out, const QString &format, bool autoScale,
                         const RemoteUnitInfo *unit);

// The number text alone of the same conversions, without unit and auto-scale.
void FormatValueNumber(const RemoteUnitInfo *unit, int raw, int kind, QString &out);

// The text of a pulse count: "No Data" for 0xF000; else the count, scaled by scale block 1
// (block 2 when `second`) when that block is in use with a slope, and the unit of the unit's
// first channel; without a unit record the unit text is empty.
void FormatPulseValue(std::int64_t count, QString &out, const QString &format,
                      const RemoteUnitInfo *unit, bool second);

// The display texts of one current reading: text1 for its first value, text2 for the second
// value of a unit that records more than one channel. The temperature unit is the base unit's
// UNITS setting (1 Fahrenheit, anything else Celsius); a QZ-828 reading is shown with the
// scaling of its registered unit. style 1 shows a missing reading as "Error"; withUnit 0 leaves
// the units out; qz852 / qz857 1 mark an illuminance/UV pair or a CO2 value.
void FormatCurrentValue(const PrmNetConfig &config, QString &text1, int style, bool hasReading,
                        int raw1, int raw2, std::int64_t pulseCount, const QString &modelText,
                        bool withUnit, QString &text2, int qz852, int qz857, bool autoScale,
                        int descriptor, std::uint32_t serial);

}  // namespace qz
