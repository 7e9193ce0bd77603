/*
 * Keeps the warning log as fixed-size ring records, encoded on the way in and decoded on the way
 * out, and turns records into list lines, export lines or the export header. Adding a record puts
 * it in the ring and appends its export line to the month's text copy; the log file itself is
 * written only by Save. Formatting goes through FormatAlarmLogRecord with the stored
 * configuration, which gives the date-time template and temperature unit, and ValueAndUnitTexts
 * picks how the raw value and its unit are shown from the channel kind.
 */
#include "monitor/alarmlog.h"

#include "common/datetext.h"
#include "common/folders.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "model/unitutil.h"
#include "protocol/cmdbase.h"

#include <QStringList>

namespace qz {
namespace {

int TemperatureUnit(const PrmNetConfig &config) {
  int units = 0;
  // A failed read of UNITS counts as unit 0, and only the value 1 selects unit 1.
  if (GetItemInt("UNITS", config.GetUINF().get(), units) != 0) return 0;
  return units == 1 ? 1 : 0;
}

bool IsPulseOrAnalogKind(int kind) {
  return kind == 77 || kind == 78 || (kind >= 128 && kind <= 132) || (kind >= 144 && kind <= 148);
}

int IntervalSeconds(std::uint8_t intervalByte) {
  // With the high bit set the low seven bits are seconds, e.g. 0x85 gives 5; otherwise the byte is
  // minutes, e.g. 0x05 gives 300.
  if (intervalByte & 0x80) return intervalByte - 128;
  return intervalByte * 60;
}

void ValueAndUnitTexts(const AlarmLogRecord &r, int tempUnit, QString &value, QString &unit) {
  const int raw = r.raw;
  const int kind = r.chKind;
  const bool limit = r.kind == kWarnLimit;
  switch (kind) {
    case 13:
      if (limit) {
        // The 16-bit cast keeps raw + 1000 modulo 65536, so raw -1000 gives 0 and passes while
        // 31001 gives 32001 and fails; the no-data marker gets no value but still gets its unit.
        if (static_cast<std::uint16_t>(raw + 1000) <= 32000 && raw != kRawNoData) {
          value = QString::asprintf("%5.1f", ConvertRawToValue(raw, tempUnit));
        }
        unit = LoadResString(tempUnit == 1 ? StrId::kFahrenheit : StrId::kCelsius);
      }
      return;
    case 208:
    case 209:
      if (limit) {
        if (raw >= 1000 && raw <= 2000) {
          const double h = ConvertRawToValue(raw, kind);
          value = kind == 208 ? QString::asprintf("%d", static_cast<int>(h))
                              : QString::asprintf("%5.1f", h);
        }
        unit = LoadResString(StrId::kPercent);
      }
      return;
    case 66:
      if (limit) {
        if (raw >= 0xF001 && raw <= 0xF00F) {
          value = LoadResString(StrId::kNotAvailable);
        } else {
          if (raw != kRawNoData) {
            value = QString::asprintf("%d", static_cast<int>(ConvertRawToValue(raw, 66)));
          }
          unit = LoadResString(StrId::kPpm);
        }
      }
      return;
    case 73:
    case 85:
    case 80:
    case 86: {
      const bool integrated = kind == 80 || kind == 86;
      // Kinds 80 and 86 are shown only for the integrated-limit warning, kinds 73 and 85 only for
      // the limit warning; a raw above the kind's top shows nothing.
      if (integrated ? r.kind != kWarnIntegLimit : !limit) return;
      const int top = kind == 73 ? 55885 : kind == 85 ? 16038 : kind == 80 ? 64190 : 61165;
      if (raw > top) return;
      const double v = ConvertRawToValue(raw, kind);
      QString base, thousands;
      GetIllumiUvTexts(base, thousands);
      const double limitForThousands = kind == 86 ? 1000 : 10000;
      // The converted value only chooses between the two texts GetIllumiUvTexts gives; kind 85
      // always takes the small text and unit.
      const bool big = kind != 85 && v >= limitForThousands;
      value = big ? thousands : base;
      static const StrId kSmall[] = {StrId::kLux, StrId::kUv, StrId::kLuxHours, StrId::kUvHours};
      static const StrId kBig[] = {StrId::kKiloLux, StrId::kUv, StrId::kKiloLuxHours,
                                   StrId::kWattHours};
      const int i = kind == 73 ? 0 : kind == 85 ? 1 : kind == 80 ? 2 : 3;
      unit = LoadResString(big ? kBig[i] : kSmall[i]);
      return;
    }
    default:
      break;
  }
  if (IsPulseOrAnalogKind(kind)) {
    if (!limit || !IsValidRaw(kind, raw)) return;
    const int edge = GetPulseEdgeMode(r.descriptor);
    if (edge == 2 || edge == 3) {
      value = LoadResString(edge == 2 ? StrId::kFallingEdge : StrId::kRisingEdge);
      unit = LoadResString(StrId::kEvent);
      return;
    }
    // The scale flags pack three settings: e.g. 0x1D has low bits 01 so range 10, bit 2 set so
    // scaled, and bits 3 to 6 giving 3 digits.
    const int unitType = (r.scaleFlags & 0x03) != 0 ? 10 : 3;
    const bool scaled = (r.scaleFlags & 0x04) != 0;
    const int digits = static_cast<int>((r.scaleFlags >> 3) & 0x0F);
    ConvertFloatRawToValue(raw, kind, unitType, scaled, r.slope, r.offset, digits, value);
    ChUnitRequest request;
    request.kind = kind;
    request.interval = IntervalSeconds(r.intervalByte);
    request.custom = scaled;
    request.customText = NarrowToCString(r.unitText, kCpAcp);
    request.range = unitType;
    QString second;
    // Pulse-per-interval is switched on only for this one unit text and put back afterwards, so
    // other users of the setting keep their own value.
    const bool wasOn = PulsePerInterval();
    SetPulsePerInterval(true);
    GetChUnitText(request, tempUnit, unit, second);
    SetPulsePerInterval(wasOn);
    return;
  }
  // Kinds not handled above show the raw value as an unsigned number and no unit.
  value = QString::asprintf("%u", static_cast<unsigned>(r.raw));
}

}  // namespace

QString WarningKindText(int kind, int channel) {
  static const StrId kIds[] = {StrId::kLimitWarning,   StrId::kLimitWarningRecovered,
                               StrId::kBatteryWarning, StrId::kBatteryWarningRecovered,
                               StrId::kSensorFault,    StrId::kSensorFaultRecovered,
                               StrId::kRadioFault,     StrId::kRadioFaultRecovered,
                               StrId::kLimitWarning};
  // Kinds 1 to 9 index the table from 0, kind 9 reusing the limit-warning text; any other kind
  // gives an empty text.
  if (kind < 1 || kind > 9) return QString();
  QString text = LoadResString(kIds[kind - 1]);
  if (kind == kWarnLimit || kind == kWarnLimitRecovered || kind == kWarnIntegLimit) {
    text += QString::asprintf("(Ch.%d)", channel);
  }
  return text;
}

QString AlarmLog::DefaultPath() {
  return JoinPath(GetLogFolder(), QStringLiteral("alarm.lg"));
}

AlarmLog::AlarmLog() : AlarmLog(DefaultPath()) {}

AlarmLog::AlarmLog(const QString &path) : ring_(path) {
  ring_.Load();
}

bool AlarmLog::Load() {
  return ring_.Load();
}

bool AlarmLog::Save() const {
  return ring_.Save();
}

void AlarmLog::AddRecord(const AlarmLogRecord &record) {
  const auto bytes = EncodeAlarmLogRecord(record);
  RingRecord ringRecord{};
  // The ring record starts zeroed and is filled from the front, so the encoded bytes must not be
  // longer than a ring record; any bytes after them stay zero.
  std::copy(bytes.begin(), bytes.end(), ringRecord.begin());
  ring_.Add(ringRecord);
}

bool AlarmLog::AppendTextCopy(const AlarmLogRecord &record, bool report) const {
  const QString path = MonthlyLogFileName(true);
  if (AppendLogTextLine(path, FormatRecord(record, 1, ReadLogSeparatorSetting()))) return true;
  if (report) ReportSaveFailure(path);
  return false;
}

void AlarmLog::Add(const AlarmLogRecord &record) {
  AddRecord(record);
  AppendTextCopy(record);
}

void AlarmLog::SetLastMailResults(std::size_t count, std::int8_t code) {
  auto &records = ring_.Records();
  // Clamping to the record count keeps the start index from wrapping: with 5 records and count 8
  // all 5 change, and count 0 changes none. Each record is decoded, given the code and encoded
  // back in place; nothing is saved.
  const std::size_t n = std::min(count, records.size());
  for (std::size_t i = records.size() - n; i < records.size(); ++i) {
    AlarmLogRecord r = DecodeAlarmLogRecord(records[i].data());
    r.mailResult = code;
    const auto bytes = EncodeAlarmLogRecord(r);
    std::copy(bytes.begin(), bytes.end(), records[i].begin());
  }
}

AlarmLogRecord AlarmLog::RecordAt(std::size_t index) const {
  return DecodeAlarmLogRecord(ring_.Records().at(index).data());
}

std::vector<AlarmLogRecord> AlarmLog::Records() const {
  std::vector<AlarmLogRecord> out;
  out.reserve(ring_.Records().size());
  for (const RingRecord &r : ring_.Records()) out.push_back(DecodeAlarmLogRecord(r.data()));
  return out;
}

QString AlarmLog::FormatRecord(const AlarmLogRecord &record, int mode, int separator) const {
  return FormatAlarmLogRecord(record, config_, mode, separator);
}

QString FormatAlarmLogRecord(const AlarmLogRecord &record, const PrmNetConfig &config, int mode,
                             int separator) {
  QStringList texts;
  if (mode == 2) {
    for (StrId id :
         {StrId::kAlarmLogTimeColumn, StrId::kLogUnitNameColumn, StrId::kLogGroupNameColumn,
          StrId::kLogBaseNameColumn, StrId::kLogWarningKindColumn, StrId::kLogRawDataColumn,
          StrId::kLogMeasureUnitColumn}) {
      texts << LoadResString(id);
    }
    // The empty eighth column gives the header as many fields as a data line, whose last field is
    // the mail result.
    texts << QString();
  } else {
    QString time = FormatDateTemplate(record.time, GetDateTimeFormatOrDefault(config));
    if ((record.kind == kWarnLimit || record.kind == kWarnSensorError ||
         record.kind == kWarnIntegLimit) &&
        record.pastFlag == 1) {
      // Passing false only adds the past mark; the over-a-week text never replaces the time here.
      MarkPastText(false, time);
    }
    QString value, unit;
    ValueAndUnitTexts(record, TemperatureUnit(config), value, unit);
    QString mail;
    // Only negative results other than -5 show the failure text with the code; zero, positive
    // results and -5 leave the field empty.
    if (record.mailResult < 0 && record.mailResult != -5) {
      mail =
          QString::asprintf("%s mail_err= %d", qUtf8Printable(LoadResString(StrId::kLogMailFailed)),
                            static_cast<int>(record.mailResult));
    }
    texts << time << NarrowToCString(record.unitName, kCpAcp)
          << NarrowToCString(record.groupName, kCpAcp) << NarrowToCString(record.baseName, kCpAcp)
          << WarningKindText(record.kind, record.channel) << value.left(15) << unit << mail;
  }
  if (mode == 0) {
    return QStringLiteral("%1  [%2]  (%3)  (%4)  %5  %6  %7  %8")
        .arg(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7]);
  }
  // Every mode other than 0, the header mode and unknown values included, gives separated fields,
  // each passed through LogTextField, ending in CR LF.
  const QString sep(QLatin1Char(LogSeparatorChar(separator)));
  QString line;
  for (int i = 0; i < texts.size(); ++i) {
    if (i > 0) line += sep;
    line += LogTextField(texts[i]);
  }
  return line + QStringLiteral("\r\n");
}

}  // namespace qz
