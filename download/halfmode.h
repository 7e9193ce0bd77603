#pragma once
// Which remote numbers of a two-number unit a manual radio download fetches.

#include "model/netconfig.h"

#include <cstdint>

namespace qz {

// Profile section and keys of the download detail settings (values 0 to 3).
inline constexpr char kProfileDetailSetting[] = "DetailSetting";
inline constexpr char kProfileHowIllUv[] = "HowDownloadManIllUv";
inline constexpr char kProfileHowCo2[] = "HowDownloadManCO2";

// A stored value; values outside 0 to 3 read as 0 (the unit's own setting).
int ReadDetailSetting(const char *key);
void WriteDetailSetting(const char *key, int value);

// The half mode (0 first number, 1 second number, 2 both) of a QZ-852 or QZ-857 unit: from the
// detail setting, or from the unit's own choice when that is 0. Other models give 0.
int ChooseHalfModeQZ852(std::uint32_t serial, const PrmNetConfig &config);
int ChooseHalfModeQZ857(std::uint32_t serial, const PrmNetConfig &config);

}  // namespace qz
