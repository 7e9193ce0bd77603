/*
 * Stateless helpers: the UTC bias from the C library's local-time data, window geometry reset to
 * fixed defaults when it falls off a desktop, and serial port names reduced to a sorted,
 * repeat-free set of 0-based numbers.
 */
#include "common/services.h"

#include "common/asciicase.h"
#include "common/clock.h"

#include <algorithm>
#include <ctime>

namespace qz {

int GetUtcBiasSeconds() {
  return GetUtcBiasSecondsAt(NowSeconds());
}

int GetUtcBiasSecondsAt(std::int64_t when) {
  const auto moment = static_cast<std::time_t>(when);
  std::tm local{};
  // tm_gmtoff is seconds east of UTC, so it is negated; the fallback global timezone counts
  // seconds west and ignores daylight saving.
  if (localtime_r(&moment, &local) != nullptr) return static_cast<int>(-local.tm_gmtoff);
  tzset();
  return static_cast<int>(timezone);
}

bool FitWindowPosToDesktop(int &x, int &y, int &width, int &height, int desktopWidth,
                           int desktopHeight) {
  int nx = x, ny = y, nw = width, nh = height;
  // On a 1920-wide desktop, x = 1900 exceeds 1896 and becomes 16.
  if (nx < 0 || nx > desktopWidth - 24) nx = 16;
  if (ny < 0 || ny > desktopHeight - 24) ny = 16;
  if (nw < 32 || nh < 32) {
    nw = 800;
    nh = 600;
  }
  if (nx == x && ny == y && nw == width && nh == height) return true;
  x = nx;
  y = ny;
  width = nw;
  height = nh;
  return false;
}

bool IsWavFileName(const QString &path) {
  return AsciiEndsWithNoCase(path, u".wav");
}

std::vector<std::uint8_t> ComPortNumbersFromNames(const QStringList &names) {
  std::vector<std::uint8_t> numbers;
  for (const QString &name : names) {
    qsizetype start = name.size();
    while (start > 0 && name.at(start - 1).isDigit() && name.at(start - 1).unicode() < 128) --start;
    // A name with no trailing digits, or with more than five, is skipped; five digits always fit
    // an int.
    if (start == name.size() || name.size() - start > 5) continue;
    int number = name.mid(start).toInt();
    if (AsciiEqualsNoCase(QStringView(name).left(start), u"COM")) {
      if (number == 0) continue;
      // COM3 gives 2; COM0 has no 0-based number and is dropped.
      --number;
    }
    if (number > 255) continue;
    numbers.push_back(static_cast<std::uint8_t>(number));
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

int ComPortListFromNames(const QStringList &names, std::vector<std::uint8_t> &ports) {
  ports = ComPortNumbersFromNames(names);
  // The list is sorted ascending, so back() is the largest: {0, 2} gives 3.
  return ports.empty() ? 0 : ports.back() + 1;
}

}  // namespace qz
