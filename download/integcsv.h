#pragma once
// The integrated illuminance/UV CSV under "csv2": one line per download of an illuminance/UV
// unit with its integrated values.

#include "model/netconfig.h"
#include "protocol/cmdbase.h"

#include <QString>

#include <cstdint>
#include <string>

namespace qz {

struct DataWrite;

// csv2 folder + "<group>_<unit>_<serial %08X>.csv"; the names are made safe for one file name.
QString IntegCsvPath(const QString &unitName, const QString &groupName, std::uint32_t serial);

// Appends one line for the unit (header line first when the file is new). An unregistered unit
// writes nothing and succeeds. False on a file error. `unitName` is ANSI.
bool AppendIntegCsvLine(const std::string &unitName, const PrmNetConfig &config,
                        std::uint32_t serial, std::uint16_t integIllum, std::uint16_t integUv);

// One line for a unit's file, made where the settings are read (MakeIntegCsvLine...) and
// written by WriteIntegCsvLine, which uses nothing but the line and may run on the data-folder
// writer's thread (common/datawriter.h).
struct IntegCsvLine {
  QString path;
  QByteArray line;
};
// False for a unit that is not registered: nothing is to be written.
bool MakeIntegCsvLine(const std::string &unitName, const PrmNetConfig &config, std::uint32_t serial,
                      std::uint16_t integIllum, std::uint16_t integUv, IntegCsvLine &out);
bool MakeIntegCsvLineFromHeader(const Bytes &header, const PrmNetConfig &config, IntegCsvLine &out);
bool MakeIntegCsvLineFromUsbTable(const Bytes &table, const PrmNetConfig &config,
                                  IntegCsvLine &out);
// Appends the line (the head line first when the file is new); false on a file error, which it
// does not report (ReportSaveFailure names the file).
bool WriteIntegCsvLine(const IntegCsvLine &line);

// The line as a write of the data-folder writer; a failure is said in the message window.
DataWrite IntegCsvWrite(const IntegCsvLine &line, std::int64_t patienceMs);

// The same from a radio/optical download header (128 bytes) or a USB record table (192 bytes).
bool AppendIntegCsvFromHeader(const Bytes &header, const PrmNetConfig &config);
bool AppendIntegCsvFromUsbTable(const Bytes &table, const PrmNetConfig &config);

}  // namespace qz
