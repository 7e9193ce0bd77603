/*
 * Fills the addressing of a radio command: SetWirelessTarget finds the remote unit by serial and
 * copies its group's channel and identifier, its number on request, and the route BuildRelayRoute
 * walks back to the base unit.
 */
#include "model/radioaddr.h"

#include "model/netquery.h"

#include <algorithm>
#include <deque>

namespace qz {

void SetWirelessTarget(const PrmNetConfig &config, std::uint32_t serial, bool setNumber,
                       const std::shared_ptr<CmdWireless> &command) {
  if (!command) return;
  GroupInfo group;
  RemoteUnitInfo unit;
  if (!FindRemoteUnit(config, group, serial, unit)) return;
  if (setNumber) command->num = unit.number;
  command->ch = group.channel;
  command->id.assign(group.id.begin(), group.id.end());
  command->relay = BuildRelayRoute(unit, group);
  if (command->relay.empty()) command->relay = Bytes(1, 0);
}

Bytes BuildRelayRoute(const RemoteUnitInfo &unit, const GroupInfo &group) {
  std::uint8_t r = unit.route;
  // Example: unit route 3, relay 3 on 1, relay 1 on 0 gives 0, 1, 3.
  std::deque<std::uint8_t> route{r};
  while (r != 0) {
    RelayInfo relay;
    if (!FindRelayInfo(group, r, relay)) break;
    r = relay.route;
    // A relay met a second time closes a circle that never reaches the base unit.
    if (r != 0 && std::find(route.begin(), route.end(), r) != route.end()) break;
    route.push_front(r);
  }
  return Bytes(route.begin(), route.end());
}

}  // namespace qz
