/*
 * Maps remote-unit model codes to names, machine codes and default channel kinds, and refuses a
 * scenario unit whose two kind pairs do not match its model. CheckUnitModel gets the model from
 * the unit's serial through ModelCodeOf, turns it into a name with ModelName, then tests the first
 * pair (kinds) and the second (kinds2) with KindsFit. On the first mismatch it writes a message
 * that quotes DefaultKinds or DefaultKinds2 as the expected pair. CheckScenarioModels runs this
 * check over every remote unit of every base unit.
 */
#include "sim/unitmodels.h"

#include "common/modelcode.h"

#include <cstdio>

namespace qz::sim {
namespace {

// Returns nullptr for any code outside these seven, and CheckUnitModel reads nullptr as "no
// remote-unit model".
const char *ModelName(int model) {
  switch (model) {
    case kModelQz821:
      return "QZ-821";
    case kModelQz822:
      return "QZ-822";
    case kModelQz826:
      return "QZ-826";
    case kModelQz852:
      return "QZ-852";
    case kModelQz828:
      return "QZ-828";
    case kModelQz857:
      return "QZ-857";
    case kModelQz831:
      return "QZ-831";
    default:
      return nullptr;
  }
}

bool IsTemperature(int kind) {
  return kind == 13 || kind == 14;
}

bool IsQz828Kind(int kind) {
  return IsTemperature(kind) || kind == 77 || kind == 78 || (kind >= 128 && kind <= 132) ||
         (kind >= 144 && kind <= 148);
}

// Whether the kinds of one remote number are those the model records there (block 1: the
// second number of a two-number unit).
bool KindsFit(int model, int block, const std::array<std::uint8_t, 2> &k) {
  if (block == 1) {
    // A one-number model must leave its second pair all zero.
    if (!IsTwoNumberModel(model)) return k[0] == 0 && k[1] == 0;
    // The same pair DefaultKinds2 gives a two-number model.
    return IsTemperature(k[0]) && k[1] == 208;
  }
  switch (model) {
    case kModelQz821:
    case kModelQz822:
      return IsTemperature(k[0]) && k[1] == 0;  // one temperature channel
    case kModelQz826:
      return IsTemperature(k[0]) && k[1] == 208;
    case kModelQz831:
      return IsTemperature(k[0]) && (k[1] == 208 || k[1] == 209);
    case kModelQz852:
      return k[0] == 73 && k[1] == 85;
    case kModelQz857:
      return k[0] == 66 && k[1] == 0;
    case kModelQz828:
      // The QZ-828's first kind may be any in the IsQz828Kind set, not only its default 77.
      return IsQz828Kind(k[0]) && k[1] == 0;
    default:
      return false;
  }
}

// Gives uppercase hex, zero-padded to width: Hex(0x1F, 8) gives "0000001F". The 16-byte buffer
// holds the 8 digits of any 32-bit value.
std::string Hex(std::uint32_t v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", width, static_cast<unsigned>(v));
  return buf;
}

}  // namespace

int MachineCodeOfModel(int model) {
  switch (model) {
    case kModelQz852:
      return 0x57;
    case kModelQz857:
      return 0x56;
    case kModelQz831:
      return 0x55;
    case kModelQz821:
    case kModelQz822:
    case kModelQz826:
    case kModelQz828:
      return model;
    default:
      return -1;
  }
}

std::array<std::uint8_t, 2> DefaultKinds(int model) {
  switch (model) {
    case kModelQz826:
    case kModelQz831:
      return {13, 208};
    case kModelQz852:
      return {73, 85};
    case kModelQz857:
      return {66, 0};
    case kModelQz828:
      return {77, 0};
    default:
      // QZ-821, QZ-822 and any unknown code get this pair.
      return {13, 0};
  }
}

std::array<std::uint8_t, 2> DefaultKinds2(int model) {
  if (IsTwoNumberModel(model)) return {13, 208};
  return {0, 0};
}

bool CheckUnitModel(const RemoteUnit &unit, std::string &error) {
  const int model = ModelCodeOf(unit.serial);
  // For example "unit 0000001F (north)"; the parenthesis is left out when the unit has no name.
  const std::string who =
      "unit " + Hex(unit.serial, 8) + (unit.name.empty() ? "" : " (" + unit.name + ")");
  const char *name = ModelName(model);
  if (name == nullptr) {
    error = who + ": model code 0x" + Hex(static_cast<std::uint32_t>(model), 2) +
            " of its serial is no remote-unit model";
    return false;
  }
  // kinds is checked before kinds2, so the message names the first pair that fails.
  for (int block = 0; block < 2; ++block) {
    const auto &k = block == 0 ? unit.kinds : unit.kinds2;
    if (KindsFit(model, block, k)) continue;
    const auto expected = block == 0 ? DefaultKinds(model) : DefaultKinds2(model);
    error = who + " is a " + name + ": " + (block == 0 ? "kinds" : "kinds2") + " " +
            std::to_string(k[0]) + ", " + std::to_string(k[1]) + " are not what it records (" +
            std::to_string(expected[0]) + ", " + std::to_string(expected[1]) + ")";
    return false;
  }
  return true;
}

bool CheckScenarioModels(const Scenario &scenario, std::string &error) {
  for (const BaseUnit &b : scenario.bases) {
    for (const RemoteUnit &u : b.units) {
      // Stops at the first unit that fails, and its message is left in error; later units are not
      // checked.
      if (!CheckUnitModel(u, error)) return false;
    }
  }
  return true;
}

}  // namespace qz::sim
