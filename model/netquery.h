// Read-only questions asked of the network model.
#pragma once

#include "common/folders.h"
#include "model/netconfig.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace qz {

// The registered remote unit with this serial: copies of its group (header and both lists) and
// of its record. Not found: false, `unit` all zero and the header of `group` zero (its lists
// are left as they were).
bool FindRemoteUnit(const PrmNetConfig &config, GroupInfo &group, std::uint32_t serial,
                    RemoteUnitInfo &unit);

// The same search without copies: the unit's record where it stands in the configuration (and
// its group, when asked for); null when there is none.
const RemoteUnitInfo *FindRemoteUnitRecord(const PrmNetConfig &config, std::uint32_t serial,
                                           const GroupInfo **group = nullptr);

// The first group with this identifier; false leaves `out` unchanged.
bool FindGroupInfo(const PrmNetConfig &config, GroupInfo &out, const GroupId &id);

// The group's relay with this number; false leaves `out` unchanged.
bool FindRelayInfo(const GroupInfo &group, std::uint8_t number, RelayInfo &out);

// The serial of the remote unit of the group that holds this remote number (a two-number unit
// holds its number and the next); 0 when none does.
std::uint32_t FindSerialByUnitNumber(const PrmNetConfig &config, const GroupId &id,
                                     std::uint8_t number);

// The highest remote number in use (the second number of a two-number unit counts); 0 for none.
std::uint8_t GetMaxUnitNumber(const std::vector<RemoteUnitInfo> &units);

// The remote units of all groups.
int CountRemoteUnits(const PrmNetConfig &config);

bool HasQZ852Unit(const PrmNetConfig &config);
bool HasQZ857Unit(const PrmNetConfig &config);
bool GroupHasQZ852Unit(const PrmNetConfig &config, const GroupId &id);
bool GroupHasQZ828Unit(const PrmNetConfig &config, const GroupId &id);
bool GroupHasQZ857Unit(const PrmNetConfig &config, const GroupId &id);

// Automatic-download mode of the two USB models: 3 off; otherwise from the download-channel
// byte, 1 its first pair, 2 its second pair, 0 both or neither.
int GetDownloadModeQZ852(const RemoteUnitInfo &unit);
int GetDownloadModeQZ857(const RemoteUnitInfo &unit);

// The DateTimeFormat setting, or "*Y-*m-*d *H:*i:*s" when it is empty.
QString GetDateTimeFormatOrDefault(const PrmNetConfig &config);

// The base unit's temperature-unit setting: the UNITS item of UINF (1 Fahrenheit, any other
// value Celsius); 0 when absent.
int GetUnitsSetting(const PrmNetConfig &config);

// The folder items (DownloadSaveDir, DownloadSaveTextDir, MonitoringSaveDir) of the
// configuration's program settings record, for the folder functions of common/folders.h.
FolderItems FolderItemsOf(const PrmNetConfig &config);

// False when the DownloadFormat setting is 1 (the XML data format).
bool IsOldDownloadFormat(const PrmNetConfig &config);

}  // namespace qz
