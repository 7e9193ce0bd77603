// qz800sim: serves the base units of a scenario until it is stopped.
//
//   qz800sim SCENARIO [--usb-dir DIR] [--log FILE] [--quiet]
//
// Prints one "usb SERIAL PATH" or "lan SERIAL 127.0.0.1:PORT" line per listening socket, then
// "ready". Every request received is written as one line to the log file (standard output when
// none is given, unless --quiet). Lines on standard input change the run:
//   fault SERIAL COMMAND ACTION[=VALUE] [after=N] [count=N]   (SERIAL 0: every base unit)
//   clear [SERIAL]        unplug SERIAL        plug SERIAL        optical SERIAL UNIT
//   current UNIT BLOCK RAW1 RAW2                                  quit
#include "platform/devicefolder.h"
#include "sim/simulator.h"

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

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
  g_stop = 1;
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
  } else {
    std::cout << "error unknown command" << std::endl;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string scenarioPath;
  std::string folder = qz::UsbDeviceFolder();
  std::string logPath;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--usb-dir" && i + 1 < argc) {
      folder = argv[++i];
    } else if (arg == "--log" && i + 1 < argc) {
      logPath = argv[++i];
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (scenarioPath.empty() && !arg.empty() && arg[0] != '-') {
      scenarioPath = arg;
    } else {
      scenarioPath.clear();
      break;
    }
  }
  if (scenarioPath.empty()) {
    std::cerr << "usage: qz800sim SCENARIO [--usb-dir DIR] [--log FILE] [--quiet]\n";
    return 1;
  }
  qz::sim::Scenario scenario;
  std::string error;
  if (!qz::sim::LoadScenario(scenarioPath, scenario, error)) {
    std::cerr << "qz800sim: " << scenarioPath << ": " << error << "\n";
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
        g_stop = 1;
        return;
      }
    }
  }).detach();
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sim.Stop();
  return 0;
}
