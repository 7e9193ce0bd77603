// Value conversions of the USB remote-unit libraries (illuminance, UV, CO2).
#pragma once

#include <cstdint>

namespace qz {

// Capacity of the value texts the illuminance and UV conversions write: at most 15 characters
// and the terminating zero.
constexpr int kUsbValueTextSize = 16;

// The value conversions of the USB library of the QZ-852 illuminance/UV remote unit. Raw values
// carry a 12-bit mantissa (bits 0-11) shifted left by a 4-bit exponent (bits 12-15). A raw value
// beyond the largest value of its kind converts to 0 with empty texts. Text buffers may be null;
// the others must hold kUsbValueTextSize bytes. Texts use "." as decimal point.
class QvQZ852Com {
 public:
  virtual ~QvQZ852Com() = default;
  // Lux. text1: lux with two decimals; text2: klx with two decimals.
  virtual double QvQZ852Com_ConvertIllumiToData(std::uint16_t raw, char *text1, char *text2) = 0;
  // mW/cm2. text1: mW/cm2 with three decimals.
  virtual double QvQZ852Com_ConvertUvToData(std::uint16_t raw, char *text1) = 0;
  // lxh. text1: whole lxh; text2: klxh with two decimals.
  virtual double QvQZ852Com_ConvertIntegIlmToData(std::uint16_t raw, char *text1, char *text2) = 0;
  // mW/cm2h. text1: mW/cm2h with three decimals; text2: W/cm2h with three decimals.
  virtual double QvQZ852Com_ConvertIntegUvToData(std::uint16_t raw, char *text1, char *text2) = 0;
};

// The value conversion of the USB library of the QZ-857 CO2 remote unit.
class QvQZ857Com {
 public:
  virtual ~QvQZ857Com() = default;
  // ppm from the floating format (bit 15 sign, bits 12-14 exponent, bits 0-11 mantissa); the
  // error codes 0xF000-0xF00F convert to 0.
  virtual double QvQZ857Com_ConvertCO2ToData(std::uint16_t raw) = 0;
};

// The libraries the program uses; our stand-ins unless a test installs others.
QvQZ852Com &Qz852Library();
QvQZ857Com &Qz857Library();
// Install a library in place of the stand-in (nullptr restores it). Tests only.
void SetQz852LibraryForTesting(QvQZ852Com *library);
void SetQz857LibraryForTesting(QvQZ857Com *library);

// The conversions as the program calls them, through the libraries in use.
double QvQZ852Com_ConvertIllumiToData(std::uint16_t raw, char *text1, char *text2);
double QvQZ852Com_ConvertUvToData(std::uint16_t raw, char *text1);
double QvQZ852Com_ConvertIntegIlmToData(std::uint16_t raw, char *text1, char *text2);
double QvQZ852Com_ConvertIntegUvToData(std::uint16_t raw, char *text1, char *text2);
double QvQZ857Com_ConvertCO2ToData(std::uint16_t raw);

// The raw values a unit stores for physical values, rounded to the nearest representable
// value and held inside the range of the kind (negative and NaN give 0). The simulator makes
// its readings with these; the stand-in conversions above turn them back.
std::uint16_t IllumiToRaw(double lux);
std::uint16_t UvToRaw(double milliwattsPerCm2);
std::uint16_t IntegIlmToRaw(double luxHours);
std::uint16_t IntegUvToRaw(double milliwattHoursPerCm2);
std::uint16_t CO2ToRaw(double ppm);

}  // namespace qz
