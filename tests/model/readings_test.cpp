/*
 * Checks the parsers for current-reading replies: ParseFormat1Records, ParseFormat2Records and
 * ParseFormat3Records read a 16-bit length field followed by 30-byte records. Record and Reply
 * build that data, and byte i of a record holds a known value, so each field the tests expect can
 * be read straight back from the record with U16. The tests cover record counts against the length
 * field, the byte offsets each format takes its fields from, and the descriptor rules of format 2.
 * They also cover PulseCounter lookups and the defaults of CurrentReading.
 */
#include "model/readings.h"
#include "tests/common/le_fields.h"

#include <gtest/gtest.h>

#include <numeric>

namespace qz {
namespace {

// A record whose byte i is `seed` + i, with the descriptor and words given.
Bytes Record(std::uint8_t seed, std::uint8_t descriptor = 0x10) {
  // Each record is 30 bytes. With seed 0, byte i holds i, so a field taken from the wrong offset
  // shows up as a wrong value.
  Bytes r(30);
  std::iota(r.begin(), r.end(), seed);
  // Byte 9 is the descriptor. It is written after the fill, so it does not follow the seed
  // pattern.
  r[9] = descriptor;
  return r;
}

// Reply data: the length field L, then the records, then `extra` bytes.
Bytes Reply(const std::vector<Bytes> &records, int length = -1, std::size_t extra = 0) {
  Bytes d(2, 0);
  for (const Bytes &r : records) d.insert(d.end(), r.begin(), r.end());
  // By default L is the byte count of the records, which is the size minus the two length bytes. A
  // nonnegative `length` overrides it so that tests can make L disagree with the data.
  Put16(d, 0, length >= 0 ? static_cast<unsigned>(length) : static_cast<unsigned>(d.size() - 2));
  // The padding is added after L is written, so `extra` bytes lie beyond L.
  d.resize(d.size() + extra, 0xAA);
  return d;
}

TEST(ReadingsParsers, RecordCountsAndShortData) {
  const Bytes one = Record(1), two = Record(100);
  // Two records give 62 bytes with L = 60. Cutting the reply to 61 bytes leaves 59 record bytes
  // after the field, which is fewer than L claims.
  Bytes sixty = Reply({one, two});
  sixty.resize(61);
  const struct {
    const char *what;
    Bytes data;
    bool ok;
    std::size_t records;
  } cases[] = {
      {"L = 0", Reply({}), true, 0},
      {"no length field", Bytes{5}, false, 0},
      {"empty", Bytes{}, false, 0},
      {"L = 65 with 67 bytes: the remainder of L is ignored", Reply({one, two}, 65, 5), true, 2},
      {"L = 60 with 61 bytes", sixty, false, 0},
      {"L = 29: no whole record", Reply({}, 29, 29), true, 0},
      {"bytes after the records", Reply({one}, 30, 7), true, 1},
  };
  // For L = 65, 65 / 30 gives 2 whole records and the 5 leftover bytes are dropped. For L = 29, no
  // record fits, which still counts as a success with nothing added.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The list starts with one entry, so the `1 +` below shows the parsers append to it. On
    // failure they leave it as it was.
    std::vector<Format1Record> f1(1);  // records already in the list stay
    std::vector<Format2Record> f2;
    std::vector<Format3Record> f3;
    EXPECT_EQ(ParseFormat1Records(c.data, f1), c.ok);
    EXPECT_EQ(ParseFormat2Records(c.data, f2), c.ok);
    EXPECT_EQ(ParseFormat3Records(c.data, f3), c.ok);
    EXPECT_EQ(f1.size(), 1 + c.records);
    EXPECT_EQ(f2.size(), c.records);
    EXPECT_EQ(f3.size(), c.records);
  }
}

TEST(ReadingsParsers, Format1Fields) {
  Bytes r = Record(0);
  r[0] = 7;
  // Byte 1 is the signal and bytes 2-3 are the age.
  r[1] = 0xC8;
  Put16(r, 2, 300);
  // 0xF5 has bits 4 and 5 set, and its low nibble is 5.
  r[4] = 0xF5;  // flags 4 and 5 set, battery 5
  Put16(r, 5, 0xBEEF);
  r[7] = 2;
  r[8] = 9;
  r[9] = 0x24;
  std::vector<Format1Record> out;
  // The second record has seed 50, so its number is 50 and its status byte is 54.
  ASSERT_TRUE(ParseFormat1Records(Reply({r, Record(50)}), out));
  ASSERT_EQ(out.size(), 2u);
  const Format1Record &f = out[0];
  EXPECT_EQ(f.number, 7);
  EXPECT_EQ(f.signal, 0xC8);
  EXPECT_EQ(f.age, 300);
  EXPECT_EQ(f.status, 0xF5);
  EXPECT_EQ(f.flag4, 1);
  EXPECT_EQ(f.flag5, 1);
  EXPECT_EQ(f.battery, 5);
  EXPECT_EQ(f.dataNumber, 0xBEEF);
  EXPECT_EQ(f.warningCount, 2);
  EXPECT_EQ(f.intervalCode, 9);
  EXPECT_EQ(f.descriptor, 0x24);
  // The ten words are the 16-bit values at bytes 10, 12, ..., 28, which cover the rest of the
  // record.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(f.words[i], U16(r, 10 + 2 * i)) << i;
  EXPECT_EQ(out[1].number, 50);
  // 54 is 0x36: bit 4 is set and the low nibble is 6.
  EXPECT_EQ(out[1].flag4, (54 >> 4) & 1);
  EXPECT_EQ(out[1].battery, 54 & 0x0F);
}

TEST(ReadingsParsers, Format2FieldOrderAndTwoValueRule) {
  // Two values (bits 2 and 3 clear, kind bits 1): raw values from bytes 18-19 and 28-29.
  const Bytes r = Record(0, 0x10);
  std::vector<Format2Record> out;
  ASSERT_TRUE(ParseFormat2Records(Reply({r}), out));
  const Format2Record &f = out[0];
  EXPECT_EQ(f.number, 0);
  EXPECT_EQ(f.descriptor, 0x10);
  EXPECT_EQ(f.valueA1, U16(r, 10));
  EXPECT_EQ(f.valueA2, U16(r, 12));
  EXPECT_EQ(f.valueB1, U16(r, 14));
  EXPECT_EQ(f.valueB2, U16(r, 16));
  // raw2 skips bytes 20-27, which go to words C1-C4, and comes from the record's last two bytes.
  EXPECT_EQ(f.raw1, U16(r, 18));
  EXPECT_EQ(f.raw2, U16(r, 28));
  EXPECT_EQ(f.wordC1, U16(r, 20));
  EXPECT_EQ(f.wordC2, U16(r, 22));
  EXPECT_EQ(f.wordC3, U16(r, 24));
  EXPECT_EQ(f.wordC4, U16(r, 26));
  // A record that is not a pulse record leaves the pulse block all zero.
  EXPECT_EQ(f.pulseBlock, (std::array<std::uint8_t, 12>{}));

  // One value (kind bits 2): raw value 1 from bytes 28-29, raw value 2 the one-value mark.
  out.clear();
  ASSERT_TRUE(ParseFormat2Records(Reply({Record(0, 0x20)}), out));
  EXPECT_EQ(out[0].raw1, U16(r, 28));
  // 0xEEEE in raw2 marks a record that has only one value.
  EXPECT_EQ(out[0].raw2, 0xEEEE);
  EXPECT_EQ(out[0].pulseBlock, (std::array<std::uint8_t, 12>{}));
}

TEST(ReadingsParsers, Format2PulseRecords) {
  const struct {
    const char *what;
    std::uint8_t descriptor;
    bool substituted;
  } cases[] = {
      {"edge mode 2", 0x24, true},          {"edge mode 3", 0x34, true},
      {"edge mode 1", 0x14, false},         {"edge mode 0 (QZ-828 pulse)", 0x04, false},
      {"edge mode 2 of k = 6", 0x64, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes r = Record(0, c.descriptor);
    // A1 and B1 hold 0xF000, the value a default CurrentReading carries as "no data".
    Put16(r, 10, 0xF000);  // A1
    Put16(r, 12, 0x0123);  // A2
    Put16(r, 14, 0xF000);  // B1
    Put16(r, 16, 0x0456);  // B2
    std::vector<Format2Record> out;
    ASSERT_TRUE(ParseFormat2Records(Reply({r}), out));
    const Format2Record &f = out[0];
    // Only edge modes 2 and 3 are expected to replace A1 by A2 and B1 by B2. 0x64 counts as edge
    // mode 2 even though its upper nibble is 6.
    EXPECT_EQ(f.valueA1, c.substituted ? 0x0123 : 0xF000);
    EXPECT_EQ(f.valueB1, c.substituted ? 0x0456 : 0xF000);
    EXPECT_EQ(f.valueA2, 0x0123);
    EXPECT_EQ(f.valueB2, 0x0456);
    // Pulse kinds carry bytes 18-29 in the pulse block.
    EXPECT_TRUE(std::equal(r.begin() + 18, r.end(), f.pulseBlock.begin()));
    EXPECT_EQ(f.raw1, U16(r, 28));
    EXPECT_EQ(f.raw2, 0xEEEE);
  }
  // A value of another kind is not substituted.
  Bytes r = Record(0, 0x10);
  Put16(r, 10, 0xF000);
  std::vector<Format2Record> out;
  ASSERT_TRUE(ParseFormat2Records(Reply({r}), out));
  // Kind 1 has no pulse, so its 0xF000 stays as read.
  EXPECT_EQ(out[0].valueA1, 0xF000);
}

TEST(ReadingsParsers, Format3Fields) {
  Bytes r = Record(0, 0x38);
  r[0] = 4;
  r[4] = 0xC3;
  std::vector<Format3Record> out;
  ASSERT_TRUE(ParseFormat3Records(Reply({r}), out));
  const Format3Record &f = out[0];
  EXPECT_EQ(f.number, 4);
  // Byte 1 of a seed-0 record is 1.
  EXPECT_EQ(f.signal, 1);
  EXPECT_EQ(f.age, U16(r, 2));
  EXPECT_EQ(f.status, 0xC3);
  EXPECT_EQ(f.descriptor, 0x38);
  EXPECT_EQ(f.d1, U16(r, 10));
  EXPECT_EQ(f.d2, U16(r, 12));
  EXPECT_EQ(f.d3, U16(r, 14));
  EXPECT_EQ(f.d4, U16(r, 20));
  EXPECT_EQ(f.d5, U16(r, 22));
  EXPECT_EQ(f.d6, U16(r, 24));
  // The two values come from bytes 18-19 and 28-29. d4-d6 come from the bytes between them.
  EXPECT_EQ(f.value1, U16(r, 18));
  EXPECT_EQ(f.value2, U16(r, 28));
}

// The counters of a pulse record: counter k is bytes 10 + 4k to 13 + 4k, low word first; the
// latest is the last one (bytes 26-29).
TEST(ReadingsParsers, PulseCountersOfAFormat1Record) {
  Bytes r = Record(0, 0x04);
  // The counters have high and low words that differ, and one is close to the top of 32 bits, so a
  // swapped word order or a truncation would show.
  const std::uint32_t counters[] = {0x00010002, 0x7FFF8000, 1000, 0xFFFFFFFE, 1250};
  for (std::size_t k = 0; k < 5; ++k) Put32(r, 10 + 4 * k, counters[k]);
  std::vector<Format1Record> out;
  ASSERT_TRUE(ParseFormat1Records(Reply({r}), out));
  // The loop indexes five counters and the last one is 1250, which shows kLatestPulseCounter is 4.
  for (int k = 0; k <= kLatestPulseCounter; ++k)
    EXPECT_EQ(PulseCounter(out[0], k), counters[k]) << k;
  EXPECT_EQ(PulseCounter(out[0], kLatestPulseCounter), 1250u);
  // An index outside 0-4 yields 0 and does not read past the words.
  EXPECT_EQ(PulseCounter(out[0], -1), 0u);
  EXPECT_EQ(PulseCounter(out[0], 5), 0u);
}

TEST(CurrentReadingRecord, DefaultIsANoDataReading) {
  const CurrentReading r;
  EXPECT_EQ(r.mode, 0);
  EXPECT_EQ(r.raw1, 0xF000);
  EXPECT_EQ(r.raw2, 0xF000);
  EXPECT_EQ(r.serial, 0u);
  EXPECT_EQ(r.format2.raw1, 0);
}

}  // namespace
}  // namespace qz
