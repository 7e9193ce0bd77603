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

std::function<void(std::uint32_t)> &TestWait() {
  static std::function<void(std::uint32_t)> wait;
  return wait;
}

void Pause(std::uint32_t ms) {
  if (TestWait()) {
    TestWait()(ms);
  } else {
    WaitWithMessages(ms);
  }
}

// The combined status of the check's last reply; 0 when its last attempt ended before a reply
// was read (the worker then keeps the link library's failure code in the second status word).
int CheckStatusOf(const CmdBase &check) {
  if (check.progress < kPhaseParse) return 0;
  return check.CombinedStatus();
}

}  // namespace

void SetDiscoveryWaitForTesting(std::function<void(std::uint32_t ms)> wait) {
  TestWait() = std::move(wait);
}

int FindUsbBaseUnits(std::vector<std::uint32_t> &serials) {
  serials.clear();
  for (int cycle = 0; cycle < kDiscoveryCycles; ++cycle) {
    std::vector<std::uint32_t> buffer(kSerialCapacity, 0);
    int n = Link().QvQZ800_GetSerial(buffer.data(), kSerialCapacity, 1280, 1);
    if (n < 0 || n > kSerialCapacity) n = 0;
    for (int i = 0; i < n; ++i) {
      if (ModelCodeOf(buffer[i]) == kModelQz800C) serials.push_back(buffer[i]);
    }
    if (!serials.empty()) break;
    Pause(kListingPauseMs);
  }
  return static_cast<int>(serials.size());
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

  for (int cycle = 0; cycle < kDiscoveryCycles; ++cycle) {
    for (const std::uint32_t unit : units) {
      auto check = MakeRRUST(static_cast<std::int32_t>(unit), session.retries);
      config.SetBaseSerial(unit);
      RunCommand(check);
      status = CheckStatusOf(*check);
      if (status == kStatusBaseUnit) {
        int number = 0;
        GetItemInt("NUM", check.get(), number);
        if (number == 0) {
          serial = unit;
          taken = true;
        } else {
          relay = true;
        }
        break;
      }
      allAccepted = false;
    }
    if (taken) return true;
    if (allAccepted) return false;
    Pause(kCheckPauseMs);
  }
  return false;
}

}  // namespace qz
