/*
 * Builds and checks the framed messages of base-unit commands and gives CmdBase its default
 * operations. ParseReply passes a reply through CheckReplyFrame and then ParsePayload, stores the
 * items in replyMap and reads the two status words from STATUS. CheckStatus or Commit then copies
 * replyMap into paramMap, which is the only map LookupItem and the GetItem readers consult. So
 * item readers see a reply's values only after that copy. Numbers in item text are read with
 * saturating decimal and hexadecimal parsers that never overflow.
 */
#include "protocol/cmdbase.h"

#include "common/bytes.h"
#include "common/textconv.h"
#include "platform/framesize.h"

#include <climits>
#include <cstdint>
#include <string>
#include <utility>

namespace qz {

namespace {

constexpr std::uint8_t kFrameStart = 'T';
const std::string kStatusKey = "STATUS";
// "AAAA,BBBB": the two status words and the character between them.
constexpr std::size_t kStatusLength = 9;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char *Chars(const Bytes &bytes) {
  return reinterpret_cast<const char *>(bytes.data());
}

}  // namespace

// ---- CmdBase ----

CmdBase::CmdBase(std::int32_t link, std::string name, std::int32_t retries)
    : name(std::move(name)), link(link), retries(retries) {}

// The copy takes every field through the defaulted copy constructor, maps, buffers and status
// words included.
std::shared_ptr<CmdBase> CmdBase::Clone() const {
  return std::make_shared<CmdBase>(*this);
}

std::string CmdBase::Name() const {
  return name;
}

int CmdBase::Prepare() {
  return 0;
}

// The default request carries the keyword and no items.
int CmdBase::BuildRequest(CmdPhase /*phase*/, Bytes &out) {
  out = BuildRequestFrame(name, ItemMap());
  return 0;
}

int CmdBase::BuildFinishRequest(CmdPhase /*phase*/, Bytes &out) {
  out.clear();
  return 0;
}

int CmdBase::ReceiveOnlyMode() {
  return 3;
}

// Frame errors and payload errors are returned before replyMap or the status words change.
int CmdBase::ParseReply(CmdPhase phase, const Bytes &replyBytes) {
  Bytes payload;
  int rc = CheckReplyFrame(replyBytes, payload);
  if (rc != kFrameOk) return rc;

  std::string replyName;
  ItemMap items;
  rc = ParsePayload(payload, replyName, items);
  if (rc != kFrameOk) return rc;
  // Only the send phase compares the reply keyword with Name(); a parse in any other phase accepts
  // any keyword.
  if (phase == kPhaseSend && replyName != Name()) return kPayloadWrongName;

  // replyMap is replaced before STATUS is looked at, so a reply without a usable STATUS still
  // updates replyMap while returning kNoStatus.
  replyMap = std::move(items);
  const auto status = replyMap.find(kStatusKey);
  // A STATUS too short to hold both words is treated like a missing one: the status words
  // keep their values.
  if (status == replyMap.end() || status->second.size() < kStatusLength) return kNoStatus;
  const char *text = Chars(status->second);
  // Characters 0–3 and 5–8 are read and the one between is ignored: "0004,0001" gives statusA 4
  // and statusB 1, so CombinedStatus is 40001, kStatusBusy.
  statusA = static_cast<std::uint16_t>(AtoiBytes(text, text + 4));
  statusB = static_cast<std::uint16_t>(AtoiBytes(text + 5, text + 9));
  return kFrameOk;
}

int CmdBase::CheckStatus(CmdPhase /*phase*/) {
  // Any nonzero statusB rejects the reply and leaves paramMap as it was; statusA alone never
  // rejects here.
  if (statusB != 0) return kStatusRejected;
  paramMap = replyMap;
  return 0;
}

int CmdBase::Commit() {
  paramMap = replyMap;
  return 0;
}

int CmdBase::Timeout(CmdPhase /*phase*/) {
  return 5;
}

int CmdBase::RepeatPause() {
  return 0;
}

bool CmdBase::More() {
  return false;
}

bool CmdBase::ReplyBroughtProgress() const {
  return true;
}

// ---- Frames ----

Bytes BuildRequestFrame(const std::string &keyword, const ItemMap &items) {
  // Each item adds its key, "=", two length bytes and its value. Keyword "ABC" with no items gives
  // length 4 and the frame 'T' '2' 04 00 "ABC:" 00 01, since 65+66+67+58 = 256.
  std::size_t payloadLength = keyword.size() + 1;
  for (const auto &[key, value] : items) payloadLength += key.size() + 3 + value.size();

  Bytes frame;
  frame.reserve(payloadLength + 6);
  frame.push_back(kFrameStart);
  frame.push_back('2');
  // Lengths above 65535 do not fit the field; no command comes near that.
  AppendLe16(frame, static_cast<std::uint16_t>(payloadLength));
  frame.insert(frame.end(), keyword.begin(), keyword.end());
  frame.push_back(':');
  for (const auto &[key, value] : items) {
    frame.insert(frame.end(), key.begin(), key.end());
    frame.push_back('=');
    AppendLe16(frame, static_cast<std::uint16_t>(value.size()));
    frame.insert(frame.end(), value.begin(), value.end());
  }
  std::uint32_t sum = 0;
  // The sum starts at index 4, so it covers the payload only, not "T2" or the length field, and is
  // cut to 16 bits.
  for (std::size_t i = 4; i < frame.size(); ++i) sum += frame[i];
  AppendLe16(frame, static_cast<std::uint16_t>(sum));
  return frame;
}

int CheckReplyFrame(const Bytes &reply, Bytes &payload) {
  payload.clear();
  const std::size_t size = reply.size();
  if (size < 1) return kFrameTruncated;
  if (reply[0] != kFrameStart) return kFrameBadStart;
  if (size < 2) return kFrameTruncated;

  FrameKindLayout layout;
  if (!FrameKindOf(reply[1], layout)) return kFrameBadKind;
  const std::size_t lengthWidth = layout.lengthBytes;
  const std::size_t sumWidth = layout.sumBytes;
  // A sum width of 1 maps to 41, 2 to 42, and any other width to 43.
  const int sumError = sumWidth == 1 ? kFrameSum8 : sumWidth == 2 ? kFrameSum16 : kFrameSum32;

  const std::size_t start = 2 + lengthWidth;
  if (size < start) return kFrameTruncated;
  const std::size_t length = ReadLe(reply, 2, lengthWidth).value_or(0);
  // Compared as remaining bytes so that a huge declared length cannot overflow.
  if (size - start < length || size - start - length < sumWidth) return kFrameTruncated;

  // With the length and checksum bytes known to be present, first..last spans exactly the declared
  // payload.
  const std::uint8_t *first = reply.data() + start;
  const std::uint8_t *last = first + length;
  // A kind whose layout has no checksum bytes skips the sum check.
  if (sumWidth > 0) {
    std::uint32_t total = 0;
    for (const std::uint8_t *p = first; p != last; ++p) total += *p;
    // Width 4 is set apart because shifting 1u by 32 is undefined; width 1 gives 0xFF and width 2
    // gives 0xFFFF.
    const std::uint32_t mask = sumWidth == 4 ? 0xFFFFFFFFu : (1u << (8 * sumWidth)) - 1;
    if (ReadLe(reply, start + length, sumWidth).value_or(0) != (total & mask)) return sumError;
  }
  payload.assign(first, last);
  return kFrameOk;
}

// Items are gathered into a local map, so on any error replyName and items keep their old
// contents. A key repeated later in the payload replaces the earlier value.
int ParsePayload(const Bytes &payload, std::string &replyName, ItemMap &items) {
  const char *p = Chars(payload);
  const char *const end = p + payload.size();
  const char *colon = p;
  while (colon != end && *colon != ':') ++colon;
  if (colon == end) return kPayloadNoColon;

  ItemMap fresh;
  const char *cursor = colon + 1;
  while (cursor != end) {
    const char *equals = cursor;
    while (equals != end && *equals != '=') ++equals;
    if (equals == end) return kPayloadNoEquals;
    const char *lengthField = equals + 1;
    // A key followed by "=" and fewer than two bytes, as in "X:K=" plus one byte, fails here.
    if (end - lengthField < 2) return kPayloadNoLength;
    const std::size_t length =
        ReadLe16(ByteView(reinterpret_cast<const std::uint8_t *>(lengthField), 2), 0).value_or(0);
    const char *value = lengthField + 2;
    if (static_cast<std::size_t>(end - value) < length) return kPayloadShortValue;
    fresh.insert_or_assign(std::string(cursor, equals),
                           Bytes(reinterpret_cast<const std::uint8_t *>(value),
                                 reinterpret_cast<const std::uint8_t *>(value + length)));
    cursor = value + length;
  }
  replyName.assign(p, colon);
  items = std::move(fresh);
  return kFrameOk;
}

// ---- Item access ----

int LookupItem(const std::string &key, const CmdBase *cmd, Bytes &out) {
  if (cmd == nullptr) return kItemAbsent;
  const auto it = cmd->paramMap.find(key);
  if (it == cmd->paramMap.end()) return kItemAbsent;
  out = it->second;
  return 0;
}

// The stored wide text is used only while converting it back to ANSI still equals the item value
// up to its first NUL. Once the value has been changed, it is decoded from the ANSI code page
// instead.
int GetItemText(const std::string &key, const CmdBase *cmd, QString &out) {
  Bytes value;
  const int rc = LookupItem(key, cmd, value);
  if (rc != 0) return rc;
  const std::string_view narrow(Chars(value), value.size());
  const auto wide = cmd->wideItems.find(key);
  if (wide != cmd->wideItems.end() &&
      WideToAnsi(wide->second) == narrow.substr(0, narrow.find('\0'))) {
    out = wide->second;
    return 0;
  }
  out = NarrowToCString(narrow, kCpAcp);
  return 0;
}

int GetItemInt(const std::string &key, const CmdBase *cmd, int &out) {
  Bytes value;
  const int rc = LookupItem(key, cmd, value);
  if (rc != 0) return rc;
  out = AtoiBytes(Chars(value), Chars(value) + value.size());
  return 0;
}

// SER holds hexadecimal text without a prefix: "1A2B" gives 0x1A2B, 6699.
int GetItemSerial(const CmdBase *cmd, std::uint32_t &out) {
  Bytes value;
  const int rc = LookupItem("SER", cmd, value);
  if (rc != 0) return rc;
  out = StrtoulHex(Chars(value), Chars(value) + value.size());
  return 0;
}

Bytes TextToItemBytes(const std::string &text) {
  return Bytes(text.begin(), text.end());
}

Bytes IntToItemBytes(int value) {
  return TextToItemBytes(IntToNarrowText(value));
}

// ---- Number parsing ----

int AtoiBytes(const char *begin, const char *end) {
  const char *p = begin;
  while (p != end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // Accumulate the magnitude, capped just past the 32-bit range.
  constexpr std::int64_t kCap = static_cast<std::int64_t>(INT_MAX) + 1;
  std::int64_t magnitude = 0;
  // Digits after the cap only keep it at kCap, so no digit count can overflow the 64-bit
  // accumulator.
  for (; p != end && *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > kCap) magnitude = kCap;
  }
  // "-2147483648" reaches exactly kCap and returns INT_MIN; "99999999999" returns INT_MAX and
  // "-99999999999" returns INT_MIN.
  if (negative) return static_cast<int>(-magnitude);  // -2^31 at most: INT_MIN
  return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

std::uint32_t StrtoulHex(const char *begin, const char *end) {
  // The text follows "0x", so neither blanks nor a sign can come first: without a hexadecimal
  // digit right after the prefix only its "0" is read.
  std::uint64_t value = 0;
  // Reading stops at the first non-hex character: "12zz" gives 0x12. Nine 'F's pass 32 bits and
  // saturate at 0xFFFFFFFF.
  for (const char *p = begin; p != end; ++p) {
    const int digit = HexDigit(*p);
    if (digit < 0) break;
    value = (value << 4) | static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFu) value = 0x100000000u;  // stays out of range once there
  }
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

}  // namespace qz
