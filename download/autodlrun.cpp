/*
 * Turns the last successful log record, the clock and a base unit's event table into an automatic
 * download's request, its wait limit and its next attempt time. ChooseAutoDlRequest falls back on
 * AutoDlHoursBack when an incremental request would overrun the unit's capacity, and
 * DecideAutoDlNext takes the schedule from NextAutoDownloadTime. The tree lookups walk back
 * through a flat list of unit-tree items from a given index. The end of each run goes to the
 * download log category, with a readable meaning for failures. None of the functions keeps state
 * between calls.
 */
#include "download/autodlrun.h"

#include "common/logcat.h"
#include "model/dlcommon.h"
#include "model/netconfig.h"

namespace qz {

int AutoDlHoursBack(std::int64_t lastTime, std::int64_t now, int relays) {
  std::int64_t elapsed = now - lastTime;
  // A clock that went back, or a gap of 65534 hours or more, gives 0, which asks for all records.
  if (elapsed <= 0 || elapsed >= std::int64_t{65534} * 3600) return 0;
  // Each relay beyond the first adds 180 s to the elapsed time, the same per-relay time the wait
  // limit uses.
  if (relays - 1 > 0) elapsed += std::int64_t{relays - 1} * 180;
  // Full hours plus one, or plus two when the remainder reaches 3000 s. For example, 7500 s with 2
  // relays gives 7680 s: 2 full hours with 480 s left, so 3 hours. 10500 s with 1 relay gives 2
  // hours with 3300 s left, so 4 hours.
  std::int64_t hours = elapsed / 3600 + ((elapsed % 3600) >= 3000 ? 2 : 1);
  if (hours == 0) hours = 1;
  return static_cast<int>(hours);
}

AutoDlRequest ChooseAutoDlRequest(const AutoDlLogRecord *lastSuccess, std::int64_t now,
                                  int intervalSeconds, const QString &kind, int relays) {
  AutoDlRequest request;
  if (lastSuccess == nullptr) return request;
  // The margin shrinks as the interval grows. For example, a 60 s interval gives margin 5, so a
  // 16000-record unit stays incremental while at most 15995 records were taken since the last
  // success.
  const int margin = intervalSeconds < 2    ? 120
                     : intervalSeconds < 5  ? 60
                     : intervalSeconds < 10 ? 20
                     : intervalSeconds < 30 ? 10
                                            : 5;
  const bool small = kind == QLatin1String("826") || kind == QLatin1String("852") ||
                     kind == QLatin1String("857") || kind == QLatin1String("831");
  const int capacity = small ? 8000 : 16000;
  // An interval of 0 or less skips the incremental request, so the request is made by hours.
  if (intervalSeconds > 0) {
    // The time difference is taken in 32 bits, as the stored times' low halves.
    const std::int32_t span = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(lastSuccess->time));
    const std::int32_t records = span / intervalSeconds;
    if (records <= capacity - margin) {
      request.mode = 1;
      request.range = static_cast<std::uint16_t>(lastSuccess->lastDataNumber + 1);
      request.previousTime = lastSuccess->time;
      return request;
    }
  }
  // Too many records since the last success: ask by hours instead, so that no records are missed.
  request.mode = 2;
  request.range = AutoDlHoursBack(lastSuccess->time, now, relays);
  return request;
}

int AutoDlWaitLimitSeconds(int relays, int halfMode) {
  // For example, 2 relays give 390 s, or 780 s when half mode is neither 0 nor 1.
  const int limit = relays * 180 + 30;
  return (halfMode == 0 || halfMode == 1) ? limit : limit * 2;
}

AutoDlNext DecideAutoDlNext(std::int32_t result, std::uint8_t retryCount, std::int64_t now,
                            std::int64_t scheduleNow, const AutoDlEventTable &events) {
  AutoDlNext next;
  // Cancelled and no-data count as finished, like success. With retryCount 2, a failure gives a
  // retry 300 s later with count 3. The next failure then falls through to the schedule and the
  // count is reset to 0.
  if (result != kAutoDlOk && result != kAutoDlCancelled && result != kAutoDlNoData &&
      retryCount < 3) {
    next.nextTime = now + 300;
    next.retryCount = static_cast<std::uint8_t>(retryCount + 1);
  } else {
    // The schedule is taken from `scheduleNow`, which may differ from the `now` used for retries.
    next.nextTime = NextAutoDownloadTime(events, scheduleNow);
    next.retryCount = 0;
  }
  return next;
}

int FindBaseOfTreeItem(const std::vector<UnitTreeItem> &items, const void *handle) {
  int index = -1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The first item with the handle wins.
    if (items[i].treeHandle == handle) {
      index = static_cast<int>(i);
      break;
    }
  }
  if (index < 0) return -1;
  return BaseItemAbove(items, index);
}

int BaseItemAbove(const std::vector<UnitTreeItem> &items, int index) {
  if (index < 0 || index >= static_cast<int>(items.size())) return -1;
  // The loop starts at `index` itself, so a base-unit item returns its own index.
  for (int i = index; i >= 0; --i) {
    if (IsBaseModelCode(items[i].kind)) return i;
  }
  return -1;
}

int GroupItemAbove(const std::vector<UnitTreeItem> &items, int index) {
  if (index < 0 || index >= static_cast<int>(items.size())) return -1;
  // The loop starts above the item, and a group item only counts at a lower level. Groups at the
  // same level or below are passed over.
  for (int i = index - 1; i >= 0; --i) {
    if (items[i].kind == QLatin1String("grp") && items[i].level < items[index].level) return i;
  }
  return -1;
}

namespace {

QString AutoDlResultMeaning(std::int32_t result) {
  switch (result) {
    case kAutoDlOk:
      return QStringLiteral("downloaded");
    case kAutoDlCancelled:
    // Both cancel codes share one text. Any code not listed falls to the default "failed".
    case kDownloadCancelled:
      return QStringLiteral("cancelled");
    case kAutoDlTimedOut:
      return QStringLiteral("no end within its wait");
    case kAutoDlNoBaseUnit:
      return QStringLiteral("the base unit was not found");
    case kAutoDlNoData:
      return QStringLiteral("no data came");
    case kAutoDlNotSaved:
      return QStringLiteral("the data file could not be saved");
    case kDownloadNoCommand:
      return QStringLiteral("no command could be started");
    case kDownloadNoRecords:
      return QStringLiteral("the unit has no recorded data");
    case kDownloadNothingSent:
      return QStringLiteral("the transfer delivered no data");
    case kDownloadGap:
      return QStringLiteral("the request did not join the previous download");
    case kDownloadFailed:
      return QStringLiteral(
          "the download command failed (a frame cut short, a wrong check sum or a dropped link)");
    default:
      return QStringLiteral("failed");
  }
}

}  // namespace

void LogAutoDownloadResult(const QString &unitName, std::uint32_t serial, std::int32_t result) {
  // The serial is printed as 8 zero-padded lowercase hex digits, for example 0x1A2B gives
  // "00001a2b".
  const QString unit = QStringLiteral("%1 (%2)").arg(unitName).arg(serial, 8, 16, QLatin1Char('0'));
  if (result == kAutoDlOk) {
    qCInfo(lcDownload).noquote() << "automatic download of" << unit << "ended: downloaded";
    return;
  }
  // A failure writes both the information line and the warning with the code's meaning.
  qCInfo(lcDownload).noquote() << "automatic download of" << unit << "ended: failed with" << result;
  qCWarning(lcDownload).noquote() << QStringLiteral("automatic download of %1 failed (%2): %3")
                                         .arg(unit)
                                         .arg(result)
                                         .arg(AutoDlResultMeaning(result));
}

}  // namespace qz
