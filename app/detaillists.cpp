// The detail lists of the main view: base unit, group, relay and remote unit.
#include "app/mainview.h"
#include "app/schedule.h"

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

constexpr unsigned kWriteFailedId = 2001;

int ItemInt(const CmdBase *cmd, const char *key, int defaultValue = 0) {
  int value = defaultValue;
  if (cmd == nullptr || GetItemInt(key, cmd, value) != 0) return defaultValue;
  return value;
}

QString OnOff(bool on) {
  return LoadResString(on ? 1102 : 1103);
}

QString WithoutFinalSeparator(QString path) {
  while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))) {
    path.chop(1);
  }
  return path;
}

void SetValue(QTreeWidget *list, int row, const QString &text) {
  if (QTreeWidgetItem *item = list->topLevelItem(row)) {
    item->setText(1, text);
    item->setToolTip(1, text);
  }
}

QString TemperatureText(const PrmNetConfig &config) {
  return LoadResString(ItemInt(config.GetUINF().get(), "UNITS") == 1 ? 1010 : 1009);
}

QString Arg(unsigned id, const QStringList &args) {
  QString text = LoadResString(id);
  for (const QString &arg : args) {
    const qsizetype at = text.indexOf(QStringLiteral("%s"));
    if (at < 0) break;
    text.replace(at, 2, arg);
  }
  return text;
}

// Label suffixes of the limit rows, by model code.
std::vector<unsigned> LimitSuffixes(int model, std::uint8_t sensorType) {
  switch (model) {
    case 0x5E:
    case 0x63:
      return {2135, 2135, 2136, 2136};
    case 0x60:
      return {2137, 2137, 2138, 2138, 2135, 2135, 2136, 2136, 2139, 2140};
    case 0x62:
      return {2196, 2196, 2135, 2135, 2136, 2136};
    case 0x61: {
      const unsigned id = sensorType == 0xA3   ? 2183
                          : sensorType == 0xA4 ? 2184
                          : sensorType == 0xA5 ? 2185
                                               : 2135;
      return {id, id};
    }
    default:
      return {2135, 2135};
  }
}

// "イベント (立ち下がり)" for edge byte 1, else "イベント (立ち上がり)".
QString PulseEventText(std::uint8_t edge) {
  return LoadResString(2186) + QStringLiteral(" (") + LoadResString(edge == 1 ? 2188 : 2187) +
         QLatin1Char(')');
}

// Warning blocks a model shows.
int LimitBlockCount(int model) {
  switch (model) {
    case 0x5E:
    case 0x63:
      return 2;
    case 0x60:
      return 6;
    case 0x62:
      return 3;
    default:
      return 1;
  }
}

// The text of one 16-bit limit by the channel kind of its block.
QString LimitValueText(const RemoteUnitInfo &unit, int model, int kind, std::int16_t limit,
                       int unitsSetting) {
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
      if (model != 0x60) return QString();
      const int code = kind == 73 ? 3 : kind == 85 ? 4 : kind == 80 ? 5 : 6;
      ConvertRawToValue(raw, code);
      QString text1;
      QString text2;
      GetIllumiUvTexts(text1, text2);
      return text1;
    }
    case 208:
      return QString::asprintf("%d", static_cast<int>(ConvertHumidity(raw)));
    case 209:
      return QString::asprintf("%5.1f", ConvertHumidity(raw));
    default:
      break;
  }
  if (kind == 77 || kind == 78 || (kind >= 128 && kind <= 132) || (kind >= 144 && kind <= 148)) {
    QString text;
    FormatValueWithUnit(limit, kind, text, QStringLiteral("%s %s"), false, &unit);
    return text;
  }
  return QString();
}

}  // namespace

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
    const int kind = b < 4 ? unit.kinds[b] : b == 4 ? 80 : 86;
    const bool upperOn = unit.upperOn[b] == 1;
    const bool lowerOn = unit.lowerOn[b] == 1;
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

QString GetQZ828UnitText(std::uint8_t sensorType, std::uint32_t range,
                         const QString &temperatureText) {
  switch (sensorType) {
    case 0xA3:
      return LoadResString(1108);
    case 0xA4:
      return LoadResString(range == 10 ? 1012 : 1107);
    case 0xA5:
      return LoadResString(1013);
    default:
      return temperatureText;
  }
}

QString RouteText(int route) {
  switch (route) {
    case 0:
      return LoadResString(1224);
    case 1:
      return LoadResString(1225);
    case 2:
      return LoadResString(1226);
    case 0xFF:
      return LoadResString(1253);
    default:
      return QString();
  }
}

void CQz800wMngView::FillBaseList(int index) {
  QTreeWidget *list = lists_[kBaseList];
  const CmdBase *uinf = config_.GetUINF().get();
  const CmdBase *prm = config_.GetQZ800Prm().get();
  std::uint32_t serial = 0;
  if (uinf != nullptr) GetItemSerial(uinf, serial);
  const QString temperature = LoadResString(ItemInt(uinf, "UNITS") == 1 ? 1010 : 1009);
  warningOn_ = ItemInt(config_.GetWARP().get(), "ENABLE") == 1;
  currentOn_ = ItemInt(config_.GetCURP().get(), "ENABLE") == 1;
  autoDownloadOn_ = ItemInt(config_.GetSUCP().get(), "ENABLE") == 1;
  const FolderItems folders = FolderItemsOf(config_);

  SetValue(list, 0, items_[index].name);
  SetValue(list, 1, QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper());
  SetValue(list, 2, temperature);
  SetValue(list, 3, FormatDateTemplate(NowSeconds(), dateFormat_));
  SetValue(list, 4, OnOff(warningOn_));
  SetValue(list, 5, OnOff(currentOn_));
  SetValue(
      list, 6,
      FormatDurationDhms(CurrentValuesIntervalSeconds(ItemInt(config_.GetCURP().get(), "INT"))));
  SetValue(list, 7, RouteText(config_.GetMonitoringSendRoute()));
  SetValue(list, 8,
           currentOn_ && ItemInt(prm, "SaveMonitoringFile") != 0 ? GetMonitoringFolder(folders)
                                                                 : QString());
  SetValue(list, 9, OnOff(autoDownloadOn_));
  SetValue(list, 10, LoadResString(IsOldDownloadFormat(config_) ? 2034 : 2033));
  SetValue(list, 11, RouteText(config_.GetDownloadSendRoute()));
  SetValue(list, 12,
           autoDownloadOn_ && ItemInt(prm, "SaveDownloadFile") != 0
               ? WithoutFinalSeparator(GetDataFolder(folders, {}))
               : QString());
  SetValue(list, 13,
           autoDownloadOn_ && ItemInt(prm, "SaveDownloadText") != 0
               ? WithoutFinalSeparator(GetTextFolder(folders, {}))
               : QString());

  if (!autoDownloadOn_) {
    // Failed deliveries of automatic downloads are forgotten while they are off. A file that
    // cannot be removed is reported, and the list is shown all the same.
    const QString sendFail = JoinPath(GetLogFolder(), QStringLiteral("SendFail.txt"));
    if (QFile::exists(sendFail) && !QFile::remove(sendFail) && messageWindow_) {
      messageWindow_->AddMessage(LoadResString(kWriteFailedId) + QStringLiteral("\r\n") + sendFail);
    }
  }
}

void CQz800wMngView::FillGroupList(int index) {
  QTreeWidget *list = lists_[kGroupList];
  GroupId id{};
  GroupInfo group;
  if (!ParseGroupIdText(items_[index].key, id) || !FindGroupInfo(config_, group, id)) {
    group = GroupInfo{};
  }
  SetValue(list, 0, items_[index].name);
  SetValue(list, 1, QString::number(group.channel));
  SetValue(list, 2, QString::number(group.relayCount));
  SetValue(list, 3, QString::number(group.remoteCount));
}

void CQz800wMngView::FillRelayList(int index) {
  QTreeWidget *list = lists_[kRelayList];
  SetValue(list, 0, items_[index].number);
  SetValue(list, 1, items_[index].key);
}

void CQz800wMngView::FillRemoteUnitList(int index) {
  QTreeWidget *list = lists_[kRemoteList];
  bool ok = false;
  const std::uint32_t serial = items_[index].key.toUInt(&ok, 16);
  GroupInfo group;
  RemoteUnitInfo unit;
  if (!ok || !FindRemoteUnit(config_, group, serial, unit)) return;
  const int model = static_cast<int>((serial >> 17) & 0x7F);
  const QString temperature = TemperatureText(config_);

  static const unsigned kLimitLabels[10] = {1193, 1192, 1195, 1194, 1202,
                                            1201, 1204, 1203, 1205, 1206};
  const std::vector<unsigned> suffixes = LimitSuffixes(model, unit.sensorType);
  for (int i = 0; i < 10; ++i) {
    QTreeWidgetItem *row = list->topLevelItem(8 + i);
    if (row == nullptr) break;
    row->setText(1, QString());
    row->setText(0, i < static_cast<int>(suffixes.size())
                        ? LoadResString(kLimitLabels[i]) + QStringLiteral("  (") +
                              LoadResString(suffixes[i]) + QLatin1Char(')')
                        : QString());
  }
  FitLabelColumn(list);

  SetValue(list, 0, items_[index].name);
  QString key = items_[index].key;
  if (model == 0x61) {
    QString name;
    key +=
        QStringLiteral("  (") + GetModelNameText(serial, name, unit.sensorType) + QLatin1Char(')');
  }
  SetValue(list, 1, key);
  QString number = items_[index].number;
  if (model == 0x60 || model == 0x62) {
    number = QStringLiteral("%1, %2").arg(number).arg(number.toInt() + 1);
  }
  SetValue(list, 2, number);
  SetValue(list, 3, OnOff((unit.flags & 0x01) != 0));
  SetValue(list, 4, FormatIntervalShort(unit.judgeTime[0]));
  QString download = OnOff((unit.flags & 0x04) != 0);
  if (model == 0x60 || model == 0x62) {
    const int mode = model == 0x60 ? GetDownloadModeQZ852(unit) : GetDownloadModeQZ857(unit);
    download = mode == 3   ? LoadResString(1103)
               : mode == 1 ? LoadResString(model == 0x60 ? 2131 : 2197)
               : mode == 2 ? LoadResString(2132)
                           : LoadResString(1102);
  }
  SetValue(list, 5, download);
  SetValue(list, 6, FormatDurationMinSec(unit.recordInterval));
  QString attributes;
  switch (model) {
    case 0x5E:
    case 0x63:
      attributes = Arg(2179, {temperature, LoadResString(1011)});
      break;
    case 0x60:
      attributes =
          Arg(2180, {LoadResString(1095), LoadResString(1096), temperature, LoadResString(1011)});
      break;
    case 0x61:
      attributes = Arg(2178, {GetQZ828UnitText(unit.sensorType, unit.scale1.range, temperature)});
      break;
    case 0x62:
      attributes = Arg(2198, {LoadResString(2199), temperature, LoadResString(1011)});
      break;
    default:
      attributes = Arg(2178, {temperature});
      break;
  }
  SetValue(list, 7, attributes);

  int row = 8;
  FillLimitRows(list, unit, model, GetUnitsSetting(config_), row);
}

}  // namespace qz
