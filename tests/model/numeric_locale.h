// Switches LC_NUMERIC to German, whose decimal separator is a comma, so that tests can show that
// number texts do not follow the process locale. scripts/setup installs the locale; a test that
// cannot have it fails.
#pragma once

#include <clocale>
#include <string>

namespace qz::test {

constexpr char kCommaDecimalLocale[] = "de_DE.UTF-8";
constexpr char kNoCommaDecimalLocale[] =
    "the locale de_DE.UTF-8 is not installed (scripts/setup installs it)";

inline bool CommaLocaleActive() {
  const std::lconv *lc = std::localeconv();
  return lc && lc->decimal_point && std::string(lc->decimal_point) == ",";
}

// Returns the locale name now in effect for LC_NUMERIC, or an empty text when it could not be
// had (LC_NUMERIC is then "C").
inline std::string UseCommaDecimalLocale() {
  if (std::setlocale(LC_NUMERIC, kCommaDecimalLocale) != nullptr && CommaLocaleActive())
    return kCommaDecimalLocale;
  std::setlocale(LC_NUMERIC, "C");
  return std::string();
}

inline void RestoreCLocale() {
  std::setlocale(LC_NUMERIC, "C");
}

// LC_NUMERIC German for the lifetime of this object, "C" again afterwards. `Active()` says
// whether the locale could be had.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() : active_(!UseCommaDecimalLocale().empty()) {}
  ~CommaDecimalLocale() { RestoreCLocale(); }
  CommaDecimalLocale(const CommaDecimalLocale &) = delete;
  CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;
  bool Active() const { return active_; }

 private:
  bool active_;
};

}  // namespace qz::test
