/*
 * Works out the full length of a frame from its leading bytes, using the kind layouts in the
 * header.
 */
#include "platform/framesize.h"

#include "common/bytes.h"

namespace qz {

FrameSizeState FrameSize(const std::uint8_t *data, std::size_t size, std::uint64_t &total) {
  total = 0;
  if (size < 1) return FrameSizeState::kNeedMore;
  if (data[0] != 'T') return FrameSizeState::kNotFrame;
  if (size < 2) return FrameSizeState::kNeedMore;
  FrameKindLayout layout;
  if (!FrameKindOf(data[1], layout)) return FrameSizeState::kNotFrame;
  const std::size_t lengthBytes = layout.lengthBytes;
  const std::size_t sumBytes = layout.sumBytes;
  if (size < 2 + lengthBytes) return FrameSizeState::kNeedMore;
  const std::uint64_t length = ReadLe(ByteView(data, size), 2, lengthBytes).value_or(0);
  // Example: "T2" followed by 05 00 gives 2 + 2 + 5 + 2 = 11 bytes; the payload need not have
  // arrived yet.
  total = 2 + lengthBytes + length + sumBytes;
  return FrameSizeState::kKnown;
}

}  // namespace qz
