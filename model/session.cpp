/*
 * Finds base units on USB and picks the one that answers as a base unit rather than as a relay, in
 * a blocking form and a coroutine form. Listing is retried while it finds nothing. Selection then
 * checks each listed unit with an RRUST command, pointing config at that unit first, and repeats
 * the rounds with a pause between them. Every pause goes through one shared test hook when it is
 * set, so tests run without real waits.
 */
#include "model/session.h"

#include "common/modelcode.h"
#include "common/wait.h"
#include "platform/qvlink.h"
#include "protocol/cmdworker.h"
#include "protocol/recordheader.h"

namespace qz {

namespace {

constexpr int kDiscoveryCycles = 3;
constexpr std::uint32_t kListingPauseMs = 500;
constexpr std::uint32_t kCheckPauseMs = 700;
constexpr int kSerialCapacity = 256;
constexpr int kStatusBaseUnit = 20000;

// An empty function means real waits are used; SetDiscoveryWaitForTesting replaces it for the
// whole process.
std::function<void(std::uint32_t)> &TestWait() {
  static std::function<void(std::uint32_t)> wait;
  return wait;
}

// The combined status of the check's last reply; 0 when its last attempt ended before a reply
// was read (the worker then keeps the link library's failure code in the second status word).
int CheckStatusOf(const CmdBase &check) {
  if (check.progress < kPhaseParse) return 0;
  return check.CombinedStatus();
}

void DiscoveryPause(std::uint32_t ms) {
  if (TestWait()) {
    TestWait()(ms);
  } else {
    WaitWithMessages(ms);
  }
}

// The hook runs synchronously, so with it set this coroutine never suspends.
Task<> DiscoveryPauseAsync(std::uint32_t ms) {
  if (TestWait()) {
    TestWait()(ms);
  } else {
    co_await Pause(ms);
  }
}

// One listing of the connected base units into `serials`.
void ListUsbBaseUnits(std::vector<std::uint32_t> &serials) {
  std::vector<std::uint32_t> buffer(kSerialCapacity, 0);
  int n = Link().QvQZ800_GetSerial(buffer.data(), kSerialCapacity, 1280, 1);
  // A count below zero or above the buffer's 256 entries is taken as no units.
  if (n < 0 || n > kSerialCapacity) n = 0;
  for (int i = 0; i < n; ++i) {
    // Only units of model code kModelQz800C are kept, and they are appended, so callers clear the
    // vector first.
    if (ModelCodeOf(buffer[i]) == kModelQz800C) serials.push_back(buffer[i]);
  }
}

// The selection rounds: what the check of one unit told.
enum class CheckAnswer { kTaken, kRelay, kOther };

// Status 20000 marks a base unit, and its NUM item then tells one to take (0) from a relay (any
// other number); out keeps the status and relay flag of the latest check.
CheckAnswer TakeCheckAnswer(const CmdBase &check, std::uint32_t unit, BaseUnitSelection &out) {
  out.status = CheckStatusOf(check);
  if (out.status != kStatusBaseUnit) return CheckAnswer::kOther;
  int number = 0;
  GetItemInt("NUM", &check, number);
  if (number != 0) {
    out.relay = true;
    return CheckAnswer::kRelay;
  }
  out.serial = unit;
  return CheckAnswer::kTaken;
}

}  // namespace

void SetDiscoveryWaitForTesting(std::function<void(std::uint32_t ms)> wait) {
  TestWait() = std::move(wait);
}

int FindUsbBaseUnits(std::vector<std::uint32_t> &serials) {
  serials.clear();
  // Up to three listings, each empty one followed by a 500 ms pause, the third included, so
  // finding nothing costs 1.5 s of pauses.
  for (int cycle = 0; cycle < kDiscoveryCycles; ++cycle) {
    ListUsbBaseUnits(serials);
    if (!serials.empty()) break;
    DiscoveryPause(kListingPauseMs);
  }
  return static_cast<int>(serials.size());
}

Task<int> FindUsbBaseUnitsAsync(std::vector<std::uint32_t> &serials) {
  serials.clear();
  for (int cycle = 0; cycle < kDiscoveryCycles; ++cycle) {
    ListUsbBaseUnits(serials);
    if (!serials.empty()) break;
    co_await DiscoveryPauseAsync(kListingPauseMs);
  }
  co_return static_cast<int>(serials.size());
}

bool SelectBaseUnit(CmdSession &session, PrmNetConfig &config, std::uint32_t &serial, int &status,
                    bool &relay) {
  serial = 0;
  status = 0;
  relay = false;
  bool allAccepted = true;
  bool taken = false;

  std::vector<std::uint32_t> units;
  if (FindUsbBaseUnits(units) == 0) return false;

  BaseUnitSelection answer;
  // allAccepted stays true only while no unit has given another answer, and it is not reset
  // between rounds. With units A and B, where A fails and B answers as a relay, another round
  // follows after 700 ms; if A answers as a relay, the call gives up at once.
  for (int cycle = 0; cycle < kDiscoveryCycles; ++cycle) {
    for (const std::uint32_t unit : units) {
      auto check = MakeRRUST(static_cast<std::int32_t>(unit), session.retries);
      // config stays addressed at the last unit checked, even when none is taken.
      config.SetBaseSerial(unit);
      RunCommand(check);
      const CheckAnswer said = TakeCheckAnswer(*check, unit, answer);
      status = answer.status;
      relay = answer.relay;
      if (said == CheckAnswer::kTaken) {
        serial = answer.serial;
        taken = true;
      }
      if (said != CheckAnswer::kOther) break;
      allAccepted = false;
    }
    if (taken) return true;
    if (allAccepted) return false;
    DiscoveryPause(kCheckPauseMs);
  }
  return false;
}

// Same rounds as SelectBaseUnit, with the outcome in one BaseUnitSelection; found is set only when
// a unit is taken, and the search ends right there.
Task<BaseUnitSelection> SelectBaseUnitAsync(CmdSession &session, PrmNetConfig &config) {
  BaseUnitSelection answer;
  bool allAccepted = true;
  std::vector<std::uint32_t> units;
  const int listed = co_await FindUsbBaseUnitsAsync(units);
  if (listed == 0) co_return answer;
  for (int cycle = 0; cycle < kDiscoveryCycles; ++cycle) {
    for (const std::uint32_t unit : units) {
      auto check = MakeRRUST(static_cast<std::int32_t>(unit), session.retries);
      config.SetBaseSerial(unit);
      co_await RunCommandAsync(check);
      const CheckAnswer said = TakeCheckAnswer(*check, unit, answer);
      if (said == CheckAnswer::kTaken) {
        answer.found = true;
        co_return answer;
      }
      if (said == CheckAnswer::kRelay) break;
      allAccepted = false;
    }
    if (allAccepted) co_return answer;
    co_await DiscoveryPauseAsync(kCheckPauseMs);
  }
  co_return answer;
}

}  // namespace qz
