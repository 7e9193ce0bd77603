/*
 * Unpacks current-readings reply data into 30-byte records of three formats. ParseRecords reads
 * the 16-bit length, checks that the data holds that many whole records after it, and passes each
 * record's bytes to the Unpack overload for the record type. Formats 1 and 2 share their first
 * eleven fields. QZ828 interval codes and the pulse counters of format 1 records are decoded here
 * as well.
 */
#include "model/readings.h"

#include "common/bytes.h"
#include "common/modelcode.h"
#include "model/chkindvalue.h"

#include <algorithm>
#include <optional>

namespace qz {

namespace {

// A 16-bit field of a record, read from the record's own bytes; 0 past the record's end.
std::uint16_t U16(ByteView record, std::size_t at) {
  return ReadLe16(record, at).value_or(0);
}

// Fields 1 to 11 shared by the format 1 and format 2 records.
template <typename Record>
void UnpackCommon(ByteView r, Record &out) {
  // r is indexed directly; ParseRecords always passes a full 30-byte view, so offsets 0 to 9 are
  // in range.
  out.number = r[0];
  out.signal = r[1];
  out.age = U16(r, 2);
  out.status = r[4];
  // The status byte is kept whole and also split: bit 4, bit 5 and the low four bits; bits 6 and 7
  // appear only in status.
  out.flag4 = (r[4] >> 4) & 1;
  out.flag5 = (r[4] >> 5) & 1;
  out.battery = r[4] & 0x0F;
  out.dataNumber = U16(r, 5);
  out.warningCount = r[7];
  out.intervalCode = r[8];
  out.descriptor = r[9];
}

void Unpack(ByteView r, Format1Record &out) {
  UnpackCommon(r, out);
  // Word i comes from bytes 10 + 2i, so the ten words cover bytes 10 to 29.
  for (std::size_t i = 0; i < out.words.size(); ++i) out.words[i] = U16(r, 10 + 2 * i);
}

void Unpack(ByteView r, Format2Record &out) {
  UnpackCommon(r, out);
  out.valueA1 = U16(r, 10);
  out.valueB1 = U16(r, 14);
  out.valueA2 = U16(r, 12);
  out.valueB2 = U16(r, 16);
  const int edge = GetPulseEdgeMode(out.descriptor);
  // For edge modes 2 and 3 a first value without data takes the second: valueA1 0xF000 with
  // valueA2 0x0123 becomes 0x0123.
  if (edge == 2 || edge == 3) {
    if (out.valueA1 == kReadingNoData) out.valueA1 = out.valueA2;
    if (out.valueB1 == kReadingNoData) out.valueB1 = out.valueB2;
  }
  // Two-value descriptors take their raw values at bytes 18 and 28; others take raw1 from 28 and
  // mark raw2 as one-value.
  if (IsTwoValueDescriptor(out.descriptor)) {
    out.raw1 = U16(r, 18);
    out.raw2 = U16(r, 28);
  } else {
    out.raw1 = U16(r, 28);
    out.raw2 = kReadingOneValue;
    const int kind = ChTypeFromDescriptor(1, out.descriptor, kModelQz828);
    if (kind == 77 || kind == 78) {
      // The 12-byte block covers bytes 18 to 29, overlapping raw1 at 28.
      const ByteView block = r.subspan(18, out.pulseBlock.size());
      std::copy(block.begin(), block.end(), out.pulseBlock.begin());
    }
  }
  out.wordC1 = U16(r, 20);
  out.wordC3 = U16(r, 24);
  out.wordC2 = U16(r, 22);
  out.wordC4 = U16(r, 26);
}

void Unpack(ByteView r, Format3Record &out) {
  out.number = r[0];
  out.signal = r[1];
  out.age = U16(r, 2);
  out.status = r[4];
  out.descriptor = r[9];
  out.d1 = U16(r, 10);
  out.d2 = U16(r, 12);
  out.d3 = U16(r, 14);
  out.d4 = U16(r, 20);
  out.d5 = U16(r, 22);
  out.d6 = U16(r, 24);
  out.value1 = U16(r, 18);
  out.value2 = U16(r, 28);
}

template <typename Record>
bool ParseRecords(const Bytes &data, std::vector<Record> &out) {
  const std::optional<std::uint16_t> length = ReadLe16(data, 0);
  if (!length) return false;
  // Example: a length of 95 gives 3 records; the 5 extra bytes are ignored, and the data must hold
  // 2 + 90 bytes.
  const std::size_t n = *length / kReadingRecordSize;
  if (!FitsIn(data.size(), 2, kReadingRecordSize * n)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    Record record;
    Unpack(ByteView(data).subspan(2 + kReadingRecordSize * i, kReadingRecordSize), record);
    out.push_back(record);
  }
  return true;
}

}  // namespace

std::int32_t QZ828IntervalSeconds(std::uint8_t code) {
  // Code 5 gives 300 seconds, code 130 gives 2, and code 0 gives -128.
  return (code >= 1 && code <= 127) ? code * 60 : code - 128;
}

std::uint32_t PulseCounter(const Format1Record &record, int k) {
  if (k < 0 || k > kLatestPulseCounter) return 0;
  const auto low = static_cast<std::size_t>(2 * k);
  // Example: k = 4 with words[9] = 1 and words[8] = 2 gives 65538.
  return static_cast<std::uint32_t>(record.words[low + 1]) << 16 | record.words[low];
}

bool ParseFormat1Records(const Bytes &data, std::vector<Format1Record> &out) {
  return ParseRecords(data, out);
}

bool ParseFormat2Records(const Bytes &data, std::vector<Format2Record> &out) {
  return ParseRecords(data, out);
}

bool ParseFormat3Records(const Bytes &data, std::vector<Format3Record> &out) {
  return ParseRecords(data, out);
}

}  // namespace qz
