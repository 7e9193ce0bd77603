// The network model of the simulator's sample network (sim/sample-network.txt) as the download
// tests register it: base unit "HQ", group "OFFICE" with relay 1, and the remote units a test adds,
// each with its data folder.
#pragma once

#include "common/textconv.h"
#include "model/netconfig.h"

#include <QDir>
#include <QString>

#include <cstdint>
#include <vector>

namespace qz::test {

inline RegGroup OfficeGroup() {
  RegGroup office;
  office.name = QStringLiteral("OFFICE");
  office.channel = 1;
  office.groupIdLow = 0x04030201;
  office.groupIdHigh = 0x08070605;
  return office;
}

// The base unit "HQ" saving downloads below `dataDir`, group "OFFICE" and (unless `withRelay` is
// false) relay 1 in it.
inline void AddSampleOffice(PrmNetConfig &config, const QString &dataDir, bool withRelay = true) {
  const RegGroup office = OfficeGroup();
  config.SetBaseSerial(0x009A0001);
  config.GetUINF()->paramMap["NAME"] = TextToItemBytes("HQ");
  config.GetQZ800Prm()->paramMap["DownloadSaveDir"] = TextToItemBytes(dataDir.toStdString());
  config.AddGroup(office);
  if (!withRelay) return;
  RegRelay relay;
  relay.group = office;
  relay.number = 1;
  relay.serial = 0x009A1001;
  config.AddRelay(relay);
}

// A remote unit of "OFFICE" (route 1: behind the relay) and its folder OFFICE/<name> below
// `dataDir`; false when the folder cannot be made.
inline bool AddOfficeUnit(PrmNetConfig &config, const QString &dataDir, std::uint32_t serial,
                          int number, int route, const char *name) {
  const RegGroup office = OfficeGroup();
  RegRemoteUnit u;
  u.serial = serial;
  u.groupName = office.name;
  u.groupIdLow = office.groupIdLow;
  u.groupIdHigh = office.groupIdHigh;
  u.channel = office.channel;
  u.number = number;
  u.route = static_cast<std::uint8_t>(route);
  u.name = QLatin1String(name);
  config.AddRemoteUnit(u);
  return QDir().mkpath(dataDir + QStringLiteral("/OFFICE/") + QLatin1String(name));
}

// Builds the group list once every unit is in.
inline void AssignGroups(PrmNetConfig &config) {
  std::vector<GroupInfo> list;
  BuildGroupInfoList(config, list);
  config.AssignGroupList(list);
}

}  // namespace qz::test
