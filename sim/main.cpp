// qz800sim: serves the base units of a scenario until it is stopped.
//
//   qz800sim SCENARIO [--usb-dir DIR] [--log FILE] [--quiet]
//   qz800sim SCENARIO --write-settings FILE [--plain] [--key1 K1 --key2 K2] [--base SERIAL]
//
// With --write-settings it writes the settings file of a base unit of the scenario (the first
// with role = base, or the one --base names) and ends: enciphered with the two keys (from
// --key1/--key2, else from the profile, section "Settings"), or plain XML with --plain; either
// way readable by its user only.
//
// It serves only in folders private to its user (platform/devicefolder.h), and refuses a
// scenario that has nothing to serve.
//
// Prints one "usb SERIAL PATH" or "lan SERIAL 127.0.0.1:PORT" line per listening socket, then
// "ready". Every request received is written as one line to the log file (standard output when
// none is given, unless --quiet). Lines on standard input change the run:
//   fault SERIAL COMMAND ACTION[=VALUE] [after=N] [count=N]   (SERIAL 0: every base unit)
//   clear [SERIAL]        unplug SERIAL        plug SERIAL        optical SERIAL UNIT
//   current UNIT BLOCK RAW1 RAW2   warnings UNIT N   silent UNIT 0|1   quit
//   usbfault PORT none|stall|disconnect|refuse|norecords [AFTER_BYTES]
// The [usbunit] sections are served as sockets COM<port> in the serial-port folder
// (--com-dir, default that of platform/usbunit.h), one "com PORT PATH" line each.
#include "model/prmbase.h"
#include "model/settingsfile.h"
#include "platform/devicefolder.h"
#include "platform/usbunit.h"
#include "sim/scenario_prm.h"
#include "sim/simulator.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Set by the signal handler and by the thread that reads the control lines; read by the main
// thread. Lock-free, so the handler may set it.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);
qz::sim::UsbUnitServer *g_usbUnits = nullptr;
void OnSignal(int) {
  g_stop.store(true);
}

bool ReadSerial(std::istream &in, std::uint32_t &serial) {
  std::string text;
  if (!(in >> text)) return false;
  char *end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  serial = static_cast<std::uint32_t>(v);
  return *end == '\0' && text.size() <= 8;
}

// One control line; false to stop.
bool Control(qz::sim::Simulator &sim, const std::string &line) {
  std::istringstream in(line);
  std::string verb;
  if (!(in >> verb)) return true;
  std::uint32_t serial = 0;
  std::uint32_t unit = 0;
  if (verb == "quit") return false;
  if (verb == "usbfault") {
    int port = 0;
    std::string name;
    int after = 0;
    in >> port >> name >> after;
    qz::sim::UsbUnit probe;
    std::string error;
    const bool ok = qz::sim::ParseUsbUnitKey(probe, "fault", name, error) && g_usbUnits &&
                    g_usbUnits->SetFault(port, probe.fault, after);
    std::cout << (ok ? "ok" : "error unknown port or fault") << std::endl;
    return true;
  }
  if (verb == "fault" && ReadSerial(in, serial)) {
    std::string rest;
    std::getline(in, rest);
    qz::sim::Fault fault;
    std::string error;
    if (qz::sim::ParseFault(rest, fault, error)) {
      sim.AddFault(serial, fault);
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "error " << error << std::endl;
    }
  } else if (verb == "clear") {
    if (!ReadSerial(in, serial)) serial = 0;
    sim.ClearFaults(serial);
    std::cout << "ok" << std::endl;
  } else if (verb == "unplug" && ReadSerial(in, serial)) {
    std::cout << (sim.Unplug(serial) ? "ok" : "error not plugged") << std::endl;
  } else if (verb == "plug" && ReadSerial(in, serial)) {
    std::cout << (sim.Plug(serial) ? "ok" : "error cannot plug") << std::endl;
  } else if (verb == "optical" && ReadSerial(in, serial) && ReadSerial(in, unit)) {
    sim.SetOpticalUnit(serial, unit);
    std::cout << "ok" << std::endl;
  } else if (verb == "current" && ReadSerial(in, unit)) {
    int block = 0;
    unsigned raw1 = 0;
    unsigned raw2 = 0;
    if (in >> block >> raw1 >> raw2 && sim.SetCurrent(unit, block, static_cast<std::uint16_t>(raw1),
                                                      static_cast<std::uint16_t>(raw2))) {
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "error unknown unit" << std::endl;
    }
  } else if (verb == "warnings" && ReadSerial(in, unit)) {
    int warnings = 0;
    if (in >> warnings && warnings >= 0 && warnings <= 255 &&
        sim.EditUnit(unit, [&](qz::sim::RemoteUnit &u) { u.warnings = warnings; })) {
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "error unknown unit" << std::endl;
    }
  } else if (verb == "silent" && ReadSerial(in, unit)) {
    int silent = 0;
    if (in >> silent &&
        sim.EditUnit(unit, [&](qz::sim::RemoteUnit &u) { u.silent = silent != 0; })) {
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "error unknown unit" << std::endl;
    }
  } else {
    std::cout << "error unknown command" << std::endl;
  }
  return true;
}

struct SettingsOptions {
  std::string path;
  bool plain = false;
  bool key1Given = false;
  bool key2Given = false;
  qz::SettingsFileKeys keys;
  std::uint32_t base = 0;
};

const char *SettingsWriteError(int rc) {
  switch (rc) {
    case qz::kSettingsWriteBadRegistration:
      return "the network does not fit the registration data";
    case qz::kSettingsWriteBadXml:
      return "an item cannot be written as XML";
    case qz::kSettingsWriteCipherFailed:
      return "the cipher failed";
    default:
      return "the file cannot be written";
  }
}

// Writes the settings file of the scenario's base unit; the exit status.
int WriteSettings(int argc, char **argv, const qz::sim::Scenario &scenario,
                  const std::string &scenarioPath, SettingsOptions options) {
  if (options.key1Given != options.key2Given) {
    std::cerr << "qz800sim: give both --key1 and --key2\n";
    return 1;
  }
  // The profile is a Qt settings store.
  QCoreApplication app(argc, argv);
  if (!options.plain && !options.key1Given) options.keys = qz::ReadSettingsFileKeysFromProfile();
  if (!options.plain && !options.keys.Complete()) {
    std::cerr << "qz800sim: no keys to encipher the settings file: give --key1 and --key2, set "
                 "decode_key1 and decode_key2 in the profile (section Settings), or write a "
                 "plain file with --plain\n";
    return 1;
  }
  qz::PrmBase prm;
  std::string error;
  if (!qz::sim::ScenarioToPrm(scenario, options.base, prm, error)) {
    std::cerr << "qz800sim: " << scenarioPath << ": " << error << "\n";
    return 1;
  }
  const int rc = qz::WriteSettingsFile(QString::fromStdString(options.path), prm, options.keys,
                                       !options.plain);
  if (rc != qz::kSettingsWriteOk) {
    std::cerr << "qz800sim: " << options.path << ": " << SettingsWriteError(rc) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

constexpr char kUsage[] =
    "Usage: qz800sim SCENARIO [--usb-dir DIR] [--com-dir DIR] [--log FILE] [--quiet]\n"
    "  or:  qz800sim SCENARIO --write-settings FILE [--plain] [--key1 K1 --key2 K2] "
    "[--base SERIAL]\n";
constexpr char kHelp[] =
    "Simulates the base units, remote units and USB remote units of a scenario file.\n"
    "\n"
    "It serves each base unit as a socket in the USB device folder (--usb-dir, default\n"
    "$QZ800_USB_DIR or $XDG_RUNTIME_DIR/qz800-usb, /tmp/qz800-usb-UID without a runtime\n"
    "folder) and, where the scenario asks, on a TCP port of 127.0.0.1, and each USB remote unit\n"
    "in the serial-port folder (--com-dir, default $QZ800_COM_DIR or $XDG_RUNTIME_DIR/qz800-com,\n"
    "/tmp/qz800-com-UID), until it is stopped. A missing folder is made readable by its user\n"
    "only (mode 0700); a folder that is a symbolic link, belongs to another user or that others\n"
    "may write into is refused, as is one that another simulator serves, and so is a scenario\n"
    "with nothing to serve. It prints one line per\n"
    "socket, then \"ready\", then one line per request (to --log FILE instead; none with\n"
    "--quiet). Lines on standard input change the run: fault, clear, unplug, plug, optical,\n"
    "current, warnings, silent, usbfault, quit. With --write-settings it writes the settings\n"
    "file of a base unit of the scenario instead, enciphered with the two keys (given, or from\n"
    "the profile) or plain with --plain, and ends. --version prints the version.\n"
    "\n"
    "Example:\n"
    "  qz800sim sample-network.txt --usb-dir \"$XDG_RUNTIME_DIR/qz800-test\"\n";

int main(int argc, char **argv) {
  std::string scenarioPath;
  std::string folder = qz::UsbDeviceFolder();
  std::string comFolder = qz::UsbPortFolder();
  std::string logPath;
  bool quiet = false;
  SettingsOptions settings;
  std::string settingsOnly;  // the first option that only --write-settings takes
  std::string wrong;         // what is wrong with the arguments
  static const char *const kWithValue[] = {"--usb-dir", "--com-dir", "--log", "--write-settings",
                                           "--key1",    "--key2",    "--base"};
  for (int i = 1; i < argc && wrong.empty(); ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << kHelp;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "qz800sim " QZ_VERSION "\n";
      return 0;
    }
    const bool takesValue =
        std::find(std::begin(kWithValue), std::end(kWithValue), arg) != std::end(kWithValue);
    if (takesValue && i + 1 >= argc) {
      wrong = "option '" + arg + "' needs a value";
    } else if (arg == "--usb-dir") {
      folder = argv[++i];
    } else if (arg == "--com-dir") {
      comFolder = argv[++i];
    } else if (arg == "--log") {
      logPath = argv[++i];
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--write-settings") {
      settings.path = argv[++i];
      if (settings.path.empty()) wrong = "--write-settings: no FILE given";
    } else if (arg == "--plain") {
      settings.plain = true;
      if (settingsOnly.empty()) settingsOnly = arg;
    } else if (arg == "--key1" || arg == "--key2") {
      (arg == "--key1" ? settings.keys.key1 : settings.keys.key2) = argv[++i];
      (arg == "--key1" ? settings.key1Given : settings.key2Given) = true;
      if (settingsOnly.empty()) settingsOnly = arg;
    } else if (arg == "--base") {
      std::istringstream in(argv[++i]);
      if (!ReadSerial(in, settings.base) || settings.base == 0)
        wrong = std::string("--base: '") + argv[i] +
                "' is not a serial of 1 to 8 hexadecimal digits other than 0";
      if (settingsOnly.empty()) settingsOnly = arg;
    } else if (!arg.empty() && arg[0] == '-') {
      wrong = "unknown option '" + arg + "'";
    } else if (!scenarioPath.empty()) {
      wrong = "one SCENARIO only: '" + arg + "' is one too many";
    } else if (arg.empty()) {
      wrong = "the SCENARIO is an empty file name";
    } else {
      scenarioPath = arg;
    }
  }
  if (wrong.empty() && scenarioPath.empty()) wrong = "no SCENARIO given";
  if (wrong.empty() && !settingsOnly.empty() && settings.path.empty())
    wrong = "option '" + settingsOnly + "' goes with --write-settings only";
  if (!wrong.empty()) {
    std::cerr << "qz800sim: " << wrong << "\n" << kUsage << "Try 'qz800sim --help'.\n";
    return 2;
  }
  qz::sim::Scenario scenario;
  std::string error;
  if (!qz::sim::LoadScenario(scenarioPath, scenario, error)) {
    std::cerr << "qz800sim: " << scenarioPath << ": " << error << "\n";
    return 1;
  }
  if (!settings.path.empty()) return WriteSettings(argc, argv, scenario, scenarioPath, settings);
  // Saying "ready" and serving nothing would leave whoever waits for a unit waiting.
  const bool servesABase = std::any_of(scenario.bases.begin(), scenario.bases.end(),
                                       [](const auto &b) { return b.usb || b.lanPort >= 0; });
  if (!servesABase && scenario.usbUnits.empty()) {
    std::cerr << "qz800sim: " << scenarioPath
              << ": no base unit on USB or LAN and no USB remote unit: nothing to serve\n";
    return 1;
  }
  std::ofstream logFile;
  if (!logPath.empty()) {
    logFile.open(logPath, std::ios::app);
    if (!logFile) {
      std::cerr << "qz800sim: cannot write " << logPath << "\n";
      return 1;
    }
  }
  std::mutex outMutex;
  qz::sim::Simulator sim(scenario);
  sim.SetRequestObserver([&](const qz::sim::LogEntry &entry) {
    std::lock_guard<std::mutex> lock(outMutex);
    if (logFile.is_open()) {
      logFile << qz::sim::FormatLogEntry(entry) << std::endl;
    } else if (!quiet) {
      std::cout << "request " << qz::sim::FormatLogEntry(entry) << std::endl;
    }
  });
  if (!sim.Start(folder, &error)) {
    std::cerr << "qz800sim: " << error << "\n";
    return 1;
  }
  qz::sim::UsbUnitServer usbUnits(scenario.usbUnits);
  if (!scenario.usbUnits.empty() && !usbUnits.Start(comFolder, &error)) {
    std::cerr << "qz800sim: " << error << "\n";
    return 1;
  }
  g_usbUnits = &usbUnits;
  for (const auto &unit : scenario.usbUnits)
    std::cout << "com " << unit.port << " " << qz::UsbPortPath(comFolder, unit.port) << "\n";
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);
  for (const auto &base : scenario.bases) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08X", static_cast<unsigned>(base.serial));
    if (base.usb)
      std::cout << "usb " << serial << " " << qz::UsbDevicePath(folder, base.serial) << "\n";
    if (base.lanPort >= 0) {
      std::cout << "lan " << serial << " 127.0.0.1:" << sim.LanPort(base.serial) << "\n";
    }
  }
  std::cout << "ready" << std::endl;

  // Standard input carries control lines; its end leaves the simulator running until a signal.
  std::thread([&sim] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!Control(sim, line)) {
        g_stop.store(true);
        return;
      }
    }
  }).detach();
  while (!g_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  usbUnits.Stop();
  sim.Stop();
  return 0;
}
