// Value ranges of the monitor rows: the per-group profile setting and the automatic margins.
#pragma once

#include "model/netconfig.h"

#include <QString>

namespace qz {

// Channel kinds of the voltage/pulse/current model.
inline bool IsPulseChannelKind(int kind) {
  return kind == 77 || kind == 78;
}
inline bool IsCurrentChannelKind(int kind) {
  return kind >= 0x80 && kind <= 0x84;
}
inline bool IsVoltageChannelKind(int kind) {
  return kind >= 0x90 && kind <= 0x94;
}
inline bool IsPulseOrScaledKind(int kind) {
  return IsPulseChannelKind(kind) || IsCurrentChannelKind(kind) || IsVoltageChannelKind(kind);
}

// The profile section of a group's value range: the group's name made safe, so that no name
// can reach another section.
QString MonitorRangeSection(const QString &groupName);

// The group's value range setting: fixed (autofix not 0) or automatic; lower and upper in the
// profile are thousandths.
struct MonitorRangeSetting {
  int autofix = 0;
  double lower = 0.0;
  double upper = 0.0;
};
MonitorRangeSetting ReadMonitorRangeSetting(const QString &groupName);
// Stores autofix and the range (rounded to thousandths).
void WriteMonitorRangeSetting(const QString &groupName, const MonitorRangeSetting &setting);

// Smallest span (h) of an automatic range and the least margin (g) added when it is narrower.
struct AutoRangeMargin {
  double h = 2.0;
  double g = 2.0;
};
struct MonRowSeries;
AutoRangeMargin AutoMarginFor(const MonRowSeries &series);

}  // namespace qz
