/*
 * Checks FormatDateTemplate, which turns a Unix time and a template of star placeholders into text
 * in the process's local time zone. ZoneGuard sets TZ for each case and restores it when it is
 * destroyed, so each expectation depends on the zone it names and not on the machine's. The cases
 * cover every placeholder under offsets with half hours and summer time, times past the signed
 * 32-bit range, all month names, placeholders the function leaves alone, text that a replacement
 * produces, times it refuses, and a comma-decimal locale.
 */
#include "common/datetext.h"

#include <gtest/gtest.h>

#include "tests/common/qstring_print.h"

#include <ostream>

#include "tests/model/numeric_locale.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace qz {
namespace {

// Pins the process time zone for one test and restores the previous one afterwards.
class ZoneGuard {
 public:
  // The string getenv returns may be overwritten by the setenv below, so its value is copied into
  // old_ first, and had_ records whether TZ was set at all so the destructor can unset it instead.
  explicit ZoneGuard(const char *zone) {
    const char *old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    // tzset makes the C library read TZ again; without it local time could still be computed in
    // the previous zone.
    tzset();
  }
  ~ZoneGuard() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Twelve placeholders separated by '|', so one expected string per case checks all of them, in
// this order.
const QString kAll = QStringLiteral("*Y|*y|*M|*m|*n|*P|*O|*d|*j|*H|*i|*s");

struct ZoneCase {
  const char *zone;
  std::int64_t time;
  const char *expected;
};

TEST(FormatDateTemplate, EveryPlaceholderInThreeZones) {
  // Each time is the same wall-clock moment in its zone: Tokyo's 1330805167 is 32400 s (9 h)
  // before UTC's 1330837567, and St_Johns' 1330850167 is 12600 s (3 h 30 min) after it, matching
  // +09:00 and -03:30.
  const ZoneCase cases[] = {
      // 2012-03-04 05:06:07 local time in each zone.
      {"Asia/Tokyo", 1330805167, "2012|12|Mar|03|3|+09:00|+0900|04|4|05|06|07"},
      {"UTC", 1330837567, "2012|12|Mar|03|3|+00:00|+0000|04|4|05|06|07"},
      {"America/St_Johns", 1330850167, "2012|12|Mar|03|3|-03:30|-0330|04|4|05|06|07"},
      // Summer: the offset is the one in force at the time shown.
      {"Asia/Tokyo", 1341111600, "2012|12|Jul|07|7|+09:00|+0900|01|1|12|00|00"},
      {"America/St_Johns", 1341153000, "2012|12|Jul|07|7|-02:30|-0230|01|1|12|00|00"},
      // One second past the signed 32-bit range, and the last second of 2100.
      {"Asia/Tokyo", 2147483648, "2038|38|Jan|01|1|+09:00|+0900|19|19|12|14|08"},
      {"UTC", 2147516048, "2038|38|Jan|01|1|+00:00|+0000|19|19|12|14|08"},
      {"America/St_Johns", 2147528648, "2038|38|Jan|01|1|-03:30|-0330|19|19|12|14|08"},
      {"Asia/Tokyo", 4133948399, "2100|00|Dec|12|12|+09:00|+0900|31|31|23|59|59"},
      {"UTC", 4133980799, "2100|00|Dec|12|12|+00:00|+0000|31|31|23|59|59"},
      {"America/St_Johns", 4133993399, "2100|00|Dec|12|12|-03:30|-0330|31|31|23|59|59"},
  };
  for (const ZoneCase &c : cases) {
    // The guard lives for one iteration, so each case is formatted under its own zone and TZ is
    // restored before the next.
    ZoneGuard zone(c.zone);
    EXPECT_EQ(FormatDateTemplate(c.time, kAll), QString::fromLatin1(c.expected))
        << c.zone << " " << c.time;
  }
}

TEST(FormatDateTemplate, EveryMonthName) {
  ZoneGuard zone("UTC");
  const char *names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The 15th of each month of 2024.
  const std::int64_t days[] = {14, 45, 74, 105, 135, 166, 196, 227, 258, 288, 319, 349};
  for (int m = 0; m < 12; ++m) {
    // 1704067200 is 2024-01-01 00:00 UTC, and adding days[m] whole days lands on the 15th; for
    // March, 31 + 29 + 14 = 74, since 2024 is a leap year.
    const std::int64_t time = 1704067200 + days[m] * 86400;
    EXPECT_EQ(FormatDateTemplate(time, QStringLiteral("*j *M")),
              QStringLiteral("15 ") + QString::fromLatin1(names[m]));
  }
}

TEST(FormatDateTemplate, TemplatesOfTheSettings) {
  ZoneGuard zone("Asia/Tokyo");
  const std::int64_t t = 1330805167;  // 2012-03-04 05:06:07
  EXPECT_EQ(FormatDateTemplate(t, QStringLiteral("*Y-*m-*d *H:*i:*s")),
            QStringLiteral("2012-03-04 05:06:07"));
  EXPECT_EQ(FormatDateTemplate(t, QStringLiteral("*y*m*d")), QStringLiteral("120304"));
  EXPECT_EQ(FormatDateTemplate(t, QStringLiteral("*j *M")), QStringLiteral("4 Mar"));
  EXPECT_EQ(FormatDateTemplate(t, QStringLiteral("*n")), QStringLiteral("3"));
  // File-name placeholders are left for the caller.
  EXPECT_EQ(FormatDateTemplate(t, QStringLiteral("*B_*C_*Y*m*d-*H*i*s")),
            QStringLiteral("*B_*C_20120304-050607"));
  // A star not followed by a known letter stays as written.
  EXPECT_EQ(FormatDateTemplate(t, QStringLiteral("no placeholders * here")),
            QStringLiteral("no placeholders * here"));
  EXPECT_EQ(FormatDateTemplate(t, QString()), QString());
  // Non-Latin text around a placeholder passes through unchanged.
  EXPECT_EQ(FormatDateTemplate(t, QStringLiteral("日付 *Y年")), QStringLiteral("日付 2012年"));
}

// The expectations show placeholders replaced one kind at a time in kAll's order: text put in by a
// replacement is matched again only by kinds handled after it, as *O is after *M.
TEST(FormatDateTemplate, ReplacementsMeetOnlyLaterPlaceholders) {
  ZoneGuard zone("UTC");
  const std::int64_t march = 1330837567;    // 2012-03-04 05:06:07
  const std::int64_t october = 1349327167;  // 2012-10-04 05:06:07
  // The first star is not followed by a placeholder letter, so only the second forms *Y.
  EXPECT_EQ(FormatDateTemplate(march, QStringLiteral("**Y")), QStringLiteral("*2012"));
  // "*" before the month name forms "*M" again, which is not scanned a second time ...
  EXPECT_EQ(FormatDateTemplate(march, QStringLiteral("**M")), QStringLiteral("*Mar"));
  // ... but "*O" of "*Oct" is a later placeholder and is replaced.
  EXPECT_EQ(FormatDateTemplate(october, QStringLiteral("**M")), QStringLiteral("+0000ct"));
}

TEST(FormatDateTemplate, TimesTheCalendarCannotShowGiveNothing) {
  ZoneGuard zone("UTC");
  // A negative time and one far past the calendar both give an empty string rather than partial
  // text, while 0 still formats as the epoch.
  EXPECT_EQ(FormatDateTemplate(-1, kAll), QString());
  EXPECT_EQ(FormatDateTemplate(INT64_MAX, kAll), QString());
  EXPECT_EQ(FormatDateTemplate(0, QStringLiteral("*Y-*m-*d *H:*i:*s *P")),
            QStringLiteral("1970-01-01 00:00:00 +00:00"));
}

TEST(FormatDateTemplate, TextsIgnoreTheLocale) {
  ZoneGuard zone("UTC");
  const test::CommaDecimalLocale comma;
  // Stops the test when the comma-decimal locale cannot be set, since the check below would then
  // prove nothing.
  ASSERT_TRUE(comma.Active()) << test::kNoCommaDecimalLocale;
  EXPECT_EQ(FormatDateTemplate(1330837567, kAll),
            QStringLiteral("2012|12|Mar|03|3|+00:00|+0000|04|4|05|06|07"));
}

}  // namespace
}  // namespace qz
