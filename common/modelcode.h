// Model codes: a unit serial names the unit's model in its bits 17 to 23.
#pragma once

#include <cstdint>

namespace qz {

enum ModelCode : int {
  kModelQz800C = 0x4D,
  kModelQz800W = 0x4E,
  kModelQz821 = 0x5C,
  kModelQz822 = 0x5D,
  kModelQz826 = 0x5E,
  kModelQz852 = 0x60,
  kModelQz828 = 0x61,
  kModelQz857 = 0x62,
  kModelQz831 = 0x63,
};

// The model code of a unit serial: bits 17 to 23.
constexpr int ModelCodeOf(std::uint32_t serial) {
  return static_cast<int>((serial >> 17) & 0x7F);
}

}  // namespace qz
