/*
 * Places and formats time-axis labels in the system zone's local time over data kept as UTC
 * seconds. UtcOffsetChanges splits a range at each second where GetUtcBiasSecondsAt changes.
 * Generate walks each stretch of one offset in local wall-clock seconds, using the base class's
 * StepCode, RoundDown and Advance, and shifts every label back to UTC. Format shifts a UTC value
 * to local wall-clock seconds before the base formatter writes it. Throughout, local seconds are
 * UTC seconds minus the bias.
 */
#include "monitor/ui/localtimelabels.h"

#include "common/services.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace qz {
namespace {

// 9999-12-31 23:59:59 UTC: beyond it (and before 1970) the engine's own steps are used.
constexpr double kLastSecond = 253402300799.0;
// Every loop below is bounded, whatever the range.
constexpr int kMaxSteps = 100000;

}  // namespace

std::vector<std::int64_t> UtcOffsetChanges(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> changes;
  if (to <= from) return changes;
  // A look a day apart (fewer over a long range), then halving down to the second.
  const std::int64_t step = std::max<std::int64_t>(86400, (to - from) / 1000 + 1);
  std::int64_t at = from;
  int bias = GetUtcBiasSecondsAt(at);
  while (at < to) {
    const std::int64_t next = to - at > step ? at + step : to;
    if (GetUtcBiasSecondsAt(next) == bias) {
      at = next;
      continue;
    }
    // The bias differs at next. Halving keeps bias(lo) equal to the old bias and bias(hi)
    // different, so hi ends as a second whose predecessor still has the old offset.
    std::int64_t lo = at, hi = next;
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (GetUtcBiasSecondsAt(mid) == bias) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    changes.push_back(hi);
    bias = GetUtcBiasSecondsAt(hi);
    // Scanning resumes from the change itself with the new bias, so a later change inside the same
    // step is still found.
    at = hi;
  }
  return changes;
}

std::shared_ptr<LabelGenerate> LocalTimeLabelGenerate::Clone() const {
  // Nothing beyond a default-constructed generator is carried over to the copy.
  return std::make_shared<LocalTimeLabelGenerate>();
}

std::vector<double> LocalTimeLabelGenerate::Generate(double min, double max) {
  if (!std::isfinite(min) || !std::isfinite(max) || min < 0 || max > kLastSecond || max < min)
    return LabelGenerateAutoTime::Generate(min, max);
  const int code = StepCode(max - min);
  const auto first = static_cast<std::int64_t>(std::ceil(min));
  const auto last = static_cast<std::int64_t>(std::floor(max));
  std::vector<double> out;
  if (last < first) return out;
  // Stretches of one offset: [from, end - 1] for each end in turn.
  std::vector<std::int64_t> ends = UtcOffsetChanges(first, last);
  // The end last + 1 closes the final stretch; with no changes there is one stretch, [first,
  // last].
  ends.push_back(last + 1);
  std::int64_t from = first;
  for (const std::int64_t end : ends) {
    const std::int64_t bias = GetUtcBiasSecondsAt(from);
    // Example: bias -3600 (local an hour ahead) and from 1000 give lo 4600; a label found at local
    // 7200 is emitted at 7200 + (-3600) = 3600 UTC.
    const std::int64_t lo = from - bias;
    const std::int64_t hi = end - 1 - bias;
    from = end;
    const auto loTime = static_cast<std::time_t>(lo);
    std::tm tm{};
    if (!gmtime_r(&loTime, &tm)) continue;
    RoundDown(&tm, code);
    std::int64_t t = ToTime(tm);
    // This skips step boundaries before the stretch start; kMaxSteps bounds both loops even if
    // Advance stops moving.
    for (int i = 0; t < lo && i < kMaxSteps; ++i) {
      Advance(&tm, code);
      t = ToTime(tm);
    }
    for (int i = 0; t >= lo && t <= hi && i < kMaxSteps; ++i) {
      // The kMaxLabels cap ends the whole output, even in the middle of a stretch.
      if (static_cast<int>(out.size()) >= kMaxLabels) return out;
      out.push_back(static_cast<double>(t + bias));
      Advance(&tm, code);
      t = ToTime(tm);
    }
  }
  return out;
}

std::shared_ptr<LabelFormat> LocalTimeLabelFormat::Clone() const {
  auto copy = std::make_shared<LocalTimeLabelFormat>();
  copy->SetDateFormat(GetDateFormat());
  copy->SetTimeFormat(GetTimeFormat());
  copy->SetEnglishMonths(GetEnglishMonths());
  return copy;
}

QString LocalTimeLabelFormat::Format(double x) const {
  if (!std::isfinite(x) || x < 0 || x > kLastSecond) return LabelFormatDateTime::Format(x);
  const auto whole = static_cast<std::int64_t>(std::floor(x));
  // The bias is taken at the whole second floor(x), and the base formatter receives local
  // wall-clock seconds.
  return LabelFormatDateTime::Format(x - GetUtcBiasSecondsAt(whole));
}

}  // namespace qz
