// Raw readings of the channel kinds: physical values, validity and error codes, descriptors.
#pragma once

#include <QString>

namespace qz {

// Raw readings of the channel kinds as physical values and unit texts. Kind codes are the
// channel-kind bytes (13 Celsius, 208/209 humidity, 73 illuminance, 85 UV, 80 and 86 their
// integrated values, 66 CO2, 77/78 pulse counts, 0x80-0x84 current, 0x90-0x94 voltage); the
// small conversion codes 0-7 are those of the temperature-unit setting and the formatters
// (0 Celsius, 1 Fahrenheit, 2 humidity, 3 illuminance, 4 UV, 5 integrated illuminance,
// 6 integrated UV, 7 CO2). Raw values are 16-bit.

constexpr int kRawNoData = 0xF000;
constexpr int kRawInvalid = 0xEEEE;
constexpr int kRawSensorError = 0xF00F;

// The physical value of a raw reading for a conversion or kind code. Illuminance, UV and CO2
// go through the USB libraries' conversions.
double ConvertRawToValue(int raw, int code);

// Relative humidity in percent, held to 0-100.
double ConvertHumidity(int raw);

// Illuminance (lx), UV (mW/cm2), integrated illuminance (lxh) and integrated UV (mW/cm2h). Each
// empties the two library texts, then lets the library fill them (GetIllumiUvTexts).
double ConvertIllumi(int raw);
double ConvertUv(int raw);
double ConvertIntegIlm(int raw);
double ConvertIntegUv(int raw);

// The texts of the last illuminance or UV conversion: the value in the base unit, and the value
// in thousands (W/cm2h for integrated UV). Empty when the library gave none.
void GetIllumiUvTexts(QString &text1, QString &text2);

// The value of a pulse count or of a floating-format current or voltage reading, optionally
// scaled as offset + slope * value (the voltage kinds in the 10 V range (range code 10) count in
// mV for the scaling) and rounded to `digits` significant digits. `text` gets the number text;
// an invalid raw value returns 0 and leaves it untouched.
double ConvertFloatRawToValue(int raw, int kind, int range, bool scaled, double slope,
                              double offset, int digits, QString &text);

// The kind families of the scaled data files, judged by the low byte of the kind (so that 333
// counts as 77 and 0x180 as 0x80): 4-20 mA current 128-132, voltage 144-148, pulse 77 and 78.
bool IsCurrentKind(int kind);
bool IsVoltageKind(int kind);
bool IsPulseKind(int kind);

// Whether a raw value is a reading of the kind.
bool IsValidRaw(int kind, int raw);
// Whether a raw value is the kind's error code; co2 selects the error range for kind 66.
bool IsErrorRaw(int kind, int raw, int co2);
// Whether a raw value of a channel descriptor byte is a sensor error.
bool IsSensorErrorRaw(int descriptor, int raw);

// Channel descriptor byte: bit 2 pulse input, bit 3 extended kinds, bits 4-6 a kind number.
// Whether the reading carries two values.
bool IsTwoValueDescriptor(int descriptor);
// The kind code of channel `index` (1-6; 3 and 5 count as 1, 4 and 6 as 2) of a descriptor;
// modelCode is the 7-bit model code of the unit's serial.
int ChTypeFromDescriptor(int index, int descriptor, int modelCode);
// 0 none, 1, 2 falling edge, 3 rising edge.
int GetPulseEdgeMode(int descriptor);

// While on, the pulse unit text is followed by "/" and the counting interval. Display code
// switches it on just before formatting a pulse value and off right after; the switch is the
// calling thread's own.
void SetPulsePerInterval(bool on);
bool PulsePerInterval();

// What GetChUnitText needs of a channel: its kind, its counting interval in seconds, whether
// its scaling brings a unit text of its own (and that text), and its range code.
struct ChUnitRequest {
  int kind = 0;
  int interval = 0;
  bool custom = false;
  QString customText;
  int range = 0;
};

// The unit texts of a channel (unit2 only for the kinds with a second value); tempUnit 1
// selects Fahrenheit. Each text holds at most 23 characters.
void GetChUnitText(const ChUnitRequest &request, int tempUnit, QString &unit1, QString &unit2);

}  // namespace qz
