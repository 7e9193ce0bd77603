// The parameter set that a scenario's base unit would hold: what the settings utility writes to
// the settings file for that network.
#pragma once

#include "sim/scenario.h"

#include <cstdint>
#include <string>

namespace qz {
class PrmBase;
}

namespace qz::sim {

// Fills `prm` (a fresh parameter set: every other item keeps its default) with the base unit's
// serial and name and with its groups, relays and remote units. The base unit has no name of
// its own in a scenario; its name is its serial in eight hexadecimal digits.
//
// Remote units: the group's identifier and channel, number (two-number models occupy number and
// number + 1), route, name, record interval, channel kinds (`kinds`, then `kinds2` for the
// second number of a two-number unit), the limits and judgement times (`judge` holds the bytes
// as the unit keeps them: minutes, or seconds with bit 7 set), `interval2`. A limit other
// than 0 is switched on, and a unit with a limit switched on has its warnings on. A voltage,
// pulse or current unit gets the sensor type of its first channel kind.
//
// False with a message when the registration data cannot hold the network: a member of a group
// that is not declared, two groups of one name, a name longer than 8 bytes in the ANSI code
// page, or a remote unit of a model without a registration record. `prm` is then unchanged.
bool BaseUnitToPrm(const BaseUnit &base, PrmBase &prm, std::string &error);

// The same for the scenario's base unit with this serial; serial 0 takes the first base unit
// whose role is base.
bool ScenarioToPrm(const Scenario &scenario, std::uint32_t serial, PrmBase &prm,
                   std::string &error);

}  // namespace qz::sim
