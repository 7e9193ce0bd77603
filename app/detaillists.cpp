// The detail lists of the main view: base unit, group, relay and remote unit.
#include "app/mainview.h"
#include "app/schedule.h"
#include "common/modelcode.h"

#include "common/clock.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/intervaltext.h"
#include "common/resstring.h"
#include "model/chkindtext.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "model/prmbase.h"
#include "model/unitutil.h"
#include "platform/usbconv.h"
#include "protocol/cmdbase.h"

#include <QFile>

namespace qz {
namespace {

// Returns defaultValue both for a null command and when GetItemInt reports failure with a nonzero
// result, so a failed lookup never yields a partly written value.
int ItemInt(const CmdBase *cmd, const char *key, int defaultValue = 0) {
  int value = defaultValue;
  if (cmd == nullptr || GetItemInt(key, cmd, value) != 0) return defaultValue;
  return value;
}

QString OnOff(bool on) {
  return LoadResString(on ? StrId::kOn : StrId::kOff);
}

// Strips any run of trailing slashes or backslashes but keeps at least one character: "C:\data\\"
// becomes "C:\data", while "/" stays "/".
QString WithoutFinalSeparator(QString path) {
  while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))) {
    path.chop(1);
  }
  return path;
}

// Writes column 1 of a top-level row and repeats it as the tooltip; a row index the list does not
// have is skipped without effect.
void SetValue(QTreeWidget *list, int row, const QString &text) {
  if (QTreeWidgetItem *item = list->topLevelItem(row)) {
    item->setText(1, text);
    item->setToolTip(1, text);
  }
}

// UNITS 1 in the UINF command selects Fahrenheit; any other value selects Celsius, and so does a
// missing command or item, because ItemInt then returns 0.
QString TemperatureText(const PrmNetConfig &config) {
  return LoadResString(ItemInt(config.GetUINF().get(), "UNITS") == 1 ? StrId::kFahrenheit
                                                                     : StrId::kCelsius);
}

// Puts the arguments, in order, into successive "%s" markers. Arguments left over once no marker
// remains are dropped, and markers left without an argument stay as literal "%s".
QString Arg(StrId id, const QStringList &args) {
  QString text = LoadResString(id);
  for (const QString &arg : args) {
    const qsizetype at = text.indexOf(QStringLiteral("%s"));
    if (at < 0) break;
    text.replace(at, 2, arg);
  }
  return text;
}

// Label suffixes of the limit rows, by model code.
std::vector<StrId> LimitSuffixes(int model, std::uint8_t sensorType) {
  // Gives one suffix per limit row, in the order of kLimitLabels (upper, then lower, for each
  // channel). The QZ-852's last two entries belong to its upper-only integrated values, so its 6
  // blocks give 10 entries.
  switch (model) {
    case kModelQz826:
    case kModelQz831:
      return {StrId::kTemperature, StrId::kTemperature, StrId::kHumidity, StrId::kHumidity};
    case kModelQz852:
      return {StrId::kIlluminance, StrId::kIlluminance, StrId::kUvIntensity,
              StrId::kUvIntensity, StrId::kTemperature, StrId::kTemperature,
              StrId::kHumidity,    StrId::kHumidity,    StrId::kIntegratedIlluminance,
              StrId::kIntegratedUv};
    case kModelQz857:
      return {StrId::kCo2Concentration, StrId::kCo2Concentration, StrId::kTemperature,
              StrId::kTemperature,      StrId::kHumidity,         StrId::kHumidity};
    // The QZ-828 has one channel whose kind follows the sensor type byte: 0xA3, 0xA4 and 0xA5 pick
    // current loop, voltage and pulse input, and any other byte picks temperature.
    case kModelQz828: {
      const StrId id = sensorType == 0xA3   ? StrId::kCurrentLoop
                       : sensorType == 0xA4 ? StrId::kVoltage
                       : sensorType == 0xA5 ? StrId::kPulseInput
                                            : StrId::kTemperature;
      return {id, id};
    }
    default:
      return {StrId::kTemperature, StrId::kTemperature};
  }
}

// "イベント (立ち下がり)" for edge byte 1, else "イベント (立ち上がり)".
QString PulseEventText(std::uint8_t edge) {
  return LoadResString(StrId::kEvent) + QStringLiteral(" (") +
         LoadResString(edge == 1 ? StrId::kFallingEdge : StrId::kRisingEdge) + QLatin1Char(')');
}

// Warning blocks a model shows.
int LimitBlockCount(int model) {
  // Must agree with LimitSuffixes. FillLimitRows writes two rows for each of the first four blocks
  // and one for each later block, so 6 blocks give 10 rows, 3 give 6 and 2 give 4.
  switch (model) {
    case kModelQz826:
    case kModelQz831:
      return 2;
    case kModelQz852:
      return 6;
    case kModelQz857:
      return 3;
    default:
      return 1;
  }
}

// The text of one 16-bit limit by the channel kind of its block.
QString LimitValueText(const RemoteUnitInfo &unit, int model, int kind, std::int16_t limit,
                       int unitsSetting) {
  // The signed limit is reinterpreted as unsigned before conversion, so -1 is passed on as 65535.
  const int raw = static_cast<std::uint16_t>(limit);
  switch (kind) {
    case 13:
      // Conversion code 0 Celsius, 1 Fahrenheit; the other codes are not temperatures.
      return QString::asprintf("%5.1f", ConvertRawToValue(raw, unitsSetting == 1 ? 1 : 0));
    case 66:
      return QString::asprintf(
          "%d", static_cast<int>(QvQZ857Com_ConvertCO2ToData(static_cast<std::uint16_t>(raw))));
    case 73:
    case 85:
    case 80:
    case 86: {
      // Only the QZ-852 gets a text here. Kinds 73, 85, 80 and 86 map to conversion codes 3 to 6.
      // The converted number is discarded, and the text is the first one returned by
      // GetIllumiUvTexts, which is called after the conversion.
      if (model != kModelQz852) return QString();
      const int code = kind == 73 ? 3 : kind == 85 ? 4 : kind == 80 ? 5 : 6;
      ConvertRawToValue(raw, code);
      QString text1;
      QString text2;
      GetIllumiUvTexts(text1, text2);
      return text1;
    }
    // Kind 208 shows humidity as a whole number, truncated by the int cast. Kind 209 shows it with
    // one decimal in a field five wide.
    case 208:
      return QString::asprintf("%d", static_cast<int>(ConvertHumidity(raw)));
    case 209:
      return QString::asprintf("%5.1f", ConvertHumidity(raw));
    default:
      break;
  }
  // These kinds are formatted with their unit from the signed limit, not the unsigned raw value.
  // Any kind not handled above or here gives an empty text.
  if (kind == 77 || kind == 78 || (kind >= 128 && kind <= 132) || (kind >= 144 && kind <= 148)) {
    QString text;
    FormatValueWithUnit(limit, kind, text, QStringLiteral("%s %s"), false, &unit);
    return text;
  }
  return QString();
}

}  // namespace

// Applied to every detail list: a click selects the whole row, and the focus frame spans all
// columns.
void CQz800wMngView::SetDetailListStyles() {
  for (QTreeWidget *list : lists_) {
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    // Grid lines between the cells. A style sheet that draws the items draws a selected row's
    // text in the selection's text colour but no background of the selection unless told: it is
    // given, so that the text of a selected row does not vanish into the list's background.
    list->setStyleSheet(
        QStringLiteral("QTreeView::item { height: 18px; border-right: 1px solid #d4d4d4;"
                       " border-bottom: 1px solid #d4d4d4; }"
                       " QTreeView::item:selected { background-color: palette(highlight); }"));
  }
}

// Writes value texts into consecutive rows starting at `row` and leaves `row` just past the last
// row written or skipped, so the caller can continue below. A limit that is switched off gets an
// empty text, so a value shown for an earlier unit does not remain.
void FillLimitRows(QTreeWidget *list, const RemoteUnitInfo &unit, int model, int unitsSetting,
                   int &row) {
  const auto write = [list](int r, const QString &text) {
    if (QTreeWidgetItem *item = list->topLevelItem(r)) {
      item->setText(1, text);
      item->setToolTip(1, text);
    }
  };
  const int blocks = LimitBlockCount(model);
  for (int b = 0; b < blocks; ++b) {
    // Blocks 0 to 3 take their channel kind from the unit. Blocks 4 and 5 exist only for the
    // QZ-852 (LimitBlockCount 6) and are fixed to kinds 80 and 86.
    const int kind = b < 4 ? unit.kinds[b] : b == 4 ? 80 : 86;
    const bool upperOn = unit.upperOn[b] == 1;
    const bool lowerOn = unit.lowerOn[b] == 1;
    // A pulse channel (kind 77 or 78) with either limit on and edge byte 1 or 17 shows the event
    // text in its upper row and skips both rows. Its lower row stays as the caller cleared it.
    // With byte 17 the text is the rising edge, because PulseEventText treats only 1 as falling.
    if ((kind == 77 || kind == 78) && (upperOn || lowerOn) &&
        (unit.modelByte2A == 1 || unit.modelByte2A == 17)) {
      write(row, PulseEventText(unit.modelByte2A));
      row += 2;
      continue;
    }
    write(row,
          upperOn ? LimitValueText(unit, model, kind, unit.upper[b], unitsSetting) : QString());
    ++row;
    if (b >= 4) continue;  // the integrated values of the QZ-852 have an upper limit only
    write(row,
          lowerOn ? LimitValueText(unit, model, kind, unit.lower[b], unitsSetting) : QString());
    ++row;
  }
}

// For a voltage sensor only range 10 gives volts; every other range gives millivolts. An unknown
// sensor type falls back to the temperature text, as LimitSuffixes does.
QString GetQZ828UnitText(std::uint8_t sensorType, std::uint32_t range,
                         const QString &temperatureText) {
  switch (sensorType) {
    case 0xA3:
      return LoadResString(StrId::kMilliAmp);
    case 0xA4:
      return LoadResString(range == 10 ? StrId::kVolt : StrId::kMilliVolt);
    case 0xA5:
      return LoadResString(StrId::kPulse);
    default:
      return temperatureText;
  }
}

// Codes 0, 1 and 2 are the three delivery routes and 0xFF means none; any other code gives an
// empty cell.
QString RouteText(int route) {
  switch (route) {
    case 0:
      return LoadResString(StrId::kRouteMail);
    case 1:
      return LoadResString(StrId::kRouteFtp);
    case 2:
      return LoadResString(StrId::kRouteHttp);
    case 0xFF:
      return LoadResString(StrId::kRouteNone);
    default:
      return QString();
  }
}

// Fills the fourteen rows of the base-unit list for tree item `index` from the view's
// configuration. It also rewrites the view's three switch copies, so those members change each
// time the base list is filled.
void CQz800wMngView::FillBaseList(int index) {
  QTreeWidget *list = lists_[kBaseList];
  const CmdBase *uinf = config_.GetUINF().get();
  const CmdBase *prm = config_.GetQZ800Prm().get();
  std::uint32_t serial = 0;
  // Without a UINF command the serial stays 0 and is shown as 00000000.
  if (uinf != nullptr) GetItemSerial(uinf, serial);
  const QString temperature =
      LoadResString(ItemInt(uinf, "UNITS") == 1 ? StrId::kFahrenheit : StrId::kCelsius);
  const ConfigSwitches switches = SwitchesOf(config_);
  const bool warningOn = switches.warning;
  const bool currentOn = switches.current;
  const bool autoDownloadOn = switches.autoDownload;
  // The view's copies; the patrol makes its own from the configuration it takes.
  warningOn_ = warningOn;
  currentOn_ = currentOn;
  autoDownloadOn_ = autoDownloadOn;
  const FolderItems folders = FolderItemsOf(config_);

  SetValue(list, 0, items_[index].name);
  // Shows the serial as eight upper-case hex digits with leading zeros: 0x1A2B appears as
  // 00001A2B.
  SetValue(list, 1, QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper());
  SetValue(list, 2, temperature);
  // The date row shows the current time in the view's date format, not a time read from the unit.
  SetValue(list, 3, FormatDateTemplate(NowSeconds(), dateFormat_));
  SetValue(list, 4, OnOff(warningOn));
  SetValue(list, 5, OnOff(currentOn));
  SetValue(
      list, 6,
      FormatDurationDhms(CurrentValuesIntervalSeconds(ItemInt(config_.GetCURP().get(), "INT"))));
  SetValue(list, 7, RouteText(config_.GetMonitoringSendRoute()));
  // A folder is shown only when both the feature and its save setting are on; otherwise the row is
  // blanked.
  SetValue(list, 8,
           currentOn && ItemInt(prm, "SaveMonitoringFile") != 0 ? GetMonitoringFolder(folders)
                                                                : QString());
  SetValue(list, 9, OnOff(autoDownloadOn));
  SetValue(list, 10,
           LoadResString(IsOldDownloadFormat(config_) ? StrId::kQuorvelFormat : StrId::kXmlFormat));
  SetValue(list, 11, RouteText(config_.GetDownloadSendRoute()));
  SetValue(list, 12,
           autoDownloadOn && ItemInt(prm, "SaveDownloadFile") != 0
               ? WithoutFinalSeparator(GetDataFolder(folders, {}))
               : QString());
  SetValue(list, 13,
           autoDownloadOn && ItemInt(prm, "SaveDownloadText") != 0
               ? WithoutFinalSeparator(GetTextFolder(folders, {}))
               : QString());

  if (!autoDownloadOn) {
    // Failed deliveries of automatic downloads are forgotten while they are off. A file that
    // cannot be removed is reported, and the list is shown all the same.
    const QString sendFail = JoinPath(GetLogFolder(), QStringLiteral("SendFail.txt"));
    // The file is removed only if it exists. When there is no message window, a failed removal is
    // not reported.
    if (QFile::exists(sendFail) && !QFile::remove(sendFail) && messageWindow_) {
      messageWindow_->AddMessage(
          LoadResString(StrId::kSendFailNotDeleted).replace(QStringLiteral("%s"), sendFail));
    }
  }
}

void CQz800wMngView::FillGroupList(int index) {
  QTreeWidget *list = lists_[kGroupList];
  GroupId id{};
  GroupInfo group;
  // When the key does not parse or the group is not found, the rows are filled from a
  // value-initialised GroupInfo, so values from the previous item are not left behind.
  if (!ParseGroupIdText(items_[index].key, id) || !FindGroupInfo(config_, group, id)) {
    group = GroupInfo{};
  }
  SetValue(list, 0, items_[index].name);
  SetValue(list, 1, QString::number(group.channel));
  SetValue(list, 2, QString::number(group.relayCount));
  SetValue(list, 3, QString::number(group.remoteCount));
}

// Row 0 shows the item's number and row 1 its key, taken directly from the tree item without
// looking up the configuration.
void CQz800wMngView::FillRelayList(int index) {
  QTreeWidget *list = lists_[kRelayList];
  SetValue(list, 0, items_[index].number);
  SetValue(list, 1, items_[index].key);
}

// The item key is the unit's serial in hex. If the key does not parse, or no unit with that serial
// is found, the method returns early and every row keeps its previous text and label.
void CQz800wMngView::FillRemoteUnitList(int index) {
  QTreeWidget *list = lists_[kRemoteList];
  bool ok = false;
  const std::uint32_t serial = items_[index].key.toUInt(&ok, 16);
  GroupInfo group;
  RemoteUnitInfo unit;
  if (!ok || !FindRemoteUnit(config_, group, serial, unit)) return;
  const int model = ModelCodeOf(serial);
  const QString temperature = TemperatureText(config_);

  static const StrId kLimitLabels[10] = {StrId::kUpperLimitCh1Item, StrId::kLowerLimitCh1Item,
                                         StrId::kUpperLimitCh2Item, StrId::kLowerLimitCh2Item,
                                         StrId::kUpperLimitCh3Item, StrId::kLowerLimitCh3Item,
                                         StrId::kUpperLimitCh4Item, StrId::kLowerLimitCh4Item,
                                         StrId::kUpperLimitCh5Item, StrId::kUpperLimitCh6Item};
  const std::vector<StrId> suffixes = LimitSuffixes(model, unit.sensorType);
  // Rows 8 to 17 are the limit rows. Each is cleared and relabelled, and rows past the model's
  // suffix count get no label; for a QZ-826 only rows 8 to 11 are labelled. The loop stops at the
  // first row the list lacks.
  for (int i = 0; i < 10; ++i) {
    QTreeWidgetItem *row = list->topLevelItem(8 + i);
    if (row == nullptr) break;
    row->setText(1, QString());
    row->setText(0, i < static_cast<int>(suffixes.size())
                        ? LoadResString(kLimitLabels[i]) + QStringLiteral("  (") +
                              LoadResString(suffixes[i]) + QLatin1Char(')')
                        : QString());
  }
  // The labels have just changed with the model, so the label column is fitted again before the
  // values are written.
  FitLabelColumn(list);

  SetValue(list, 0, items_[index].name);
  QString key = items_[index].key;
  // For a QZ-828 the key is followed by the model name that GetModelNameText derives from the
  // sensor type.
  if (model == kModelQz828) {
    QString name;
    key +=
        QStringLiteral("  (") + GetModelNameText(serial, name, unit.sensorType) + QLatin1Char(')');
  }
  SetValue(list, 1, key);
  QString number = items_[index].number;
  // These two models show a pair of consecutive numbers: number 5 appears as "5, 6". A number that
  // is not numeric converts to 0 and is paired with 1.
  if (model == kModelQz852 || model == kModelQz857) {
    number = QStringLiteral("%1, %2").arg(number).arg(number.toInt() + 1);
  }
  SetValue(list, 2, number);
  // Bit 0x01 of the unit flags drives row 3 and bit 0x04 drives row 5, except where the mode below
  // replaces row 5.
  SetValue(list, 3, OnOff((unit.flags & 0x01) != 0));
  SetValue(list, 4, FormatIntervalShort(unit.judgeTime[0]));
  QString download = OnOff((unit.flags & 0x04) != 0);
  if (model == kModelQz852 || model == kModelQz857) {
    // For these models the download row follows the mode instead of bit 0x04: 3 is off, 1 is the
    // light/UV or CO2 set, 2 is temperature and humidity, and any other mode is plain on.
    const int mode = model == kModelQz852 ? GetDownloadModeQZ852(unit) : GetDownloadModeQZ857(unit);
    download = mode == 3   ? LoadResString(StrId::kOff)
               : mode == 1 ? LoadResString(model == kModelQz852 ? StrId::kOnLightUv : StrId::kOnCo2)
               : mode == 2 ? LoadResString(StrId::kOnTempHumidity)
                           : LoadResString(StrId::kOn);
  }
  SetValue(list, 5, download);
  SetValue(list, 6, FormatDurationMinSec(unit.recordInterval));
  // Each attribute template takes one unit text per channel, in channel order, and the texts are
  // filled in through Arg.
  QString attributes;
  switch (model) {
    case kModelQz826:
    case kModelQz831:
      attributes = Arg(StrId::kAttributesTwoCh, {temperature, LoadResString(StrId::kPercent)});
      break;
    case kModelQz852:
      attributes =
          Arg(StrId::kAttributesFourCh, {LoadResString(StrId::kLux), LoadResString(StrId::kUv),
                                         temperature, LoadResString(StrId::kPercent)});
      break;
    case kModelQz828:
      attributes = Arg(StrId::kAttributesOneCh,
                       {GetQZ828UnitText(unit.sensorType, unit.scale1.range, temperature)});
      break;
    case kModelQz857:
      attributes = Arg(StrId::kAttributesThreeCh,
                       {LoadResString(StrId::kPpm), temperature, LoadResString(StrId::kPercent)});
      break;
    default:
      attributes = Arg(StrId::kAttributesOneCh, {temperature});
      break;
  }
  SetValue(list, 7, attributes);

  int row = 8;
  // The limit rows start at row 8, directly below the fixed rows 0 to 7 filled above.
  FillLimitRows(list, unit, model, GetUnitsSetting(config_), row);
}

}  // namespace qz
