// The monitoring CSV file of a group: one row of values per regular monitoring pass.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

namespace qz {

class MonitorModel;

// "%04d%02d%02d%02d%02d%02d_%s.csv" of the local time and the group's name made safe for a
// file name; empty when the local time cannot be had.
QString MonitoringCsvFileName(std::int64_t time, const QString &groupName);

// The spreadsheet serial date of a time ("45306.3958333333"): days since 1899-12-30 of the
// local date, then the ten-digit fraction of the day. `utcBias`: UTC = local + bias. The hours
// 23 and 0 count for the day they belong to whatever the bias of that moment.
std::string MonitorSerialDateText(std::int64_t time, int utcBias);

// Lines 1 and 3 of a new file (without line ends), in the ANSI code page.
void BuildMonitoringCsvHeader(const MonitorModel &model, std::string &nameLine,
                              std::string &unitLine);
// The value fields of all units, each followed by ","; false when the model has no readings.
bool BuildMonitoringCsvValues(const MonitorModel &model, std::string &values);
// The row: date-time text, serial date and the value fields, ended by CR LF.
std::string MonitoringCsvRow(const std::string &dateText, const std::string &serialDate,
                             const std::string &values);

// The CSV folder of the profile (default root + "csv").
QString MonitoringCsvFolder();

}  // namespace qz
