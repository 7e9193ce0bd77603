#pragma once

// Test helper: runs code under a C-library locale whose decimal separator is a comma.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace qz::testing {

// Switches the C library to German for the life of the object and restores the previous
// locale afterwards. When the system has no German locale installed, the locale is built once
// with localedef into the build tree. ok() is false when no such locale can be had.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    const char *previous = std::setlocale(LC_ALL, nullptr);
    saved_ = previous ? previous : "C";
    const char *path = std::getenv("LOCPATH");
    hadPath_ = path != nullptr;
    if (hadPath_) savedPath_ = path;
    ok_ = Switch();
  }
  ~DecimalCommaLocale() {
    if (hadPath_)
      setenv("LOCPATH", savedPath_.c_str(), 1);
    else
      unsetenv("LOCPATH");
    std::setlocale(LC_ALL, saved_.c_str());
  }
  DecimalCommaLocale(const DecimalCommaLocale &) = delete;
  DecimalCommaLocale &operator=(const DecimalCommaLocale &) = delete;

  bool ok() const { return ok_; }

 private:
  static constexpr const char *kName = "de_DE.UTF-8";

  static bool CommaInForce() {
    const std::lconv *conv = std::localeconv();
    return conv && std::string(conv->decimal_point) == ",";
  }

  static bool Switch() {
    if (std::setlocale(LC_ALL, kName) && CommaInForce()) return true;
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder = fs::path(QZ_BINARY_DIR) / "test-locales";
    const fs::path target = folder / kName;
    if (!fs::exists(target / "LC_NUMERIC", error)) {
      // Build beside the target and move into place, so that parallel tests never see a
      // half-written locale.
      fs::create_directories(folder, error);
      const fs::path temporary = folder / (std::string(kName) + ".tmp" + std::to_string(getpid()));
      const std::string command =
          "localedef -i de_DE -f UTF-8 '" + temporary.string() + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) == -1) return false;
      fs::rename(temporary, target, error);
      fs::remove_all(temporary, error);
    }
    setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_ALL, kName) && CommaInForce();
  }

  std::string saved_;
  std::string savedPath_;
  bool hadPath_ = false;
  bool ok_ = false;
};

}  // namespace qz::testing
