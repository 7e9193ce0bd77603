/*
 * Checks the label machinery: the value and time generators that choose label positions for a
 * range, and the value and date-time formatters that turn one position into text. Generators are
 * probed with ordinary tables and with hostile ranges (NaN, infinities, empty, reversed, extreme);
 * these must give at most kMaxLabels finite values. Time cases are built in UTC through timegm, so
 * the expected values do not depend on the local zone. One formatter test runs under a
 * decimal-comma locale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "graph/labels.h"
#include "tests/model/numeric_locale.h"

namespace qz {
namespace {

struct LabelsRec : Observer {
  std::vector<int> flags;
  void Update(Subject *, int f) override { flags.push_back(f); }
};

// A fresh generator for each call, so no state carries over between cases.
std::vector<double> Values(double min, double max) {
  LabelGenerateAutoValue g;
  return g.Generate(min, max);
}

// Values come largest first and stay within min..max: for -50..100 the step of 20 stops at -40,
// not -60. Narrower ranges pick finer steps: 2 for 0..9, 1 for 0..5, 0.5 for 0..3.
TEST(LabelGenerateAutoValue, Table) {
  struct Case {
    double min, max;
    std::vector<double> values;
  };
  const Case cases[] = {
      {0, 100, {100, 80, 60, 40, 20, 0}},
      {-50, 100, {100, 80, 60, 40, 20, 0, -20, -40}},
      {0, 9, {8, 6, 4, 2, 0}},
      {0, 5, {5, 4, 3, 2, 1, 0}},
      {0, 3, {3, 2.5, 2, 1.5, 1, 0.5, 0}},
  };
  for (const Case &c : cases) {
    const auto v = Values(c.min, c.max);
    ASSERT_EQ(v.size(), c.values.size()) << c.min << ".." << c.max;
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], c.values[i], 1e-9);
  }
}

// The empty range 5..5 and a NaN end give no labels at all.
TEST(LabelGenerateAutoValue, BoundedForAnyRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, double> cases[] = {
      {nan, 1},
      {0, nan},
      {-inf, inf},
      {0, inf},
      {-1e308, 1e308},
      {1e9, 1e9 + 1e-7},
      {1e300, 1e300 * (1 + 1e-15)},
      {5, 5},
      {6, 5},
      {-1e-300, 1e-300},
      {4.9e-324, 1e-323},
  };
  for (auto [min, max] : cases) {
    const auto v = Values(min, max);
    EXPECT_LE(static_cast<int>(v.size()), kMaxLabels) << min << ".." << max;
    for (double x : v) EXPECT_TRUE(std::isfinite(x));
  }
  EXPECT_TRUE(Values(5, 5).empty());
  EXPECT_TRUE(Values(nan, 1).empty());
}

// Turns UTC calendar fields into seconds since the epoch; timegm ignores the local zone.
std::int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return timegm(&t);
}

// The 35 codes run from 0 for the widest span to 34 for the narrowest. A span of 600 seconds gets
// 24, and one second less moves to 25, the finer step.
TEST(LabelGenerateAutoTime, StepCodeThresholds) {
  LabelGenerateAutoTime g;
  EXPECT_EQ(g.Steps().size(), 35u);
  EXPECT_EQ(g.StepCode(600), 24);
  EXPECT_EQ(g.StepCode(599), 25);
  EXPECT_EQ(g.StepCode(7200), 19);
  EXPECT_EQ(g.StepCode(12 * 86400), 10);
  EXPECT_EQ(g.StepCode(0.5), 34);
  EXPECT_EQ(g.StepCode(1e12), 0);
}

TEST(LabelGenerateAutoTime, Table) {
  struct Case {
    double min, max;
    std::vector<std::int64_t> values;
  };
  const std::int64_t base = Utc(2026, 12, 14, 5, 31, 10);
  // From 05:31:10 each step's labels begin at its first boundary after the start. In the second
  // 12-day case the every-three-days pattern carries over the month end: after day 29 comes day 1,
  // three days later in a 31-day month.
  const Case cases[] = {
      // 600 s: every 3 minutes on minutes divisible by 3.
      {double(base),
       double(base + 600),
       {Utc(2026, 12, 14, 5, 33), Utc(2026, 12, 14, 5, 36), Utc(2026, 12, 14, 5, 39)}},
      // 599 s: every 2 minutes.
      {double(base),
       double(base + 599),
       {Utc(2026, 12, 14, 5, 32), Utc(2026, 12, 14, 5, 34), Utc(2026, 12, 14, 5, 36),
        Utc(2026, 12, 14, 5, 38), Utc(2026, 12, 14, 5, 40)}},
      // 2 hours: every 30 minutes.
      {double(base),
       double(base + 7200),
       {Utc(2026, 12, 14, 6, 0), Utc(2026, 12, 14, 6, 30), Utc(2026, 12, 14, 7, 0),
        Utc(2026, 12, 14, 7, 30)}},
      // 12 days from the 10th: every 3 days on days 2, 5, 8, ... continued across the month.
      {double(Utc(2026, 12, 10, 12)),
       double(Utc(2026, 12, 22, 12)),
       {Utc(2026, 12, 11), Utc(2026, 12, 14), Utc(2026, 12, 17), Utc(2026, 12, 20)}},
      {double(Utc(2026, 12, 26)),
       double(Utc(2027, 1, 7)),
       {Utc(2026, 12, 26), Utc(2026, 12, 29), Utc(2027, 1, 1), Utc(2027, 1, 4), Utc(2027, 1, 7)}},
      // Below one second: the whole seconds inside the range, possibly none.
      {1000.0, 1000.5, {1000}},
      {1000.2, 1000.9, {}},
      // Before 1970 nothing is labelled.
      {-5000.0, -4000.0, {}},
  };
  for (const Case &c : cases) {
    LabelGenerateAutoTime g;
    const auto v = g.Generate(c.min, c.max);
    // Labels are compared as whole seconds, so each expected value is an exact second.
    std::vector<std::int64_t> got(v.begin(), v.end());
    EXPECT_EQ(got, c.values) << std::fixed << c.min << ".." << c.max;
  }
}

// Spans out to the limits of double and beyond the calendar must stay within kMaxLabels; only the
// count is checked here.
TEST(LabelGenerateAutoTime, BoundedForAnyRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, double> cases[] = {
      {nan, 1e9}, {0, nan},  {-inf, inf},  {0, inf},      {1e300, 1e301},
      {0, 1e15},  {0, 9e18}, {6e16, 7e16}, {-1e19, 1e19}, {1.7e9, 1.7e9 + 1e-9},
  };
  for (auto [min, max] : cases) {
    LabelGenerateAutoTime g;
    const auto v = g.Generate(min, max);
    EXPECT_LE(static_cast<int>(v.size()), kMaxLabels) << min << ".." << max;
  }
}

// With no decimals the value is cut toward zero (-2.7 gives -2, 2.7 gives 2), not rounded. With
// decimals it is rounded, and a negative value that rounds to zero keeps its sign: -0.004 gives
// -0.00.
TEST(LabelFormatValue, Table) {
  struct Case {
    int decimals;
    double x;
    const char *text;
  };
  const Case cases[] = {{1, 2.26, "2.3"},
                        {0, -2.7, "-2"},
                        {0, 2.7, "2"},
                        {3, 1.5, "1.500"},
                        {2, -0.004, "-0.00"},
                        {0, 1e20, "100000000000000000000"},
                        // The exact value, halves to even, as printf gives it.
                        {2, 0.125, "0.12"},
                        {2, 0.375, "0.38"},
                        {1, 0.25, "0.2"},
                        {3, 1e300 / 1e298, "100.000"}};
  for (const Case &c : cases) {
    LabelFormatValue f(c.decimals);
    EXPECT_EQ(f.Format(c.x).toStdString(), c.text) << c.decimals << " " << c.x;
  }
}

// Under a locale that writes decimal commas the text still uses a point. The assertion stops the
// test when no such locale can be set.
TEST(LabelFormatValue, DecimalPointUnderADecimalCommaLocale) {
  const test::CommaDecimalLocale comma;
  ASSERT_TRUE(comma.Active()) << test::kNoCommaDecimalLocale;
  EXPECT_EQ(LabelFormatValue(1).Format(7.0).toStdString(), "7.0");
  EXPECT_EQ(LabelFormatValue(3).Format(-25.25).toStdString(), "-25.250");
  EXPECT_EQ(LabelFormatValue(0).Format(1234.9).toStdString(), "1234");
}

// Setters notify only on a real change. SetDecimals(1) on a formatter built with 1 sends nothing,
// and the first date format and English setting send nothing either, so they equal the defaults.
// The three real changes give three 4s. A clone copies the settings but not the observers.
TEST(LabelFormat, SettersNotifyFourOnChange) {
  LabelsRec rec;
  LabelFormatValue v(1, &rec);
  v.SetDecimals(1);
  v.SetDecimals(2);
  LabelFormatDateTime d(&rec);
  d.SetDateFormat("%Y-%b-%d");
  d.SetEnglishMonths(false);
  d.SetDateFormat("%m/%d");
  d.SetEnglishMonths(true);
  EXPECT_EQ(rec.flags, (std::vector<int>{4, 4, 4}));
  auto clone = std::static_pointer_cast<LabelFormatDateTime>(d.Clone());
  EXPECT_EQ(clone->GetDateFormat(), QString("%m/%d"));
  EXPECT_TRUE(clone->GetEnglishMonths());
  EXPECT_TRUE(clone->Observers().empty());
}

// An empty time format drops the line break and gives the date alone; an empty date format gives
// the time alone. %Q is copied as written, %% gives one %, milliseconds add three digits after the
// seconds, and NaN or 1e300 gives no text.
TEST(LabelFormatDateTime, Table) {
  const double t = double(Utc(2024, 3, 5, 13, 45, 0));
  struct Case {
    QString date;
    QString time;
    bool english;
    bool ms;
    double x;
    QString text;
  };
  const Case cases[] = {
      {"%Y-%b-%d", "%H:%M:%S", true, false, t, "2024-Mar-05\n13:45:00"},
      {"%Y-%b-%d", "%H:%M:%S", false, false, t, "2024-3月-05\n13:45:00"},
      {"%Y/%m/%d", "", false, false, t, "2024/03/05"},
      {"", "%H:%M", false, false, t, "13:45"},
      {"%d %B %Y (%a)", "", true, false, t, "05 March 2024 (Tue)"},
      {"%a", "", false, false, t, "火"},
      {"%Y%Q%", "", false, false, t, "2024%Q%"},
      {"%y%%", "%H:%M:%S", true, true, t + 0.25, "24%\n13:45:00.250"},
      {"%Y", "%H", true, false, std::nan(""), ""},
      {"%Y", "%H", true, false, 1e300, ""},
  };
  for (const Case &c : cases) {
    LabelFormatDateTime f;
    f.SetDateFormat(c.date);
    f.SetTimeFormat(c.time);
    f.SetEnglishMonths(c.english);
    f.SetMilliseconds(c.ms);
    EXPECT_EQ(f.Format(c.x), c.text) << c.date.toStdString();
  }
}

// Values beyond the 32-bit int range print in full, and -0.5 cut toward zero prints as 0 with no
// sign.
TEST(LabelFormatValue, NoDecimalsShowsTheWholeValue) {
  LabelFormatValue f(0);
  EXPECT_EQ(f.Format(3e9), QString("3000000000"));
  EXPECT_EQ(f.Format(-3e9 - 0.9), QString("-3000000000"));
  EXPECT_EQ(f.Format(-0.5), QString("0"));
  EXPECT_EQ(f.Format(2147483648.0), QString("2147483648"));
}

// The years of times close to the last one the calendar functions take leave no room for a
// step: there is no label rather than an overflowing year.
TEST(LabelGenerateAutoTime, NoLabelsAtTheEndOfTheCalendar) {
  // A tm_year seven below the int limit is a year near the end of what std::tm can hold; ToTime
  // must still give a positive time for it.
  std::tm t{};
  t.tm_year = std::numeric_limits<int>::max() - 7;
  t.tm_mday = 1;
  const std::int64_t s = LabelGenerateAutoTime::ToTime(t);
  ASSERT_GT(s, 0);
  LabelGenerateAutoTime g;
  for (double range : {4e8, 1e9, 4e7, 86400.0 * 40})
    EXPECT_TRUE(g.Generate(double(s), double(s) + range).empty()) << range;
  std::tm m = t;
  // Advancing by step code 0, the code StepCode gives the widest span, stops the year at the int
  // limit instead of going past it.
  LabelGenerateAutoTime::Advance(&m, 0);
  EXPECT_EQ(m.tm_year, std::numeric_limits<int>::max());
}

// %j prints tm_yday counting from 1, so 0 gives 001. A yday or month outside its range gives empty
// text.
TEST(FormatTime, OutOfRangeFieldsGiveNoText) {
  std::tm t{};
  t.tm_year = 124;
  t.tm_mday = 5;
  t.tm_mon = 2;
  EXPECT_EQ(FormatTime("%j %d", t, true), QString("001 05"));
  t.tm_yday = std::numeric_limits<int>::max();
  EXPECT_EQ(FormatTime("%j", t, true), QString());
  t.tm_yday = 0;
  t.tm_mon = 12;
  EXPECT_EQ(FormatTime("%b", t, true), QString());
}

}  // namespace
}  // namespace qz
