// Addressing of radio commands: group channel, group identifier, relay route, remote number.
#pragma once

#include "model/netconfig.h"
#include "protocol/cmdbase.h"
#include "protocol/commands.h"

#include <cstdint>
#include <memory>

namespace qz {

// Fills the addressing fields of `command` for the remote unit with this serial (the remote
// number only when `setNumber`). A serial that is not in the model leaves the command as it was.
void SetWirelessTarget(const PrmNetConfig &config, std::uint32_t serial, bool setNumber,
                       const std::shared_ptr<CmdWireless> &command);

// The relays from the base unit out to the one the unit hangs on: 0, then each relay number.
// A unit on the base unit gives the single byte 0. When the chain breaks (a relay missing from
// the group) or runs in a circle, the route holds the relays found, without the leading 0.
Bytes BuildRelayRoute(const RemoteUnitInfo &unit, const GroupInfo &group);

}  // namespace qz
