#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

// What the first bytes of a frame tell about its size.
enum class FrameSizeState {
  kNeedMore,  // not enough bytes yet to know the size
  kKnown,     // `total` holds the size of the whole frame
  kNotFrame,  // byte 0 is not 'T' or byte 1 is no known kind
};

// Size of a frame from its first bytes: "T", a kind ('1', '2', '4', 'E'), the little-endian
// payload length (8, 16, 32 or 32 bits), the payload and the checksum (1, 2, 4 or no bytes).
FrameSizeState FrameSize(const std::uint8_t *data, std::size_t size, std::uint64_t &total);

}  // namespace qz
