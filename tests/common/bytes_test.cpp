/*
 * Checks the little-endian byte helpers: reads give an absent value when the field would run past
 * the buffer, writes return false and leave the buffer as it was, and appends grow a vector low
 * byte first.
 */
#include "common/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace qz {
namespace {

using Buffer = std::vector<std::uint8_t>;

TEST(Bytes, ReadsLowByteFirst) {
  const Buffer b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(ReadLe16(b, 0), 0x0201);
  // Offset 6 reads the last two bytes, 0x07 then 0x88, giving 0x8807; that top byte 0x88 makes the
  // signed 64-bit read negative.
  EXPECT_EQ(ReadLe16(b, 6), 0x8807);
  EXPECT_EQ(ReadLe32(b, 1), 0x05040302u);
  EXPECT_EQ(ReadLe64(b, 0), 0x8807060504030201u);
  EXPECT_EQ(ReadLeI64(b, 0), static_cast<std::int64_t>(0x8807060504030201u));
  EXPECT_LT(*ReadLeI64(b, 0), 0);
  EXPECT_EQ(ReadLe(b, 5, 3), 0x880706u);
}

TEST(Bytes, FieldsPastTheEndAreAbsent) {
  const Buffer b = {1, 2, 3, 4};
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  EXPECT_FALSE(ReadLe16(b, 3));
  EXPECT_FALSE(ReadLe16(b, 4));
  EXPECT_FALSE(ReadLe32(b, 1));
  EXPECT_FALSE(ReadLe64(b, 0));
  // An offset of SIZE_MAX is refused even though offset plus length would wrap round to a small
  // number; FitsIn is checked with either the offset or the length at the maximum.
  EXPECT_FALSE(ReadLe16(b, huge));
  EXPECT_FALSE(ReadLe(b, 0, 9));
  EXPECT_FALSE(ReadLe16(Buffer{}, 0));
  EXPECT_TRUE(ReadLe32(b, 0));
  EXPECT_FALSE(FitsIn(4, huge, 2));
  EXPECT_FALSE(FitsIn(4, 2, huge));
}

TEST(Bytes, WritesRoundTripAndRefuseShortBuffers) {
  Buffer b(8, 0xEE);
  EXPECT_TRUE(WriteLe16(b, 0, 0xBEEF));
  EXPECT_TRUE(WriteLe32(b, 2, 0x01020304));
  EXPECT_EQ(b, (Buffer{0xEF, 0xBE, 0x04, 0x03, 0x02, 0x01, 0xEE, 0xEE}));
  EXPECT_FALSE(WriteLe32(b, 6, 0xFFFFFFFF));
  EXPECT_FALSE(WriteLe64(b, 1, 0));
  EXPECT_EQ(b[6], 0xEE);  // a refused write leaves the buffer as it was
  EXPECT_TRUE(WriteLe64(b, 0, 0x1122334455667788u));
  EXPECT_EQ(ReadLe64(b, 0), 0x1122334455667788u);
  Buffer grown;
  AppendLe16(grown, 0x0102);
  AppendLe32(grown, 0x03040506);
  // With a length of one, only the low byte of 0x1FF, 0xFF, is appended.
  AppendLe(grown, 1, 0x1FF);
  EXPECT_EQ(grown, (Buffer{0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0xFF}));
}

}  // namespace
}  // namespace qz
