// The monitor graphs' time labels: positions on whole steps of local time over UTC seconds, texts
// in local time, through the changes of the UTC offset.
#include "monitor/ui/localtimelabels.h"

#include "tests/common/scoped_tz.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz {
namespace {

// A label as the axis shows it: its UTC position less the range's start, and its text.
struct Label {
  std::int64_t offset;
  std::string text;
  bool operator==(const Label &) const = default;
};

void PrintTo(const Label &l, std::ostream *os) {
  *os << "{" << l.offset << ", " << l.text << "}";
}

std::vector<Label> Labels(double min, double max) {
  LocalTimeLabelGenerate generate;
  LocalTimeLabelFormat format;
  format.SetDateFormat(QString());
  std::vector<Label> out;
  for (const double v : generate.Generate(min, max))
    out.push_back({static_cast<std::int64_t>(v - min), format.Format(v).toStdString()});
  return out;
}

TEST(LocalTimeLabels, FallOnWholeStepsOfLocalTimeAndReadInIt) {
  struct Case {
    const char *zone;
    std::int64_t start;
    std::int64_t length;
    std::vector<Label> labels;
  };
  const Case cases[] = {
      // Summer time ends: 03:00 CEST becomes 02:00 CET at 01:00 UTC; 5-minute steps.
      {"Europe/Berlin",
       1729990800 - 600,
       1200,
       {{0, "02:50:00"},
        {300, "02:55:00"},
        {600, "02:00:00"},
        {900, "02:05:00"},
        {1200, "02:10:00"}}},
      // Summer time starts: 02:00 CET becomes 03:00 CEST at 01:00 UTC; 15-minute steps.
      {"Europe/Berlin",
       1711846800 - 1800,
       3600,
       {{0, "01:30:00"},
        {900, "01:45:00"},
        {1800, "03:00:00"},
        {2700, "03:15:00"},
        {3600, "03:30:00"}}},
      // Lord Howe's half-hour summer time ends: 02:00 (+11) becomes 01:30 (+10:30).
      {"Australia/Lord_Howe",
       1712415600 - 600,
       1200,
       {{0, "01:50:00"},
        {300, "01:55:00"},
        {600, "01:30:00"},
        {900, "01:35:00"},
        {1200, "01:40:00"}}},
      // Whole hours of zones half or three quarters of an hour off UTC.
      {"Australia/Lord_Howe",
       1717200000,
       10800,
       {{1800, "11:00:00"}, {5400, "12:00:00"}, {9000, "13:00:00"}}},
      {"Asia/Kathmandu",
       1717200000,
       10800,
       {{900, "06:00:00"}, {4500, "07:00:00"}, {8100, "08:00:00"}}},
      {"UTC",
       1717200000,
       10800,
       {{0, "00:00:00"}, {3600, "01:00:00"}, {7200, "02:00:00"}, {10800, "03:00:00"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.start));
    testing::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(Labels(static_cast<double>(c.start), static_cast<double>(c.start + c.length)),
              c.labels);
  }
}

TEST(LocalTimeLabels, DaysStartAtLocalMidnight) {
  testing::ScopedTimeZone zone("America/New_York");
  // 2024-03-09 05:00 UTC is midnight in New York (EST); summer time starts the next night.
  const std::int64_t start = 1709960400;
  LocalTimeLabelGenerate generate;
  LocalTimeLabelFormat format;
  format.SetDateFormat(QStringLiteral("%d"));
  format.SetTimeFormat(QStringLiteral("%H:%M"));
  std::vector<std::string> texts;
  std::vector<double> at = generate.Generate(static_cast<double>(start), start + 3.0 * 86400);
  for (const double v : at) texts.push_back(format.Format(v).toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"09\n00:00", "10\n00:00", "11\n00:00", "12\n00:00"}));
  ASSERT_EQ(at.size(), 4u);
  EXPECT_EQ(at[3] - at[2], 86400.0);
  EXPECT_EQ(at[2] - at[1], 82800.0);  // the day of 23 hours
}

TEST(LocalTimeLabels, OffsetChangesOfAYear) {
  testing::ScopedTimeZone zone("Europe/Berlin");
  EXPECT_EQ(UtcOffsetChanges(1704067200, 1735689599),  // 2024
            (std::vector<std::int64_t>{1711846800, 1729990800}));
  EXPECT_TRUE(UtcOffsetChanges(1717200000, 1717200000 + 86400 * 30).empty());
  testing::ScopedTimeZone utc("UTC");
  EXPECT_TRUE(UtcOffsetChanges(1704067200, 1735689599).empty());
}

}  // namespace
}  // namespace qz
