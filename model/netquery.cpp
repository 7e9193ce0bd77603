/*
 * Answers read-only questions about a PrmNetConfig: it finds units, groups, relays and serials,
 * counts units, checks which models a group holds, and reads a few settings from the
 * configuration's program settings and UINF records. Searches for groups and relays walk
 * config.Groups() or a group's relay list in order. Lookups of a unit by serial and of a serial by
 * number go to PrmNetConfig itself. The model checks share one chain of helpers: any group, or the
 * group with a given id, that holds a unit whose model code matches. Nothing here changes the
 * configuration, and results come back by return value or through output references.
 */
#include "model/netquery.h"

#include "common/modelcode.h"
#include "model/regcodec.h"

#include <algorithm>

namespace qz {

namespace {

// Units of these two models take two consecutive remote numbers, which GetMaxUnitNumber counts.
bool HoldsTwoNumbers(const RemoteUnitInfo &unit) {
  return unit.model == kModelQz852 || unit.model == kModelQz857;
}

bool GroupHasModel(const GroupInfo &group, std::uint8_t model) {
  return std::any_of(group.units.begin(), group.units.end(),
                     [&](const RemoteUnitInfo &u) { return u.model == model; });
}

bool AnyGroupHasModel(const PrmNetConfig &config, std::uint8_t model) {
  return std::any_of(config.Groups().begin(), config.Groups().end(),
                     [&](const GroupInfo &g) { return GroupHasModel(g, model); });
}

// Only the first group whose id matches is checked. An id that matches no group gives false.
bool GroupWithIdHasModel(const PrmNetConfig &config, const GroupId &id, std::uint8_t model) {
  for (const GroupInfo &g : config.Groups())
    if (g.id == id) return GroupHasModel(g, model);
  return false;
}

// When bit 2 of the unit's flags is clear, the mode is 3 whatever the mask holds. Otherwise mask
// bits 0 and 2 choose the mode: 0b001 gives 1, 0b100 gives 2, and both 0b101 and 0 give 0.
int DownloadMode(const RemoteUnitInfo &unit, std::uint8_t mask) {
  if ((unit.flags & 0b100) == 0) return 3;
  const bool first = (mask & 0b001) != 0;
  const bool second = (mask & 0b100) != 0;
  if (first && !second) return 1;
  if (!first && second) return 2;
  return 0;
}

}  // namespace

bool FindRemoteUnit(const PrmNetConfig &config, GroupInfo &group, std::uint32_t serial,
                    RemoteUnitInfo &unit) {
  const GroupInfo *g = nullptr;
  if (const RemoteUnitInfo *u = FindRemoteUnitRecord(config, serial, &g)) {
    group = *g;
    unit = *u;
    return true;
  }
  unit = RemoteUnitInfo{};
  group.ClearHeader();
  return false;
}

const RemoteUnitInfo *FindRemoteUnitRecord(const PrmNetConfig &config, std::uint32_t serial,
                                           const GroupInfo **group) {
  return config.FindUnit(serial, group);
}

bool FindGroupInfo(const PrmNetConfig &config, GroupInfo &out, const GroupId &id) {
  for (const GroupInfo &g : config.Groups()) {
    if (g.id != id) continue;
    out = g;
    return true;
  }
  return false;
}

// The loop does not stop at a match. When several relays share the number, `out` ends up holding
// the last of them.
bool FindRelayInfo(const GroupInfo &group, std::uint8_t number, RelayInfo &out) {
  bool found = false;
  for (const RelayInfo &r : group.relays) {
    if (r.number != number) continue;
    out = r;
    found = true;
  }
  return found;
}

std::uint32_t FindSerialByUnitNumber(const PrmNetConfig &config, const GroupId &id,
                                     std::uint8_t number) {
  return config.FindSerialByNumber(id, number);
}

std::uint8_t GetMaxUnitNumber(const std::vector<RemoteUnitInfo> &units) {
  std::uint8_t max = 0;
  for (const RemoteUnitInfo &u : units) {
    // A unit whose number is not above the running maximum is skipped. Example: numbers 2 (a
    // two-number model) then 3 set the maximum to 3 at the first unit, then skip the second, so
    // the result is 3.
    if (u.number <= max) continue;
    max = HoldsTwoNumbers(u) ? static_cast<std::uint8_t>(u.number + 1) : u.number;
  }
  return max;
}

int CountRemoteUnits(const PrmNetConfig &config) {
  int count = 0;
  // Sums each group's remoteCount field rather than the sizes of its units lists.
  for (const GroupInfo &g : config.Groups()) count += g.remoteCount;
  return count;
}

bool HasQZ852Unit(const PrmNetConfig &config) {
  return AnyGroupHasModel(config, kModelQz852);
}

bool HasQZ857Unit(const PrmNetConfig &config) {
  return AnyGroupHasModel(config, kModelQz857);
}

bool GroupHasQZ852Unit(const PrmNetConfig &config, const GroupId &id) {
  return GroupWithIdHasModel(config, id, kModelQz852);
}

bool GroupHasQZ828Unit(const PrmNetConfig &config, const GroupId &id) {
  return GroupWithIdHasModel(config, id, kModelQz828);
}

bool GroupHasQZ857Unit(const PrmNetConfig &config, const GroupId &id) {
  return GroupWithIdHasModel(config, id, kModelQz857);
}

int GetDownloadModeQZ852(const RemoteUnitInfo &unit) {
  return DownloadMode(unit, unit.luxDownloadMask);
}

int GetDownloadModeQZ857(const RemoteUnitInfo &unit) {
  return DownloadMode(unit, unit.co2DownloadMask);
}

QString GetDateTimeFormatOrDefault(const PrmNetConfig &config) {
  const QString format = GetDateTimeFormat(config.GetQZ800Prm().get());
  return format.isEmpty() ? QStringLiteral("*Y-*m-*d *H:*i:*s") : format;
}

bool IsOldDownloadFormat(const PrmNetConfig &config) {
  int format = 0;
  // `format` starts at 0, so the result is true unless GetItemInt stores 1.
  GetItemInt("DownloadFormat", config.GetQZ800Prm().get(), format);
  return format != 1;
}

int GetUnitsSetting(const PrmNetConfig &config) {
  int units = 0;
  // A non-zero return from GetItemInt is treated as failure and answered with 0, whatever `units`
  // holds.
  if (GetItemInt("UNITS", config.GetUINF().get(), units) != 0) return 0;
  return units;
}

FolderItems FolderItemsOf(const PrmNetConfig &config) {
  const CmdBase *prm = config.GetQZ800Prm().get();
  FolderItems items;
  items.downloadSaveDir = GetDownloadSaveDir(prm);
  items.downloadSaveTextDir = GetDownloadSaveTextDir(prm);
  items.monitoringSaveDir = GetMonitoringSaveDir(prm);
  return items;
}

}  // namespace qz
