// Small shared services: UTC bias, window placement, sound-file names.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace qz {

// Seconds such that UTC = local time + bias, for the current moment of the installed clock
// (common/clock.h; Japan: -32400).
int GetUtcBiasSeconds();
// The same for the given moment (seconds since 1970-01-01 UTC).
int GetUtcBiasSecondsAt(std::int64_t when);

// Keeps a window position on a desktop of the given size: an x or y below 0 or beyond the size
// less 24 becomes 16; a width or height below 32 makes the size 800 x 600. True when nothing
// changed.
bool FitWindowPosToDesktop(int &x, int &y, int &width, int &height, int desktopWidth,
                           int desktopHeight);

// True when the path ends in ".wav", in any case.
bool IsWavFileName(const QString &path);

// The 0-based port numbers of serial port names, ascending and without repeats: "COMn" gives
// n - 1, any other name its trailing digits ("ttyUSB0" gives 0). Names without a number, and
// numbers beyond 255, are left out.
std::vector<std::uint8_t> ComPortNumbersFromNames(const QStringList &names);

// Fills `ports` from `names` as above; returns the highest number + 1, 0 when there is none.
int ComPortListFromNames(const QStringList &names, std::vector<std::uint8_t> &ports);

}  // namespace qz
