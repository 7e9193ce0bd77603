/*
 * Produces axis tick positions and their label text. Value generators pick a step of 0.2, 0.5, 1
 * or 2 times the power of ten under the range and list its multiples. Time generators choose one
 * of 35 calendar step codes from the range, round the start down to that unit and walk forward,
 * letting timegm normalize the broken-down fields. Formatters turn a tick back into text: plain
 * numbers with a fixed count of decimals, and times through FormatTime, a small strftime-like
 * interpreter with English or Japanese names. Setters notify observers only when a value actually
 * changes.
 */
#include "graph/labels.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>

#include "graph/geom.h"

namespace qz {

// ---- values -----------------------------------------------------------------------------------

std::shared_ptr<LabelGenerate> LabelGenerateAutoValue::Clone() const {
  return std::make_shared<LabelGenerateAutoValue>();
}

// Counts down from the largest multiple of the step at or below max, so ticks come out in
// descending order; non-finite, empty or reversed ranges give no ticks.
std::vector<double> LabelGenerateAutoValue::Generate(double min, double max) {
  std::vector<double> out;
  if (!std::isfinite(min) || !std::isfinite(max) || !(min < max)) return out;
  const double r = max - min;
  if (!std::isfinite(r) || r <= 0) return out;
  // s is the power of ten at or below the range, and q is the range's leading digits in [1, 10).
  // For example, min 3 and max 40 give r 37, s 10 and q 3.7, so the step is 5 and the ticks are
  // 40, 35, ..., 5.
  const double s = std::pow(10.0, std::floor(std::log10(r)));
  const double q = r / s;
  double step;
  if (q > 8)
    step = 2 * s;
  else if (q > 4)
    step = s;
  else if (q > 2)
    step = 0.5 * s;
  else
    step = 0.2 * s;
  if (!std::isfinite(step) || step <= 0) return out;
  double v = std::floor(max / step) * step;
  // kMaxLabels caps the count even when a huge range meets a tiny step.
  while (v >= min && std::isfinite(v) && static_cast<int>(out.size()) < kMaxLabels) {
    out.push_back(v);
    const double next = v - step;
    if (next == v) break;  // the step is below the values' resolution
    v = next;
  }
  return out;
}

// ---- times ------------------------------------------------------------------------------------

LabelGenerateAutoTime::LabelGenerateAutoTime(Observer *first) : LabelGenerate(first) {
  // Thresholds are in seconds and in descending order. Each entry's index is the step code that
  // RoundDown and Advance understand, from the coarsest (0) to the finest (34).
  static const double kThresholds[35] = {
      788400000, 315360000, 157680000, 94608000, 39420000, 26280000, 13140000, 5184000, 2160000,
      1296000,   864000,    432000,    216000,   108000,   72000,    54000,    36000,   18000,
      9000,      6000,      4500,      3000,     1500,     900,      600,      300,     150,
      100,       75,        50,        25,       15,       10,       5,        1};
  for (int i = 0; i < 35; ++i) steps_.push_back({kThresholds[i], i});
}

std::shared_ptr<LabelGenerate> LabelGenerateAutoTime::Clone() const {
  return std::make_shared<LabelGenerateAutoTime>();
}

// The first threshold not above the range wins, so the coarsest step the range can hold is used.
// For example, a range of 1,000,000 passes 1296000 and stops at 864000, giving code 10, a
// three-day step. A range below every threshold, or NaN, falls to code 34, one second.
int LabelGenerateAutoTime::StepCode(double range) const {
  for (const LabelTimeStep &s : steps_)
    if (s.threshold <= range) return s.code;
  return 34;
}

// The tm is taken by value, so timegm's normalizing of out-of-range fields (month 12, day 0) never
// reaches the caller. The caller's fields keep growing step by step, and the time is read as UTC
// with no daylight saving.
std::int64_t LabelGenerateAutoTime::ToTime(std::tm time) {
  time.tm_isdst = 0;
  return static_cast<std::int64_t>(timegm(&time));
}

// Clears the fields finer than the step's unit and rounds that unit down to a multiple of its
// step, so ticks fall on round calendar values. For example, code 15 turns hour 14 into 12. Codes
// 8 to 11 can leave tm_mday at zero or below, which ToTime rolls into the previous month. Code 34
// rounds nothing.
void LabelGenerateAutoTime::RoundDown(std::tm *t, int code) {
  auto down = [](int &field, int k) { field -= field % k; };
  auto midnight = [t] { t->tm_hour = t->tm_min = t->tm_sec = 0; };
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 3: {
      static const int k[] = {10, 5, 2, 1};
      down(t->tm_year, k[code]);
      t->tm_mon = 0;
      t->tm_mday = 1;
      midnight();
      break;
    }
    case 4:
    case 5:
    case 6:
    case 7: {
      static const int k[] = {6, 3, 2, 1};
      down(t->tm_mon, k[code - 4]);
      t->tm_mday = 1;
      midnight();
      break;
    }
    case 8:
      t->tm_mday -= t->tm_wday;
      midnight();
      break;
    case 9:
    case 10:
    case 11: {
      static const int k[] = {5, 3, 2};
      t->tm_mday = t->tm_mday - t->tm_mday % k[code - 9] - 1;
      midnight();
      break;
    }
    case 12:
      midnight();
      break;
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18: {
      static const int k[] = {12, 6, 4, 3, 2, 1};
      down(t->tm_hour, k[code - 13]);
      t->tm_min = t->tm_sec = 0;
      break;
    }
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26: {
      static const int k[] = {30, 20, 15, 10, 5, 3, 2, 1};
      down(t->tm_min, k[code - 19]);
      t->tm_sec = 0;
      break;
    }
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
    case 32:
    case 33: {
      static const int k[] = {30, 20, 15, 10, 5, 3, 2};
      down(t->tm_sec, k[code - 27]);
      break;
    }
    default:
      break;
  }
}

namespace {
// field += step, held at the int limit instead of overflowing.
void AddField(int &field, int step) {
  if (__builtin_add_overflow(field, step, &field)) field = std::numeric_limits<int>::max();
}

// The latest year the label series may start in: far beyond any time the calendar functions
// convert, and far enough below the int limit that no run of steps can reach it.
constexpr int kLastYear = std::numeric_limits<int>::max() / 2;
}  // namespace

// Adds one step of the code's unit to the matching field without normalizing it. Day codes 8 to 12
// step 7, 5, 3, 2 and 1 days, and any code outside 0 to 34 steps five years.
void LabelGenerateAutoTime::Advance(std::tm *t, int code) {
  static const int kYears[] = {10, 5, 2, 1};
  static const int kMonths[] = {6, 3, 2, 1};
  static const int kDays[] = {7, 5, 3, 2, 1};
  static const int kHours[] = {12, 6, 4, 3, 2, 1};
  static const int kMinutes[] = {30, 20, 15, 10, 5, 3, 2, 1};
  static const int kSeconds[] = {30, 20, 15, 10, 5, 3, 2, 1};
  if (code >= 0 && code <= 3)
    AddField(t->tm_year, kYears[code]);
  else if (code <= 7 && code >= 4)
    AddField(t->tm_mon, kMonths[code - 4]);
  else if (code >= 8 && code <= 12)
    AddField(t->tm_mday, kDays[code - 8]);
  else if (code >= 13 && code <= 18)
    AddField(t->tm_hour, kHours[code - 13]);
  else if (code >= 19 && code <= 26)
    AddField(t->tm_min, kMinutes[code - 19]);
  else if (code >= 27 && code <= 34)
    AddField(t->tm_sec, kSeconds[code - 27]);
  else
    AddField(t->tm_year, 5);
}

namespace {
// Seconds as a 64-bit integer, or false when the value has none.
bool ToSeconds(double v, std::int64_t *out) {
  // The bounds keep the cast inside the int64 range (about ±9.22e18); the cast drops the fraction
  // toward zero.
  if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18) return false;
  *out = static_cast<std::int64_t>(v);
  return true;
}
}  // namespace

// Returns ascending ticks, from the first rounded time at or after min up to max.
std::vector<double> LabelGenerateAutoTime::Generate(double min, double max) {
  std::vector<double> out;
  std::int64_t tmin = 0;
  if (!ToSeconds(min, &tmin) || std::isnan(max)) return out;
  const int code = StepCode(max - min);
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(tmin);
  // Rejecting years above kLastYear leaves room for the loops' year steps below the int limit.
  if (!gmtime_r(&tt, &tm) || tm.tm_year > kLastYear) return out;
  // Every loop below is bounded: a failing conversion or a far range cannot make it spin.
  constexpr int kMaxSteps = 100000;
  RoundDown(&tm, code);
  std::int64_t t = ToTime(tm);
  // Steps forward until the tick reaches the fractional min; the next loop then checks against the
  // whole-second tmin.
  for (int i = 0; static_cast<double>(t) < min; ++i) {
    if (i >= kMaxSteps) return out;
    Advance(&tm, code);
    t = ToTime(tm);
  }
  for (int i = 0;; ++i) {
    if (i >= kMaxSteps) return out;
    t = ToTime(tm);
    // -1 is both timegm's failure value and a real second before the epoch, so it counts as
    // failure only with tm_year above 200, and the whole series is then dropped.
    if (t == -1 && tm.tm_year > 200) return {};
    if (t >= tmin) break;
    Advance(&tm, code);
  }
  // The fields advance before the current tick is pushed, so t always trails tm by one step. A
  // negative time ends the series, so no tick before the epoch is emitted.
  while (static_cast<double>(t) <= max && t >= 0 && static_cast<int>(out.size()) < kMaxLabels) {
    Advance(&tm, code);
    out.push_back(static_cast<double>(t));
    t = ToTime(tm);
  }
  return out;
}

// ---- formatters -------------------------------------------------------------------------------

std::shared_ptr<LabelFormat> LabelFormatValue::Clone() const {
  return std::make_shared<LabelFormatValue>(decimals_);
}

// Observers are notified only on a real change, so resetting the same count triggers no redraw.
void LabelFormatValue::SetDecimals(int n) {
  if (n == decimals_) return;
  decimals_ = n;
  Notify(4);
}

QString LabelFormatValue::Format(double x) const {
  // No decimals: the value truncated toward zero, whatever its size.
  if (decimals_ == 0) {
    const double t = std::trunc(x);
    // Mapping zero to 0.0 stops a small negative value such as -0.7 from printing "-0".
    return QString::asprintf("%.0f", t == 0 ? 0.0 : t);
  }
  // The digits of printf's "%.*f", with a decimal point whatever the desktop's locale, as the
  // labels show it on every machine (room for the 309 digits of the largest double, the sign,
  // the point and 60 decimals).
  const int n = std::clamp(decimals_, 0, 60);
  std::array<char, 400> text;
  const auto end =
      std::to_chars(text.data(), text.data() + text.size(), x, std::chars_format::fixed, n);
  // Text that does not fit the buffer yields an empty label rather than a cut one.
  if (end.ec != std::errc()) return {};
  return QString::fromLatin1(text.data(), end.ptr - text.data());
}

std::shared_ptr<LabelFormat> LabelFormatDateTime::Clone() const {
  auto c = std::make_shared<LabelFormatDateTime>();
  c->dateFormat_ = dateFormat_;
  c->timeFormat_ = timeFormat_;
  c->englishMonths_ = englishMonths_;
  c->milliseconds_ = milliseconds_;
  return c;
}

void LabelFormatDateTime::SetDateFormat(const QString &format) {
  if (format == dateFormat_) return;
  dateFormat_ = format;
  Notify(4);
}

void LabelFormatDateTime::SetEnglishMonths(bool on) {
  if (on == englishMonths_) return;
  englishMonths_ = on;
  Notify(4);
}

// Values with no whole-second form, or that gmtime_r cannot convert, give empty text. The date and
// time parts are joined by a newline when both formats are set.
QString LabelFormatDateTime::Format(double x) const {
  std::int64_t secs = 0;
  if (!ToSeconds(x, &secs)) return {};
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(secs);
  if (!gmtime_r(&tt, &tm)) return {};
  QString text;
  if (!dateFormat_.isEmpty()) text = FormatTime(dateFormat_, tm, englishMonths_);
  if (!dateFormat_.isEmpty() && !timeFormat_.isEmpty()) text += QLatin1Char('\n');
  if (!timeFormat_.isEmpty()) {
    text += FormatTime(timeFormat_, tm, englishMonths_);
    // The fraction of the value becomes three digits, so a value ending in .25 adds ".250".
    if (milliseconds_)
      text += QString::asprintf(".%03d", static_cast<int>(std::fmod(x, 1.0) * 1000));
  }
  return text;
}

namespace {
const char *const kMonthsShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const kMonthsLong[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
const char *const kDaysShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kDaysLong[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
// Day names for the non-English mode, Sunday first, to match tm_wday's numbering.
const char16_t *const kJaDays[] = {u"日", u"月", u"火", u"水", u"木", u"金", u"土"};

QString Two(int v) {
  return QString::asprintf("%02d", v);
}
}  // namespace

// % followed by one of the letters below emits a field, and an optional # between them drops the
// leading zero of two-digit numbers. For example, "%#I %p" at hour 0 gives "12 AM", while "%I" at
// hour 9 gives "09". Out-of-range fields give empty text.
QString FormatTime(const QString &format, const std::tm &t, bool english) {
  // Only a broken-down time inside the calendar's ranges has a text.
  if (t.tm_sec < 0 || t.tm_sec > 61 || t.tm_min < 0 || t.tm_min > 59 || t.tm_hour < 0 ||
      t.tm_hour > 23 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_mon < 0 || t.tm_mon > 11 ||
      t.tm_wday < 0 || t.tm_wday > 6 || t.tm_yday < 0 || t.tm_yday > 365)
    return {};
  QString out;
  const int mon = ((t.tm_mon % 12) + 12) % 12;
  const int wday = ((t.tm_wday % 7) + 7) % 7;
  const long long year = 1900LL + t.tm_year;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    // A % that is the last character is copied as is.
    if (c != QLatin1Char('%') || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    qsizetype j = i + 1;
    // # counts as a flag only when another character follows it.
    if (format[j] == QLatin1Char('#') && j + 1 < format.size()) ++j;  // "no leading zero"
    const bool noPad = j != i + 1;
    const QChar k = format[j];
    auto num = [&](int v) { return noPad ? QString::number(v) : Two(v); };
    QString piece;
    bool known = true;
    switch (k.unicode()) {
      case 'Y':
        piece = QString::number(year);
        break;
      case 'y':
        // Keeps the two digits non-negative for years before year 0.
        piece = Two(static_cast<int>(((year % 100) + 100) % 100));
        break;
      case 'm':
        piece = num(mon + 1);
        break;
      case 'd':
        piece = num(t.tm_mday);
        break;
      case 'H':
        piece = num(t.tm_hour);
        break;
      case 'I':
        piece = num(t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12);
        break;
      case 'M':
        piece = num(t.tm_min);
        break;
      case 'S':
        piece = num(t.tm_sec);
        break;
      case 'j':
        piece = noPad ? QString::number(t.tm_yday + 1) : QString::asprintf("%03d", t.tm_yday + 1);
        break;
      // Without English names, both month forms give the month number followed by 月.
      case 'b':
        piece = english ? QString::fromLatin1(kMonthsShort[mon])
                        : QString::number(mon + 1) + QStringLiteral("月");
        break;
      case 'B':
        piece = english ? QString::fromLatin1(kMonthsLong[mon])
                        : QString::number(mon + 1) + QStringLiteral("月");
        break;
      case 'a':
        piece = english ? QString::fromLatin1(kDaysShort[wday]) : QString::fromUtf16(kJaDays[wday]);
        break;
      case 'A':
        piece = english ? QString::fromLatin1(kDaysLong[wday])
                        : QString::fromUtf16(kJaDays[wday]) + QStringLiteral("曜日");
        break;
      case 'p':
        piece = english ? QString::fromLatin1(t.tm_hour < 12 ? "AM" : "PM")
                        : (t.tm_hour < 12 ? QStringLiteral("午前") : QStringLiteral("午後"));
        break;
      case '%':
        piece = QStringLiteral("%");
        break;
      default:
        known = false;
        break;
    }
    // Only the % is copied here; the following characters are copied by later passes, so "%q"
    // stays "%q" and "%#q" stays "%#q".
    if (!known) {
      out += c;  // keep the unknown sequence literally
      continue;
    }
    out += piece;
    // Moves past the consumed letter and any # flag before it.
    i = j;
  }
  return out;
}

}  // namespace qz
