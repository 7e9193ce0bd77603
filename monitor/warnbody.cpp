/*
 * Builds the text of the warning mail bodies: a head (the optional WARP "BODY" text, a time line,
 * the base-unit line and the remote-unit label), then for each destination the sections its four
 * switches allow, then the end text, stored as ANSI bytes with CR LF. FormatWarningMailBodies
 * first runs DetectWarningEvents to fill the new lists. It puts the late events ahead of them and
 * appends each destination's pending events after. WriteWarningMailBodies writes the four results
 * to files. The resend body uses only the given lists and one destination's switches.
 * FormatWarningLine also raises the job's sensor, radio and battery flags for the lines it writes.
 */
#include "monitor/warnbody.h"

#include "common/ansitext.h"
#include "common/clock.h"
#include "common/datetext.h"
#include "common/modelcode.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "model/chkindtext.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "protocol/cmdbase.h"
#include "protocol/commands.h"

namespace qz {
namespace {

// Returned for readings that hold an error code instead of a value; the text is not taken from the
// resource strings.
const QString kError = QStringLiteral("Error");

// The chKind codes that WarningValueText checks for the 0xF000..0xF00F range and sends down its
// pulse path.
bool IsPulseOrAnalogKind(int k) {
  return k == 77 || k == 78 || (k >= 128 && k <= 132) || (k >= 144 && k <= 148);
}

// A failed lookup of UINF "UNITS" counts as 0, which kind 13 in WarningValueText prints as C.
int UnitsSetting(const PrmNetConfig &settings) {
  int units = 0;
  if (GetItemInt("UNITS", settings.GetUINF().get(), units) != 0) units = 0;
  return units;
}

// The text in the ANSI code page with each "\n" stored as CR LF.
QByteArray BodyBytes(const QString &text) {
  // For example, "a\nb" becomes "a\r\nb" before the ANSI conversion.
  QString crlf = text;
  crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  const std::string bytes = WideToAnsi(crlf);
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The time line, the base-unit line and the remote-unit label of every warning body.
QString HeadLines(const PrmNetConfig &settings) {
  // A missing NAME item leaves the base-unit line as "[label:]".
  QString name;
  if (GetItemText("NAME", settings.GetUINF().get(), name) != 0) name.clear();
  // Result shape: "<date>\n[<base label>:<name>]\n\n<<remote label>>\n".
  return FormatDateTemplate(NowSeconds(), GetDateTimeFormatOrDefault(settings)) +
         QLatin1Char('\n') + QLatin1Char('[') + LoadResString(StrId::kMailBaseUnitLabel) +
         QLatin1Char(':') + name + QStringLiteral("]\n\n") + QLatin1Char('<') +
         LoadResString(StrId::kMailRemoteUnitLabel) + QStringLiteral(">\n");
}

// Empty when the key is missing from WARP, so callers can test isEmpty.
QString WarpText(const PrmNetConfig &settings, const char *key) {
  QString text;
  if (GetItemText(key, settings.GetWARP().get(), text) != 0) text.clear();
  return text;
}

QString EndLines() {
  return QLatin1Char('\n') + LoadResString(StrId::kEndOfMail) + QLatin1Char('\n');
}

// Writes "<group>" when it differs from the last header of the section.
void GroupHeader(const WarningEvent &e, QString &last, QString &body) {
  // Only the first 8 characters of the group name go into the header, so two groups that share
  // those characters compare equal here and get one header.
  const QString header =
      QLatin1Char('<') + AnsiToWideString(e.groupName).left(8) + QLatin1Char('>');
  // `last` starts empty for each section, so a section's first event always gets a header.
  // Consecutive events of one group share it, but a group that comes back after another one gets a
  // second header.
  if (header == last) return;
  body += header + QLatin1Char('\n');
  last = header;
}

QString UnitName(const WarningEvent &e) {
  return AnsiToWideString(e.unitName);
}

QString TimeText(const WarningEvent &e) {
  // A nonzero pastFlag (set by AddWarningEvent when the age is unknown) replaces the time with the
  // over-seven-days text.
  if (e.pastFlag != 0) return LoadResString(StrId::kOverSevenDays);
  return FormatDateTemplate(e.time, LoadResString(StrId::kMailTimeTemplate));
}

}  // namespace

// Recovery kinds map to the class of their warning, so one section switch governs both.
int WarningClassOfKind(int kind) {
  switch (kind) {
    case kWarnLimit:
    case kWarnLimitRecovered:
    case kWarnIntegLimit:
      return kSectionLimit;
    case kWarnSensorError:
    case kWarnSensorRecovered:
      return kSectionSensor;
    case kWarnRadioLost:
    case kWarnRadioRecovered:
      return kSectionRadio;
    case kWarnBatteryLow:
    case kWarnBatteryRecovered:
      return kSectionBattery;
    default:
      return -1;
  }
}

bool DestinationTakesKind(const MailJob &job, int destination, int kind) {
  const int c = WarningClassOfKind(kind);
  // An unknown kind or a destination outside 1-4 is never taken, which also keeps the
  // sectionSwitch index in range.
  if (c < 0 || destination < 1 || destination > 4) return false;
  return job.sectionSwitch[destination - 1][c] != 0;
}

QString WarningValueText(const PrmNetConfig &settings, const WarningEvent &e) {
  const int k = e.chKind;
  const int r = e.raw;
  const int model = ModelCodeOf(e.serial);
  // Error codes come first. For these kinds and kind 66, raws from 0xF000 to 0xF00F are errors,
  // except that a kModelQz857 kind-66 raw from 0xF001 up shows the not-available text. For any
  // other kind only 0xEEEE and 0xF000 are errors.
  if (IsPulseOrAnalogKind(k) || k == 66) {
    if (r >= 0xF000 && r <= 0xF00F) {
      if (model == kModelQz857 && k == 66 && r >= 0xF001)
        return LoadResString(StrId::kNotAvailable);
      return kError;
    }
  } else if (r == 0xEEEE || r == 0xF000) {
    return kError;
  }

  // Read only past the error checks; only kind 13 uses it.
  const int units = UnitsSetting(settings);
  const QString format = QStringLiteral("%s %s");
  QString text;
  switch (k) {
    // With UNITS nonzero the raw is converted with mode 1 and printed as "x.x F"; with 0, with
    // mode 0 as "x.x C".
    case 13:
      return QString::asprintf("%.1f ", ConvertRawToValue(r, units != 0 ? 1 : 0)) +
             (units != 0 ? QStringLiteral("F") : QStringLiteral("C"));
    case 208:
    case 209:
      return QString::asprintf("%.1f %%", ConvertHumidity(r));
    case 73:
    case 80:
    case 85:
    case 86:
      FormatValueWithUnit(r, k, text, format, true, nullptr);
      return text;
    case 66: {
      // Converted with 66 as the mode; a result of -1 after the int cast is shown as an error.
      const int ppm = static_cast<int>(ConvertRawToValue(r, 66));
      if (ppm == -1) return kError;
      return QString::number(ppm) + QLatin1Char(' ') + LoadResString(StrId::kPpm);
    }
    default:
      break;
  }
  // For the remaining pulse kinds, edge modes 2 and 3 are shown as text. Any other mode formats
  // the value with the remote-unit record found by serial, and the per-interval switch is on only
  // around that one call.
  if (IsPulseOrAnalogKind(k)) {
    const int edge = GetPulseEdgeMode(e.descriptor);
    if (edge == 2) return LoadResString(StrId::kMailFallingEdge);
    if (edge == 3) return LoadResString(StrId::kMailRisingEdge);
    GroupInfo group;
    RemoteUnitInfo unit;
    FindRemoteUnit(settings, group, e.serial, unit);
    SetPulsePerInterval(true);
    FormatValueWithUnit(r, k, text, format, false, &unit);
    SetPulsePerInterval(false);
    return text;
  }
  // Any kind not handled above prints the raw number.
  return QString::number(r);
}

bool FormatWarningLine(MailJob &job, const WarningEventList &limits, QString &body,
                       const WarningEventList &others,
                       const std::array<std::uint8_t, 4> &switches) {
  // Empty lists leave the body untouched, so a destination with nothing pending gets no titles.
  if (limits.empty() && others.empty()) return true;
  // The limit title is written only when the list holds at least one limit or integrated warning,
  // so recoveries alone produce only the recovery section.
  if (switches[kSectionLimit] != 0) {
    bool any = false;
    for (const WarningEvent &e : limits)
      any = any || e.kind == kWarnLimit || e.kind == kWarnIntegLimit;
    if (any) {
      body += LoadResString(StrId::kMailLimitTitle) + QLatin1Char('\n');
      QString last;
      for (const WarningEvent &e : limits) {
        if (e.kind != kWarnLimit && e.kind != kWarnIntegLimit) continue;
        GroupHeader(e, last, body);
        body += UnitName(e) + QLatin1Char(' ') + WarningValueText(job.settings, e) +
                QLatin1Char(' ') + TimeText(e) + QLatin1Char('\n');
      }
    }
    // Recovery lines show "CH<n>" with the event's channel, which AddWarningEvent may have
    // renumbered for a second record.
    any = false;
    for (const WarningEvent &e : limits) any = any || e.kind == kWarnLimitRecovered;
    if (any) {
      body += LoadResString(StrId::kMailRecoveryTitle) + QLatin1Char('\n');
      QString last;
      for (const WarningEvent &e : limits) {
        if (e.kind != kWarnLimitRecovered) continue;
        GroupHeader(e, last, body);
        body += UnitName(e) + QStringLiteral(" CH") + QString::number(e.channel) +
                QLatin1Char(' ') + LoadResString(StrId::kMailRecovered) + QLatin1Char('\n');
      }
    }
  }
  // The other-events title depends only on `others` not being empty, not on any switch, so a
  // destination with every other switch off still gets the bare title.
  if (!others.empty()) {
    body += LoadResString(StrId::kMailOtherTitle) + QLatin1Char('\n');
    struct OtherKind {
      int kind;
      StrId textId;
    };
    // Lines are grouped by kind in this fixed order, not in event order, and each kind restarts
    // its group headers.
    static constexpr OtherKind kOrder[] = {
        {kWarnSensorError, StrId::kMailSensorNg},  {kWarnSensorRecovered, StrId::kMailSensorOk},
        {kWarnRadioLost, StrId::kMailRadioError},  {kWarnRadioRecovered, StrId::kMailRadioOk},
        {kWarnBatteryLow, StrId::kMailBatteryLow}, {kWarnBatteryRecovered, StrId::kMailBatteryOk}};
    for (const OtherKind &o : kOrder) {
      const int c = WarningClassOfKind(o.kind);
      if (switches[c] == 0) continue;
      QString last;
      for (const WarningEvent &e : others) {
        if (e.kind != o.kind) continue;
        GroupHeader(e, last, body);
        body += UnitName(e) + QStringLiteral("  ") + LoadResString(o.textId) + QLatin1Char('\n');
        // The job is shared by all four bodies, so these flags end up set when a line of the class
        // was written into any destination's body.
        if (c == kSectionSensor) job.sensorEvent = 1;
        if (c == kSectionRadio) job.radioEvent = 1;
        if (c == kSectionBattery) job.batteryEvent = 1;
      }
    }
  }
  return true;
}

bool FormatWarningMailBodies(MailJob &job, int mode, std::array<QByteArray, 4> &bodies,
                             const ReadingList &basic, const ReadingList &details,
                             const ReadingList &integrated, std::vector<UnitWarningState> &states,
                             WarningEventList &newLimits, WarningEventList &newOthers,
                             const std::array<PendingWarnings, 4> &pending,
                             const PendingWarnings &late) {
  // The head is built once and copied into all four bodies.
  const PrmNetConfig &settings = job.settings;
  QString head;
  const QString text = WarpText(settings, "BODY");
  // When the BODY text is present it comes first, with one newline before it and two after.
  if (!text.isEmpty()) head += QLatin1Char('\n') + text + QStringLiteral("\n\n");
  head += HeadLines(settings);
  std::array<QString, 4> texts;
  texts.fill(head);

  int enable = 0;
  // With ENABLE missing or not 1, the bodies hold only the head (no end text), and no detection
  // runs, so the states and the new lists stay as they were.
  if (GetItemInt("ENABLE", settings.GetWARP().get(), enable) != 0 || enable != 1) {
    for (int d = 0; d < 4; ++d) bodies[d] = BodyBytes(texts[d]);
    return false;
  }

  // The switches must be set before the formatting, since each destination reads its own row of
  // them.
  SetWarningSectionSwitches(job);
  DetectWarningEvents(mode, states, newLimits, newOthers, settings, basic, details, integrated);
  // Late events go before the new ones, so each body lists older findings first. The new lists
  // given back to the caller hold only this analysis's events.
  WarningEventList limits = late.limits;
  limits.insert(limits.end(), newLimits.begin(), newLimits.end());
  WarningEventList others = late.others;
  others.insert(others.end(), newOthers.begin(), newOthers.end());
  // Each body gets the combined current events and then that destination's pending ones, through
  // two FormatWarningLine calls, so each part carries its own titles. A destination whose switches
  // take nothing still gets the head and the end text.
  for (int d = 0; d < 4; ++d) {
    if (!FormatWarningLine(job, limits, texts[d], others, job.sectionSwitch[d])) return false;
    if (!FormatWarningLine(job, pending[d].limits, texts[d], pending[d].others,
                           job.sectionSwitch[d])) {
      return false;
    }
    texts[d] += EndLines();
  }
  for (int d = 0; d < 4; ++d) bodies[d] = BodyBytes(texts[d]);
  return true;
}

bool WriteWarningMailBodies(MailJob &job, int mode, const std::array<QString, 4> &bodyPaths,
                            const ReadingList &basic, const ReadingList &details,
                            const ReadingList &integrated, std::vector<UnitWarningState> &states,
                            WarningEventList &newLimits, WarningEventList &newOthers,
                            const std::array<PendingWarnings, 4> &pending,
                            const PendingWarnings &late) {
  // All four files are written even when the formatting returned false, so with ENABLE off the
  // files hold the head lines.
  std::array<QByteArray, 4> bodies;
  const bool formatted = FormatWarningMailBodies(job, mode, bodies, basic, details, integrated,
                                                 states, newLimits, newOthers, pending, late);
  bool ok = true;
  // `ok` comes last in the expression, so one failure does not skip the later writes. An empty
  // path counts as a failure for that destination.
  for (int d = 0; d < 4; ++d)
    ok = !bodyPaths[d].isEmpty() && WriteFileChecked(bodyPaths[d], bodies[d]) && ok;
  return formatted && ok;
}

QByteArray FormatWarningResendMailBody(MailJob &job, const WarningEventList &limits,
                                       const WarningEventList &others, int destination) {
  // Unlike the pass bodies, the BODY framing is written even when the text is empty, which gives
  // three leading newlines.
  if (destination < 1 || destination > 4) return QByteArray();
  QString body = QLatin1Char('\n') + WarpText(job.settings, "BODY") + QStringLiteral("\n\n") +
                 HeadLines(job.settings);
  if (!FormatWarningLine(job, limits, body, others, job.sectionSwitch[destination - 1])) {
    return QByteArray();
  }
  body += EndLines();
  return BodyBytes(body);
}

bool WriteWarningResendMailBody(MailJob &job, const QString &bodyPath,
                                const WarningEventList &limits, const WarningEventList &others,
                                int destination) {
  const QByteArray body = FormatWarningResendMailBody(job, limits, others, destination);
  // An empty body (destination outside 1-4) or an empty path fails without touching a file.
  return !body.isEmpty() && !bodyPath.isEmpty() && WriteFileChecked(bodyPath, body);
}

}  // namespace qz
