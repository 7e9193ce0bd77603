// batinfolog.INI: when each remote unit was last listed as needing a battery change.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace qz {

// Seconds between two listings of one unit.
constexpr std::int64_t kBatteryReportSpacing = 86400;

// "log/batinfolog.INI" under the data root folder.
QString BatInfoLogPath();

// The `showtm` of the unit's section ("%08X" of the serial); 0 when missing or unreadable.
// Values written as 32-bit numbers that wrapped negative read as their unsigned value.
std::int64_t ReadBatteryShowTime(const QString &path, std::uint32_t serial);
// Stores `showtm` as a 64-bit number, keeping the rest of the file; the file is replaced as a
// whole (temporary file and rename). False when it could not be written.
bool WriteBatteryShowTime(const QString &path, std::uint32_t serial, std::int64_t time);
// WriteBatteryShowTime handed to the data-folder writer (common/datawriter.h), so that a log
// folder that stalls holds up no pass: the file is read, changed and written on the writer's
// thread, after the writes handed over before; `done` is told on the main thread whether it was
// written. Until then ReadBatteryShowTime of this process gives the time handed over.
void HandOverBatteryShowTime(const QString &path, std::uint32_t serial, std::int64_t time,
                             std::int64_t patienceMs, std::function<void(bool written)> done);

// Whether a unit last listed at `shown` is listed again at `now`: after the spacing, or when
// `shown` lies more than the spacing in the future (a stale clock must not silence a unit).
bool BatteryReportDue(std::int64_t shown, std::int64_t now);

// The text of an INI file with one value set: the section and key are found case-insensitively;
// a missing key is added at the end of its section, a missing section at the end of the file.
// Lines end in CR LF.
QByteArray SetIniValue(const QByteArray &text, const QByteArray &section, const QByteArray &key,
                       const QByteArray &value);
// The value of a key; empty and `found` false when there is none.
QByteArray GetIniValue(const QByteArray &text, const QByteArray &section, const QByteArray &key,
                       bool *found = nullptr);

}  // namespace qz
