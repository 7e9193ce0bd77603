// Channel kinds: reading sizes, error codes and value conversions per kind.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace qz {

// How a remote unit stores the readings of one channel kind: size, error codes, the mapping of
// raw values to integers (in the kind's integer unit) and physical values, and the display text.
// Raw values are 16-bit unsigned values carried in ints. The classes hold no data; one shared
// instance per kind comes from ChannelKindFor.
class QvChTypeBase {
 public:
  QvChTypeBase() = default;
  QvChTypeBase(const QvChTypeBase &) = delete;
  QvChTypeBase &operator=(const QvChTypeBase &) = delete;
  virtual ~QvChTypeBase() = default;

  virtual bool IsValidKind() const { return true; }
  // True when the raw value is the kind's error code.
  virtual bool IsError(int raw) const = 0;
  // The kind's error code as stored, low byte first; empty when the kind has none.
  virtual std::vector<std::uint8_t> ErrorBytes() const = 0;
  // Bytes that one reading occupies in a data block.
  virtual int BytesPerReading() const = 0;
  // Raw values of the largest and the smallest valid value.
  virtual int MaxRaw() const = 0;
  virtual int MinRaw() const = 0;
  // Raw value of the next larger / smaller representable value; stays at MaxRaw / MinRaw.
  virtual int StepUp(int raw) const = 0;
  virtual int StepDown(int raw) const = 0;
  // The reading as a signed integer in the kind's integer unit, and back.
  virtual int RawToInt(int raw) const = 0;
  virtual int IntToRaw(int value) const = 0;
  // The physical value, and the raw value of a physical value.
  virtual double RawToDouble(int raw) const = 0;
  virtual int DoubleToRaw(double value) const = 0;
  // The display text of a raw value, optionally with its unit; "----" for an error value.
  virtual void Text(int raw, bool withUnit, QString &out) const = 0;
};

// Any kind code without a class of its own: no bytes, raw values taken as they are.
class QvChTypeNull : public QvChTypeBase {
 public:
  bool IsError(int raw) const override;
  std::vector<std::uint8_t> ErrorBytes() const override;
  int BytesPerReading() const override;
  int MaxRaw() const override;
  int MinRaw() const override;
  int StepUp(int raw) const override;
  int StepDown(int raw) const override;
  int RawToInt(int raw) const override;
  int IntToRaw(int value) const override;
  double RawToDouble(int raw) const override;
  int DoubleToRaw(double value) const override;
  void Text(int raw, bool withUnit, QString &out) const override;
};

// Temperature in tenths of a degree Celsius, stored as signed 16-bit value + 1000; error 0xEEEE.
class QvChTypeCELSIUS : public QvChTypeBase {
 public:
  bool IsError(int raw) const override;
  std::vector<std::uint8_t> ErrorBytes() const override;
  int BytesPerReading() const override;
  int MaxRaw() const override;
  int MinRaw() const override;
  int StepUp(int raw) const override;
  int StepDown(int raw) const override;
  int RawToInt(int raw) const override;
  int IntToRaw(int value) const override;
  double RawToDouble(int raw) const override;
  int DoubleToRaw(double value) const override;
  void Text(int raw, bool withUnit, QString &out) const override;

 protected:
  // The unit appended by Text, blank included.
  virtual QString UnitSuffix() const;
  // The number part of Text for a valid raw value.
  virtual QString NumberText(int raw) const;
};

class QvChTypeFAHRENHEIT : public QvChTypeCELSIUS {
 public:
  int RawToInt(int raw) const override;
  int IntToRaw(int value) const override;

 protected:
  QString UnitSuffix() const override;
};

// Relative humidity in tenths of a percent, shown in whole percent.
class QvChTypeHUMIDITY : public QvChTypeCELSIUS {
 protected:
  QString UnitSuffix() const override;
  QString NumberText(int raw) const override;
};

// Relative humidity shown with one decimal.
class QvChTypeHUMIDITY_H : public QvChTypeHUMIDITY {
 protected:
  QString NumberText(int raw) const override;
};

// Air pressure in tenths of a hPa, stored unsigned.
class QvChTypeATMOSPHERIC_PRESSURE : public QvChTypeCELSIUS {
 public:
  int MaxRaw() const override;
  int MinRaw() const override;
  int StepUp(int raw) const override;
  int StepDown(int raw) const override;
  int RawToInt(int raw) const override;
  int IntToRaw(int value) const override;

 protected:
  QString UnitSuffix() const override;
};

// Illuminance in hundredths of a lux: a 12-bit mantissa (bits 0-11) shifted left by a 4-bit
// exponent (bits 12-15). The UV and cumulative kinds share the encoding.
class QvChTypeILLUMINANCE : public QvChTypeBase {
 public:
  bool IsError(int raw) const override;
  std::vector<std::uint8_t> ErrorBytes() const override;
  int BytesPerReading() const override;
  int MaxRaw() const override;
  int MinRaw() const override;
  int StepUp(int raw) const override;
  int StepDown(int raw) const override;
  int RawToInt(int raw) const override;
  int IntToRaw(int value) const override;
  double RawToDouble(int raw) const override;
  int DoubleToRaw(double value) const override;
  void Text(int raw, bool withUnit, QString &out) const override;

 protected:
  // Integer units per physical unit.
  virtual double Scale() const;
  // The number text and the unit prefix ("", "m", "k" or "M") of an integer value.
  virtual void Layout(int value, QString &number, QString &prefix) const;
  virtual QString Unit() const;
};

// UV intensity in µW/cm2 (thousandths of mW/cm2).
class QvChTypeUV_INTENSITY : public QvChTypeILLUMINANCE {
 public:
  int MaxRaw() const override;

 protected:
  double Scale() const override;
  void Layout(int value, QString &number, QString &prefix) const override;
  QString Unit() const override;
};

// Integrated illuminance in lxh; no error code.
class QvChTypeILLUMINANCE_CUMULATIVE : public QvChTypeILLUMINANCE {
 public:
  bool IsError(int raw) const override;
  std::vector<std::uint8_t> ErrorBytes() const override;
  int MaxRaw() const override;

 protected:
  double Scale() const override;
  void Layout(int value, QString &number, QString &prefix) const override;
  QString Unit() const override;
};

// Integrated UV in µW/cm2h; no error code.
class QvChTypeUV_INTENSITY_CUMULATIVE : public QvChTypeILLUMINANCE {
 public:
  bool IsError(int raw) const override;
  std::vector<std::uint8_t> ErrorBytes() const override;
  int MaxRaw() const override;

 protected:
  double Scale() const override;
  void Layout(int value, QString &number, QString &prefix) const override;
  QString Unit() const override;
};

// Unsigned 16-bit counts and readings.
class QvChTypePrimitiveUINT16 : public QvChTypeBase {
 public:
  std::vector<std::uint8_t> ErrorBytes() const override;
  int BytesPerReading() const override;
  int MinRaw() const override;
  int StepUp(int raw) const override;
  int StepDown(int raw) const override;
  int RawToInt(int raw) const override;
  int IntToRaw(int value) const override;
  double RawToDouble(int raw) const override;
  int DoubleToRaw(double value) const override;
  void Text(int raw, bool withUnit, QString &out) const override;

 protected:
  virtual double Scale() const;
  virtual QString UnitSuffix() const = 0;
};

class QvChTypePULSE_QZ828 : public QvChTypePrimitiveUINT16 {
 public:
  bool IsError(int raw) const override;
  std::vector<std::uint8_t> ErrorBytes() const override;
  int MaxRaw() const override;

 protected:
  QString UnitSuffix() const override;
};

class QvChTypePULSE_QW34 : public QvChTypePrimitiveUINT16 {
 public:
  bool IsError(int raw) const override;
  int MaxRaw() const override;

 protected:
  QString UnitSuffix() const override;
};

// Millivolts: magnitude in bits 0-13, bit 14 the sign; bit 15 marks an error.
class QvChTypeVOLTAGE_QW34 : public QvChTypePrimitiveUINT16 {
 public:
  bool IsError(int raw) const override;
  int MaxRaw() const override;
  int MinRaw() const override;
  int StepUp(int raw) const override;
  int StepDown(int raw) const override;
  int RawToInt(int raw) const override;
  int IntToRaw(int value) const override;

 protected:
  double Scale() const override;
  QString UnitSuffix() const override;
};

// Unsigned 32-bit readings. Only the 32-bit operations may be used.
class QvChTypePrimitiveUINT32 : public QvChTypeBase {
 public:
  virtual std::uint32_t MaxRaw32() const = 0;
  virtual std::uint32_t MinRaw32() const = 0;
  virtual std::uint32_t StepUp32(std::uint32_t raw) const = 0;
  virtual std::uint32_t StepDown32(std::uint32_t raw) const = 0;
  virtual std::int64_t RawToInt32(std::uint32_t raw) const = 0;
  virtual std::uint32_t IntToRaw32(std::int64_t value) const = 0;
  virtual double RawToDouble32(std::uint32_t raw) const = 0;
  virtual std::uint32_t DoubleToRaw32(double value) const = 0;
};

// Cumulative pulse counts (4 bytes per reading). The 16-bit operations throw
// std::runtime_error.
class QvChTypePULSE_QZ828_CUMULATIVE : public QvChTypePrimitiveUINT32 {
 public:
  bool IsError(int raw) const override;
  std::vector<std::uint8_t> ErrorBytes() const override;
  int BytesPerReading() const override;
  int MaxRaw() const override;
  int MinRaw() const override;
  int StepUp(int raw) const override;
  int StepDown(int raw) const override;
  int RawToInt(int raw) const override;
  int IntToRaw(int value) const override;
  double RawToDouble(int raw) const override;
  int DoubleToRaw(double value) const override;
  void Text(int raw, bool withUnit, QString &out) const override;

  std::uint32_t MaxRaw32() const override;
  std::uint32_t MinRaw32() const override;
  std::uint32_t StepUp32(std::uint32_t raw) const override;
  std::uint32_t StepDown32(std::uint32_t raw) const override;
  std::int64_t RawToInt32(std::uint32_t raw) const override;
  std::uint32_t IntToRaw32(std::int64_t value) const override;
  double RawToDouble32(std::uint32_t raw) const override;
  std::uint32_t DoubleToRaw32(double value) const override;
};

// Floating format: bit 15 sign, bits 12-14 exponent e, bits 0-11 mantissa m. Positive values
// are m << e, negative ones -((4096 - m) << e).
class QvChTypeFloatingPointNumberType0 : public QvChTypeBase {
 public:
  bool IsError(int raw) const override;
  std::vector<std::uint8_t> ErrorBytes() const override;
  int BytesPerReading() const override;
  int MaxRaw() const override;
  int MinRaw() const override;
  int StepUp(int raw) const override;
  int StepDown(int raw) const override;
  int RawToInt(int raw) const override;
  int IntToRaw(int value) const override;
  double RawToDouble(int raw) const override;
  int DoubleToRaw(double value) const override;
  void Text(int raw, bool withUnit, QString &out) const override;

 protected:
  virtual double Scale() const = 0;
  // The number text of a magnitude and its unit (prefix included).
  virtual void Layout(int magnitude, QString &number, QString &unit) const = 0;
};

// Voltage in units of 100 µV.
class QvChTypeVOLTAGE_100_MICRO_V : public QvChTypeFloatingPointNumberType0 {
 protected:
  double Scale() const override;
  void Layout(int magnitude, QString &number, QString &unit) const override;
};

// Current in units of 10 µA.
class QvChTypeCURRENT_10_MICRO_A : public QvChTypeFloatingPointNumberType0 {
 protected:
  double Scale() const override;
  void Layout(int magnitude, QString &number, QString &unit) const override;
};

// CO2 concentration in ppm; the whole range 0xF000-0xF00F holds error codes.
class QvChTypeCO2 : public QvChTypeFloatingPointNumberType0 {
 public:
  bool IsError(int raw) const override;
  std::vector<std::uint8_t> ErrorBytes() const override;

 protected:
  double Scale() const override;
  void Layout(int magnitude, QString &number, QString &unit) const override;
};

// The shared instance for a kind code; QvChTypeNull for a code without a class of its own.
const QvChTypeBase &ChannelKindFor(int code);

}  // namespace qz
