/*
 * Turns the 16-bit raw readings of the QZ-852 illuminance/UV and QZ-857 CO2 units into physical
 * values and decimal texts, and turns physical values back into raw readings. Two formats are
 * used: an unsigned 12-bit mantissa shifted left by a 4-bit exponent, and a signed floating form
 * with a 3-bit exponent. The conversion classes here implement the library interfaces. The free
 * conversion functions dispatch through Qz852Library and Qz857Library, which return an object a
 * test has installed through an atomic pointer, or the built-in one otherwise. The ToRaw functions
 * round to the nearest representable value and clamp to each kind's largest raw value.
 */
#include "platform/usbconv.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

namespace qz {
namespace {

// Largest raw values of the kinds, as the units store them.
constexpr std::uint16_t kIllumiMaxRaw = 55885;    // 216023.04 lx
constexpr std::uint16_t kUvMaxRaw = 39399;        // 1297.920 mW/cm2
constexpr std::uint16_t kIntegIlmMaxRaw = 64190;  // 90112000 lxh
constexpr std::uint16_t kIntegUvMaxRaw = 0xEEED;  // 62603.264 mW/cm2h
constexpr std::int64_t kCo2MaxValue = 4095 << 7;  // 524160 ppm

// The integer that a mantissa-and-exponent raw value stands for.
std::int64_t DecodeMantissaExponent(std::uint16_t raw) {
  // Example: raw 0x2ABC has mantissa 0xABC = 2748 and exponent 2, giving 2748 << 2 = 10992.
  return static_cast<std::int64_t>(raw & 0xFFF) << (raw >> 12);
}

// The integer of a floating-format raw value: bit 15 sign, bits 12-14 exponent.
std::int64_t DecodeFloating(std::uint16_t raw) {
  const int exponent = (raw >> 12) & 7;
  const std::int64_t mantissa = raw & 0xFFF;
  // Example: raw 0x9FFF has the sign bit set, exponent 1 and mantissa 4095, giving -((4096 - 4095)
  // << 1) = -2.
  if (raw & 0x8000) return -((4096 - mantissa) << exponent);
  return mantissa << exponent;
}

// The mantissa and exponent nearest to a non-negative integer, the mantissa normalised to
// 0x800-0xFFF once the exponent is above 0. Returns false when the exponent would exceed
// maxExponent.
bool EncodeNearest(std::int64_t value, int maxExponent, int &mantissa, int &exponent) {
  exponent = 0;
  while ((value >> exponent) > 0xFFF) ++exponent;
  std::int64_t m = value;
  // Rounds half up by adding half of the dropped weight before shifting.
  if (exponent > 0) m = (value + (std::int64_t{1} << (exponent - 1))) >> exponent;
  // Rounding can carry past 12 bits. Example: 8191 gives exponent 1 and m = 8192 >> 1 = 4096, so
  // it becomes m = 2048 with exponent 2, which stands for 8192.
  if (m > 0xFFF) {
    m >>= 1;
    ++exponent;
  }
  if (exponent > maxExponent) return false;
  mantissa = static_cast<int>(m);
  return true;
}

// The raw value of the integer nearest to value * scale, inside [0, maxRaw].
std::uint16_t MantissaExponentRaw(double value, double scale, std::uint16_t maxRaw) {
  // `!(value > 0)` sends zero, negatives and NaN alike to raw 0.
  if (!(value > 0)) return 0;
  const std::int64_t top = DecodeMantissaExponent(maxRaw);
  const double scaled = value * scale;
  // Clamping before llround keeps a huge or infinite input from overflowing the integer.
  const std::int64_t integer = scaled >= static_cast<double>(top) ? top : std::llround(scaled);
  int mantissa = 0, exponent = 0;
  if (!EncodeNearest(integer, 15, mantissa, exponent)) return maxRaw;
  // The encoded raw value is also capped at maxRaw.
  return static_cast<std::uint16_t>(std::min<int>(mantissa | (exponent << 12), maxRaw));
}

// A non-negative integer in units of 10^-decimals as a decimal text, "12.34".
std::string Fixed(std::int64_t value, int decimals) {
  std::int64_t unit = 1;
  for (int i = 0; i < decimals; ++i) unit *= 10;
  // Example: value 1205 with 2 decimals gives "12", then the fraction "5" is padded to "05", so
  // the text is "12.05".
  std::string text = std::to_string(value / unit);
  if (decimals > 0) {
    std::string fraction = std::to_string(value % unit);
    text += '.';
    text.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
    text += fraction;
  }
  return text;
}

void PutText(char *buffer, const std::string &text) {
  if (!buffer) return;
  // Longer texts are cut to 15 characters so the terminating zero still fits.
  const std::size_t n = std::min<std::size_t>(text.size(), kUsbValueTextSize - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void ClearTexts(char *text1, char *text2) {
  if (text1) text1[0] = '\0';
  if (text2) text2[0] = '\0';
}

class StandInQz852 final : public QvQZ852Com {
 public:
  double QvQZ852Com_ConvertIllumiToData(std::uint16_t raw, char *text1, char *text2) override {
    ClearTexts(text1, text2);
    // Raw values past the kind's limit give 0, and the texts stay empty from ClearTexts.
    if (raw > kIllumiMaxRaw) return 0;
    const std::int64_t centilux = DecodeMantissaExponent(raw);
    PutText(text1, Fixed(centilux, 2));
    // The klx text is rounded to whole tens of lux. Example: 12345 centilux (123.45 lx) gives
    // (12345 + 500) / 1000 = 12, printed as "0.12".
    PutText(text2, Fixed((centilux + 500) / 1000, 2));
    return centilux / 100.0;
  }

  double QvQZ852Com_ConvertUvToData(std::uint16_t raw, char *text1) override {
    ClearTexts(text1, nullptr);
    if (raw > kUvMaxRaw) return 0;
    const std::int64_t microwatts = DecodeMantissaExponent(raw);
    PutText(text1, Fixed(microwatts, 3));
    return microwatts / 1000.0;
  }

  double QvQZ852Com_ConvertIntegIlmToData(std::uint16_t raw, char *text1, char *text2) override {
    ClearTexts(text1, text2);
    if (raw > kIntegIlmMaxRaw) return 0;
    const std::int64_t luxHours = DecodeMantissaExponent(raw);
    PutText(text1, Fixed(luxHours, 0));
    // Example: 12345 lxh gives (12345 + 5) / 10 = 1235, printed as "12.35" klxh.
    PutText(text2, Fixed((luxHours + 5) / 10, 2));
    return static_cast<double>(luxHours);
  }

  double QvQZ852Com_ConvertIntegUvToData(std::uint16_t raw, char *text1, char *text2) override {
    ClearTexts(text1, text2);
    if (raw > kIntegUvMaxRaw) return 0;
    const std::int64_t microwattHours = DecodeMantissaExponent(raw);
    PutText(text1, Fixed(microwattHours, 3));
    // Rounded to the nearest thousand of the base unit before it is printed with three decimals.
    PutText(text2, Fixed((microwattHours + 500) / 1000, 3));
    return microwattHours / 1000.0;
  }
};

class StandInQz857 final : public QvQZ857Com {
 public:
  double QvQZ857Com_ConvertCO2ToData(std::uint16_t raw) override {
    // The error codes convert to 0 rather than to a value.
    if (raw >= 0xF000 && raw <= 0xF00F) return 0;
    return static_cast<double>(DecodeFloating(raw));
  }
};

// Null until a test installs a library; acquire and release ordering pair the store with the load.
std::atomic<QvQZ852Com *> g_test852{nullptr};
std::atomic<QvQZ857Com *> g_test857{nullptr};

}  // namespace

QvQZ852Com &Qz852Library() {
  // Built on first call; a test library is returned instead while its pointer is set.
  static StandInQz852 standIn;
  QvQZ852Com *test = g_test852.load(std::memory_order_acquire);
  return test ? *test : standIn;
}

QvQZ857Com &Qz857Library() {
  static StandInQz857 standIn;
  QvQZ857Com *test = g_test857.load(std::memory_order_acquire);
  return test ? *test : standIn;
}

void SetQz852LibraryForTesting(QvQZ852Com *library) {
  g_test852.store(library, std::memory_order_release);
}

void SetQz857LibraryForTesting(QvQZ857Com *library) {
  g_test857.store(library, std::memory_order_release);
}

double QvQZ852Com_ConvertIllumiToData(std::uint16_t raw, char *text1, char *text2) {
  return Qz852Library().QvQZ852Com_ConvertIllumiToData(raw, text1, text2);
}

double QvQZ852Com_ConvertUvToData(std::uint16_t raw, char *text1) {
  return Qz852Library().QvQZ852Com_ConvertUvToData(raw, text1);
}

double QvQZ852Com_ConvertIntegIlmToData(std::uint16_t raw, char *text1, char *text2) {
  return Qz852Library().QvQZ852Com_ConvertIntegIlmToData(raw, text1, text2);
}

double QvQZ852Com_ConvertIntegUvToData(std::uint16_t raw, char *text1, char *text2) {
  return Qz852Library().QvQZ852Com_ConvertIntegUvToData(raw, text1, text2);
}

double QvQZ857Com_ConvertCO2ToData(std::uint16_t raw) {
  return Qz857Library().QvQZ857Com_ConvertCO2ToData(raw);
}

std::uint16_t IllumiToRaw(double lux) {
  // Scale 100 gives centilux. Example: 123.45 lx becomes 12345, encoded as mantissa 3086 with
  // exponent 2.
  return MantissaExponentRaw(lux, 100, kIllumiMaxRaw);
}

std::uint16_t UvToRaw(double milliwattsPerCm2) {
  return MantissaExponentRaw(milliwattsPerCm2, 1000, kUvMaxRaw);
}

std::uint16_t IntegIlmToRaw(double luxHours) {
  return MantissaExponentRaw(luxHours, 1, kIntegIlmMaxRaw);
}

std::uint16_t IntegUvToRaw(double milliwattHoursPerCm2) {
  return MantissaExponentRaw(milliwattHoursPerCm2, 1000, kIntegUvMaxRaw);
}

std::uint16_t CO2ToRaw(double ppm) {
  if (!(ppm > 0)) return 0;
  const std::int64_t integer =
      ppm >= static_cast<double>(kCo2MaxValue) ? kCo2MaxValue : std::llround(ppm);
  int mantissa = 0, exponent = 0;
  // Exponent 7 is the highest here, so bit 15, the sign, is never set.
  if (!EncodeNearest(integer, 7, mantissa, exponent)) return 0x7FFF;
  return static_cast<std::uint16_t>(mantissa | (exponent << 12));
}

}  // namespace qz
