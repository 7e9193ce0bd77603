// Local calendar times to UTC seconds across the daylight-saving changes.
#include "common/localtime.h"

#include "tests/common/scoped_tz.h"

#include <gtest/gtest.h>

#include <ctime>

namespace qz {
namespace {

std::tm Calendar(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

// The C library's mktime answers a repeated hour by the offset of its previous call: one call
// before each conversion sets that offset to summer or to winter time.
void PrimeMktime(bool summer) {
  std::tm t = Calendar(2024, summer ? 7 : 1, 15, 12, 0);
  t.tm_isdst = -1;
  std::mktime(&t);
}

TEST(LocalCalendarToUtc, DaylightSavingChangesInBerlin) {
  testing::ScopedTimeZone berlin("Europe/Berlin");
  // Summer time starts on 2024-03-31 at 02:00 CET (01:00 UTC) and ends on 2024-10-27 at 03:00
  // CEST (01:00 UTC).
  struct Case {
    const char *what;
    std::tm local;
    std::int64_t utc;
  };
  const Case cases[] = {
      {"winter", Calendar(2024, 1, 15, 12, 0), 1705316400},  // 11:00 UTC
      {"summer", Calendar(2024, 7, 15, 12, 0), 1721037600},  // 10:00 UTC
      {"before the gap", Calendar(2024, 3, 31, 1, 59, 59), 1711846799},
      {"in the gap", Calendar(2024, 3, 31, 2, 30), 1711848600},      // 03:30 CEST, 01:30 UTC
      {"after the gap", Calendar(2024, 3, 31, 3, 0), 1711846800},    // 01:00 UTC
      {"repeated hour", Calendar(2024, 10, 27, 2, 30), 1729989000},  // 02:30 CEST, 00:30 UTC
      {"repeated hour start", Calendar(2024, 10, 27, 2, 0), 1729987200},
      {"after the repeat", Calendar(2024, 10, 27, 3, 0), 1729994400},
      {"days carry over", Calendar(2024, 10, 26 + 1, 2, 30), 1729989000},
      {"repeated after 2038", Calendar(2040, 10, 28, 2, 30), 2234997000},  // 00:30 UTC
  };
  for (const bool summer : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (summer ? " after summer" : " after winter"));
      PrimeMktime(summer);
      EXPECT_EQ(LocalCalendarToUtc(c.local), c.utc);
    }
  }
}

TEST(LocalCalendarToUtc, ZoneWithoutDaylightSaving) {
  testing::ScopedTimeZone tokyo("Asia/Tokyo");
  EXPECT_EQ(LocalCalendarToUtc(Calendar(2024, 10, 27, 2, 30)), 1729963800);  // 17:30 UTC
  EXPECT_EQ(LocalCalendarToUtc(Calendar(2024, 3, 31, 2, 30)), 1711819800);
}

}  // namespace
}  // namespace qz
