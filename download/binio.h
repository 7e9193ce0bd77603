/*
 * Writer appends little-endian integers, raw bytes and fixed-size zero-padded text fields to a
 * growing byte vector; Reader walks a borrowed byte range laid out the same way. A Reader failure
 * is sticky: after one short read every later read also fails and yields 0 or empty. A parser can
 * therefore read a whole structure and check Failed() once at the end.
 */
#pragma once
// Little-endian byte writing and bounds-checked reading for the binary data-file formats.

#include "common/bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::binio {

class Writer {
 public:
  void U8(unsigned v) { out_.push_back(static_cast<std::uint8_t>(v)); }
  void U16(unsigned v) { AppendLe(out_, 2, v); }
  void U32(std::uint32_t v) { AppendLe(out_, 4, v); }
  void I64(std::int64_t v) { AppendLe(out_, 8, static_cast<std::uint64_t>(v)); }
  void Bytes(const std::uint8_t *p, std::size_t n) { out_.insert(out_.end(), p, p + n); }
  // A fixed field of `size` bytes: the text cut to size - 1 bytes, then zeros.
  void Text(std::string_view text, std::size_t size) {
    // One byte is always left for the terminator. Text("ABCDEFGHIJ", 9) writes "ABCDEFGH" and a
    // single zero.
    const std::size_t n = std::min(text.size(), size - 1);
    for (std::size_t i = 0; i < size; ++i) U8(i < n ? static_cast<std::uint8_t>(text[i]) : 0);
  }
  const std::vector<std::uint8_t> &Data() const { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

// Reads from a byte range; every read past the end sets the failed flag and gives 0.
class Reader {
 public:
  // The reader only points at the bytes, so they must outlive it.
  Reader(const std::uint8_t *p, std::size_t n) : p_(p), n_(n) {}
  bool Failed() const { return failed_; }
  std::size_t Left() const { return n_ - at_; }
  std::size_t Pos() const { return at_; }
  unsigned U8() { return Need(1) ? p_[at_++] : 0; }
  unsigned U16() { return static_cast<unsigned>(Le(2)); }
  std::int16_t I16() { return static_cast<std::int16_t>(static_cast<std::uint16_t>(U16())); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Le(4)); }
  std::int64_t I64() { return static_cast<std::int64_t>(Le(8)); }
  // Exactly `size` bytes are consumed whatever the text length, and the text is cut at the first
  // zero. This matches what Writer::Text stores.
  std::string Text(std::size_t size) {
    if (!Need(size)) return {};
    std::string s(reinterpret_cast<const char *>(p_ + at_), size);
    at_ += size;
    const auto nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
  }
  // When too few bytes are left, nothing is copied and `out` keeps its content.
  bool Bytes(std::uint8_t *out, std::size_t n) {
    if (!Need(n)) return false;
    for (std::size_t i = 0; i < n; ++i) out[i] = p_[at_ + i];
    at_ += n;
    return true;
  }

 private:
  std::uint64_t Le(std::size_t width) {
    if (!Need(width)) return 0;
    const std::uint64_t v = ReadLe(ByteView(p_, n_), at_, width).value_or(0);
    at_ += width;
    return v;
  }
  bool Need(std::size_t n) {
    // The remaining count is compared instead of computing at_ + n, so a huge `n` cannot wrap.
    // This keeps at_ at or below n_.
    if (failed_ || n > n_ - at_) {
      failed_ = true;
      return false;
    }
    return true;
  }
  const std::uint8_t *p_;
  std::size_t n_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace qz::binio
