/*
 * Tests the record-header reader: a header built with a distinct value in every field is read back
 * whole, cut short at several lengths, grown past its maximum, and default-constructed. The
 * `kFields` table pairs each reader with the byte just past its field and its expected value, so a
 * single loop checks both the values of a full header and which fields are absent in a short one.
 * A last test covers the time, record-count and model-code helpers.
 */
#include "protocol/recordheader.h"
#include "common/modelcode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz {
namespace {

using Buffer = std::vector<std::uint8_t>;

// A 128-byte header whose every field holds a value of its own.
Buffer FullHeader() {
  Buffer h(kRecordHeaderMaxSize, 0);
  WriteLe16(h, 0, 600);
  WriteLe64(h, 2, 1'700'000'000);
  h[10] = 2;
  h[11] = 1;
  WriteLe32(h, 12, 345);
  h[16] = 7;
  h[18] = 10;
  WriteLe16(h, 20, 0x0101);
  WriteLe16(h, 22, 0x0202);
  WriteLe16(h, 25, 0x0303);
  WriteLe16(h, 27, 0x0404);
  WriteLe16(h, 30, 4000);
  WriteLe16(h, 32, 8000);
  WriteLe16(h, 34, 2345);
  WriteLe32(h, 36, 0x00C00002);
  h[42] = 73;
  h[43] = 85;
  // The two trailing NULs pad the 8-byte group name; the test expects them to be dropped, so the
  // name reads back as "OFFICE".
  for (std::size_t i = 0; i < 8; ++i) h[44 + i] = static_cast<std::uint8_t>("OFFICE\0\0"[i]);
  for (std::size_t i = 0; i < 8; ++i) h[52 + i] = static_cast<std::uint8_t>("LIGHT123"[i]);
  // 0x60 is also the model code that `ModelCodeOf` gives for the serial written at 36, so machine
  // code and model code expect the same value.
  h[62] = 0x60;
  WriteLe16(h, 117, 0x3100);
  WriteLe16(h, 119, 0x0200);
  return h;
}

// Turns an optional of any integer width into `optional<long long>`, so one table can hold every
// reader and compare it with one `expected` type. An absent value stays absent.
template <typename T>
std::optional<long long> Wide(const std::optional<T> &v) {
  if (!v) return std::nullopt;
  return static_cast<long long>(*v);
}

struct Field {
  const char *name;
  // A header shorter than `end` must report the field as absent. Fields that read overlapping
  // bytes share an end, as pulse value does with upper 2 (29) and model code with serial (40).
  std::size_t end;  // one past the field's last byte
  std::optional<long long> (*read)(const RecordHeader &);
  long long expected;
};

const Field kFields[] = {
    {"interval", 2, [](const RecordHeader &h) { return Wide(h.Interval()); }, 600},
    {"oldest time", 10, [](const RecordHeader &h) { return Wide(h.OldestTime()); }, 1'700'000'000},
    {"status 10", 11, [](const RecordHeader &h) { return Wide(h.Status10()); }, 2},
    {"status 11", 12, [](const RecordHeader &h) { return Wide(h.Status11()); }, 1},
    {"seconds back", 16, [](const RecordHeader &h) { return Wide(h.SecondsBack()); }, 345},
    {"status 16", 17, [](const RecordHeader &h) { return Wide(h.Status16()); }, 7},
    {"interval code", 19, [](const RecordHeader &h) { return Wide(h.IntervalCode()); }, 10},
    {"lower 1", 22, [](const RecordHeader &h) { return Wide(h.LowerLimit1()); }, 0x0101},
    {"upper 1", 24, [](const RecordHeader &h) { return Wide(h.UpperLimit1()); }, 0x0202},
    {"lower 2", 27, [](const RecordHeader &h) { return Wide(h.LowerLimit2()); }, 0x0303},
    {"upper 2", 29, [](const RecordHeader &h) { return Wide(h.UpperLimit2()); }, 0x0404},
    {"pulse value", 29, [](const RecordHeader &h) { return Wide(h.PulseValue()); }, 0x04040303},
    {"transfer bytes", 32, [](const RecordHeader &h) { return Wide(h.TransferBytes()); }, 4000},
    {"memory bytes", 34, [](const RecordHeader &h) { return Wide(h.MemoryBytes()); }, 8000},
    {"newest number", 36, [](const RecordHeader &h) { return Wide(h.NewestDataNumber()); }, 2345},
    {"serial", 40, [](const RecordHeader &h) { return Wide(h.Serial()); }, 0x00C00002},
    {"model code", 40, [](const RecordHeader &h) { return Wide(h.ModelCode()); }, 0x60},
    {"kind 1", 43, [](const RecordHeader &h) { return Wide(h.Kind1()); }, 73},
    {"kind 2", 44, [](const RecordHeader &h) { return Wide(h.Kind2()); }, 85},
    {"machine code", 63, [](const RecordHeader &h) { return Wide(h.MachineCode()); }, 0x60},
    {"integrated illuminance", 119,
     [](const RecordHeader &h) { return Wide(h.IntegratedIlluminance()); }, 0x3100},
    {"integrated UV", 121, [](const RecordHeader &h) { return Wide(h.IntegratedUv()); }, 0x0200},
};

TEST(RecordHeaderFields, EveryFieldOfAFullHeader) {
  const RecordHeader h = RecordHeader::Of(FullHeader());
  EXPECT_EQ(h.length, kRecordHeaderMaxSize);
  for (const Field &f : kFields) EXPECT_EQ(f.read(h), f.expected) << f.name;
  EXPECT_EQ(h.GroupName(), "OFFICE");
  EXPECT_EQ(h.UnitName(), "LIGHT123");
}

TEST(RecordHeaderFields, FieldsPastAShortHeaderAreAbsent) {
  // The lengths fall on field boundaries. At 29, upper 2 and pulse value are just present. At 118,
  // integrated illuminance (end 119) is absent. At 120, it is present but UV (end 121) is not.
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{29}, kRecordHeaderSize,
                             std::size_t{118}, std::size_t{120}}) {
    const Buffer full = FullHeader();
    const RecordHeader h = RecordHeader::Of(Buffer(full.begin(), full.begin() + length));
    EXPECT_EQ(h.length, length);
    for (const Field &f : kFields) {
      if (f.end <= length) {
        EXPECT_EQ(f.read(h), f.expected) << f.name << " in " << length;
      } else {
        EXPECT_FALSE(f.read(h)) << f.name << " in " << length;
      }
    }
    // The unit name fills bytes 52–59, so it exists only from 60 bytes on.
    EXPECT_EQ(h.UnitName().has_value(), length >= 60) << length;
  }
}

TEST(RecordHeaderFields, LongerHeadersKeepTheirFirstBytesAndDefaultIsZeroed) {
  Buffer longer = FullHeader();
  // Bytes past the maximum size are set to 0xFF. The reader keeps only the first
  // `kRecordHeaderMaxSize` bytes, so UV still reads 0x0200.
  longer.resize(200, 0xFF);
  const RecordHeader h = RecordHeader::Of(longer);
  EXPECT_EQ(h.length, kRecordHeaderMaxSize);
  EXPECT_EQ(h.IntegratedUv(), 0x0200);
  // A default header reads as zeroes and an empty name, not as absent fields.
  const RecordHeader zero;
  EXPECT_EQ(zero.Serial(), 0u);
  EXPECT_EQ(zero.IntegratedUv(), 0);
  EXPECT_EQ(zero.UnitName(), "");
}

TEST(RecordTimeArithmetic, OverflowAndImplausibleTimesAreUnknown) {
  EXPECT_EQ(OffsetTime(1000, 10, 60), 1600);
  EXPECT_EQ(OffsetTime(1000, -10, 60), 400);
  // 1000 − 100×60 = −5000 lies before 1970, so the result is 0, meaning unknown.
  EXPECT_EQ(OffsetTime(1000, -100, 60), 0);  // before 1970
  EXPECT_EQ(OffsetTime(INT64_MAX, 1, 1), 0);
  // The offset times the interval overflows, so the result is 0.
  EXPECT_EQ(OffsetTime(0, INT64_MAX, 65535), 0);
  EXPECT_EQ(OffsetTime(kLatestPlausibleTime, 1, 1), 0);
  EXPECT_EQ(OffsetTime(kLatestPlausibleTime, 0, 1), kLatestPlausibleTime);
  EXPECT_EQ(RecordCountOf(400, 4), 100);
  // A zero record size yields a count of 0 rather than a division by zero.
  EXPECT_EQ(RecordCountOf(400, 0), 0);
  EXPECT_EQ(RecordCountOf(-4, 4), 0);
  EXPECT_EQ(ModelCodeOf(0x00C00002), 0x60);
  // An all-ones serial gives 0x7F, so the model code never exceeds seven bits.
  EXPECT_EQ(ModelCodeOf(0xFFFFFFFF), 0x7F);
}

}  // namespace
}  // namespace qz
