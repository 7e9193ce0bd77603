#include "app/cmdline.h"

#include "app/version.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>

namespace qz {
namespace {

constexpr char kUsage[] = "Usage: Qz800forWin [--help | --version]\n";
constexpr char kHelp[] =
    "Runs a QZ-800 wireless data-logger network: the unit tree, monitor windows with graphs,\n"
    "warnings with a notice, a sound and mail, and downloads of recorded data.\n"
    "\n"
    "The program opens its windows on the desktop (DISPLAY or WAYLAND_DISPLAY) and runs once\n"
    "per user. Its settings file, Settings/BaseUnit.dat (by default under the documents\n"
    "folder's \"Quorvel Corp/QZ-800C for Windows\"), is written by the base unit's settings\n"
    "utility.\n"
    "\n"
    "  -h, --help     print this help and end\n"
    "      --version  print the version and end\n"
    "\n"
    "Exit status: 0 normal end; 1 the program could not start (no display to open its\n"
    "windows on, or its main window could not be made).\n";

QtMessageHandler g_previous = nullptr;

void OnStartMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (type != QtFatalMsg) {
    if (g_previous != nullptr) {
      g_previous(type, context, message);
    } else {
      std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    return;
  }
  std::fprintf(stderr, "%s\n", qPrintable(message));
  const QByteArray display = qgetenv("DISPLAY");
  const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
  if (display.isEmpty() && wayland.isEmpty()) {
    std::fputs(
        "Qz800forWin: no display to open the windows on: neither DISPLAY nor WAYLAND_DISPLAY "
        "is set. Start the program in a desktop session.\n",
        stderr);
  } else {
    std::fprintf(stderr,
                 "Qz800forWin: the windows cannot be opened on the display (DISPLAY=%s, "
                 "WAYLAND_DISPLAY=%s); see the messages above.\n",
                 display.constData(), wayland.constData());
  }
  std::fflush(stderr);
  // Nothing of the half-made application is cleaned up: there is nothing to save yet.
  std::_Exit(kNoDisplayExitStatus);
}

}  // namespace

int HandleProgramOptions(int argc, char **argv, std::FILE *out) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, out);
      std::fputs(kHelp, out);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fprintf(out, "Qz800forWin %s\n", kProgramVersion);
      return 0;
    }
  }
  return -1;
}

NoDisplayGuard::NoDisplayGuard() {
  g_previous = qInstallMessageHandler(OnStartMessage);
}

NoDisplayGuard::~NoDisplayGuard() {
  qInstallMessageHandler(g_previous);
  g_previous = nullptr;
}

}  // namespace qz
