#pragma once
// What the program does with its command line before it opens a window: --help and --version,
// and a clear end when there is no window system to open windows on.

#include <cstdio>

namespace qz {

// The exit status when no window system can be reached.
constexpr int kNoDisplayExitStatus = 1;
// The exit status of an unknown option or argument.
constexpr int kWrongUseExitStatus = 2;

// "--help" (or "-h") prints the usage, "--version" the version, on `out`; Qt's own options
// (-platform, -display, ...) pass; anything else is named on standard error with the usage.
// The exit status when the program ends here (0, or kWrongUseExitStatus), or -1 when it goes
// on to start.
int HandleProgramOptions(int argc, char **argv, std::FILE *out);

// While the application object is made: Qt ends the process (abort) when it cannot open its
// window system; this ends it instead with the program's own line, which says what is missing,
// then Qt's messages, and kNoDisplayExitStatus. Qt's messages of a start that goes on pass when
// it ends, its scope.
class NoDisplayGuard {
 public:
  NoDisplayGuard();
  ~NoDisplayGuard();
  NoDisplayGuard(const NoDisplayGuard &) = delete;
  NoDisplayGuard &operator=(const NoDisplayGuard &) = delete;
};

}  // namespace qz
