// Kept apart from unitutil.cpp: the download header brings its own model-code helper.
#include "common/notice.h"
#include "model/netquery.h"
#include "model/optdl.h"
#include "model/unitutil.h"

namespace qz {

void ShowChannelBusyForUnit(const PrmNetConfig &config, const RecordHeader *record, int code) {
  if (!IsJapaneseUi() || code != kChannelBusyCode || record == nullptr) return;
  const std::uint32_t serial = record->Serial();
  GroupInfo group;
  RemoteUnitInfo unit;
  if (!FindRemoteUnit(config, group, serial, unit)) return;
  ShowChannelBusy(group.name.data(), unit.name.data(), kChannelBusyCode, serial);
}

}  // namespace qz
