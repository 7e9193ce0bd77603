// Switches LC_NUMERIC to a locale whose decimal separator is a comma, so that tests can show
// that number texts do not follow the process locale. scripts/setup installs de_DE.UTF-8; on a
// machine set up otherwise, one is compiled once with localedef into the build folder and found
// through LOCPATH.
#pragma once

#include <unistd.h>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qz::test {

inline bool CommaLocaleActive() {
  const std::lconv *lc = std::localeconv();
  return lc && lc->decimal_point && std::string(lc->decimal_point) == ",";
}

inline bool TrySetLocale(const char *name) {
  return std::setlocale(LC_NUMERIC, name) != nullptr && CommaLocaleActive();
}

// Returns the locale name now in effect for LC_NUMERIC, or an empty text when none could be had.
inline std::string UseCommaDecimalLocale() {
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (TrySetLocale(name)) return name;
  }
  namespace fs = std::filesystem;
  const fs::path root = fs::path(QZ_BINARY_DIR) / "test-locales";
  const fs::path target = root / "de_DE.UTF-8";
  std::error_code ec;
  if (!fs::exists(target / "LC_NUMERIC", ec)) {
    // Built under a private name and renamed, so that parallel test processes never see half
    // a locale.
    fs::create_directories(root, ec);
    const fs::path tmp = root / ("tmp-" + std::to_string(::getpid()));
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + tmp.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0 || fs::exists(tmp / "LC_NUMERIC", ec)) {
      fs::rename(tmp, target, ec);
    }
    fs::remove_all(tmp, ec);
  }
  ::setenv("LOCPATH", root.c_str(), 1);
  if (TrySetLocale("de_DE.UTF-8")) return "de_DE.UTF-8";
  std::setlocale(LC_NUMERIC, "C");
  return std::string();
}

inline void RestoreCLocale() {
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace qz::test
