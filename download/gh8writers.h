#pragma once
// The scaled-format writers: one pulse, voltage or 4-20 mA channel, the CO2 unit (one half,
// both halves, USB download), and the unit table of their channels.

#include "download/savevalues.h"
#include "model/netconfig.h"
#include "protocol/cmdbase.h"

#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qz {

// The unit information and pulse state of a CO2-unit channel kind (66, 13, 208, 209).
struct Gh8UnitEntry {
  std::string text;  // ANSI
  int value1 = 1, digits1 = 0, value2 = 0, digits2 = 0;
  int pulseState = 0;
};
Gh8UnitEntry Gh8UnitOfKind(int kind);
// The pulse state of any channel kind of the scaled format; 0 for kinds outside the table.
int Gh8PulseState(int kind);

// The reading as the CO2 writers store it: CO2 unchanged; other kinds as the logger format.
std::uint16_t Gh8FileReading(int kind, std::uint16_t raw);

bool WriteGH8Scaled(const QString &path, const std::string &unitName, const DownloadSaveValues &v,
                    const RemoteUnitInfo &unit, const std::string &groupName,
                    std::int32_t intervalSeconds, std::uint32_t pulseValue);
bool WriteGH8CO2(const QString &path, const Bytes &header1, const DownloadSaveValues &v,
                 int halfMode);
bool WriteGH8CO2Pair(const QString &path, const Bytes &header1, const DownloadSaveValues &v);

// A USB download of the CO2 unit: the 192-byte record table, the readings of channels 1 to 3
// (each at least `count` long) and the time of the download.
bool WriteGH8QZ857Usb(const QString &path, const Bytes &table, int count,
                      const std::array<std::vector<std::uint16_t>, 3> &readings,
                      std::int64_t downloadTime);

}  // namespace qz
