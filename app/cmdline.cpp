/*
 * Checks the command line before any window exists, and guards the making of the Qt application
 * object. HandleProgramOptions first scans every argument for --help, -h or --version, which win
 * wherever they stand. It then walks the arguments again, skipping those Qt takes, and stops at
 * the first other one with kWrongUseExitStatus. NoDisplayGuard installs OnStartMessage as Qt's
 * message handler for its lifetime. Ordinary messages are held in g_held under g_heldMutex; a
 * fatal one prints the program's own line, the held messages and the fatal text, then ends the
 * process. The destructor puts the previous handler back and passes on what was held.
 */
#include "app/cmdline.h"

#include "app/version.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qz {
namespace {

// Printed both after --help and, on standard error, after a wrong argument.
constexpr char kUsage[] = "Usage: Qz800forWin [--help | --version] [Qt options]\n";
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
    "Qt's own options (-platform, -display, -style, ...) are passed to Qt; nothing else is\n"
    "taken.\n"
    "\n"
    "Exit status: 0 normal end, or another instance of the user already runs; 1 the program\n"
    "could not start (no display to open its windows on, an instance lock that is not the\n"
    "user's, or its main window could not be made); 2 wrong use.\n";

// The options that Qt itself takes from the command line (QGuiApplication, QApplication and
// the X11 platform), with one or two leading dashes; the first list takes a value.
constexpr const char *kQtOptionsWithValue[] = {"platform",
                                               "platformpluginpath",
                                               "platformtheme",
                                               "plugin",
                                               "qwindowgeometry",
                                               "qwindowicon",
                                               "qwindowtitle",
                                               "session",
                                               "display",
                                               "geometry",
                                               "title",
                                               "icon",
                                               "name",
                                               "visual",
                                               "style",
                                               "stylesheet"};
// Options taken alone, with no value after them.
constexpr const char *kQtOptions[] = {"reverse", "widgetcount", "sync",
                                      "nograb",  "dograb",      "testability"};
// Matched as prefixes, so "-style=fusion" or "--dialogs=xdg" counts as one argument with its value
// joined.
constexpr const char *kQtOptionsJoined[] = {
    "style=", "stylesheet=", "qmljsdebugger=", "dialogs=", "fontengine="};

// How many arguments from `argv[i]` on form one option of Qt's; 0 when it is none.
int QtOptionLength(int argc, char **argv, int i) {
  const char *arg = argv[i];
  if (arg[0] != '-') return 0;
  // One or two dashes give the same name: "-platform" and "--platform" both become "platform"; a
  // lone "-" leaves an empty name, which matches no list.
  const char *name = arg + (arg[1] == '-' ? 2 : 1);
  for (const char *option : kQtOptionsWithValue)
    if (std::strcmp(name, option) == 0) return i + 1 < argc ? 2 : 0;
  for (const char *option : kQtOptions)
    if (std::strcmp(name, option) == 0) return 1;
  for (const char *option : kQtOptionsJoined)
    if (std::strncmp(name, option, std::strlen(option)) == 0) return 1;
  return 0;
}

// The handler that was installed before the guard; Pass forwards held messages to it, and the
// destructor installs it again.
QtMessageHandler g_previous = nullptr;

// Qt's messages while the application object is made, held back: when the window system cannot
// be opened, the program's own line comes first and Qt's follow.
struct HeldMessage {
  QtMsgType type;
  std::string file;
  int line;
  std::string function;
  std::string category;
  QString text;
};
// Guards g_held, since Qt can call the message handler from threads other than the one making the
// application.
std::mutex g_heldMutex;
std::vector<HeldMessage> g_held;

// Rebuilds a context from a held message, turning empty strings back into null pointers. Without a
// previous handler the message is formatted by Qt and written to standard error.
void Pass(const HeldMessage &m) {
  const QMessageLogContext context(m.file.empty() ? nullptr : m.file.c_str(), m.line,
                                   m.function.empty() ? nullptr : m.function.c_str(),
                                   m.category.empty() ? nullptr : m.category.c_str());
  if (g_previous != nullptr) {
    g_previous(m.type, context, m.text);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(m.type, context, m.text)));
  }
}

// Swaps the list out under the lock, so the messages are passed without holding it and each is
// passed only once.
std::vector<HeldMessage> TakeHeld() {
  std::lock_guard<std::mutex> lock(g_heldMutex);
  return std::exchange(g_held, {});
}

void OnStartMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  // Every message but a fatal one is held; only the fatal one ends the start.
  if (type != QtFatalMsg) {
    std::lock_guard<std::mutex> lock(g_heldMutex);
    g_held.push_back({type, context.file ? context.file : "", context.line,
                      context.function ? context.function : "",
                      context.category ? context.category : "", message});
    return;
  }
  const QByteArray display = qgetenv("DISPLAY");
  const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
  // With both variables unset the program says there is no desktop session; with DISPLAY=":0" it
  // prints the second line, showing both values, WAYLAND_DISPLAY as empty.
  if (display.isEmpty() && wayland.isEmpty()) {
    std::fputs(
        "Qz800forWin: no display to open the windows on: neither DISPLAY nor WAYLAND_DISPLAY "
        "is set. Start the program in a desktop session.\n",
        stderr);
  } else {
    std::fprintf(stderr,
                 "Qz800forWin: the windows cannot be opened on the display (DISPLAY=%s, "
                 "WAYLAND_DISPLAY=%s); Qt's messages follow.\n",
                 display.constData(), wayland.constData());
  }
  // The program's own line comes first, then the held messages in their order, then the fatal
  // text.
  for (const HeldMessage &m : TakeHeld()) Pass(m);
  std::fprintf(stderr, "%s\n", qPrintable(message));
  // std::_Exit does not flush stdio buffers, so the flush is needed for the lines above to appear.
  std::fflush(stderr);
  // Nothing of the half-made application is cleaned up: there is nothing to save yet.
  std::_Exit(kNoDisplayExitStatus);
}

}  // namespace

int HandleProgramOptions(int argc, char **argv, std::FILE *out) {
  for (int i = 1; i < argc; ++i) {
    // Help and version are looked for first, so "Qz800forWin foo --help" prints the help and
    // returns 0 instead of reporting "foo".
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
  // The program has no options of its own beyond these and takes no file: anything else is a
  // mistake, said before any window opens.
  for (int i = 1; i < argc;) {
    // A length above 1 also skips the option's value, so "-display :1" is not taken for a stray
    // argument.
    if (const int length = QtOptionLength(argc, argv, i); length > 0) {
      i += length;
      continue;
    }
    // A leading dash names an unknown option; anything else is a stray argument.
    if (argv[i][0] == '-')
      std::fprintf(stderr, "Qz800forWin: unknown option '%s'\n", argv[i]);
    else
      std::fprintf(stderr, "Qz800forWin: '%s': the program takes no arguments\n", argv[i]);
    std::fputs(kUsage, stderr);
    std::fputs("Try 'Qz800forWin --help'.\n", stderr);
    return kWrongUseExitStatus;
  }
  // -1 tells the caller to go on starting the program.
  return -1;
}

NoDisplayGuard::NoDisplayGuard() {
  // The previous handler is kept so that messages can be passed on and the handler installed again
  // when the guard ends.
  g_previous = qInstallMessageHandler(OnStartMessage);
}

NoDisplayGuard::~NoDisplayGuard() {
  // The old handler is restored first, and g_previous is cleared only after the held messages were
  // passed, because Pass still sends them through it.
  qInstallMessageHandler(g_previous);
  for (const HeldMessage &m : TakeHeld()) Pass(m);
  g_previous = nullptr;
}

}  // namespace qz
