/*
 * Copies a download's record header into a fixed buffer, reads its model code and zero-ended name
 * fields bounds-checked, and derives record times and counts with overflow and range checks.
 */
#include "protocol/recordheader.h"

#include "common/modelcode.h"

#include <algorithm>

namespace qz {

RecordHeader RecordHeader::Of(ByteView header) {
  RecordHeader r;
  // A longer header is cut to the buffer's 128 bytes, while a 40-byte one keeps length 40, so
  // fields past byte 40 read as empty; the bytes not copied stay zero.
  r.length = std::min(header.size(), r.bytes.size());
  std::copy_n(header.begin(), r.length, r.bytes.begin());
  return r;
}

std::optional<int> RecordHeader::ModelCode() const {
  if (auto serial = Serial()) return ModelCodeOf(*serial);
  return std::nullopt;
}

std::optional<std::string> RecordHeader::Name(std::size_t at) const {
  if (!Has(at, hdr::kNameBytes)) return std::nullopt;
  const auto *begin = bytes.data() + at;
  // The name ends at the first zero byte, and eight nonzero bytes give all eight characters.
  const auto *end = std::find(begin, begin + hdr::kNameBytes, std::uint8_t{0});
  return std::string(begin, end);
}

std::int64_t OffsetTime(std::int64_t t, std::int64_t steps, std::int64_t interval) {
  std::int64_t span = 0;
  std::int64_t sum = 0;
  // For example t=1000, steps=-2, interval=600 sums to -200, which is not plausible, so the result
  // is 0.
  if (__builtin_mul_overflow(steps, interval, &span) || __builtin_add_overflow(t, span, &sum) ||
      !IsPlausibleTime(sum)) {
    return 0;
  }
  return sum;
}

std::int64_t RecordCountOf(std::int64_t dataBytes, int bytesPerRecord) {
  if (bytesPerRecord <= 0 || dataBytes <= 0) return 0;
  return dataBytes / bytesPerRecord;
}

}  // namespace qz
