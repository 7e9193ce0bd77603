// Little-endian fields for tests that build or read frames, headers and records (on common/bytes.h;
// a field outside the buffer throws, so a wrong offset fails the test instead of running wild).
#pragma once

#include "common/bytes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace qz {

inline void PutLe(std::vector<std::uint8_t> &b, std::size_t at, std::size_t width,
                  std::uint64_t v) {
  if (!WriteLe(b, at, width, v)) throw std::out_of_range("field past the end of the buffer");
}
inline void Put16(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) {
  PutLe(b, at, 2, v);
}
inline void Put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) {
  PutLe(b, at, 4, v);
}
inline void Put64(std::vector<std::uint8_t> &b, std::size_t at, std::int64_t v) {
  PutLe(b, at, 8, static_cast<std::uint64_t>(v));
}

inline unsigned U16(const std::vector<std::uint8_t> &b, std::size_t at) {
  return ReadLe16(b, at).value();
}
inline std::uint32_t U32(const std::vector<std::uint8_t> &b, std::size_t at) {
  return ReadLe32(b, at).value();
}

}  // namespace qz
