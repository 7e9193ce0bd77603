// Local calendar times of this system as 64-bit UTC seconds, with one rule for the hours that
// daylight-saving changes skip or repeat.
#pragma once

#include <cstdint>
#include <ctime>

namespace qz {

// The UTC seconds of the local calendar time in `local` (year, month, day, hour, minute, second;
// fields out of range carry over as with mktime; tm_isdst is not read). A time that occurs twice,
// in the hour repeated when summer time ends, means its first occurrence. A time that does not
// occur, in the hour skipped when summer time starts, is read with the offset in force before
// the change (02:30 becomes 03:30 summer time). -1 when the time cannot be converted.
std::int64_t LocalCalendarToUtc(const std::tm &local);

}  // namespace qz
