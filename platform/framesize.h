// Frame kinds and the size of a frame from its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

// The layout of a frame kind (byte 1 of a frame): the width of its little-endian payload length
// (from byte 2) and of its checksum after the payload (0: none).
struct FrameKindLayout {
  std::size_t lengthBytes = 0;
  std::size_t sumBytes = 0;
};

// The layout of the kinds '1', '2', '4' and 'E'; false for any other byte.
constexpr bool FrameKindOf(std::uint8_t kind, FrameKindLayout &layout) {
  switch (kind) {
    case '1':
      layout = {1, 1};
      return true;
    case '2':
      layout = {2, 2};
      return true;
    case '4':
      layout = {4, 4};
      return true;
    case 'E':
      layout = {4, 0};
      return true;
    default:
      return false;
  }
}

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
