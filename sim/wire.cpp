/*
 * Codes the simulator's payloads and frames. EncodePayload and DecodePayload turn a name and item
 * map into "name:" followed by key, "=" and length-prefixed value, and back. BuildReplyFrame wraps
 * a payload as 'T', the kind, a little-endian length, the payload and its byte sum; BuildRequest
 * uses kind '2', and OpenRequest checks and unwraps such a frame. ItemValueText and
 * ParseItemValueText turn item values into text and back, with "#" marking hex.
 */
#include "sim/wire.h"

#include "common/bytes.h"

#include <cstdio>

namespace qz::sim {

Bytes EncodePayload(const std::string &name, const ItemMap &items) {
  Bytes p(name.begin(), name.end());
  p.push_back(':');
  // DecodePayload ends the name at the first ':' and each key at the first '=', so names and keys
  // must not contain them.
  for (const auto &[key, value] : items) {
    p.insert(p.end(), key.begin(), key.end());
    p.push_back('=');
    AppendLe16(p, static_cast<std::uint16_t>(value.size()));
    p.insert(p.end(), value.begin(), value.end());
  }
  return p;
}

bool DecodePayload(const Bytes &payload, std::string &name, ItemMap &items) {
  name.clear();
  items.clear();
  std::size_t i = 0;
  while (i < payload.size() && payload[i] != ':') ++i;
  // Without a ':' the payload is malformed.
  if (i == payload.size()) return false;
  name.assign(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(i));
  ++i;
  // Nothing after the ':' decodes to a name with no items.
  while (i < payload.size()) {
    std::size_t eq = i;
    while (eq < payload.size() && payload[eq] != '=') ++eq;
    // At least two length bytes must follow the '='.
    if (eq == payload.size() || payload.size() - eq - 1 < 2) return false;
    const std::size_t length = ReadLe16(payload, eq + 1).value_or(0);
    const std::size_t start = eq + 3;
    // The test subtracts rather than adds, so a large length cannot overflow; the value must fit
    // in the bytes left.
    if (payload.size() - start < length) return false;
    std::string key(payload.begin() + static_cast<std::ptrdiff_t>(i),
                    payload.begin() + static_cast<std::ptrdiff_t>(eq));
    // A repeated key keeps its last value.
    items[key] = Bytes(payload.begin() + static_cast<std::ptrdiff_t>(start),
                       payload.begin() + static_cast<std::ptrdiff_t>(start + length));
    i = start + length;
  }
  return true;
}

Bytes BuildReplyFrame(char kind, const Bytes &payload) {
  // A length that does not fit the kind's length field goes into the next wider kind.
  const std::uint64_t size = payload.size();
  // Widens the kind when needed: 300 bytes asked as '1' become '2', and 70000 bytes asked as '2'
  // become '4'.
  if (kind == '1' && size > 0xFF) kind = '2';
  if (kind == '2' && size > 0xFFFF) kind = '4';
  int lengthBytes = 2;
  int sumBytes = 2;
  switch (kind) {
    case '1':
      lengthBytes = 1;
      sumBytes = 1;
      break;
    case '4':
      lengthBytes = 4;
      sumBytes = 4;
      break;
    // Kind 'E' carries a 4-byte length and no sum.
    case 'E':
      lengthBytes = 4;
      sumBytes = 0;
      break;
    default:
      // Any unknown kind is framed as '2'.
      kind = '2';
      break;
  }
  Bytes f{'T', static_cast<std::uint8_t>(kind)};
  const std::uint64_t n = payload.size();
  AppendLe(f, static_cast<std::size_t>(lengthBytes), n);
  f.insert(f.end(), payload.begin(), payload.end());
  std::uint32_t sum = 0;
  // The sum is built in 32 bits; OpenRequest compares its low 16 bits with a '2' frame's stored
  // sum.
  for (std::uint8_t b : payload) sum += b;
  AppendLe(f, static_cast<std::size_t>(sumBytes), sum);
  return f;
}

Bytes BuildRequest(const std::string &name, const ItemMap &items) {
  return BuildReplyFrame('2', EncodePayload(name, items));
}

bool OpenRequest(const Bytes &frame, Bytes &payload) {
  payload.clear();
  // 6 bytes is the smallest frame: "T2", 2 length bytes, no payload and 2 sum bytes.
  if (frame.size() < 6 || frame[0] != 'T' || frame[1] != '2') return false;
  const std::size_t n = ReadLe16(frame, 2).value_or(0);
  // The frame must end right after the sum; trailing bytes are refused.
  if (frame.size() != n + 6) return false;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += frame[4 + i];
  const std::uint32_t stored = ReadLe16(frame, 4 + n).value_or(0);
  if ((sum & 0xFFFF) != stored) return false;
  payload.assign(frame.begin() + 4, frame.begin() + 4 + static_cast<std::ptrdiff_t>(n));
  return true;
}

std::string HexText(const Bytes &bytes) {
  std::string out;
  char two[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

std::string ItemValueText(const Bytes &value) {
  // A value starting with '#' is always hex-coded, so ParseItemValueText never mistakes it for hex
  // text: "#A" becomes "#2341".
  bool printable = !value.empty() && value.front() != '#';
  for (std::uint8_t b : value) printable = printable && b >= 0x20 && b < 0x7F;
  // An empty value gives empty text, which parses back to no bytes.
  if (printable || value.empty()) return std::string(value.begin(), value.end());
  return "#" + HexText(value);
}

bool ParseItemValueText(const std::string &text, Bytes &value) {
  value.clear();
  if (text.empty() || text[0] != '#') {
    value.assign(text.begin(), text.end());
    return true;
  }
  // "#" plus two digits per byte makes an odd length; "#" alone gives no bytes.
  if (text.size() % 2 != 1) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 1; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      value.clear();
      return false;
    }
    value.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

}  // namespace qz::sim
