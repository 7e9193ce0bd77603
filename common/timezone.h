// The system's time zone as the program's files record it.
#pragma once

#include <QString>

#include <cstdint>

namespace qz {

// The system's time zone at a moment: minutes east of UTC without daylight saving, the standard
// and daylight biases in minutes (daylight: what daylight saving adds, the zone's own amount:
// 60 in most zones, 30 in Lord Howe, 0 in a zone that never has any) and the English name of the
// zone at that moment (its daylight name while daylight saving is in force, else its standard
// name; the zone's identifier when that name is not plain ASCII). The current-readings XML and
// the XML data files take the zone from here.
struct TimeZoneData {
  std::int32_t timeDiff = 0;
  std::int16_t stdBias = 0;
  std::int16_t dstBias = 0;
  QString name;
  bool valid = false;  // false when the system has no time-zone information (all fields 0)
};
TimeZoneData CurrentTimeZoneData(std::int64_t now);

}  // namespace qz
