/*
 * Decodes and encodes the base unit's registration data: a header record, then for each group a
 * group record followed by its relay records and remote-unit records. Every record starts with a
 * 16-bit length and a tag byte at offset 2. A RegCursor walks the data, LocateRecord checks bounds
 * and length before any field is read, and each decoder advances the cursor by the record's own
 * length, so longer records are passed over past their last used byte. DecodeRegistrations fills a
 * PrmBase group by group and picks a unit decoder by the model code in the unit's serial.
 * EncodeRegistrations writes the reverse, with EncodeUnit laying out the four unit record layouts.
 */
#include "model/regcodec.h"

#include "common/bytes.h"
#include "common/modelcode.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "model/prmbase.h"
#include "model/regchannel.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace qz {

namespace {

// The bytes that the readers take from each kind of record (the record may be longer).
constexpr std::size_t kHeaderNeed = 0x08;
// Each need is one past the last byte its reader takes; a group's name ends at 0x17, so 0x18.
constexpr std::size_t kGroupNeed = 0x18;
constexpr std::size_t kRelayNeed = 0x0A;
constexpr std::size_t kUnitHeadNeed = 0x0C;
// FE fields end at 0x22, FA at 0x3A, F9 at 0x3B; F8 reads its scale text up to 0x7F, so it needs
// 0x80.
constexpr std::size_t kUnitFENeed = 0x23;
constexpr std::size_t kUnitFANeed = 0x3B;
constexpr std::size_t kUnitF8Need = 0x80;
constexpr std::size_t kUnitF9Need = 0x3C;

// Nominal sizes of the records as they are written.
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kGroupSize = 32;
constexpr std::size_t kRelaySize = 16;
constexpr std::size_t kUnitSize = 64;
constexpr std::size_t kScaleUnitSize = 128;
constexpr std::size_t kNameSize = 8;
// The scale text fills bytes 0x40 to 0x7F of the 128-byte record, so both channel records together
// must fit in 64 bytes.
constexpr std::size_t kScaleTextOffset = 0x40;
constexpr std::size_t kScaleTextSize = 64;

// Fields of a record, read from the record's own bytes; 0 (an empty name) past its end. The
// readers check first that the record is long enough for every field they take.
std::uint16_t U16(ByteView record, std::size_t at) {
  return ReadLe16(record, at).value_or(0);
}
std::uint32_t U32(ByteView record, std::size_t at) {
  return ReadLe32(record, at).value_or(0);
}

// A fixed text field: its bytes up to the first zero byte (the whole field when none).
std::string_view TextField(ByteView record, std::size_t at, std::size_t size) {
  // A field reaching past the record's end gives empty text, never part of the field.
  if (!FitsIn(record.size(), at, size)) return std::string_view();
  const ByteView field = record.subspan(at, size);
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  // A field with no zero byte is read whole, so an 8-byte name needs no terminator.
  return std::string_view(reinterpret_cast<const char *>(field.data()),
                          static_cast<std::size_t>(end - field.begin()));
}

// A fixed name field, as narrow text.
QString NameField(ByteView record, std::size_t at, std::size_t size) {
  return NarrowToCString(TextField(record, at, size), kCpAcp);
}

std::uint8_t Bit(std::uint8_t byte, int bit) {
  return (byte >> bit) & 1;
}

// Where the record at the cursor starts, when the data holds it whole and its length field
// covers `need` bytes. Reports its length and tag.
int LocateRecord(const RegCursor &cursor, std::size_t need, std::size_t &length,
                 std::uint8_t &tag) {
  const Bytes &data = *cursor.data;
  // Three bytes are needed for the length and tag; the pos test comes first so the subtraction
  // cannot wrap.
  if (cursor.pos > data.size() || data.size() - cursor.pos < 3) return kRegTruncated;
  const ByteView rest = ByteView(data).subspan(cursor.pos);
  length = U16(rest, 0);
  tag = rest[2];
  // A length below need is rejected, which also keeps a zero length from stalling the cursor.
  // Example: length 0x20 at pos 100 in 120 bytes exceeds the 20 left, so the record is truncated.
  if (length < need || length > data.size() - cursor.pos) return kRegTruncated;
  return 0;
}

std::uint8_t PeekTag(const RegCursor &cursor) {
  const Bytes &data = *cursor.data;
  // 0 when fewer than three bytes remain.
  return (cursor.pos <= data.size() && data.size() - cursor.pos >= 3) ? data[cursor.pos + 2] : 0;
}

bool HasBytes(const RegCursor &cursor, std::size_t n) {
  return cursor.pos <= cursor.data->size() && cursor.data->size() - cursor.pos >= n;
}

// The fields that every remote-unit record starts with.
void DecodeUnitCommon(const RegGroup &group, const RegUnitHead &head, RegRemoteUnit &out) {
  const ByteView r(head.record);
  const int n = r[0x03];
  // Lux and CO2 units hold two numbers: n = 3 gives 3 + 256 * 4 = 1027, low byte n and next byte n
  // + 1.
  out.number = (head.tag == kRegTagLuxUnit || head.tag == kRegTagCo2Unit) ? n + 256 * (n + 1) : n;
  out.route = r[0x04];
  out.serial = U32(r, 0x06);
  out.recordInterval = U16(r, 0x0A);
  out.warningsOn = Bit(r[0x05], 0);
  // The group's fields, repeat included, are copied so the encoder can match the unit back to its
  // group.
  out.groupIdLow = group.groupIdLow;
  out.groupIdHigh = group.groupIdHigh;
  out.groupName = group.name;
  out.groupRepeat = group.repeat;
  out.channel = group.channel;
}

void LimitPair(RegLimit &limit, ByteView record, std::size_t at) {
  limit.lower = U16(record, at);
  limit.upper = U16(record, at + 2);
}

int UnitsItem(const PrmBase &prm) {
  int units = 0;
  // A missing or unreadable UNITS item gives 0.
  if (GetItemInt("UNITS", prm.GetUINF().get(), units) != 0) return 0;
  return units;
}

// ---- Encoding helpers ----

Bytes NewRecord(std::size_t size, std::uint8_t tag) {
  Bytes b(size, 0);
  // The length field holds the nominal size, which the decoder uses to advance.
  WriteLe16(b, 0, static_cast<std::uint16_t>(size));
  b[2] = tag;
  return b;
}
// 0, or why the 8-byte ANSI name field cannot hold the name (a character the code page lacks
// would be stored as another one).
int PutName(Bytes &b, std::size_t at, const QString &name) {
  // Checked before converting, so a character outside the code page is rejected instead of being
  // replaced.
  if (!CodePageHolds(name)) return kRegEncodeNameNotAnsi;
  const std::string ansi = WideToAnsi(name);
  // Exactly 8 bytes fill the field without a zero byte, which TextField reads back whole.
  if (ansi.size() > kNameSize) return kRegEncodeNameTooLong;
  std::copy(ansi.begin(), ansi.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  return 0;
}
bool PutByte(Bytes &b, std::size_t at, std::int64_t v) {
  // The range check runs on 64 bits, so negative kinds or an interval2 above 255 fail.
  if (v < 0 || v > 0xFF) return false;
  b[at] = static_cast<std::uint8_t>(v);
  return true;
}
bool PutJudge(Bytes &b, std::size_t at, std::uint16_t seconds) {
  // A judge time of 0, or one that has no byte form, fails here.
  const auto byte = EncodeIntervalByte(seconds);
  if (!byte) return false;
  b[at] = *byte;
  return true;
}

int EncodeUnit(const RegRemoteUnit &u, Bytes &out) {
  const int model = ModelCodeOf(u.serial);
  const auto tag = UnitTagForModel(model);
  if (!tag) return kRegEncodeBadModel;
  Bytes b = NewRecord(*tag == kRegTagScaleUnit ? kScaleUnitSize : kUnitSize, *tag);
  // Only the low byte is stored; the decoder rebuilds the high part of two-number units from it.
  b[0x03] = static_cast<std::uint8_t>(u.number & 0xFF);
  b[0x04] = u.route;
  WriteLe32(b, 0x06, u.serial);
  WriteLe16(b, 0x0A, u.recordInterval);
  // The switches byte is collected across the cases and written at 0x05 only once every check has
  // passed.
  std::uint8_t switches = u.warningsOn ? 0x01 : 0x00;
  const auto &L = u.limits;
  bool ok = true;

  switch (*tag) {
    case kRegTagUnit: {
      if (u.autoDownloadOn) switches |= 0x04;
      // The && chain stops at the first failing field; ok then being false discards the whole
      // record.
      ok = PutByte(b, 0x0C, u.kinds[0]) && PutByte(b, 0x0D, u.kinds[1]) &&
           PutJudge(b, 0x0E, L[0].judgeTime) && PutJudge(b, 0x0F, L[1].judgeTime) &&
           PutByte(b, 0x21, u.interval2);
      // A name error returns its own code at once, and nothing has been appended to out.
      if (const int rc = PutName(b, 0x10, u.name); rc != 0) return rc;
      WriteLe16(b, 0x18, L[0].lower);
      WriteLe16(b, 0x1A, L[0].upper);
      WriteLe16(b, 0x1C, L[1].lower);
      WriteLe16(b, 0x1E, L[1].upper);
      b[0x20] = static_cast<std::uint8_t>((L[0].lowerOn ? 0x01 : 0) | (L[0].upperOn ? 0x02 : 0) |
                                          (L[1].lowerOn ? 0x04 : 0) | (L[1].upperOn ? 0x08 : 0));
      b[0x22] = u.flag80 ? 0x01 : 0x00;
      break;
    }
    case kRegTagLuxUnit: {
      // Mask bits 0-1 set switch bit 2 and bits 2-3 set bit 3; decoding gives back 0x03 or 0x0C,
      // so a mask of 0x01 returns as 0x03.
      if (u.luxDownloadMask & 0x03) switches |= 0x04;
      if (u.luxDownloadMask & 0x0C) switches |= 0x08;
      if (const int rc = PutName(b, 0x0C, u.name); rc != 0) return rc;
      std::uint8_t limitSwitches = 0;
      for (int c = 0; c < 4; ++c) {
        ok = ok && PutByte(b, 0x14 + c, u.kinds[c]) && PutJudge(b, 0x18 + c, L[c].judgeTime);
        WriteLe16(b, 0x1C + 4 * c, L[c].lower);
        WriteLe16(b, 0x1E + 4 * c, L[c].upper);
        limitSwitches |=
            static_cast<std::uint8_t>(((L[c].lowerOn ? 1 : 0) | (L[c].upperOn ? 2 : 0)) << (2 * c));
      }
      b[0x2C] = limitSwitches;
      ok = ok && PutByte(b, 0x2D, u.interval2);
      b[0x2E] = u.flag80 ? 0x01 : 0x00;
      // Limits 4 and 5 carry only an upper value and switch.
      WriteLe16(b, 0x30, L[4].upper);
      WriteLe16(b, 0x32, L[5].upper);
      b[0x38] = static_cast<std::uint8_t>((L[4].upperOn ? 1 : 0) | (L[5].upperOn ? 2 : 0));
      b[0x39] = u.luxByte39;
      b[0x3A] = u.luxByte3A;
      break;
    }
    case kRegTagScaleUnit: {
      if (u.autoDownloadOn) switches |= 0x04;
      ok = PutByte(b, 0x0C, u.kinds[0]) && PutJudge(b, 0x0E, L[0].judgeTime);
      if (const int rc = PutName(b, 0x10, u.name); rc != 0) return rc;
      WriteLe16(b, 0x18, L[0].lower);
      WriteLe16(b, 0x1A, L[0].upper);
      b[0x20] = static_cast<std::uint8_t>((L[0].lowerOn ? 1 : 0) | (L[0].upperOn ? 2 : 0));
      // Raw encoding, so 0 gives byte 0x00; 120 gives 0x02, 45 gives 0xAD, and 150 fails with
      // kRegEncodeBadInterval.
      const auto interval = u.interval2 < 0
                                ? std::nullopt
                                : EncodeIntervalByte(static_cast<std::uint32_t>(u.interval2), true);
      if (!interval) return kRegEncodeBadInterval;
      b[0x21] = *interval;
      b[0x22] = u.flag80 ? 0x01 : 0x00;
      // Only channel 0's in-use flag has a byte; channel 1's is carried by its text record.
      b[0x23] = (!u.channels.empty() && u.channels[0].inUse) ? 0x01 : 0x00;
      b[0x24] = u.sensorType;
      // Each range field must fit its bits: code 4 bits, the two flags 1 bit each, top 2 bits.
      if (u.rangeCode > 0x0F || u.rangeFlag4 > 1 || u.rangeFlag5 > 1 || u.rangeTop > 3) {
        return kRegEncodeBadValue;
      }
      b[0x25] = static_cast<std::uint8_t>(u.rangeCode | (u.rangeFlag4 << 4) | (u.rangeFlag5 << 5) |
                                          (u.rangeTop << 6));
      ok = PutByte(b, 0x26, u.tempUnit);
      b[0x27] = u.modelByte27;
      WriteLe16(b, 0x28, u.modelWord28);
      b[0x2A] = u.modelByte2A;
      std::string text;
      for (std::size_t c = 0; c < u.channels.size() && c < 2; ++c) {
        text += FormatChannelRecord(u.channels[c]);
      }
      // An unused channel costs 4 bytes of the 64.
      if (text.size() > kScaleTextSize) return kRegEncodeScaleTooLong;
      std::copy(text.begin(), text.end(),
                b.begin() + static_cast<std::ptrdiff_t>(kScaleTextOffset));
      break;
    }
    case kRegTagCo2Unit: {
      // Mask bit 0 sets switch bit 2 and bits 1-2 set bit 3; decoding gives back 0x01 or 0x06.
      if (u.co2DownloadMask & 0x01) switches |= 0x04;
      if (u.co2DownloadMask & 0x06) switches |= 0x08;
      if (const int rc = PutName(b, 0x0C, u.name); rc != 0) return rc;
      ok = PutByte(b, 0x14, u.kinds[0]) && PutByte(b, 0x16, u.kinds[1]) &&
           PutByte(b, 0x17, u.kinds[2]) && PutJudge(b, 0x18, L[0].judgeTime) &&
           PutJudge(b, 0x1A, L[1].judgeTime) && PutJudge(b, 0x1B, L[2].judgeTime) &&
           PutByte(b, 0x2D, u.interval2);
      WriteLe16(b, 0x1C, L[0].lower);
      WriteLe16(b, 0x1E, L[0].upper);
      WriteLe16(b, 0x24, L[1].lower);
      WriteLe16(b, 0x26, L[1].upper);
      WriteLe16(b, 0x28, L[2].lower);
      WriteLe16(b, 0x2A, L[2].upper);
      // Bits 2 and 3 of byte 0x2C are left clear in this layout.
      b[0x2C] = static_cast<std::uint8_t>((L[0].lowerOn ? 0x01 : 0) | (L[0].upperOn ? 0x02 : 0) |
                                          (L[1].lowerOn ? 0x10 : 0) | (L[1].upperOn ? 0x20 : 0) |
                                          (L[2].lowerOn ? 0x40 : 0) | (L[2].upperOn ? 0x80 : 0));
      b[0x2E] = u.flag80 ? 0x01 : 0x00;
      WriteLe16(b, 0x30, u.co2Word30);
      b[0x39] = u.co2Byte39;
      b[0x3A] = u.co2Byte3A;
      b[0x3B] = static_cast<std::uint8_t>((u.co2Flag1 ? 0x02 : 0) | (u.co2Flag2 ? 0x04 : 0));
      break;
    }
    default:
      return kRegEncodeBadModel;
  }
  if (!ok) return kRegEncodeBadValue;
  b[0x05] = switches;
  // Appended only when every field succeeded, so out never holds part of a unit record.
  out.insert(out.end(), b.begin(), b.end());
  return kRegEncodeOk;
}

}  // namespace

// Models without a tag cannot be encoded and give kRegEncodeBadModel.
std::optional<std::uint8_t> UnitTagForModel(int modelCode) {
  switch (modelCode) {
    case kModelQz821:
    case kModelQz822:
    case kModelQz826:
    case kModelQz831:
      return kRegTagUnit;
    case kModelQz852:
      return kRegTagLuxUnit;
    case kModelQz828:
      return kRegTagScaleUnit;
    case kModelQz857:
      return kRegTagCo2Unit;
    default:
      return std::nullopt;
  }
}

// An unknown model code gives empty text.
QString ModelNameFromSerial(std::uint32_t serial) {
  StrId id;
  switch (ModelCodeOf(serial)) {
    case kModelQz800C:
      id = StrId::kModelNameQz800c;
      break;
    case kModelQz821:
      id = StrId::kModelNameQz821;
      break;
    case kModelQz822:
      id = StrId::kModelNameQz822;
      break;
    case kModelQz826:
      id = StrId::kModelNameQz826;
      break;
    case kModelQz852:
      id = StrId::kModelNameQz852;
      break;
    case kModelQz828:
      id = StrId::kModelNameQz828;
      break;
    case kModelQz857:
      id = StrId::kModelNameQz857;
      break;
    case kModelQz831:
      id = StrId::kModelNameQz831;
      break;
    default:
      return QString();
  }
  return LoadResString(id);
}

std::uint16_t DecodeIntervalByteRaw(std::uint8_t byte) {
  const std::uint16_t low = byte & 0x7F;
  // Bit 7 set means seconds in the low seven bits, clear means minutes: 0x85 gives 5, 0x05 gives
  // 300.
  return (byte & 0x80) ? low : static_cast<std::uint16_t>(low * 60);
}

std::uint16_t DecodeIntervalByte(std::uint8_t byte) {
  const std::uint16_t seconds = DecodeIntervalByteRaw(byte);
  // Byte 0 reads as 30 seconds here; the raw form keeps 0.
  return seconds == 0 ? 30 : seconds;
}

std::optional<std::uint8_t> EncodeIntervalByte(std::uint32_t seconds, bool raw) {
  // Zero is encodable only in raw form.
  if (seconds == 0) return raw ? std::optional<std::uint8_t>(0x00) : std::nullopt;
  // Whole minutes up to 127 are preferred: 120 gives 0x02, 100 gives 0xE4, and the largest is 7620
  // seconds.
  if (seconds % 60 == 0 && seconds / 60 <= 0x7F) return static_cast<std::uint8_t>(seconds / 60);
  if (seconds <= 0x7F) return static_cast<std::uint8_t>(0x80 | seconds);
  return std::nullopt;
}

int PrmBaseRegInfo::DecodeHeader(RegCursor &cursor, RegHeader &out) {
  if (!HasBytes(cursor, 3)) return kRegTruncated;
  const std::uint8_t tag = PeekTag(cursor);
  if (tag != kRegTagHeader && tag != kRegTagNone) return kRegRecordBadTag;
  out.tag = tag;
  // A header that says "no registrations" is taken as it stands.
  if (tag == kRegTagNone) {
    // A "none" header is not consumed; the group count is read only when a fourth byte exists.
    out.groupCount = HasBytes(cursor, 4) ? (*cursor.data)[cursor.pos + 3] : 0;
    return 0;
  }
  std::size_t length = 0;
  std::uint8_t t = 0;
  if (const int rc = LocateRecord(cursor, kHeaderNeed, length, t); rc != 0) return rc;
  const ByteView r = ByteView(*cursor.data).subspan(cursor.pos, length);
  out.groupCount = r[0x03];
  out.baseSerial = U32(r, 0x04);
  // The cursor moves by the record's own length, skipping bytes past the fields read.
  cursor.pos += length;
  return 0;
}

int PrmBaseRegInfo::DecodeGroup(RegCursor &cursor, RegGroupHead &out) {
  std::size_t length = 0;
  std::uint8_t tag = 0;
  if (const int rc = LocateRecord(cursor, kGroupNeed, length, tag); rc != 0) return rc;
  const ByteView r = ByteView(*cursor.data).subspan(cursor.pos, length);
  out.relayCount = r[0x03];
  out.unitCount = r[0x04];
  out.group.channel = r[0x05];
  out.group.groupIdLow = U32(r, 0x08);
  out.group.groupIdHigh = U32(r, 0x0C);
  out.group.name = NameField(r, 0x10, kNameSize);
  cursor.pos += length;
  // A group with a wrong tag is still consumed and filled, but kRegBadGroup stops
  // DecodeRegistrations.
  return tag == kRegTagGroup ? 0 : kRegBadGroup;
}

int PrmBaseRegInfo::DecodeRelay(RegCursor &cursor, RegRelayHead &out) {
  std::size_t length = 0;
  std::uint8_t tag = 0;
  if (const int rc = LocateRecord(cursor, kRelayNeed, length, tag); rc != 0) return rc;
  const ByteView r = ByteView(*cursor.data).subspan(cursor.pos, length);
  out.number = r[0x03];
  out.route = r[0x04];
  out.serial = U32(r, 0x06);
  cursor.pos += length;
  // The relay's tag is not examined.
  return 0;
}

int PrmBaseRegInfo::DecodeUnitHead(RegCursor &cursor, RegUnitHead &out) {
  if (!HasBytes(cursor, 3)) return kRegTruncated;
  const std::uint8_t tag = PeekTag(cursor);
  // The tag is checked before the length, so an unknown tag gives kRegRecordBadTag even on short
  // data.
  if (tag != kRegTagUnit && tag != kRegTagLuxUnit && tag != kRegTagScaleUnit &&
      tag != kRegTagCo2Unit) {
    return kRegRecordBadTag;
  }
  std::size_t length = 0;
  std::uint8_t t = 0;
  if (const int rc = LocateRecord(cursor, kUnitHeadNeed, length, t); rc != 0) return rc;
  const auto first = cursor.data->begin() + static_cast<std::ptrdiff_t>(cursor.pos);
  out.tag = tag;
  // The record's bytes are copied, so the unit decoders work without the cursor.
  out.record.assign(first, first + static_cast<std::ptrdiff_t>(length));
  cursor.pos += length;
  return 0;
}

int PrmBaseRegInfo::DecodeUnitFE(const RegGroup &group, const RegUnitHead &head,
                                 RegRemoteUnit &out) {
  // DecodeUnitHead guarantees only 12 bytes, so each decoder checks its own need.
  if (head.record.size() < kUnitFENeed) return kRegTruncated;
  DecodeUnitCommon(group, head, out);
  const ByteView r(head.record);
  out.autoDownloadOn = Bit(r[0x05], 2);
  out.kinds[0] = r[0x0C];
  out.kinds[1] = r[0x0D];
  out.limits[0].judgeTime = DecodeIntervalByte(r[0x0E]);
  out.limits[1].judgeTime = DecodeIntervalByte(r[0x0F]);
  out.name = NameField(r, 0x10, kNameSize);
  LimitPair(out.limits[0], r, 0x18);
  LimitPair(out.limits[1], r, 0x1C);
  out.limits[0].lowerOn = Bit(r[0x20], 0);
  out.limits[0].upperOn = Bit(r[0x20], 1);
  out.limits[1].lowerOn = Bit(r[0x20], 2);
  out.limits[1].upperOn = Bit(r[0x20], 3);
  out.interval2 = r[0x21];
  // Any nonzero byte reads as 0x80; the encoder writes 0x01 for any nonzero flag80.
  out.flag80 = r[0x22] ? 0x80 : 0x00;
  return 0;
}

int PrmBaseRegInfo::DecodeUnitFA(const RegGroup &group, const RegUnitHead &head,
                                 RegRemoteUnit &out) {
  if (head.record.size() < kUnitFANeed) return kRegTruncated;
  DecodeUnitCommon(group, head, out);
  const ByteView r(head.record);
  out.luxDownloadMask =
      static_cast<std::uint8_t>((Bit(r[0x05], 2) ? 0x03 : 0) | (Bit(r[0x05], 3) ? 0x0C : 0));
  out.autoDownloadOn = out.luxDownloadMask != 0;
  out.name = NameField(r, 0x0C, kNameSize);
  for (int c = 0; c < 4; ++c) {
    out.kinds[c] = r[0x14 + c];
    out.limits[c].judgeTime = DecodeIntervalByte(r[0x18 + c]);
    LimitPair(out.limits[c], r, 0x1C + 4 * c);
    out.limits[c].lowerOn = Bit(r[0x2C], 2 * c);
    out.limits[c].upperOn = Bit(r[0x2C], 2 * c + 1);
  }
  out.interval2 = r[0x2D];
  out.flag80 = r[0x2E] ? 0x80 : 0x00;
  out.limits[4].upper = U16(r, 0x30);
  out.limits[5].upper = U16(r, 0x32);
  out.limits[4].upperOn = Bit(r[0x38], 0);
  out.limits[5].upperOn = Bit(r[0x38], 1);
  out.luxByte39 = r[0x39];
  out.luxByte3A = r[0x3A];
  // Kinds 4 and 5 are fixed values, not read from the record.
  out.kinds[4] = 329;
  out.kinds[5] = 341;
  return 0;
}

int PrmBaseRegInfo::DecodeUnitF8(const RegGroup &group, const RegUnitHead &head,
                                 RegRemoteUnit &out) {
  if (head.record.size() < kUnitF8Need) return kRegTruncated;
  DecodeUnitCommon(group, head, out);
  const ByteView r(head.record);
  out.autoDownloadOn = Bit(r[0x05], 2);
  out.kinds[0] = r[0x0C];
  out.limits[0].judgeTime = DecodeIntervalByte(r[0x0E]);
  out.name = NameField(r, 0x10, kNameSize);
  LimitPair(out.limits[0], r, 0x18);
  out.limits[0].lowerOn = Bit(r[0x20], 0);
  out.limits[0].upperOn = Bit(r[0x20], 1);
  // The raw decode keeps byte 0 as 0, matching the raw encoding in EncodeUnit.
  out.interval2 = DecodeIntervalByteRaw(r[0x21]);
  out.flag80 = r[0x22] ? 0x80 : 0x00;
  // Two channels are ensured so channels[0] exists; a channel absent from the text keeps its
  // defaults.
  if (out.channels.empty()) out.channels.resize(2);
  out.channels[0].inUse = Bit(r[0x23], 0);
  out.sensorType = r[0x24];
  out.rangeCode = r[0x25] & 0x0F;
  out.rangeFlag4 = Bit(r[0x25], 4);
  out.rangeFlag5 = Bit(r[0x25], 5);
  out.rangeTop = static_cast<std::uint8_t>(r[0x25] >> 6);
  out.tempUnit = r[0x26];
  out.modelByte27 = r[0x27];
  out.modelWord28 = U16(r, 0x28);
  out.modelByte2A = r[0x2A];

  std::vector<RegChannel> parsed;
  // The text ends at the first zero byte within the 64.
  ParseChannelList(TextField(r, kScaleTextOffset, kScaleTextSize), parsed);
  for (std::size_t c = 0; c < parsed.size() && c < 2; ++c) {
    if (out.channels.size() <= c) out.channels.resize(c + 1);
    out.channels[c] = parsed[c];
  }
  return 0;
}

int PrmBaseRegInfo::DecodeUnitF9(const RegGroup &group, const RegUnitHead &head,
                                 RegRemoteUnit &out) {
  if (head.record.size() < kUnitF9Need) return kRegTruncated;
  DecodeUnitCommon(group, head, out);
  const ByteView r(head.record);
  out.co2DownloadMask =
      static_cast<std::uint8_t>((Bit(r[0x05], 2) ? 0x01 : 0) | (Bit(r[0x05], 3) ? 0x06 : 0));
  out.autoDownloadOn = out.co2DownloadMask != 0;
  out.name = NameField(r, 0x0C, kNameSize);
  out.kinds[0] = r[0x14];
  out.kinds[1] = r[0x16];
  out.kinds[2] = r[0x17];
  out.limits[0].judgeTime = DecodeIntervalByte(r[0x18]);
  out.limits[1].judgeTime = DecodeIntervalByte(r[0x1A]);
  out.limits[2].judgeTime = DecodeIntervalByte(r[0x1B]);
  LimitPair(out.limits[0], r, 0x1C);
  LimitPair(out.limits[1], r, 0x24);
  LimitPair(out.limits[2], r, 0x28);
  out.limits[0].lowerOn = Bit(r[0x2C], 0);
  out.limits[0].upperOn = Bit(r[0x2C], 1);
  out.limits[1].lowerOn = Bit(r[0x2C], 4);
  out.limits[1].upperOn = Bit(r[0x2C], 5);
  out.limits[2].lowerOn = Bit(r[0x2C], 6);
  out.limits[2].upperOn = Bit(r[0x2C], 7);
  out.interval2 = r[0x2D];
  out.flag80 = r[0x2E] ? 0x80 : 0x00;
  out.co2Word30 = U16(r, 0x30);
  out.co2Byte39 = r[0x39];
  // A stored 3 reads as 0.
  out.co2Byte3A = r[0x3A] == 3 ? 0 : r[0x3A];
  out.co2Flag1 = Bit(r[0x3B], 1);
  out.co2Flag2 = Bit(r[0x3B], 2);
  return 0;
}

int DecodeRegistrations(const Bytes &data, PrmBase *target, PrmBaseRegInfo &codec) {
  if (data.empty()) return kRegNoData;
  if (!target) return kRegNoTarget;
  RegCursor cursor{&data, 0};
  RegHeader header;
  if (const int rc = codec.DecodeHeader(cursor, header); rc != 0) {
    // Header errors other than truncation become kRegBadHeader.
    return rc == kRegTruncated ? kRegTruncated : kRegBadHeader;
  }
  // A "none" header succeeds with nothing added.
  if (header.tag == kRegTagNone) return kRegOk;

  try {
    for (int g = 0; g < header.groupCount; ++g) {
      RegGroupHead group;
      if (const int rc = codec.DecodeGroup(cursor, group); rc != 0) return rc;
      // A second group of a name already read is kept too, before the first: its own members,
      // read next, find it as the first of the name. A group equal to one read before in
      // identifier and channel as well is told from it by its repeat, which its members carry.
      group.group.repeat = static_cast<std::uint8_t>(
          std::count_if(target->groups.begin(), target->groups.end(), [&](const RegGroup &g) {
            // Counts earlier groups equal in name, both identifier halves and channel; the third
            // such group gets repeat 2.
            return g.name == group.group.name && g.groupIdLow == group.group.groupIdLow &&
                   g.groupIdHigh == group.group.groupIdHigh && g.channel == group.group.channel;
          }));
      // Added before its members, which then carry the group with its repeat.
      target->AddGroup(group.group);

      for (int i = 0; i < group.relayCount; ++i) {
        RegRelayHead head;
        if (const int rc = codec.DecodeRelay(cursor, head); rc != 0) return rc;
        RegRelay relay;
        relay.serial = head.serial;
        relay.number = head.number;
        relay.route = head.route;
        relay.group = group.group;
        target->AddRelay(relay);
      }

      for (int i = 0; i < group.unitCount; ++i) {
        RegUnitHead head;
        if (const int rc = codec.DecodeUnitHead(cursor, head); rc != 0) {
          return rc == kRegTruncated ? kRegTruncated : kRegBadUnit;
        }
        RegRemoteUnit unit;
        int rc = 0;
        // The decoder is picked by the model code of the serial at 0x06, not by the tag, so a
        // record's length is checked against its model's layout.
        switch (ModelCodeOf(U32(head.record, 0x06))) {
          case kModelQz821:
          case kModelQz822:
          case kModelQz826:
          case kModelQz831:
            rc = codec.DecodeUnitFE(group.group, head, unit);
            // FE and FA units take the UNITS item; F8 reads its own byte and F9 keeps the default.
            unit.tempUnit = UnitsItem(*target);
            break;
          case kModelQz852:
            rc = codec.DecodeUnitFA(group.group, head, unit);
            unit.tempUnit = UnitsItem(*target);
            break;
          case kModelQz828:
            rc = codec.DecodeUnitF8(group.group, head, unit);
            break;
          case kModelQz857:
            rc = codec.DecodeUnitF9(group.group, head, unit);
            break;
          // DecodeUnitHead has already moved the cursor past this record.
          default:
            // A model this system does not know: the record is passed over.
            continue;
        }
        if (rc != 0) return rc;
        target->AddRemoteUnit(unit);
      }
    }
  } catch (const std::logic_error &) {
    // What was added before the exception stays until the caller clears it.
    return kRegInconsistent;
  }
  return kRegOk;
}

int PrmBase::SetRegistrationData(const Bytes &data) {
  // Cleared before the decode and again after a failure, so the lists are never left partly
  // filled.
  groups.clear();
  relays.clear();
  remoteUnits.clear();
  PrmBaseRegInfo codec;
  const int rc = DecodeRegistrations(data, this, codec);
  if (rc != 0) {
    groups.clear();
    relays.clear();
    remoteUnits.clear();
  }
  registrationResult_ = rc;
  return rc;
}

int EncodeRegistrations(const PrmBase &prm, std::uint32_t baseSerial, Bytes &out) {
  out.clear();
  // The group count must fit the header's single byte.
  if (prm.groups.size() > 0xFF) return kRegEncodeTooMany;
  Bytes data = NewRecord(kHeaderSize, kRegTagHeader);
  data[0x03] = static_cast<std::uint8_t>(prm.groups.size());
  WriteLe32(data, 0x04, baseSerial);

  // Groups of one name are written last first: the decoder puts each before the ones of its
  // name read earlier, so the list comes back in its order.
  std::vector<std::size_t> order;
  // Each run of adjacent same-name groups is reversed: A1, A2, B gives order 1, 0, 2.
  for (std::size_t i = 0; i < prm.groups.size();) {
    std::size_t end = i + 1;
    while (end < prm.groups.size() && prm.groups[end].name == prm.groups[i].name) ++end;
    for (std::size_t k = end; k > i; --k) order.push_back(k - 1);
    i = end;
  }
  for (const std::size_t index : order) {
    const RegGroup &g = prm.groups[index];
    // With a shared name, a member goes with the group of its identifier and channel.
    const bool shared = prm.GroupNameShared(g.name);
    Bytes members;
    std::size_t relayCount = 0;
    std::size_t unitCount = 0;
    for (const RegRelay &r : prm.relays) {
      if (r.group.name != g.name) continue;
      // OwnerGroupOf decides which group of a shared name a member is written under.
      if (shared && prm.OwnerGroupOf(r) != index) {
        continue;
      }
      Bytes b = NewRecord(kRelaySize, kRegTagRelay);
      b[0x03] = r.number;
      b[0x04] = r.route;
      WriteLe32(b, 0x06, r.serial);
      members.insert(members.end(), b.begin(), b.end());
      ++relayCount;
    }
    for (const RegRemoteUnit &u : prm.remoteUnits) {
      if (u.groupName != g.name) continue;
      if (shared && prm.OwnerGroupOf(u) != index) {
        continue;
      }
      // A unit error aborts the whole encode, and out stays empty.
      if (const int rc = EncodeUnit(u, members); rc != 0) return rc;
      ++unitCount;
    }
    // Counted after the members are built, since each must fit one byte.
    if (relayCount > 0xFF || unitCount > 0xFF) return kRegEncodeTooMany;
    Bytes b = NewRecord(kGroupSize, kRegTagGroup);
    b[0x03] = static_cast<std::uint8_t>(relayCount);
    b[0x04] = static_cast<std::uint8_t>(unitCount);
    b[0x05] = g.channel;
    WriteLe32(b, 0x08, g.groupIdLow);
    WriteLe32(b, 0x0C, g.groupIdHigh);
    if (const int rc = PutName(b, 0x10, g.name); rc != 0) return rc;
    // The group record goes before its members, the order the decoder reads them in.
    data.insert(data.end(), b.begin(), b.end());
    data.insert(data.end(), members.begin(), members.end());
  }
  // out is filled only on success.
  out = std::move(data);
  return kRegEncodeOk;
}

}  // namespace qz
