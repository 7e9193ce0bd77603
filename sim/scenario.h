// The simulated network: base units, groups, relays and remote units read from a scenario file.
#pragma once

#include "common/modelcode.h"
#include "protocol/cmdbase.h"
#include "sim/usbunits.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::sim {

// A scenario is a small text file of sections and "key = value" lines; its format is described
// in sim/README.md ("Scenario files"), which is installed with the simulator.

enum class FaultAction {
  kSilent,
  kDelay,
  kBadSum,
  kBadKind,
  kBadStart,
  kTruncate,
  kStatus,
  kDrop,
  kUnplug
};

struct Fault {
  std::string command = "*";
  FaultAction action = FaultAction::kSilent;
  int delayMs = 0;
  std::string status;  // "AAAA,BBBB"
  int after = 0;
  int count = 0;
};

// A fault from one line: "COMMAND ACTION[=VALUE] [after=N] [count=N]".
bool ParseFault(const std::string &line, Fault &fault, std::string &error);

struct Group {
  std::string name;
  int ch = 0;
  std::array<std::uint8_t, 8> id{};
  bool channelBusy = false;
};

struct Relay {
  std::string group;
  int number = 0;
  int route = 0;
  std::uint32_t serial = 0;
};

struct RemoteUnit {
  std::string group;
  std::uint32_t serial = 0;
  int number = 1;
  int route = 0;
  std::string name;
  std::array<std::uint8_t, 2> kinds{13, 208};
  std::array<std::uint8_t, 2> kinds2{0, 0};
  int interval = 60;
  int records = 0;
  std::int64_t newest = -1;  // -1: the simulator's start time
  std::array<int, 2> start{1200, 1500};
  std::array<int, 2> step{1, 2};
  std::optional<Bytes> memory;
  std::optional<Bytes> header;
  std::array<std::uint16_t, 2> current{1253, 1555};
  std::array<std::uint16_t, 2> current2{0xF000, 0xEEEE};
  int descriptor = -1;  // -1: from the channel kinds
  int battery = 5;
  int signal = 80;
  int age = 10;
  int warnings = 0;
  int intervalCode = 0;
  int statusFlags = 0;  // bits 4-7 of the status byte
  std::optional<std::array<std::uint16_t, 10>> words, words2, words3;
  std::array<std::uint16_t, 4> limits{0, 0, 0, 0};
  std::array<int, 2> judge{0, 0};
  int interval2 = 0;
  int opticalFlag = 0;
  bool silent = false;
  // The unit stays silent for the first `answer_from` current-readings requests that reach it
  // (its group and route) and answers from then on; `asked` counts those requests.
  int answerFrom = 0;
  int asked = 0;
  int firstNumber = 1;
  std::array<std::uint16_t, 2> integrated{0, 0};
  // After `limitWarningAfter` answered basic (format 1) requests the unit goes into its
  // channel-1 upper-limit warning (-1: never); `basicAnswered` counts those requests.
  int limitWarningAfter = -1;
  int basicAnswered = 0;
};

// Counts one basic readings request that the unit answers, and puts it into its channel-1
// upper-limit warning when its `limitWarningAfter` is reached: the value 5.0 units (50 raw)
// above the limit, the warning count and channel-1 warning flag set, and the warning details
// (format 2) reporting that value, just now.
void CountBasicAnswer(RemoteUnit &unit);

struct BaseUnit {
  std::uint32_t serial = 0;
  bool relay = false;
  int relayNumber = 1;
  bool usb = true;
  int lanPort = -1;  // -1: no LAN
  int busyReplies = 1;
  int pieceBytes = 512;
  char replyKind = '2';
  std::uint32_t optical = 0;
  std::vector<Group> groups;
  std::vector<Relay> relays;
  std::vector<RemoteUnit> units;
  std::vector<Fault> faults;
};

struct Scenario {
  std::vector<BaseUnit> bases;
  std::vector<UsbUnit> usbUnits;  // [usbunit] sections (sim/usbunits.h), on no base unit
};

// Reads a scenario; false with a message naming the line on a fault.
bool ParseScenario(const std::string &text, Scenario &scenario, std::string &error);
bool LoadScenario(const std::string &path, Scenario &scenario, std::string &error);

// Units of these models hold two remote numbers.
inline bool IsTwoNumberModel(int model) {
  return model == kModelQz852 || model == kModelQz857;
}

}  // namespace qz::sim
