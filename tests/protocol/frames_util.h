// Helpers for the frame tests.
#pragma once

#include "protocol/cmdbase.h"

#include <cstdint>
#include <string>

namespace qz::test {

inline Bytes ToBytes(const std::string &text) {
  return Bytes(text.begin(), text.end());
}

// A well-formed reply frame of the given kind ('1', '2', '4' or 'E') around a payload.
inline Bytes MakeReply(char kind, const Bytes &payload) {
  const std::size_t width = kind == '1' ? 1 : kind == '2' ? 2 : 4;
  const std::size_t sumWidth = kind == 'E' ? 0 : width;
  Bytes frame{'T', static_cast<std::uint8_t>(kind)};
  const std::uint64_t length = payload.size();
  for (std::size_t i = 0; i < width; ++i)
    frame.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  frame.insert(frame.end(), payload.begin(), payload.end());
  std::uint32_t sum = 0;
  for (std::uint8_t b : payload) sum += b;
  for (std::size_t i = 0; i < sumWidth; ++i)
    frame.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
  return frame;
}

}  // namespace qz::test
