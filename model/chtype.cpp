/*
 * Gives each channel kind its raw-value rules: error detection, valid range, stepping to the
 * neighbouring representable value, conversion between raw values, integers in the kind's unit and
 * physical doubles, and display text. Helpers in the anonymous namespace do the 16-bit wrapping,
 * flooring division and digit layout. Subclasses mostly override only constants, Scale and Layout,
 * which family methods such as Text and RawToDouble reach through virtual calls. ChannelKindFor
 * hands out one function-local static instance per kind code, falling back to QvChTypeNull. The
 * 32-bit cumulative pulse kind throws std::runtime_error from every inherited operation except
 * BytesPerReading, so callers must use its *32 methods.
 */
#include "model/chtype.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace qz {
namespace {

// Shared error code of the Celsius and illuminance families; IsError masks raw to 16 bits before
// comparing, so only 0xEEEE in the low bits matches.
constexpr int kIlluminanceError = 0xEEEE;

// Keeps the low 16 bits through an unsigned cast, so negatives wrap: -1 gives 0xFFFF and 0x10000
// gives 0.
int Low16(std::int64_t value) {
  return static_cast<int>(static_cast<std::uint64_t>(value) & 0xFFFF);
}

// Reads the low 16 bits as two's complement: 0xFFFF gives -1, and 63806 gives -1730.
int Signed16(int raw) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
}

// The nearest int to an integral double, saturating; NaN gives 0.
int SaturateToInt(double value) {
  // NaN is checked first because every comparison with NaN is false and the final cast would then
  // be undefined.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// floor(x * scale + 0.1): the integer of a physical value.
int ScaledFloor(double value, double scale) {
  // The added 0.1 lets a product that lands just below an integer, such as 122.99999, still floor
  // to 123; fractions of 0.9 and more round up.
  return SaturateToInt(std::floor(value * scale + 0.1));
}

// Integer division rounded toward negative infinity; C++ truncates toward zero, so -7 / 2 gives -3
// and the correction makes it -4. b must be non-zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Ceiling by negating around FloorDiv: CeilDiv(-7, 2) = -FloorDiv(7, 2) = -3, and CeilDiv(7, 2) =
// 4.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
  return -FloorDiv(-a, b);
}

// Steps a raw value whose order is the order of `key`, staying inside [min, max].
int StepOrdered(int raw, bool up, int key, int minKey, int maxKey, int minRaw, int maxRaw) {
  // key is raw read in the kind's order (signed for Celsius, the raw itself for unsigned kinds); a
  // key outside [minKey, maxKey] snaps to the nearer bound instead of stepping.
  if (up) {
    if (key >= maxKey) return maxRaw;
    if (key < minKey) return minRaw;
    // Low16 lets a signed order run across the wrap: Celsius raw 0xFFFF (key -1) steps up to 0
    // (key 0).
    return Low16(static_cast<std::int64_t>(raw) + 1);
  }
  if (key <= minKey) return minRaw;
  if (key > maxKey) return maxRaw;
  return Low16(static_cast<std::int64_t>(raw) - 1);
}

// "-" and tenths with one decimal, as in -12.5.
QString TenthsText(int tenths) {
  // The sign is written on its own because -5 / 10 is 0 and would lose it; -5 gives -0.5 and -125
  // gives -12.5. The int64 abs keeps INT_MIN defined.
  const std::int64_t magnitude = std::abs(static_cast<std::int64_t>(tenths));
  return QString::asprintf("%s%lld.%lld", tenths < 0 ? "-" : "",
                           static_cast<long long>(magnitude / 10),
                           static_cast<long long>(magnitude % 10));
}

// One row of a digit table: either a fixed lead followed by all digits, or the leading digits
// with a point after `point` of them, the text cut to 5 characters. point 4 leaves no point.
struct DigitRow {
  // Text placed before all digits; when null, point splits the digits instead.
  const char *lead;
  // Count of leading digits before the decimal point; ignored when lead is set.
  int point;
  // Unit prefix that goes with this row.
  const char *prefix;
};

// Lays out the printed non-negative integer by its number of digits.
template <std::size_t N>
void LayoutDigits(const DigitRow (&rows)[N], std::int64_t value, QString &number, QString &prefix) {
  const QString digits = QString::number(value);
  const int n = static_cast<int>(digits.size());
  // Row n-1 serves n digits, and longer numbers reuse the last row. With the illuminance rows,
  // 12345 uses {nullptr, 3, ""} and gives "123.4", while 5 uses {"0.0", ...} and gives "0.05".
  const DigitRow &row = rows[std::min<std::size_t>(static_cast<std::size_t>(n), N) - 1];
  if (row.lead) {
    number = QLatin1String(row.lead) + digits;
  } else {
    // At most four digits are kept, so digits past the fourth are dropped, not rounded.
    const int keep = std::min(n, 4);
    number = digits.left(row.point);
    // No point is added when all kept digits lie before it, as with point 4.
    if (keep > row.point) number += QLatin1Char('.') + digits.mid(row.point, keep - row.point);
  }
  prefix = QString::fromLatin1(row.prefix);
}

// Text every Text method writes for an error value.
const QString kErrorText = QStringLiteral("----");

// Every prohibited operation of the cumulative pulse kind ends here by throwing
// std::runtime_error.
[[noreturn]] void Prohibited() {
  throw std::runtime_error("使用禁止");
}

}  // namespace

// ---- QvChTypeNull

bool QvChTypeNull::IsError(int) const {
  return false;
}
std::vector<std::uint8_t> QvChTypeNull::ErrorBytes() const {
  return {};
}
int QvChTypeNull::BytesPerReading() const {
  return 0;
}
// The whole 16-bit range is valid, so stepping only clamps at 0 and 0xFFFF.
int QvChTypeNull::MaxRaw() const {
  return 0xFFFF;
}
int QvChTypeNull::MinRaw() const {
  return 0;
}
int QvChTypeNull::StepUp(int raw) const {
  raw &= 0xFFFF;
  return StepOrdered(raw, true, raw, MinRaw(), MaxRaw(), MinRaw(), MaxRaw());
}
int QvChTypeNull::StepDown(int raw) const {
  raw &= 0xFFFF;
  return StepOrdered(raw, false, raw, MinRaw(), MaxRaw(), MinRaw(), MaxRaw());
}
int QvChTypeNull::RawToInt(int raw) const {
  return raw & 0xFFFF;
}
int QvChTypeNull::IntToRaw(int value) const {
  return Low16(value);
}
double QvChTypeNull::RawToDouble(int raw) const {
  return RawToInt(raw);
}
int QvChTypeNull::DoubleToRaw(double value) const {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  // The bounds stay inside the int64 range so the cast is defined; NaN and huge values give 0,
  // others wrap: 70000 gives 4464 and -1 gives 0xFFFF.
  if (t >= 9.2e18 || t <= -9.2e18) return 0;
  return Low16(static_cast<std::int64_t>(t));
}
void QvChTypeNull::Text(int raw, bool, QString &out) const {
  out = QString::number(RawToInt(raw));
}

// ---- QvChTypeCELSIUS and its relatives

bool QvChTypeCELSIUS::IsError(int raw) const {
  return (raw & 0xFFFF) == kIlluminanceError;
}
std::vector<std::uint8_t> QvChTypeCELSIUS::ErrorBytes() const {
  return {0xEE, 0xEE};
}
int QvChTypeCELSIUS::BytesPerReading() const {
  return 2;
}
int QvChTypeCELSIUS::MaxRaw() const {
  // Traced through RawToInt, MaxRaw 11000 is 10000 tenths (1000.0) and MinRaw 63806 is -2730
  // tenths (-273.0).
  return 11000;
}
int QvChTypeCELSIUS::MinRaw() const {
  return 63806;
}
int QvChTypeCELSIUS::StepUp(int raw) const {
  // Steps are ordered by the signed value so that MinRaw, above 0x8000 unsigned, counts as the
  // lowest.
  return StepOrdered(raw & 0xFFFF, true, Signed16(raw), Signed16(MinRaw()), Signed16(MaxRaw()),
                     MinRaw(), MaxRaw());
}
int QvChTypeCELSIUS::StepDown(int raw) const {
  return StepOrdered(raw & 0xFFFF, false, Signed16(raw), Signed16(MinRaw()), Signed16(MaxRaw()),
                     MinRaw(), MaxRaw());
}
int QvChTypeCELSIUS::RawToInt(int raw) const {
  // Raw 1250 gives 250 tenths, i.e. 25.0.
  return Signed16(raw) - 1000;
}
int QvChTypeCELSIUS::IntToRaw(int value) const {
  return Low16(static_cast<std::int64_t>(value) + 1000);
}
double QvChTypeCELSIUS::RawToDouble(int raw) const {
  return RawToInt(raw) / 10.0;
}
int QvChTypeCELSIUS::DoubleToRaw(double value) const {
  // Fahrenheit and the humidity kinds inherit this and reach their own IntToRaw virtually.
  return IntToRaw(ScaledFloor(value, 10));
}
void QvChTypeCELSIUS::Text(int raw, bool withUnit, QString &out) const {
  if (IsError(raw)) {
    out = kErrorText;
    return;
  }
  out = NumberText(raw);
  if (withUnit) out += UnitSuffix();
}
QString QvChTypeCELSIUS::UnitSuffix() const {
  return QStringLiteral(" °C");
}
QString QvChTypeCELSIUS::NumberText(int raw) const {
  return TenthsText(RawToInt(raw));
}

// Stored Celsius tenths c become Fahrenheit tenths floor(9c / 5) + 320: raw 1250 (25.0 °C) gives
// 770 (77.0 °F). Range and stepping stay inherited, so one raw step is 0.1 °C.
int QvChTypeFAHRENHEIT::RawToInt(int raw) const {
  const std::int64_t celsius = Signed16(raw) - 1000;
  return static_cast<int>(FloorDiv(celsius * 9, 5) + 320);
}
int QvChTypeFAHRENHEIT::IntToRaw(int value) const {
  // Inverse with ceiling, so the values RawToInt yields round-trip: 770 gives (3850 - 1600) / 9 =
  // 250, then raw 1250.
  return Low16(CeilDiv(static_cast<std::int64_t>(value) * 5 - 1600, 9) + 1000);
}
QString QvChTypeFAHRENHEIT::UnitSuffix() const {
  return QStringLiteral(" °F");
}

// Humidity keeps the inherited Celsius storage (signed value + 1000), range and 0xEEEE error code.
QString QvChTypeHUMIDITY::UnitSuffix() const {
  return QStringLiteral(" %");
}
QString QvChTypeHUMIDITY::NumberText(int raw) const {
  // Integer division truncates the tenths: 555 shows as 55.
  return QString::number(RawToInt(raw) / 10);
}

QString QvChTypeHUMIDITY_H::NumberText(int raw) const {
  return TenthsText(RawToInt(raw));
}

// One below the inherited 0xEEEE error code.
int QvChTypeATMOSPHERIC_PRESSURE::MaxRaw() const {
  return 0xEEED;
}
int QvChTypeATMOSPHERIC_PRESSURE::MinRaw() const {
  return 0;
}
int QvChTypeATMOSPHERIC_PRESSURE::StepUp(int raw) const {
  raw &= 0xFFFF;
  return StepOrdered(raw, true, raw, MinRaw(), MaxRaw(), MinRaw(), MaxRaw());
}
int QvChTypeATMOSPHERIC_PRESSURE::StepDown(int raw) const {
  raw &= 0xFFFF;
  return StepOrdered(raw, false, raw, MinRaw(), MaxRaw(), MinRaw(), MaxRaw());
}
// No offset and no sign, unlike Celsius; RawToDouble and the text still divide by 10 through the
// inherited methods.
int QvChTypeATMOSPHERIC_PRESSURE::RawToInt(int raw) const {
  return raw & 0xFFFF;
}
int QvChTypeATMOSPHERIC_PRESSURE::IntToRaw(int value) const {
  return Low16(value);
}
QString QvChTypeATMOSPHERIC_PRESSURE::UnitSuffix() const {
  return QStringLiteral(" hPa");
}

// ---- QvChTypeILLUMINANCE and its relatives

bool QvChTypeILLUMINANCE::IsError(int raw) const {
  return (raw & 0xFFFF) == kIlluminanceError;
}
std::vector<std::uint8_t> QvChTypeILLUMINANCE::ErrorBytes() const {
  return {0xEE, 0xEE};
}
int QvChTypeILLUMINANCE::BytesPerReading() const {
  return 2;
}
int QvChTypeILLUMINANCE::MaxRaw() const {
  return 55885;
}
int QvChTypeILLUMINANCE::MinRaw() const {
  return 0;
}
int QvChTypeILLUMINANCE::StepUp(int raw) const {
  raw &= 0xFFFF;
  // A value at or past MaxRaw is returned as it is.
  if (raw >= MaxRaw()) return raw;
  // At a full mantissa the next value starts the next exponent at mantissa 0x800: 0x0FFF (4095)
  // steps to 0x1800 (2048 << 1 = 4096).
  if ((raw & 0xFFF) == 0xFFF) return (raw & 0xF000) + 6144;
  return raw + 1;
}
int QvChTypeILLUMINANCE::StepDown(int raw) const {
  raw &= 0xFFFF;
  if (raw <= MinRaw()) return MinRaw();
  // The inverse jump: 0x800 is the lowest mantissa used above exponent 0, so 0x1800 steps down to
  // 0x0FFF.
  if ((raw & 0xF000) != 0 && (raw & 0xFFF) == 0x800) return (raw & 0xF000) - 1;
  return raw - 1;
}
int QvChTypeILLUMINANCE::RawToInt(int raw) const {
  // Raw 0x29C4 is mantissa 2500 at exponent 2, giving 10000 hundredths (100 lx).
  return (raw & 0xFFF) << ((raw >> 12) & 0xF);
}
int QvChTypeILLUMINANCE::IntToRaw(int value) const {
  // Halves until the value fits 12 bits, dropping low bits: 10000 becomes 2500 at exponent 2, raw
  // 0x29C4. Zero and negatives give 0.
  if (value <= 0) return 0;
  int exponent = 0;
  while (value > 0xFFF) {
    value >>= 1;
    ++exponent;
  }
  // Exponents above 15 cannot be stored and saturate to 0xFFFF.
  if (exponent > 15) return 0xFFFF;
  return value + exponent * 4096;
}
double QvChTypeILLUMINANCE::RawToDouble(int raw) const {
  return RawToInt(raw) / Scale();
}
int QvChTypeILLUMINANCE::DoubleToRaw(double value) const {
  return IntToRaw(ScaledFloor(value, Scale()));
}
void QvChTypeILLUMINANCE::Text(int raw, bool withUnit, QString &out) const {
  if (IsError(raw)) {
    out = kErrorText;
    return;
  }
  QString prefix;
  Layout(RawToInt(raw), out, prefix);
  // Prefix and unit follow a blank, as in 123.4 lx.
  if (withUnit) out += QLatin1Char(' ') + prefix + Unit();
}
double QvChTypeILLUMINANCE::Scale() const {
  return 100;
}
void QvChTypeILLUMINANCE::Layout(int value, QString &number, QString &prefix) const {
  // For example, 1234567 hundredths has 7 digits, uses {nullptr, 2, "k"} and prints 12.34 klx.
  static const DigitRow rows[] = {{"0.0", 0, ""},    {"0.", 0, ""},     {nullptr, 1, ""},
                                  {nullptr, 2, ""},  {nullptr, 3, ""},  {nullptr, 4, ""},
                                  {nullptr, 2, "k"}, {nullptr, 3, "k"}, {nullptr, 4, "k"}};
  LayoutDigits(rows, value, number, prefix);
}
QString QvChTypeILLUMINANCE::Unit() const {
  return QStringLiteral("lx");
}

int QvChTypeUV_INTENSITY::MaxRaw() const {
  return 39399;
}
// Integer is thousandths of the physical unit, so RawToDouble of 1500 is 1.5.
double QvChTypeUV_INTENSITY::Scale() const {
  return 1000;
}
void QvChTypeUV_INTENSITY::Layout(int value, QString &number, QString &prefix) const {
  // Seven digits are thousands of mW/cm2: shown as whole mW/cm2, like the cumulative kind.
  static const DigitRow rows[] = {{"0.00", 0, "m"},  {"0.0", 0, "m"},   {"0.", 0, "m"},
                                  {nullptr, 1, "m"}, {nullptr, 2, "m"}, {nullptr, 3, "m"},
                                  {nullptr, 4, "m"}, {nullptr, 2, ""},  {nullptr, 3, ""}};
  LayoutDigits(rows, value, number, prefix);
}
QString QvChTypeUV_INTENSITY::Unit() const {
  return QStringLiteral("W/cm2");
}

// No error code: every raw value is shown as a reading.
bool QvChTypeILLUMINANCE_CUMULATIVE::IsError(int) const {
  return false;
}
std::vector<std::uint8_t> QvChTypeILLUMINANCE_CUMULATIVE::ErrorBytes() const {
  return {};
}
int QvChTypeILLUMINANCE_CUMULATIVE::MaxRaw() const {
  return 64190;
}
double QvChTypeILLUMINANCE_CUMULATIVE::Scale() const {
  // Scale 1: the integer is the physical value itself.
  return 1;
}
void QvChTypeILLUMINANCE_CUMULATIVE::Layout(int value, QString &number, QString &prefix) const {
  // Up to four digits print whole; 12345 prints as 12.34 klxh.
  static const DigitRow rows[] = {{nullptr, 4, ""},  {nullptr, 4, ""},  {nullptr, 4, ""},
                                  {nullptr, 4, ""},  {nullptr, 2, "k"}, {nullptr, 3, "k"},
                                  {nullptr, 4, "k"}, {nullptr, 2, "M"}, {nullptr, 3, "M"}};
  LayoutDigits(rows, value, number, prefix);
}
QString QvChTypeILLUMINANCE_CUMULATIVE::Unit() const {
  return QStringLiteral("lxh");
}

bool QvChTypeUV_INTENSITY_CUMULATIVE::IsError(int) const {
  return false;
}
std::vector<std::uint8_t> QvChTypeUV_INTENSITY_CUMULATIVE::ErrorBytes() const {
  return {};
}
int QvChTypeUV_INTENSITY_CUMULATIVE::MaxRaw() const {
  return 0xEEED;
}
double QvChTypeUV_INTENSITY_CUMULATIVE::Scale() const {
  // Integer is millionths of the physical value.
  return 1e6;
}
void QvChTypeUV_INTENSITY_CUMULATIVE::Layout(int value, QString &number, QString &prefix) const {
  // 12345 has 5 digits, uses {nullptr, 2, "m"} and prints 12.34 mW/cm2h.
  static const DigitRow rows[] = {{"0.00", 0, "m"},  {"0.0", 0, "m"},   {"0.", 0, "m"},
                                  {nullptr, 1, "m"}, {nullptr, 2, "m"}, {nullptr, 3, "m"},
                                  {nullptr, 4, "m"}, {nullptr, 2, ""},  {nullptr, 3, ""}};
  LayoutDigits(rows, value, number, prefix);
}
QString QvChTypeUV_INTENSITY_CUMULATIVE::Unit() const {
  return QStringLiteral("W/cm2h");
}

// ---- Unsigned 16-bit kinds

std::vector<std::uint8_t> QvChTypePrimitiveUINT16::ErrorBytes() const {
  // 0xEEEE written low byte first.
  return {0xEE, 0xEE};
}
int QvChTypePrimitiveUINT16::BytesPerReading() const {
  return 2;
}
int QvChTypePrimitiveUINT16::MinRaw() const {
  return 0;
}
int QvChTypePrimitiveUINT16::StepUp(int raw) const {
  raw &= 0xFFFF;
  return StepOrdered(raw, true, raw, MinRaw(), MaxRaw(), MinRaw(), MaxRaw());
}
int QvChTypePrimitiveUINT16::StepDown(int raw) const {
  raw &= 0xFFFF;
  return StepOrdered(raw, false, raw, MinRaw(), MaxRaw(), MinRaw(), MaxRaw());
}
int QvChTypePrimitiveUINT16::RawToInt(int raw) const {
  return raw & 0xFFFF;
}
int QvChTypePrimitiveUINT16::IntToRaw(int value) const {
  return Low16(value);
}
double QvChTypePrimitiveUINT16::RawToDouble(int raw) const {
  return RawToInt(raw) / Scale();
}
int QvChTypePrimitiveUINT16::DoubleToRaw(double value) const {
  return IntToRaw(ScaledFloor(value, Scale()));
}
void QvChTypePrimitiveUINT16::Text(int raw, bool withUnit, QString &out) const {
  if (IsError(raw)) {
    out = kErrorText;
    return;
  }
  // The integer is printed unscaled; Scale affects only RawToDouble and DoubleToRaw.
  out = QString::number(RawToInt(raw));
  if (withUnit) out += UnitSuffix();
}
double QvChTypePrimitiveUINT16::Scale() const {
  return 1;
}

bool QvChTypePULSE_QZ828::IsError(int raw) const {
  return (raw & 0xFFFF) == 0xF002;
}
std::vector<std::uint8_t> QvChTypePULSE_QZ828::ErrorBytes() const {
  // 0xF002, low byte first.
  return {0x02, 0xF0};
}
int QvChTypePULSE_QZ828::MaxRaw() const {
  // Raw values from 0xF000 up are outside the valid range.
  return 0xEFFF;
}
QString QvChTypePULSE_QZ828::UnitSuffix() const {
  return QStringLiteral(" pulse");
}

bool QvChTypePULSE_QW34::IsError(int raw) const {
  // Bit 15 flags an error whatever the other bits hold.
  return (raw & 0x8000) != 0;
}
int QvChTypePULSE_QW34::MaxRaw() const {
  return 0x3FFF;
}
QString QvChTypePULSE_QW34::UnitSuffix() const {
  return QStringLiteral(" pulse");
}

bool QvChTypeVOLTAGE_QW34::IsError(int raw) const {
  return (raw & 0x8000) != 0;
}
int QvChTypeVOLTAGE_QW34::MaxRaw() const {
  return 0x3FFF;
}
int QvChTypeVOLTAGE_QW34::MinRaw() const {
  // Magnitude 0x3FFF with the sign bit, i.e. -16383, the mirror of MaxRaw 16383.
  return 0x7FFF;
}
int QvChTypeVOLTAGE_QW34::StepUp(int raw) const {
  // Steps by decoded value so the sign-magnitude form crosses zero: raw 0x4001 (-1) steps up to 0,
  // then to 1.
  const int value = RawToInt(raw);
  if (value >= RawToInt(MaxRaw())) return MaxRaw();
  return IntToRaw(value + 1);
}
int QvChTypeVOLTAGE_QW34::StepDown(int raw) const {
  const int value = RawToInt(raw);
  if (value <= RawToInt(MinRaw())) return MinRaw();
  return IntToRaw(value - 1);
}
int QvChTypeVOLTAGE_QW34::RawToInt(int raw) const {
  const int magnitude = raw & 0x3FFF;
  // Raw 0x4000 decodes as 0, like raw 0.
  return (raw & 0x4000) ? -magnitude : magnitude;
}
int QvChTypeVOLTAGE_QW34::IntToRaw(int value) const {
  // Magnitudes above 0x3FFF saturate instead of spilling into the sign bit; int64 keeps abs of
  // INT_MIN defined.
  const std::int64_t magnitude = std::min<std::int64_t>(std::abs(std::int64_t{value}), 0x3FFF);
  return static_cast<int>(magnitude) | (value < 0 ? 0x4000 : 0);
}
double QvChTypeVOLTAGE_QW34::Scale() const {
  // RawToDouble divides the millivolts by 1000: 1500 gives 1.5.
  return 1000;
}
QString QvChTypeVOLTAGE_QW34::UnitSuffix() const {
  return QStringLiteral(" mV");
}

// ---- Cumulative pulse counts (32-bit)

bool QvChTypePULSE_QZ828_CUMULATIVE::IsError(int) const {
  Prohibited();
}
std::vector<std::uint8_t> QvChTypePULSE_QZ828_CUMULATIVE::ErrorBytes() const {
  Prohibited();
}
int QvChTypePULSE_QZ828_CUMULATIVE::BytesPerReading() const {
  // The one inherited method that does not throw, so block layouts can still size readings.
  return 4;
}
int QvChTypePULSE_QZ828_CUMULATIVE::MaxRaw() const {
  Prohibited();
}
int QvChTypePULSE_QZ828_CUMULATIVE::MinRaw() const {
  Prohibited();
}
int QvChTypePULSE_QZ828_CUMULATIVE::StepUp(int) const {
  Prohibited();
}
int QvChTypePULSE_QZ828_CUMULATIVE::StepDown(int) const {
  Prohibited();
}
int QvChTypePULSE_QZ828_CUMULATIVE::RawToInt(int) const {
  Prohibited();
}
int QvChTypePULSE_QZ828_CUMULATIVE::IntToRaw(int) const {
  Prohibited();
}
double QvChTypePULSE_QZ828_CUMULATIVE::RawToDouble(int) const {
  Prohibited();
}
int QvChTypePULSE_QZ828_CUMULATIVE::DoubleToRaw(double) const {
  Prohibited();
}
void QvChTypePULSE_QZ828_CUMULATIVE::Text(int, bool, QString &) const {
  Prohibited();
}

std::uint32_t QvChTypePULSE_QZ828_CUMULATIVE::MaxRaw32() const {
  return 0xFFFFFFFFu;
}
std::uint32_t QvChTypePULSE_QZ828_CUMULATIVE::MinRaw32() const {
  return 0;
}
std::uint32_t QvChTypePULSE_QZ828_CUMULATIVE::StepUp32(std::uint32_t raw) const {
  // Saturating steps: no wrap at either end.
  return raw < MaxRaw32() ? raw + 1 : raw;
}
std::uint32_t QvChTypePULSE_QZ828_CUMULATIVE::StepDown32(std::uint32_t raw) const {
  return raw > MinRaw32() ? raw - 1 : raw;
}
std::int64_t QvChTypePULSE_QZ828_CUMULATIVE::RawToInt32(std::uint32_t raw) const {
  return raw;
}
std::uint32_t QvChTypePULSE_QZ828_CUMULATIVE::IntToRaw32(std::int64_t value) const {
  // Counts outside [0, 0xFFFFFFFF] clamp to the nearer bound.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, 0xFFFFFFFFll));
}
double QvChTypePULSE_QZ828_CUMULATIVE::RawToDouble32(std::uint32_t raw) const {
  return raw;
}
std::uint32_t QvChTypePULSE_QZ828_CUMULATIVE::DoubleToRaw32(double value) const {
  // The same 0.1 nudge as ScaledFloor: 41.95 gives 42. NaN and non-positive counts give 0, and
  // large ones saturate before the int64 cast.
  const double count = std::floor(value + 0.1);
  if (std::isnan(count) || count <= 0) return 0;
  if (count >= 4294967295.0) return MaxRaw32();
  return IntToRaw32(static_cast<std::int64_t>(count));
}

// ---- Floating format

namespace {

// Exponent 7, mantissa 0xFFF: 4095 << 7 = 524160.
constexpr int kFloatMaxRaw = 0x7FFF;
// Sign set, exponent 7, mantissa 0: -(4096 << 7) = -524288.
constexpr int kFloatMinRaw = 0xF000;

}  // namespace

bool QvChTypeFloatingPointNumberType0::IsError(int raw) const {
  raw &= 0xFFFF;
  // ErrorBytes writes the 0xF00F code.
  return raw == 0xF001 || raw == 0xF002 || raw == 0xF00F;
}
std::vector<std::uint8_t> QvChTypeFloatingPointNumberType0::ErrorBytes() const {
  return {0x0F, 0xF0};
}
int QvChTypeFloatingPointNumberType0::BytesPerReading() const {
  return 2;
}
int QvChTypeFloatingPointNumberType0::MaxRaw() const {
  return kFloatMaxRaw;
}
int QvChTypeFloatingPointNumberType0::MinRaw() const {
  return kFloatMinRaw;
}

int QvChTypeFloatingPointNumberType0::StepUp(int raw) const {
  const int value = RawToInt(raw);
  if (value >= RawToInt(kFloatMaxRaw)) return kFloatMaxRaw;
  const int r = IntToRaw(value);  // the normalised form of the same value
  const int exponent = (r >> 12) & 7;
  const int mantissa = r & 0xFFF;
  if ((r & 0x8000) == 0) {
    // Positive values step like illuminance: 0x0FFF goes to 0x1800 (4096).
    if (mantissa == 0xFFF) return (r & 0xF000) + 6144;
    return r + 1;
  }
  // At exponent 0, mantissa 0xFFF is -1, so the next value is 0.
  if (exponent == 0) return mantissa == 0xFFF ? 0 : r + 1;
  // Negative: a larger mantissa is a smaller magnitude; 0x800 is the smallest of the exponent.
  if (mantissa == 0x800) return 0x8000 | ((exponent - 1) << 12) | 1;
  // A larger stored mantissa is one step smaller in magnitude: 0x9001 (-8190) steps to 0x9002
  // (-8188).
  return r + 1;
}

int QvChTypeFloatingPointNumberType0::StepDown(int raw) const {
  const int value = RawToInt(raw);
  if (value <= RawToInt(kFloatMinRaw)) return kFloatMinRaw;
  const int r = IntToRaw(value);
  const int exponent = (r >> 12) & 7;
  const int mantissa = r & 0xFFF;
  if ((r & 0x8000) == 0) {
    // Zero steps down to 0x8FFF, which is -1.
    if (r == 0) return 0x8FFF;
    // 0x1800 (4096) steps down to 0x0FFF (4095).
    if (exponent > 0 && mantissa == 0x800) return (r & 0xF000) - 1;
    return r - 1;
  }
  // Stored mantissa 1 is the largest magnitude of its exponent, so the next lower value starts the
  // next exponent: 0x8001 (-4095) steps to 0x9800 (-4096).
  if (mantissa == 1) return exponent == 7 ? kFloatMinRaw : 0x8000 | ((exponent + 1) << 12) | 0x800;
  return r - 1;
}

int QvChTypeFloatingPointNumberType0::RawToInt(int raw) const {
  const int exponent = (raw >> 12) & 7;
  const int mantissa = raw & 0xFFF;
  // Raw 0x8FFF gives -1 and 0x9800 gives -(2048 << 1) = -4096.
  if (raw & 0x8000) return -((4096 - mantissa) << exponent);
  return mantissa << exponent;
}

int QvChTypeFloatingPointNumberType0::IntToRaw(int value) const {
  if (value == 0) return 0;
  const bool negative = value < 0;
  std::int64_t magnitude = std::abs(static_cast<std::int64_t>(value));
  // Values under 4096 fit exponent 0 exactly; -1 gives 0x8FFF.
  if (magnitude < 4096)
    return negative ? 0x8000 | static_cast<int>(4096 - magnitude) : static_cast<int>(magnitude);
  int exponent = 1;
  // Larger magnitudes keep 13 bits here and lose one more for the mantissa, so it lands in
  // 0x800-0xFFF and low bits are dropped: 10000 becomes 5000 at exponent 2, mantissa 2500, raw
  // 0x29C4.
  while (magnitude > 8191) {
    magnitude /= 2;
    ++exponent;
  }
  if (exponent > 7) return 0xF000;
  int mantissa = static_cast<int>(magnitude / 2);
  // -4096 has exponent 1 and mantissa 2048, stored as 4096 - 2048 = 0x800, raw 0x9800.
  if (negative) return 0x8000 | (exponent << 12) | ((4096 - mantissa) & 0xFFF);
  return (exponent << 12) | mantissa;
}

double QvChTypeFloatingPointNumberType0::RawToDouble(int raw) const {
  return RawToInt(raw) / Scale();
}
int QvChTypeFloatingPointNumberType0::DoubleToRaw(double value) const {
  return IntToRaw(ScaledFloor(value, Scale()));
}
void QvChTypeFloatingPointNumberType0::Text(int raw, bool withUnit, QString &out) const {
  if (IsError(raw)) {
    out = kErrorText;
    return;
  }
  const int value = RawToInt(raw);
  QString unit;
  // Layout sees only the magnitude and the sign is prepended afterwards, so -5 in 10 µA units
  // prints -0.05 mA.
  Layout(std::abs(value), out, unit);
  if (value < 0) out.prepend(QLatin1Char('-'));
  if (withUnit) out += QLatin1Char(' ') + unit;
}

double QvChTypeVOLTAGE_100_MICRO_V::Scale() const {
  // Integer is in 100 µV units, so RawToDouble gives millivolts: 12345 gives 1234.5.
  return 10;
}
void QvChTypeVOLTAGE_100_MICRO_V::Layout(int magnitude, QString &number, QString &unit) const {
  // 5 prints 0.5 mV, 1234 prints 123.4 mV and 12345 prints 1.234 V; the largest float magnitude,
  // 524288, has 6 digits, within these seven rows.
  static const DigitRow rows[] = {{"0.", 0, "m"},    {nullptr, 1, "m"}, {nullptr, 2, "m"},
                                  {nullptr, 3, "m"}, {nullptr, 1, ""},  {nullptr, 2, ""},
                                  {nullptr, 3, ""}};
  LayoutDigits(rows, magnitude, number, unit);
  unit += QLatin1Char('V');
}

double QvChTypeCURRENT_10_MICRO_A::Scale() const {
  // Integer is in 10 µA units, so RawToDouble gives milliamperes: 150 gives 1.5.
  return 100;
}
void QvChTypeCURRENT_10_MICRO_A::Layout(int magnitude, QString &number, QString &unit) const {
  // 5 prints 0.05 mA, 12345 prints 123.4 mA and 123456 prints 1.234 A.
  static const DigitRow rows[] = {{"0.0", 0, "m"},   {"0.", 0, "m"},    {nullptr, 1, "m"},
                                  {nullptr, 2, "m"}, {nullptr, 3, "m"}, {nullptr, 1, ""},
                                  {nullptr, 2, ""}};
  LayoutDigits(rows, magnitude, number, unit);
  unit += QLatin1Char('A');
}

bool QvChTypeCO2::IsError(int raw) const {
  raw &= 0xFFFF;
  // Wider than the base class's three codes; ErrorBytes writes 0xF000.
  return raw >= 0xF000 && raw <= 0xF00F;
}
std::vector<std::uint8_t> QvChTypeCO2::ErrorBytes() const {
  return {0x00, 0xF0};
}
double QvChTypeCO2::Scale() const {
  return 1;
}
void QvChTypeCO2::Layout(int magnitude, QString &number, QString &unit) const {
  // Printed in full, with no point or prefix.
  number = QString::number(magnitude);
  unit = QStringLiteral("ppm");
}

// ---- Factory

const QvChTypeBase &ChannelKindFor(int code) {
  // Each case builds its instance once, on first use (function-local static, with thread-safe
  // initialisation), and returns that same object afterwards.
  switch (code) {
    case 13: {
      static const QvChTypeCELSIUS kind;
      return kind;
    }
    case 14: {
      static const QvChTypeFAHRENHEIT kind;
      return kind;
    }
    case 208: {
      static const QvChTypeHUMIDITY kind;
      return kind;
    }
    case 209: {
      static const QvChTypeHUMIDITY_H kind;
      return kind;
    }
    case 65: {
      static const QvChTypeATMOSPHERIC_PRESSURE kind;
      return kind;
    }
    case 73: {
      static const QvChTypeILLUMINANCE kind;
      return kind;
    }
    case 85: {
      static const QvChTypeUV_INTENSITY kind;
      return kind;
    }
    // 329 = 0x149 and 341 = 0x155 carry 73 and 85 in their low byte.
    case 329: {
      static const QvChTypeILLUMINANCE_CUMULATIVE kind;
      return kind;
    }
    case 341: {
      static const QvChTypeUV_INTENSITY_CUMULATIVE kind;
      return kind;
    }
    // Both pulse codes share one instance.
    case 77:
    case 78: {
      static const QvChTypePULSE_QZ828 kind;
      return kind;
    }
    case 352: {
      static const QvChTypePULSE_QW34 kind;
      return kind;
    }
    case 384: {
      static const QvChTypeVOLTAGE_QW34 kind;
      return kind;
    }
    // Codes whose low byte is 77 or 78 (333 = 0x14D, 589 = 0x24D) get the 32-bit cumulative kind.
    case 333:
    case 334:
    case 589:
    case 590: {
      static const QvChTypePULSE_QZ828_CUMULATIVE kind;
      return kind;
    }
    case 146: {
      static const QvChTypeVOLTAGE_100_MICRO_V kind;
      return kind;
    }
    case 129: {
      static const QvChTypeCURRENT_10_MICRO_A kind;
      return kind;
    }
    case 66: {
      static const QvChTypeCO2 kind;
      return kind;
    }
    default: {
      // Any other code, negatives included, gets the Null kind with 0 bytes per reading.
      static const QvChTypeNull kind;
      return kind;
    }
  }
}

}  // namespace qz
