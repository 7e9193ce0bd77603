/*
 * Builds the display texts of raw channel values: it picks a conversion by kind, makes a number
 * text and lays it out with a unit text through a printf-like format. Illuminance and UV kinds
 * convert through the library whose texts GetIllumiUvTexts then reads, so each conversion runs
 * before that read on the same thread. Pulse, current and voltage kinds take scaling and unit text
 * from the unit's record. FormatCurrentValue sorts one reading into error, no-data, model-specific
 * and per-kind cases for one or two values.
 */
#include "model/chkindtext.h"

#include "common/modelcode.h"
#include "common/resstring.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "model/signumber.h"
#include "model/unitutil.h"
#include "platform/usbconv.h"
#include "protocol/recordheader.h"

#include <optional>

namespace qz {
namespace {

bool IsScaledKind(int kind) {
  return IsPulseKind(kind) || IsCurrentKind(kind) || IsVoltageKind(kind);
}

// Reads up to the first zero or all 17 characters, so a full array without a terminator still
// gives a complete text.
QString FixedText(const std::array<char16_t, 17> &text) {
  qsizetype n = 0;
  while (n < static_cast<qsizetype>(text.size()) && text[static_cast<std::size_t>(n)] != 0) ++n;
  return QString::fromUtf16(text.data(), n);
}

// printf-style layout of two texts: the first "%s" takes `first`, the second `second`;
// "%%" is a percent sign.
QString FormatPair(const QString &format, const QString &first, const QString &second) {
  QString out;
  int used = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format.at(i);
    if (c == QLatin1Char('%') && i + 1 < format.size()) {
      const QChar next = format.at(i + 1);
      if (next == QLatin1Char('s')) {
        // A third or later %s gives nothing; an unknown sequence such as %d and a lone trailing %
        // are copied as they are. With "%s %s", "12.5" and "mA" the result is "12.5 mA".
        out += used == 0 ? first : used == 1 ? second : QString();
        ++used;
        ++i;
        continue;
      }
      if (next == QLatin1Char('%')) {
        out += QLatin1Char('%');
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

ChUnitRequest RequestFor(int kind, const RemoteUnitInfo &unit, const ScaleBlock &block) {
  ChUnitRequest request;
  request.kind = kind;
  // The unit text's interval comes from the record's second interval.
  request.interval = unit.interval2;
  request.custom = block.inUse != 0;
  request.customText = FixedText(block.unitText);
  request.range = static_cast<int>(block.range);
  return request;
}

// The conversion code, unit texts and auto-scale threshold of the illuminance and UV kinds.
struct LightKind {
  // Selects the conversion in ConvertRawToValue; each code reaches the same function as its kind,
  // as 3 and 73 both reach ConvertIllumi.
  int code;
  StrId unitId;
  std::optional<StrId> thousandsUnitId;  // none: never scaled
  double threshold;
};

bool LightKindOf(int kind, LightKind &light) {
  switch (kind) {
    case 73:
      light = {3, StrId::kLux, StrId::kKiloLux, 10000};
      return true;
    case 80:
      light = {5, StrId::kLuxHours, StrId::kKiloLuxHours, 10000};
      return true;
    case 85:
      light = {4, StrId::kUv, std::nullopt, 0};
      return true;
    case 86:
      light = {6, StrId::kUvHours, StrId::kWattHours, 1000};
      return true;
    default:
      return false;
  }
}

// The value of a scaled kind with the channel's block 1: its number text.
QString ScaledNumber(int raw, int kind, const ScaleBlock &block) {
  QString number;
  ConvertFloatRawToValue(raw, kind, static_cast<int>(block.range), block.inUse != 0, block.slope,
                         block.offset, static_cast<int>(block.digits), number);
  return number;
}

void RemoveLeadingBlank(QString &text) {
  if (text.startsWith(QLatin1Char(' '))) text.remove(0, 1);
}

}  // namespace

void FormatValueWithUnit(int raw, int kind, QString &out, const QString &format, bool autoScale,
                         const RemoteUnitInfo *unit) {
  out.clear();
  if (!IsValidRaw(kind, raw)) return;
  LightKind light;
  if (LightKindOf(kind, light)) {
    // The value serves only the threshold test; the call also fills this thread's library texts,
    // which are read just after.
    const double value = ConvertRawToValue(raw, light.code);
    QString text1, text2;
    GetIllumiUvTexts(text1, text2);
    // With auto-scale, a kind 73 value of 12000 passes the 10000 threshold and pairs the library's
    // second text with the thousands unit; kind 85 has no thousands unit and always uses the
    // first.
    if (autoScale && light.thousandsUnitId && value >= light.threshold)
      out = FormatPair(format, text2, LoadResString(*light.thousandsUnitId));
    else
      out = FormatPair(format, text1, LoadResString(light.unitId));
    return;
  }
  // Scaled kinds without a unit record, and every other kind, leave out empty.
  if (IsScaledKind(kind) && unit) {
    const QString number = ScaledNumber(raw, kind, unit->scale1);
    QString unit1, unit2;
    GetChUnitText(RequestFor(kind, *unit, unit->scale1), 0, unit1, unit2);
    out = FormatPair(format, number, unit1);
  }
}

void FormatValueNumber(const RemoteUnitInfo *unit, int raw, int kind, QString &out) {
  out.clear();
  if (!IsValidRaw(kind, raw)) return;
  LightKind light;
  if (LightKindOf(kind, light)) {
    // The result is discarded: the call runs for the library text it leaves, which becomes the
    // number.
    ConvertRawToValue(raw, light.code);
    QString text2;
    GetIllumiUvTexts(out, text2);
    return;
  }
  if (IsScaledKind(kind) && unit) out = ScaledNumber(raw, kind, unit->scale1);
}

void FormatPulseValue(std::int64_t count, QString &out, const QString &format,
                      const RemoteUnitInfo *unit, bool second) {
  if (count == kRawNoData) {
    out = LoadResString(StrId::kNoData);
    return;
  }
  QString number = QString::number(count);
  if (!unit) {
    // Without a record the unit is empty, so "%s %s" leaves a trailing blank after the count.
    out = FormatPair(format, number, QString());
    return;
  }
  const ScaleBlock &block = second ? unit->scale2 : unit->scale1;
  // A block not in use, or with slope 0, keeps the plain count as the number.
  if (block.inUse != 0 && block.slope != 0)
    FormatSignificant(block.offset + block.slope * static_cast<double>(count), number,
                      static_cast<int>(block.digits));
  QString unit1, unit2;
  GetChUnitText(RequestFor(unit->kinds[0], *unit, block), 0, unit1, unit2);
  out = FormatPair(format, number, unit1);
}

void FormatCurrentValue(const PrmNetConfig &config, QString &text1, int style, bool hasReading,
                        int raw1In, int raw2In, std::int64_t pulseCount, const QString &modelText,
                        bool withUnit, QString &text2, int qz852Flag, int qz857Flag, bool autoScale,
                        int descriptor, std::uint32_t serial) {
  text1.clear();
  text2.clear();
  const bool multiChannel = IsMultiChModel(modelText);
  if (!hasReading) {
    text1 = LoadResString(style == 1 ? StrId::kError : StrId::kCommunicationError);
    // A multi-channel model shows the same error text for its second value.
    if (multiChannel) text2 = text1;
    return;
  }

  // Only 1 selects Fahrenheit; every other setting shows Celsius.
  const int t = GetUnitsSetting(config) == 1 ? 1 : 0;
  int kind = ChTypeFromDescriptor(1, descriptor, ModelCodeOf(serial));
  const bool qz852 = modelText == QLatin1String("852") && qz852Flag == 1;
  const bool qz857 = modelText == QLatin1String("857") && qz857Flag == 1;
  // The unit's record in place: this runs for every row of every pass.
  const RemoteUnitInfo *unit = FindRemoteUnitRecord(config, serial);
  // A QZ-828 reading of kind 13 takes the kind of the registered unit's first channel, or 0
  // without a record, which then formats as a temperature.
  if (modelText == QLatin1String("828") && kind == 13) kind = unit ? unit->kinds[0] : 0;
  const bool scaled = IsScaledKind(kind);
  const QString format = QStringLiteral("%s %s");
  const auto cut = [&](QString &text) {
    if (!withUnit && !text.isEmpty()) CutAtFirstBlank(text);
  };

  // Only the low 16 bits are read, and the checks run in order: sensor error and no data come
  // before any model or kind case.
  const int raw1 = raw1In & 0xFFFF;
  if (IsSensorErrorRaw(descriptor, raw1)) {
    text1 = LoadResString(StrId::kSensorError);
  } else if (raw1 == kRawNoData) {
    text1 = LoadResString(StrId::kNoData);
  } else if (qz857 && raw1 >= 0xF001 && raw1 <= 0xF00F) {
    text1 = LoadResString(StrId::kNotAvailable);
  } else if (qz852) {
    FormatValueWithUnit(raw1, 73, text1, format, autoScale, nullptr);
    cut(text1);
  } else if (scaled) {
    if (IsPulseKind(kind)) {
      // The per-interval switch is on only for this call, so the pulse unit gains its interval
      // while later formatting on this thread does not.
      SetPulsePerInterval(true);
      FormatPulseValue(pulseCount, text1, format, unit, false);
      SetPulsePerInterval(false);
    } else {
      FormatValueWithUnit(raw1, kind, text1, format, autoScale, unit);
    }
    cut(text1);
  } else if (qz857) {
    const int ppm = static_cast<int>(QvQZ857Com_ConvertCO2ToData(static_cast<std::uint16_t>(raw1)));
    text1 = QString::number(ppm);
    if (withUnit) text1 += QLatin1Char(' ') + LoadResString(StrId::kPpm);
  } else {
    // Raw 1250 is 25.0 in Celsius or 77.0 in Fahrenheit; "%5.1f" gives " 25.0", whose leading
    // blank the last step removes.
    text1 = QString::asprintf("%5.1f", ConvertRawToValue(raw1, t));
    if (withUnit)
      text1 += QLatin1Char(' ') + LoadResString(t != 0 ? StrId::kFahrenheit : StrId::kCelsius);
  }

  if (multiChannel) {
    const int raw2 = raw2In & 0xFFFF;
    if (IsSensorErrorRaw(descriptor, raw2)) {
      text2 = LoadResString(StrId::kSensorError);
    } else if (raw2 == kRawNoData) {
      text2 = LoadResString(StrId::kNoData);
    } else if (qz852) {
      FormatValueWithUnit(raw2, 85, text2, format, autoScale, nullptr);
      cut(text2);
    } else {
      text2 = QString::asprintf("%5.1f", ConvertHumidity(raw2));
      if (withUnit) text2 += QLatin1Char(' ') + LoadResString(StrId::kPercent);
    }
    // A CO2 unit shows no second value, whatever was formatted above.
    if (qz857) text2.clear();
  }

  RemoveLeadingBlank(text1);
  RemoveLeadingBlank(text2);
}

}  // namespace qz
