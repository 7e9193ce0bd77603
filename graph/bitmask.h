// Bitwise operators for the enums whose values are bits that combine (hit parts, edge sets).
#pragma once

#include <type_traits>

namespace qz {

// Specialise to true for an enum whose values combine as bits; the operators below then take and
// give that enum instead of int.
template <typename E>
inline constexpr bool kIsBitmask = false;

template <typename E>
concept BitmaskEnum = std::is_enum_v<E> && kIsBitmask<E>;

template <BitmaskEnum E>
constexpr E operator|(E a, E b) {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(static_cast<U>(a) | static_cast<U>(b));
}

template <BitmaskEnum E>
constexpr E operator&(E a, E b) {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(static_cast<U>(a) & static_cast<U>(b));
}

template <BitmaskEnum E>
constexpr E &operator|=(E &a, E b) {
  return a = a | b;
}

template <BitmaskEnum E>
constexpr E &operator&=(E &a, E b) {
  return a = a & b;
}

// Whether set holds any of the bits.
template <BitmaskEnum E>
constexpr bool HasAny(E set, E bits) {
  return (set & bits) != E{};
}

}  // namespace qz
