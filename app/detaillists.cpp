// The base-unit, group and relay detail lists of the main view.
#include "app/mainview.h"

#include "common/clock.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/intervaltext.h"
#include "common/resstring.h"
#include "model/netquery.h"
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

}  // namespace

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

FolderItems FolderItemsOf(const PrmNetConfig &config) {
  const CmdBase *prm = config.GetQZ800Prm().get();
  FolderItems items;
  items.downloadSaveDir = ItemText(prm, "DownloadSaveDir");
  items.downloadSaveTextDir = ItemText(prm, "DownloadSaveTextDir");
  items.monitoringSaveDir = ItemText(prm, "MonitoringSaveDir");
  return items;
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

}  // namespace qz
