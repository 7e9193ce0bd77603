// The link to one base unit for a sequence of command jobs, and the discovery of the base unit
// connected by USB.
#pragma once

#include "model/netconfig.h"
#include "protocol/cmdjob.h"
#include "protocol/commands.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qz {

// What one holder keeps for its work with one base unit: the retry count given to every command
// it makes, the jobs of the optical and the radio downloads, and their current commands.
// Destroy it only when neither job is running.
struct CmdSession {
  CmdSession() = default;
  CmdSession(const CmdSession &) = delete;
  CmdSession &operator=(const CmdSession &) = delete;

  std::int32_t retries = 1;
  CmdJob opticalJob;
  CmdJob radioJob;
  std::shared_ptr<CmdEISUC> opticalCommand;
  std::shared_ptr<CmdEWSUC> radioCommand;
  std::shared_ptr<CmdEWSUC> pairFirst;
  std::shared_ptr<CmdEWSUC> pairSecond;
};

// The serials of the base units connected by USB, in the link library's order; returns their
// number. Lists up to three times, 500 ms apart (events keep flowing), until one is found.
int FindUsbBaseUnits(std::vector<std::uint32_t> &serials);

// Asks each connected base unit whether it works as the network's base unit, up to three
// rounds 700 ms apart. True when one did: its serial is in `serial` and in the SER item of the
// model's UINF. False: `serial` 0, `status` the combined status of the last answer (0 when no
// base unit was found or none answered), `relay` set when a unit reported itself as a relay.
// SER is left holding the last serial tried.
bool SelectBaseUnit(CmdSession &session, PrmNetConfig &config, std::uint32_t &serial, int &status,
                    bool &relay);

// What SelectBaseUnitAsync found: as SelectBaseUnit's result and outputs.
struct BaseUnitSelection {
  bool found = false;
  std::uint32_t serial = 0;
  int status = 0;
  bool relay = false;
};

// SelectBaseUnit and FindUsbBaseUnits as tasks (common/task.h): the same rounds, pauses and
// checks, with nothing waiting on the thread's stack.
Task<BaseUnitSelection> SelectBaseUnitAsync(CmdSession &session, PrmNetConfig &config);
Task<int> FindUsbBaseUnitsAsync(std::vector<std::uint32_t> &serials);

// Replaces the waits of the discovery (nullptr restores them). Tests only.
void SetDiscoveryWaitForTesting(std::function<void(std::uint32_t ms)> wait);

}  // namespace qz
