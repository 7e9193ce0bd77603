// What a remote unit of each model records: the machine code its record headers carry in byte
// 62 and the channel kinds of its remote numbers. The simulator says only what a real unit of
// the model says, so a scenario whose kinds contradict a unit's model is refused.
#pragma once

#include "sim/scenario.h"

#include <array>
#include <cstdint>
#include <string>

namespace qz::sim {

// The machine code of a model code: 0x57 QZ-852, 0x56 QZ-857, 0x55 QZ-831; the QZ-821, QZ-822,
// QZ-826 and QZ-828 carry their model code. -1 for a code that names no remote-unit model.
int MachineCodeOfModel(int model);

// The kinds a unit of the model records when the scenario names none: the first remote
// number's and, for a two-number model, the second's ({0, 0} for the others).
std::array<std::uint8_t, 2> DefaultKinds(int model);
std::array<std::uint8_t, 2> DefaultKinds2(int model);

// False with a message naming the unit (serial, name and model) when its kinds are not those a
// unit of its model records, or its serial names no remote-unit model.
bool CheckUnitModel(const RemoteUnit &unit, std::string &error);
// Every unit of every base unit.
bool CheckScenarioModels(const Scenario &scenario, std::string &error);

}  // namespace qz::sim
