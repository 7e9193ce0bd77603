#include "common/localtime.h"

#include <initializer_list>

namespace qz {
namespace {

// The UTC offset (seconds east) of this system's local time at `t`.
bool OffsetAt(std::int64_t t, long &offset) {
  const auto moment = static_cast<std::time_t>(t);
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) return false;
  offset = local.tm_gmtoff;
  return true;
}

}  // namespace

std::int64_t LocalCalendarToUtc(const std::tm &local) {
  std::tm fields = local;
  fields.tm_isdst = 0;
  // The wall-clock reading as if it were UTC; timegm also carries the fields over.
  const std::int64_t wall = timegm(&fields);
  // No zone changes its offset twice within two days: the offsets a day either side are the
  // only ones the time can have.
  long before = 0;
  long after = 0;
  if (!OffsetAt(wall - 86400, before) || !OffsetAt(wall + 86400, after)) return -1;
  bool found = false;
  std::int64_t first = 0;
  for (const long offset : {before, after}) {
    const std::int64_t t = wall - offset;
    long actual = 0;
    if (OffsetAt(t, actual) && actual == offset && (!found || t < first)) {
      first = t;
      found = true;
    }
  }
  if (found) return first;
  // Neither offset gives this wall time back: it lies in the skipped hour.
  return wall - before;
}

}  // namespace qz
