#pragma once

#include <QString>

#include <cstdint>

namespace qz {

// What the value texts read of a QZ-828 unit's record: the linear scaling of a channel.
struct ScalingBlock {
  bool inUse = false;
  unsigned range = 0;  // 10 shows the voltage kinds in volts, 3 trims three zeros
  double slope = 0;
  double offset = 0;
  int digits = 0;  // significant digits of the scaled value
  QString unitText;
};

// What the value texts read of a remote unit's record: the scalings of its first two channels,
// its second interval (the pulse counting interval) and the kind of its first channel.
struct UnitScaling {
  ScalingBlock block1;
  ScalingBlock block2;
  int interval2 = 0;
  int channel1Kind = 0;
};

// The text of a raw value with its unit, laid out by `format` ("%s %s": number, then unit);
// empty for an invalid raw value or a kind without a text. Illuminance and integrated
// illuminance switch to thousands from 10000, integrated UV to W/cm2h from 1000, when autoScale
// is set. Pulse, current and voltage kinds need the unit's scaling (else empty).
void FormatValueWithUnit(int raw, int kind, QString &out, const QString &format, bool autoScale,
                         const UnitScaling *unit);

// The number text alone of the same conversions, without unit and auto-scale.
void FormatValueNumber(const UnitScaling *unit, int raw, int kind, QString &out);

// The text of a pulse count: "No Data" for 0xF000; else the count, scaled by block 1 (block 2
// when `second`) when that block is in use with a slope, and the unit of the unit's first
// channel; without a unit record the unit text is empty.
void FormatPulseValue(std::int64_t count, QString &out, const QString &format,
                      const UnitScaling *unit, bool second);

// One current reading as the monitoring pass delivers it.
struct CurrentValueInputs {
  int style = 0;  // 1: a missing reading shows as "Error"
  bool hasReading = false;
  int raw1 = 0;
  int raw2 = 0;
  std::int64_t pulseCount = 0;
  QString modelText;  // "826", "828", "852", ...
  bool withUnit = true;
  int qz852 = 0;  // 1: the reading is a QZ-852 illuminance/UV pair
  int qz857 = 0;  // 1: the reading is a QZ-857 CO2 value
  bool autoScale = false;
  int descriptor = 0;
  std::uint32_t serial = 0;
};

// The display texts of one current reading: text1 for its first value, text2 for the second
// value of a unit that records more than one channel. tempUnit is the base unit's temperature
// setting (1 Fahrenheit, anything else Celsius); `unit` is the record of the reading's unit, or
// null when it is not registered.
void FormatCurrentValueWith(int tempUnit, const UnitScaling *unit, const CurrentValueInputs &in,
                            QString &text1, QString &text2);

}  // namespace qz
