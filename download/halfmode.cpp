/*
 * Chooses which remote numbers of a QZ-852 or QZ-857 unit a manual download fetches, from a
 * profile setting or else the unit's own mode.
 */
#include "download/halfmode.h"

#include "common/modelcode.h"
#include "common/profile.h"
#include "model/netquery.h"

namespace qz {
namespace {

int Choose(std::uint32_t serial, const PrmNetConfig &config, int model, const char *key,
           int (*unitMode)(const RemoteUnitInfo &)) {
  if (ModelCodeOf(serial) != model) return 0;
  const int setting = ReadDetailSetting(key);
  // A stored 1 to 3 maps to half mode 0 to 2; a stored 0 defers to the unit.
  if (setting != 0) return setting - 1;
  GroupInfo group;
  RemoteUnitInfo unit;
  // A unit not found gives 2, both numbers; the unit's mode 1 gives 0, 2 gives 1, anything else 2.
  if (!FindRemoteUnit(config, group, serial, unit)) return 2;
  switch (unitMode(unit)) {
    case 1:
      return 0;
    case 2:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

int ReadDetailSetting(const char *key) {
  const int v = ProfileGetInt(QLatin1String(kProfileDetailSetting), QLatin1String(key), 0);
  return (v >= 0 && v <= 3) ? v : 0;
}

void WriteDetailSetting(const char *key, int value) {
  ProfileWriteInt(QLatin1String(kProfileDetailSetting), QLatin1String(key), value);
}

int ChooseHalfModeQZ852(std::uint32_t serial, const PrmNetConfig &config) {
  return Choose(serial, config, kModelQz852, kProfileHowIllUv, GetDownloadModeQZ852);
}

int ChooseHalfModeQZ857(std::uint32_t serial, const PrmNetConfig &config) {
  return Choose(serial, config, kModelQz857, kProfileHowCo2, GetDownloadModeQZ857);
}

}  // namespace qz
