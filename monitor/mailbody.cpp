/*
 * Builds mail bodies as ANSI bytes with CR LF line ends. The current-readings body has a header
 * (base unit name, serial in hex, date), then each group with one line per remote unit. The
 * auto-download body is the given text plus the end-of-mail line, and the attachment list is one
 * line per path. CurrentReadingsMailLine finds a unit's reading, formats its channels by channel
 * kind through ChannelText, and for the two-number models adds the next number's reading through
 * CompanionTexts. The Write functions return false for an empty path or a failed write.
 */
#include "monitor/mailbody.h"

#include "common/ansitext.h"
#include "common/clock.h"
#include "common/datetext.h"
#include "common/modelcode.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "model/chkindtext.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "monitor/mailjob.h"

#include <QDir>

namespace qz {
namespace {

const QString kSensorError = QStringLiteral("Sensor Error");
const QString kNoData = QStringLiteral("No data");
const QString kGap = QStringLiteral("   ");

// One decimal, so 23.46 becomes "23.5".
QString Fixed1(double value) {
  return QString::asprintf("%.1f", value);
}

// The text in the ANSI code page with each "\n" stored as CR LF.
QByteArray TextBytes(const QString &text) {
  // Line breaks are widened before conversion, so "a\nb" is stored as "a\r\nb".
  QString crlf = text;
  crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  const std::string bytes = WideToAnsi(crlf);
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// What every channel formatter of one line needs. It only borrows the settings, unit and reading
// of the CurrentReadingsMailLine call that builds it.
struct LineContext {
  const PrmNetConfig &settings;
  const RemoteUnitInfo &unit;
  const CurrentReading &reading;
  QString ch;     // "Ch"
  int units = 0;  // UINF "UNITS"
};

QString TemperatureLetter(int units) {
  // Any nonzero UNITS value selects Fahrenheit.
  return units != 0 ? QStringLiteral("F") : QStringLiteral("C");
}

double Temperature(int raw, int units) {
  return ConvertRawToValue(raw, units != 0 ? 1 : 0);
}

// "Sensor Error" or "No data" for an error or empty raw value of the descriptor; empty else.
QString ErrorText(int descriptor, int raw) {
  // The sensor-error check comes first, so a raw value that is both an error and kRawNoData reads
  // "Sensor Error".
  if (IsSensorErrorRaw(descriptor, raw)) return kSensorError;
  if (raw == kRawNoData) return kNoData;
  return QString();
}

// The text of channel n (1 or 2) of the unit with its channel kind and raw value.
QString ChannelText(const LineContext &c, int n, int kind, int raw) {
  const QString head = c.ch + QString::number(n);
  // Channel 1 has no trailing gap because the caller adds one after it. Channel 2 carries its own.
  const QString tail = n == 1 ? QString() : kGap;
  const QString error = ErrorText(c.reading.descriptor, raw);
  // An error or no-data text replaces the value whatever the channel kind.
  if (!error.isEmpty()) return head + QLatin1Char(' ') + error + tail;

  const QString format = head + QStringLiteral(" %s %s");
  // The kinds in this switch are formatted the same way on either channel. Every other kind is
  // formatted below, by channel number.
  switch (kind) {
    case 13:
      return head + QLatin1Char(' ') + Fixed1(Temperature(raw, c.units)) + QLatin1Char(' ') +
             TemperatureLetter(c.units) + tail;
    case 208:
    case 209:
      return head + QLatin1Char(' ') + Fixed1(ConvertHumidity(raw)) + QStringLiteral(" %") + tail;
    case 73:
    case 80:
    case 85:
    case 86: {
      QString text;
      FormatValueWithUnit(raw, kind, text, format, true, nullptr);
      return text;
    }
    default:
      break;
  }
  // On channel 2, every kind not handled above is shown as its plain raw number.
  if (n != 1) return head + QLatin1Char(' ') + QString::number(raw) + tail;

  if (kind == 66) {
    // Raw values 0xF001 to 0xF00F show the not-available text instead of a number.
    if (raw >= 0xF001 && raw <= 0xF00F)
      return head + QLatin1Char(' ') + LoadResString(StrId::kNotAvailable);
    const int ppm = static_cast<int>(ConvertRawToValue(raw, 66));
    if (ppm == -1) return head + QStringLiteral(" Error");
    return head + QLatin1Char(' ') + QString::number(ppm) + QLatin1Char(' ') +
           LoadResString(StrId::kPpm);
  }
  if (kind == 77 || kind == 78 || (kind >= 128 && kind <= 132) || (kind >= 144 && kind <= 148)) {
    QString text;
    // The descriptor is read as channel 1 of a Qz828. Kinds 77 and 78 there take the pulse
    // formatter, and everything else the unit formatter.
    const int asQZ828 = ChTypeFromDescriptor(1, c.reading.descriptor, kModelQz828);
    if (asQZ828 == 77 || asQZ828 == 78) {
      // The interval after "pulse/" is the one the reading gives, read as the current-readings
      // document reads it.
      RemoteUnitInfo unit = c.unit;
      // A copy, so the reading's interval overrides interval2 without touching the caller's unit.
      unit.interval2 = QZ828IntervalSeconds(c.reading.format1.intervalCode);
      // Pulse-per-interval is switched on only around this call and switched back off, since it is
      // a setting shared with other formatting.
      SetPulsePerInterval(true);
      FormatPulseValue(raw, text, format, &unit, false);
      SetPulsePerInterval(false);
    } else {
      FormatValueWithUnit(raw, kind, text, format, false, &c.unit);
    }
    return text;
  }
  return head + QLatin1Char(' ') + QString::number(raw);
}

// "Ch<n> <temperature> <letter>   " and "Ch<n+1> <humidity> %   " of a companion reading.
QString CompanionTexts(const LineContext &c, const CurrentReading &companion, int n) {
  QString out;
  const QString temperatureHead = c.ch + QString::number(n) + QLatin1Char(' ');
  const QString humidityHead = c.ch + QString::number(n + 1) + QLatin1Char(' ');
  // Each value is checked against the companion's descriptor: raw1 is shown as temperature, raw2
  // as humidity, each followed by a gap.
  QString error = ErrorText(companion.descriptor, companion.raw1);
  if (!error.isEmpty())
    out += temperatureHead + error + kGap;
  else
    out += temperatureHead + Fixed1(Temperature(companion.raw1, c.units)) + QLatin1Char(' ') +
           TemperatureLetter(c.units) + kGap;
  error = ErrorText(companion.descriptor, companion.raw2);
  if (!error.isEmpty())
    out += humidityHead + error + kGap;
  else
    out += humidityHead + Fixed1(ConvertHumidity(companion.raw2)) + QStringLiteral(" %") + kGap;
  return out;
}

const CurrentReading *FindMainReading(const RemoteUnitInfo &unit,
                                      const std::vector<CurrentReading> &readings) {
  const int model = ModelCodeOf(unit.serial);
  // Only the Qz852 and Qz857 match on number as well. For other models the first reading with the
  // unit's serial is used.
  const bool dual = model == kModelQz852 || model == kModelQz857;
  for (const CurrentReading &r : readings) {
    if (r.serial != unit.serial) continue;
    // A two-number unit is described by the reading of its first number, wherever it stands.
    if (dual && r.number != unit.number) continue;
    return &r;
  }
  return nullptr;
}

const CurrentReading *FindNextNumberReading(const std::vector<CurrentReading> &readings,
                                            std::uint32_t serial, int number) {
  for (const CurrentReading &r : readings) {
    // The companion is the reading of the same serial with the next number, so a unit at number 3
    // pairs with number 4.
    if (r.serial == serial && r.number == number + 1) return &r;
  }
  return nullptr;
}

}  // namespace

QString CurrentReadingsMailLine(const PrmNetConfig &settings, const RemoteUnitInfo &unit,
                                const std::vector<CurrentReading> &readings) {
  const CurrentReading *reading = FindMainReading(unit, readings);
  // Without a reading, or with serial 0 or mode 0, the unit gets no line, and the body leaves it
  // out.
  if (reading == nullptr || reading->serial == 0 || reading->mode == 0) return QString();
  const int model = ModelCodeOf(unit.serial);
  const CurrentReading *companion = nullptr;
  if (model == kModelQz852 || model == kModelQz857)
    companion = FindNextNumberReading(readings, reading->serial, reading->number);

  int units = 0;
  // If UNITS cannot be read, Celsius is used.
  if (GetItemInt("UNITS", settings.GetUINF().get(), units) != 0) units = 0;
  const LineContext c{settings, unit, *reading, LoadResString(StrId::kMailChannelPrefix), units};

  QString line = AnsiToWideString(unit.NameText()) + QStringLiteral("  ") +
                 ChannelText(c, 1, unit.kinds[0], reading->raw1) + kGap;
  if (IsMultiChModel(reading->modelText)) {
    // A Qz857 whose first channel is kind 66 gets no channel 2 text.
    if (!(model == kModelQz857 && unit.kinds[0] == 66))
      line += ChannelText(c, 2, unit.kinds[1], reading->raw2);
  }
  // A Qz852 adds Ch3 and Ch4 from the companion, then Ch5 from format1.words[0] as kind 80 and Ch6
  // from words[5] as kind 86.
  if (model == kModelQz852 && companion != nullptr) {
    line += kGap + CompanionTexts(c, *companion, 3);
    QString text;
    FormatValueWithUnit(reading->format1.words[0], 80, text, c.ch + QStringLiteral("5 %s %s   "),
                        true, nullptr);
    line += text;
    FormatValueWithUnit(reading->format1.words[5], 86, text, c.ch + QStringLiteral("6 %s %s   "),
                        true, nullptr);
    line += text;
  } else if (model == kModelQz857 && companion != nullptr) {
    // A Qz857 numbers its companion texts from Ch2 and adds no extra gap before them.
    line += CompanionTexts(c, *companion, 2);
  }
  return line;
}

bool WriteCurrentReadingsMailBody(const MailJob &job, const QString &bodyPath,
                                  std::uint32_t baseSerial,
                                  const std::vector<CurrentReading> &readings) {
  // An empty path returns false without building the body.
  return !bodyPath.isEmpty() &&
         WriteFileChecked(bodyPath, CurrentReadingsMailBodyBytes(job, baseSerial, readings));
}

QByteArray CurrentReadingsMailBodyBytes(const MailJob &job, std::uint32_t baseSerial,
                                        const std::vector<CurrentReading> &readings) {
  const PrmNetConfig &settings = job.settings;
  QString name;
  // A missing NAME leaves the base unit label empty.
  if (GetItemText("NAME", settings.GetUINF().get(), name) != 0) name.clear();

  QString text;
  text += QLatin1Char('[') + LoadResString(StrId::kMailBaseUnitLabel) + QLatin1Char(':') + name +
          QStringLiteral("]\n");
  text += LoadResString(StrId::kMailSerialLabel) + QLatin1Char(':') +
          QString::number(baseSerial, 16).toUpper() + QLatin1Char('\n');
  text += FormatDateTemplate(NowSeconds(), GetDateTimeFormatOrDefault(settings)) +
          QStringLiteral("\n\n");
  text += QLatin1Char('[') + LoadResString(StrId::kMailRemoteUnitLabel) + QStringLiteral("]\n");
  // Every group header is written, even when none of its units yields a line.
  for (const GroupInfo &group : settings.Groups()) {
    text += QLatin1Char('<') + AnsiToWideString(group.NameText()) + QStringLiteral(">\n");
    for (const RemoteUnitInfo &unit : group.units) {
      const QString line = CurrentReadingsMailLine(settings, unit, readings);
      if (!line.isEmpty()) text += line + QLatin1Char('\n');
    }
  }
  text += QLatin1Char('\n') + LoadResString(StrId::kEndOfMail) + QLatin1Char('\n');
  return TextBytes(text);
}

QByteArray AutoDlMailBodyBytes(const QString &text) {
  return TextBytes(text + QStringLiteral("\n\n") + LoadResString(StrId::kEndOfMail) +
                   QLatin1Char('\n'));
}

bool WriteAutoDlMailBody(const QString &bodyPath, const QString &text) {
  return !bodyPath.isEmpty() && WriteFileChecked(bodyPath, AutoDlMailBodyBytes(text));
}

bool MailLinesBytes(const QStringList &lines, QByteArray &out) {
  QString text;
  for (const QString &line : lines) {
    // The first line that cannot be written in the ANSI code page posts a notice and stops. `out`
    // is left untouched, and false is returned.
    const QString reason = AnsiRefusalReason(line);
    if (!reason.isEmpty()) {
      AppendNotice(FillResText(StrId::kAttachListRefused, {QDir::toNativeSeparators(line)}) +
                   QLatin1Char('\n') + reason);
      return false;
    }
    // Each line ends with "\n", the last one included.
    text += line + QLatin1Char('\n');
  }
  out = TextBytes(text);
  return true;
}

bool WriteMailLines(const QString &path, const QStringList &lines) {
  // An empty path fails before the lines are checked, so no notice is posted.
  if (path.isEmpty()) return false;
  QByteArray bytes;
  return MailLinesBytes(lines, bytes) && WriteFileChecked(path, bytes);
}

}  // namespace qz
