/*
 * Converts 16-bit raw channel values to numbers and classifies them by channel kind. Kinds come
 * from a descriptor whose bit 2, bit 3 and bits 4–6 decide the kind of each channel; IsValidRaw
 * and the error checks decide whether a raw can be shown. Illuminance and UV conversions call the
 * library, which leaves display texts in per-thread buffers for GetIllumiUvTexts, while current
 * and voltage kinds use a packed floating format. GetChUnitText picks a unit text per kind and
 * reads the per-thread pulse interval switch.
 */
#include "model/chkindvalue.h"

#include "common/modelcode.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "model/signumber.h"
#include "platform/usbconv.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qz {
namespace {

constexpr int kUnitTextMax = 23;  // characters of a unit text

// The texts the illuminance and UV conversions leave behind, for the thread that converted (the
// patrol's and the windows' convert side by side).
thread_local char g_illumiUvText1[kUsbValueTextSize];
thread_local char g_illumiUvText2[kUsbValueTextSize];
// The pulse unit's interval switch, the formatting thread's own as well: one thread's switch
// never turns another's on or off in the middle of its formatting.
thread_local bool g_pulsePerInterval = false;

// Empties both buffers first, so a conversion that writes one text or none leaves no text of an
// earlier call behind.
void ClearLibraryTexts() {
  g_illumiUvText1[0] = '\0';
  g_illumiUvText2[0] = '\0';
}

int Signed16(int raw) {
  // Low 16 bits as signed or unsigned: raw 0xFFFF gives -1 or 65535.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
}
std::uint16_t Unsigned16(int raw) {
  return static_cast<std::uint16_t>(raw);
}

bool InRange(int value, int low, int high) {
  return value >= low && value <= high;
}
bool IsErrorRange(int raw) {
  return InRange(raw & 0xFFFF, 0xF000, 0xF00F);
}

}  // namespace

bool IsCurrentKind(int kind) {
  // Kind tests look at the low byte only, so 0x180 counts as current kind 128.
  return InRange(kind & 0xFF, 128, 132);
}
bool IsVoltageKind(int kind) {
  return InRange(kind & 0xFF, 144, 148);
}
bool IsPulseKind(int kind) {
  return (kind & 0xFF) == 77 || (kind & 0xFF) == 78;
}

namespace {

// Divisor of a floating-format reading by kind; m is 1000 for a voltage in the 10 V range.
double FloatDivisor(int kind, double m) {
  switch (kind) {
    case 128:
      return 1000;
    case 129:
      return 100;
    case 130:
      return 10;
    case 132:
      return 0.1;
    case 144:
      return 1000 * m;
    case 145:
      return 100 * m;
    case 146:
      return 10 * m;
    case 147:
      return m;
    case 148:
      return 0.1 * m;
    default:
      return 1;
  }
}

// "%d%s" of minutes and "min", then " %d%s" of the seconds left and "sec"; under a minute
// only the seconds.
QString IntervalText(int seconds) {
  // 90 gives "1min 30sec", 120 "2min", 45 "45sec".
  if (seconds < 60) return QString::asprintf("%d%s", seconds, "sec");
  QString text = QString::asprintf("%d%s", seconds / 60, "min");
  if (seconds % 60 != 0) text += QString::asprintf(" %d%s", seconds % 60, "sec");
  return text;
}

}  // namespace

double ConvertHumidity(int raw) {
  // Raw 1655 gives 65.5; results below 0 or above 100 are held at the bounds, so 2100 gives 100.
  const double value = (static_cast<int>(Unsigned16(raw)) - 1000) / 10.0;
  return std::clamp(value, 0.0, 100.0);
}

double ConvertIllumi(int raw) {
  ClearLibraryTexts();
  return QvQZ852Com_ConvertIllumiToData(Unsigned16(raw), g_illumiUvText1, g_illumiUvText2);
}

double ConvertUv(int raw) {
  ClearLibraryTexts();
  return QvQZ852Com_ConvertUvToData(Unsigned16(raw), g_illumiUvText1);
}

double ConvertIntegIlm(int raw) {
  ClearLibraryTexts();
  return QvQZ852Com_ConvertIntegIlmToData(Unsigned16(raw), g_illumiUvText1, g_illumiUvText2);
}

double ConvertIntegUv(int raw) {
  ClearLibraryTexts();
  return QvQZ852Com_ConvertIntegUvToData(Unsigned16(raw), g_illumiUvText1, g_illumiUvText2);
}

void GetIllumiUvTexts(QString &text1, QString &text2) {
  text1.clear();
  text2.clear();
  // The library may fill a buffer to its last byte: never read beyond it.
  const auto narrow = [](const char *buffer) {
    return std::string_view(buffer, strnlen(buffer, kUsbValueTextSize));
  };
  if (g_illumiUvText1[0] != '\0') text1 = NarrowToCString(narrow(g_illumiUvText1), kCpAcp);
  if (g_illumiUvText2[0] != '\0') text2 = NarrowToCString(narrow(g_illumiUvText2), kCpAcp);
}

double ConvertRawToValue(int raw, int code) {
  switch (code) {
    case 1: {
      // Code 1 converts to Fahrenheit: raw 1250 is 25.0 in Celsius, returned as 77.0.
      const double celsius = (Signed16(raw) - 1000) / 10.0;
      return celsius * 9 / 5 + 32;
    }
    case 2:
    case 208:
    case 209:
      return ConvertHumidity(raw);
    case 3:
    case 73:
      return ConvertIllumi(raw);
    case 4:
    case 85:
      return ConvertUv(raw);
    case 5:
    case 80:
      return ConvertIntegIlm(raw);
    case 6:
    case 86:
      return ConvertIntegUv(raw);
    case 7:
    case 66:
      return QvQZ857Com_ConvertCO2ToData(Unsigned16(raw));
    default:
      return (Signed16(raw) - 1000) / 10.0;
  }
}

double ConvertFloatRawToValue(int raw, int kind, int range, bool scaled, double slope,
                              double offset, int digits, QString &text) {
  // The 10 V range of a voltage kind divides by a further 1000.
  const double m = (range == 10 && IsVoltageKind(kind)) ? 1000 : 1;
  if (!IsValidRaw(kind, raw)) return 0;
  raw &= 0xFFFF;

  double value = 0;
  if (IsPulseKind(kind)) {
    // Counts run up to 0xEFFF: read unsigned.
    value = raw;
    text = QString::number(raw);
    if (!scaled) return value;
  } else {
    // Bit 15 is the sign, bits 12–14 a binary exponent and bits 0–11 a mantissa stored as 4096
    // minus itself when negative. For kind 129, raw 0x2190 is 400 × 4 / 100 = 16.0, and raw 0x8E70
    // is −(4096 − 3696) / 100 = −4.0.
    const int exponent = (raw >> 12) & 7;
    int mantissa = raw & 0xFFF;
    if (raw & 0x8000) mantissa = 4096 - mantissa;
    const double magnitude = std::ldexp(mantissa, exponent) / FloatDivisor(kind, m);
    value = (raw & 0x8000) ? -magnitude : magnitude;
    text = QString::asprintf("%.4f", value);
    if (!scaled) {
      // Unscaled current texts drop up to two trailing zeros and voltage texts in range 3 up to
      // three, so current "16.0000" becomes "16.00"; this needs a point after the first character.
      int zeros = 0;
      if (IsCurrentKind(kind)) zeros = 2;
      if (IsVoltageKind(kind) && range == 3) zeros = 3;
      if (text.indexOf(QLatin1Char('.'), 1) > 0) {
        while (zeros-- > 0 && text.endsWith(QLatin1Char('0'))) text.chop(1);
      }
      return value;
    }
  }
  // Slope 0 returns the unscaled value and its untrimmed text.
  if (slope == 0) return value;
  // In the 10 V range the slope applies to the value before the extra 1000 divisor.
  const double x = IsVoltageKind(kind) ? value * m : value;
  return FormatSignificant(offset + slope * x, text, digits);
}

bool IsValidRaw(int kind, int raw) {
  raw &= 0xFFFF;
  switch (kind) {
    case 13:
      // Kind 13 accepts raws 0–31000 and 64536–65535, the signed range −1000 to 31000, since the
      // 16-bit sum wraps.
      return static_cast<std::uint16_t>(raw + 1000) <= 32000;
    case 208:
    case 209:
      return InRange(raw, 1000, 2000);
    case 73:
      return raw <= 55885;
    case 80:
      return raw <= 64190;
    case 85:
      return raw <= 16038;
    case 86:
      return raw <= 61165;
    case 66:
      return !IsErrorRange(raw);
    case 77:
    case 78:
      return raw < 0xF000;
    default:
      // Current and voltage raws are valid outside the error range; unlisted kinds never are.
      if (IsCurrentKind(kind) || IsVoltageKind(kind)) return !IsErrorRange(raw);
      return false;
  }
}

// Kind 66 uses the error range only when co2 is 1; otherwise only kRawInvalid counts as an error.
bool IsErrorRaw(int kind, int raw, int co2) {
  if (IsPulseKind(kind) || IsCurrentKind(kind) || IsVoltageKind(kind) || (kind == 66 && co2 == 1))
    return IsErrorRange(raw);
  return (raw & 0xFFFF) == kRawInvalid;
}

bool IsSensorErrorRaw(int descriptor, int raw) {
  // The kind is taken for the first channel with model code 0.
  const int kind = ChTypeFromDescriptor(1, descriptor, 0);
  if (IsPulseKind(kind) || IsCurrentKind(kind) || IsVoltageKind(kind))
    return (raw & 0xFFFF) == kRawSensorError;
  return (raw & 0xFFFF) == kRawInvalid;
}

bool IsTwoValueDescriptor(int descriptor) {
  const bool pulse = descriptor & 0x04;
  const bool extended = descriptor & 0x08;
  const int k = (descriptor >> 4) & 7;
  if (!pulse && !extended) return k == 1;
  if (extended && !pulse) return k <= 3;
  if (extended && pulse) return k == 1;
  return false;
}

int ChTypeFromDescriptor(int index, int descriptor, int modelCode) {
  // Indexes 3 and 5 read as the first channel, 4 and 6 as the second.
  if (index == 3 || index == 5) index = 1;
  if (index == 4 || index == 6) index = 2;
  const bool first = index == 1;
  const bool pulse = descriptor & 0x04;
  const bool extended = descriptor & 0x08;
  const int k = (descriptor >> 4) & 7;
  if (!extended && !pulse) {
    if (k == 1) return first ? 13 : 208;
    if (k == 7) return 66;
  } else if (!extended && pulse) {
    // A plain pulse descriptor gives 77 for k 0–3 and 78 for 4–7.
    return k <= 3 ? 77 : 78;
  } else if (extended && !pulse) {
    switch (k) {
      case 1:
        // The second value here is kind 208 with model code kModelQz826 and 209 with any other.
        return first ? 13 : (modelCode == kModelQz826 ? 208 : 209);
      case 2:
        return first ? 73 : 85;
      case 3:
        return first ? 80 : 86;
      case 4:
        return 145;
      case 5:
        return 146;
      case 6:
        return 147;
      case 7:
        return 129;
      default:
        break;
    }
  } else if (k == 1) {
    return first ? 13 : 208;
  }
  return 13;
}

int GetPulseEdgeMode(int descriptor) {
  if (!(descriptor & 0x04) || (descriptor & 0x08)) return 0;
  // Only plain pulse descriptors have an edge mode, k modulo 4: descriptor 0x64 has k 6 and mode
  // 2.
  return ((descriptor >> 4) & 7) % 4;
}

void SetPulsePerInterval(bool on) {
  g_pulsePerInterval = on;
}
bool PulsePerInterval() {
  return g_pulsePerInterval;
}

void GetChUnitText(const ChUnitRequest &request, int tempUnit, QString &unit1, QString &unit2) {
  unit1.clear();
  unit2.clear();
  const int kind = request.kind;
  const QString temperature = LoadResString(tempUnit == 1 ? StrId::kFahrenheit : StrId::kCelsius);
  bool customizable = false;
  switch (kind) {
    case 0:
    case 13:
      unit1 = temperature;
      break;
    case 1:
      unit1 = temperature;
      unit2 = LoadResString(StrId::kRelativeHumidity);
      break;
    case 2:
      unit1 = LoadResString(StrId::kVolt);
      break;
    case 3:
    case 4:
    case 77:
    case 78:
      unit1 = LoadResString(StrId::kPulse);
      // With the per-interval switch on, the pulse unit gains the interval: interval 90 appends
      // "/1min 30sec".
      if (PulsePerInterval()) unit1 += QLatin1Char('/') + IntervalText(request.interval);
      customizable = true;
      break;
    case 5:
      unit1 = LoadResString(StrId::kLo);
      break;
    case 6:
      unit1 = LoadResString(StrId::kRelativeHumidity);
      break;
    case 7:
    case 73:
    case 85:
      unit1 = LoadResString(StrId::kLux);
      unit2 = LoadResString(StrId::kUv);
      break;
    case 10:
    case 66:
      unit1 = LoadResString(StrId::kPpm);
      break;
    default:
      if (kind == 8 || IsVoltageKind(kind)) {
        unit1 = LoadResString(request.range == 10 ? StrId::kVolt : StrId::kMilliVolt);
        customizable = true;
      } else if (kind == 9 || IsCurrentKind(kind)) {
        unit1 = LoadResString(StrId::kMilliAmp);
        customizable = true;
      }
      break;
  }
  // Only the kinds given a pulse, volt, millivolt or milliamp unit above take the request's custom
  // text, and only when its custom flag is set.
  if (customizable && request.custom) unit1 = request.customText;
  unit1.truncate(kUnitTextMax);
  unit2.truncate(kUnitTextMax);
}

}  // namespace qz
