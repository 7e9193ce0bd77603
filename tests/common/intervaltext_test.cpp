/*
 * Tests the text forms of durations and intervals, the battery level read from a code, the axis
 * date format taken from a date template, and the start time of the records a USB unit holds.
 * `Table` lays out a record table in little-endian order with only the fields the start time
 * reads; every other byte stays 0. Each table test traces its expected value from those fields.
 */
#include "common/intervaltext.h"

#include <gtest/gtest.h>

#include "tests/common/qstring_print.h"

#include <ostream>

#include <array>
#include <cstdint>

namespace qz {
namespace {

TEST(FormatDurationMinSec, Table) {
  const struct {
    int seconds;
    const char *text;
  } cases[] = {
      {3725, "62 min. 5 sec. "},
      {60, "1 min. "},
      {59, "59 sec. "},
      {0, "0 sec."},
      {-1, ""},
      {90061, "1501 min. 1 sec. "},
      {2147483647, "35791394 min. 7 sec. "},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatDurationMinSec(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(FormatDurationDhms, Table) {
  const struct {
    int seconds;
    const char *text;
  } cases[] = {
      {90061, "1 日 1 時間 1 min. 1 sec. "}, {3600, "1 時間 "},        {0, ""}, {-5, ""},
      {86400 * 3 + 59, "3 日 59 sec. "},     {7260, "2 時間 1 min. "},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatDurationDhms(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(FormatIntervalShort, Table) {
  const struct {
    int seconds;
    const char *text;
  } cases[] = {
      {90, "1min. 30sec."}, {60, "1min."}, {0, "0sec."}, {59, "59sec."}, {3600, "60min."},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatIntervalShort(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(BatteryLevelClamped, EveryCode) {
  // Codes 0 to 9 read their level from this list; any code from 10 up must give 0.
  const int levels[] = {5, 5, 5, 4, 3, 3, 2, 2, 1, 1};
  for (int code = 0; code <= 255; ++code)
    EXPECT_EQ(BatteryLevelClamped(static_cast<std::uint8_t>(code)), code < 10 ? levels[code] : 0)
        << code;
}

TEST(GetAxisDateFormat, Table) {
  const struct {
    const char *dateTemplate;
    const char *format;
    bool monthName;
  } cases[] = {
      {"*Y-*m-*d *H:*i:*s", "%Y-%m-%d", false},
      {" *Y/*m/*d *H", " %Y/%m/*", false},  // starts with a blank: its first 8 characters
      {"*j-*M-*Y *H:*i", "*j-%b-%Y", true},
      {"*y/*m/*d *H:*i", "*y/%m/%d", false},
      {"*d/*m/*Y_*H:*i", "%d/%m/%Y", false},  // no blank: its first 8 characters
      {"*Y *M", "%Y", false},                 // the month name after the blank is cut away
      {"", "", false},
  };
  for (const auto &c : cases) {
    // Starts as the opposite of the expected flag, so the check below proves the call set it
    // rather than left it alone.
    bool monthName = !c.monthName;
    EXPECT_EQ(GetAxisDateFormat(QString::fromUtf8(c.dateTemplate), monthName),
              QString::fromUtf8(c.format))
        << c.dateTemplate;
    EXPECT_EQ(monthName, c.monthName) << c.dateTemplate;
  }
}

// A record table with the fields the start time reads.
std::array<std::uint8_t, kUsbRecordTableSize> Table(int interval, std::int32_t oldest,
                                                    std::uint8_t mode, std::uint8_t flag,
                                                    std::int32_t sinceNewest, int bytesHeld) {
  std::array<std::uint8_t, kUsbRecordTableSize> t{};
  auto put16 = [&](int at, int v) {
    t[at] = static_cast<std::uint8_t>(v);
    t[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](int at, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
      t[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
  };
  // Offsets: interval at 0 (16 bits), oldest time at 2 (32 bits), mode at 10, flag at 11, seconds
  // since the newest record at 12 (32 bits), bytes held at 60 (16 bits).
  put16(0, interval);
  put32(2, oldest);
  t[10] = mode;
  t[11] = flag;
  put32(12, sinceNewest);
  put16(60, bytesHeld);
  return t;
}

TEST(GetUsbStartTime, Table) {
  const std::int64_t now = 1700000000;
  const std::int32_t oldest = 1600000000;
  const struct {
    const char *what;
    int records;
    std::array<std::uint8_t, kUsbRecordTableSize> table;
    std::int64_t qz852;
  } cases[] = {
      {"all records held", 100, Table(600, oldest, 0, 1, 30, 800), oldest},
      {"newest 40 of 100", 40, Table(600, oldest, 0, 1, 30, 800), oldest + 600 * 60},
      {"more asked than held", 120, Table(600, oldest, 0, 1, 30, 800), oldest},
      {"mode 2 counts back", 100, Table(600, oldest, 2, 1, 30, 800), now - 600 * 99 - 30},
      {"negative oldest counts back", 100, Table(600, -5, 0, 1, 30, 800), now - 600 * 99 - 30},
      {"full memory, flag 0, n 8000", 8000, Table(60, oldest, 0, 0, 7, 64000), now - 60 * 7999 - 7},
      {"full memory, flag set, n 8000", 8000, Table(60, oldest, 0, 1, 7, 64000), oldest},
      {"full memory held, flag 0", 10, Table(60, oldest, 0, 0, 7, 64000), now - 60 * 9 - 7},
      {"full memory held, flag set", 10, Table(60, oldest, 0, 1, 7, 64000),
       oldest + std::int64_t{60} * 7990},
  };
  for (const auto &c : cases)
    EXPECT_EQ(GetUsbStartTimeQZ852(c.records, c.table, now), c.qz852) << c.what;
}

TEST(GetUsbStartTime, ThreeChannelUnitHoldsSixBytesPerRecord) {
  const auto t = Table(60, 1600000000, 0, 1, 0, 600);  // 100 records of 6 bytes, 75 of 8
  EXPECT_EQ(GetUsbStartTimeQZ857(100, t, 1700000000), 1600000000);
  // Of 100 six-byte records, the newest 50 start 50 intervals after the oldest.
  EXPECT_EQ(GetUsbStartTimeQZ857(50, t, 1700000000), 1600000000 + 60 * 50);
  EXPECT_EQ(GetUsbStartTimeQZ852(75, t, 1700000000), 1600000000);
}

// A table cut short is read only as far as it goes: a field that runs past its end counts as 0.
TEST(GetUsbStartTime, ReadsNothingPastTheEndOfAShortTable) {
  const std::int64_t now = 1700000000;
  const auto t = Table(600, 1600000000, 2, 1, 30, 800);
  EXPECT_EQ(GetUsbStartTimeQZ852(100, t, now), now - 600 * 99 - 30);
  // The time since the newest record is cut in half.
  EXPECT_EQ(GetUsbStartTimeQZ852(100, ByteView(t).first(14), now), now - 600 * 99);
  EXPECT_EQ(GetUsbStartTimeQZ857(100, ByteView(t).first(14), now), now - 600 * 99);
  // No mode, no flag, no record held: the oldest record's time.
  EXPECT_EQ(GetUsbStartTimeQZ852(100, ByteView(t).first(10), now), 1600000000);
  // An empty table yields 0.
  EXPECT_EQ(GetUsbStartTimeQZ852(100, ByteView(), now), 0);
}

TEST(GetUsbStartTime, CountsBackPast2038) {
  const auto t = Table(3600, -1, 0, 1, 100, 800);
  const std::int64_t now = 4133980799;  // 2100-12-31 23:59:59 UTC
  // The oldest time of −1 is negative, so the count runs back from a `now` past 2038 that needs 64
  // bits.
  EXPECT_EQ(GetUsbStartTimeQZ852(100, t, now), now - 3600 * 99 - 100);
}

}  // namespace
}  // namespace qz
