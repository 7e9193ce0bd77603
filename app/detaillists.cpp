// The base-unit, group and relay detail lists of the main view.
#include "app/mainview.h"

#include "common/clock.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/intervaltext.h"
#include "common/resstring.h"
#include "model/netquery.h"
#include "model/unitutil.h"
#include "model/prmbase.h"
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

QString ItemText(const CmdBase *cmd, const char *key) {
  QString value;
  if (cmd == nullptr || GetItemText(key, cmd, value) != 0) return QString();
  return value;
}

QString OnOff(bool on) { return LoadResString(on ? 1102 : 1103); }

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
      const unsigned id = sensorType == 0xA3 ? 2183 : sensorType == 0xA4 ? 2184
                          : sensorType == 0xA5 ? 2185 : 2135;
      return {id, id};
    }
    default:
      return {2135, 2135};
  }
}

}  // namespace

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
  SetValue(list, 6, FormatDurationDhms(ItemInt(config_.GetCURP().get(), "INT") * 60));
  SetValue(list, 7, RouteText(config_.GetMonitoringSendRoute()));
  SetValue(list, 8, currentOn_ && ItemInt(prm, "SaveMonitoringFile") != 0
                        ? GetMonitoringFolder(folders)
                        : QString());
  SetValue(list, 9, OnOff(autoDownloadOn_));
  SetValue(list, 10, LoadResString(IsOldDownloadFormat(config_) ? 2034 : 2033));
  SetValue(list, 11, RouteText(config_.GetDownloadSendRoute()));
  SetValue(list, 12, autoDownloadOn_ && ItemInt(prm, "SaveDownloadFile") != 0
                         ? WithoutFinalSeparator(GetDataFolder(folders, {}))
                         : QString());
  SetValue(list, 13, autoDownloadOn_ && ItemInt(prm, "SaveDownloadText") != 0
                         ? WithoutFinalSeparator(GetTextFolder(folders, {}))
                         : QString());

  if (!autoDownloadOn_) {
    // Failed deliveries of automatic downloads are forgotten while they are off. A file that
    // cannot be removed is reported, and the list is shown all the same.
    const QString sendFail = JoinPath(GetLogFolder(), QStringLiteral("SendFail.txt"));
    if (QFile::exists(sendFail) && !QFile::remove(sendFail) && messageWindow_) {
      messageWindow_->AddMessage(LoadResString(kWriteFailedId) + QStringLiteral("\r\n") +
                                 sendFail);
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

  SetValue(list, 0, items_[index].name);
  QString key = items_[index].key;
  if (model == 0x61) {
    QString name;
    key += QStringLiteral("  (") + GetModelNameText(serial, name, unit.sensorType) +
           QLatin1Char(')');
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
      attributes = Arg(2180, {LoadResString(1095), LoadResString(1096), temperature,
                              LoadResString(1011)});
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
}

}  // namespace qz
