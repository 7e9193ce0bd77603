#pragma once
// The decisions of an automatic download run that need no window: the download request, the
// wait limit, the retry rule, and the tree-item lookups of the run and the schedule list.

#include "download/autodllog.h"
#include "model/unittree.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace qz {

// What the radio download is asked for: mode 1 the records from data number `range` on, mode 2
// those of the last `range` hours (0: all).
struct AutoDlRequest {
  int mode = 2;
  int range = 0;
  std::int64_t previousTime = 0;  // the log time an incremental request continues from
};

// Hours back from the log time of the last successful download to `now`, with `relays` the
// length of the unit's relay route (1 for a unit on the base unit); 0 asks for all records.
int AutoDlHoursBack(std::int64_t lastTime, std::int64_t now, int relays);

// The request for a unit: by hours (all records) without a last success; incremental from the
// logged last data number + 1 while the records since then stay within the unit's capacity
// (8000 for kinds "826", "852", "857", "831", else 16000) less a margin by the interval; by
// hours otherwise, and always for an interval of 0.
AutoDlRequest ChooseAutoDlRequest(const AutoDlLogRecord *lastSuccess, std::int64_t now,
                                  int intervalSeconds, const QString &kind, int relays);

// The wait limit in seconds: relays x 180 + 30, doubled unless one number of a two-number unit
// is fetched (half mode 0 or 1).
int AutoDlWaitLimitSeconds(int relays, int halfMode);

// After an attempt: failures other than cancel and no-data are tried again 300 s later while
// fewer than three retries were made; otherwise the next event time and a retry count of 0.
struct AutoDlNext {
  std::int64_t nextTime = 0;
  std::uint8_t retryCount = 0;
};
AutoDlNext DecideAutoDlNext(std::int32_t result, std::uint8_t retryCount, std::int64_t now,
                            std::int64_t scheduleNow, const AutoDlEventTable &events);

// The index of the item with that tree handle or, walking back from it, of the first base-unit
// item ("80W" or "800"); the item itself counts. -1 when the handle is not in the list or no
// base-unit item precedes it.
int FindBaseOfTreeItem(const std::vector<UnitTreeItem> &items, const void *handle);

// The base-unit and group items above the item at `index`: -1 when missing.
int BaseItemAbove(const std::vector<UnitTreeItem> &items, int index);
int GroupItemAbove(const std::vector<UnitTreeItem> &items, int index);

// Logs the end of an automatic download in qz.download: an information line, and for a failure
// a warning line naming the unit, its serial, the result code and what it means.
void LogAutoDownloadResult(const QString &unitName, std::uint32_t serial, std::int32_t result);

}  // namespace qz
