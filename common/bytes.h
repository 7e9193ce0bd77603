// Little-endian 16-, 32- and 64-bit numbers in byte buffers: bounds-checked reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qz {

using ByteView = std::span<const std::uint8_t>;
using ByteSpan = std::span<std::uint8_t>;

// Whether `width` bytes from `at` lie inside a buffer of `size` bytes (no overflow for any
// arguments).
constexpr bool FitsIn(std::size_t size, std::size_t at, std::size_t width) {
  return at <= size && width <= size - at;
}

// The unsigned little-endian number of `width` bytes (0 to 8) at `at`; empty when the field runs
// past the end of the buffer.
constexpr std::optional<std::uint64_t> ReadLe(ByteView b, std::size_t at, std::size_t width) {
  if (width > 8 || !FitsIn(b.size(), at, width)) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

constexpr std::optional<std::uint16_t> ReadLe16(ByteView b, std::size_t at) {
  if (!FitsIn(b.size(), at, 2)) return std::nullopt;
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

constexpr std::optional<std::uint32_t> ReadLe32(ByteView b, std::size_t at) {
  if (auto v = ReadLe(b, at, 4)) return static_cast<std::uint32_t>(*v);
  return std::nullopt;
}

constexpr std::optional<std::uint64_t> ReadLe64(ByteView b, std::size_t at) {
  return ReadLe(b, at, 8);
}

// A signed 64-bit number stored as two's complement.
constexpr std::optional<std::int64_t> ReadLeI64(ByteView b, std::size_t at) {
  if (auto v = ReadLe(b, at, 8)) return static_cast<std::int64_t>(*v);
  return std::nullopt;
}

// Writes the low `width` bytes (0 to 8) of `v` at `at`; false, with the buffer untouched, when
// the field runs past its end.
constexpr bool WriteLe(ByteSpan b, std::size_t at, std::size_t width, std::uint64_t v) {
  if (width > 8 || !FitsIn(b.size(), at, width)) return false;
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return true;
}

constexpr bool WriteLe16(ByteSpan b, std::size_t at, std::uint16_t v) {
  return WriteLe(b, at, 2, v);
}
constexpr bool WriteLe32(ByteSpan b, std::size_t at, std::uint32_t v) {
  return WriteLe(b, at, 4, v);
}
constexpr bool WriteLe64(ByteSpan b, std::size_t at, std::uint64_t v) {
  return WriteLe(b, at, 8, v);
}

// Appends the low `width` bytes of `v`, low byte first.
inline void AppendLe(std::vector<std::uint8_t> &b, std::size_t width, std::uint64_t v) {
  for (std::size_t i = 0; i < width && i < 8; ++i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void AppendLe16(std::vector<std::uint8_t> &b, std::uint16_t v) {
  AppendLe(b, 2, v);
}
inline void AppendLe32(std::vector<std::uint8_t> &b, std::uint32_t v) {
  AppendLe(b, 4, v);
}

}  // namespace qz
