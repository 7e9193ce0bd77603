// The monitoring CSV file of a group: one row of values per regular monitoring pass.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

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

// The monitoring CSV files of one pass. While one lives on a thread, the rows that the monitor
// windows hand to the data-folder writer from that thread are noted, and at its end one write
// behind them syncs each file they went to, once: a power cut loses at most the pass under way.
// A row handed over while none lives is synced on its own.
class MonitoringCsvPass {
 public:
  MonitoringCsvPass();
  ~MonitoringCsvPass();
  MonitoringCsvPass(const MonitoringCsvPass &) = delete;
  MonitoringCsvPass &operator=(const MonitoringCsvPass &) = delete;

  // Notes a row handed to the writer for `path`; false when no pass lives on this thread.
  static bool Note(const QString &path, std::int64_t patienceMs);

 private:
  MonitoringCsvPass *outer_;
  std::vector<QString> paths_;
  std::int64_t patienceMs_ = 0;
};

// Hands the data-folder writer one write that syncs the rows appended to `paths`.
void SyncMonitoringCsvFiles(std::vector<QString> paths, std::int64_t patienceMs);

}  // namespace qz
