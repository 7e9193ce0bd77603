// The time labels of the monitor graphs: the points lie at seconds since 1970 UTC, the labels
// fall on whole steps of the local calendar and read in local time.
#pragma once

#include "graph/labels.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qz {

// Label positions (UTC seconds, ascending) on whole steps of the system zone's local time: the
// step is chosen from the range as the engine's generator chooses it, and each stretch of one
// UTC offset has its own steps. Through the hour that local time repeats when summer time ends
// the labels go on after the earlier ones, with local times that come a second time.
class LocalTimeLabelGenerate : public LabelGenerateAutoTime {
 public:
  using LabelGenerateAutoTime::LabelGenerateAutoTime;
  std::shared_ptr<LabelGenerate> Clone() const override;
  std::vector<double> Generate(double min, double max) override;
};

// The text of UTC seconds in the local time of that moment (date and time formats as the
// engine's formatter).
class LocalTimeLabelFormat : public LabelFormatDateTime {
 public:
  using LabelFormatDateTime::LabelFormatDateTime;
  std::shared_ptr<LabelFormat> Clone() const override;
  QString Format(double x) const override;
};

// The UTC seconds within (from, to] at which the system zone's UTC offset changes, ascending: the
// first second of each new offset. Two changes less than a day apart that undo each other are
// not seen.
std::vector<std::int64_t> UtcOffsetChanges(std::int64_t from, std::int64_t to);

}  // namespace qz
