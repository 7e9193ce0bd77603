// The record header that comes with a download of a remote unit's recorded data: its layout, its
// fields read bounds-checked, and overflow-safe record times.
#pragma once

#include "common/bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qz {

// Every download brings at least this many header bytes; the header buffer holds at most
// kRecordHeaderMaxSize of them.
constexpr std::size_t kRecordHeaderSize = 64;
constexpr std::size_t kRecordHeaderMaxSize = 128;

// Byte offsets of the header's fields (16-, 32- and 64-bit values little-endian).
namespace hdr {
constexpr std::size_t kInterval = 0;        // u16 recording interval, seconds
constexpr std::size_t kOldestTime = 2;      // i64 time of the oldest record in memory
constexpr std::size_t kStatus10 = 10;       // status byte
constexpr std::size_t kStatus11 = 11;       // status byte; 0: the time above is not kept
constexpr std::size_t kSecondsBack = 12;    // u32 seconds since the newest record
constexpr std::size_t kStatus16 = 16;       // status byte
constexpr std::size_t kIntervalCode = 18;   // interval code
constexpr std::size_t kLower1 = 20;         // u16 lower limit, first channel
constexpr std::size_t kUpper1 = 22;         // u16 upper limit, first channel
constexpr std::size_t kLower2 = 25;         // u16 lower limit, second channel
constexpr std::size_t kUpper2 = 27;         // u16 upper limit, second channel
constexpr std::size_t kPulseValue = 25;     // u32 of pulse units, over both limits above
constexpr std::size_t kTransferBytes = 30;  // u16 bytes of readings this download delivers
constexpr std::size_t kMemoryBytes = 32;    // u16 bytes of readings in the unit's memory
constexpr std::size_t kNewestNumber = 34;   // u16 data number of the newest reading
constexpr std::size_t kSerial = 36;         // u32 unit serial
constexpr std::size_t kKind1 = 42;          // channel kind of the first channel
constexpr std::size_t kKind2 = 43;          // channel kind of the second channel
constexpr std::size_t kGroupName = 44;      // 8 narrow characters
constexpr std::size_t kUnitName = 52;       // 8 narrow characters
constexpr std::size_t kNameBytes = 8;
constexpr std::size_t kMachineCode = 62;  // machine code; 0xA5 marks a late QZ-828 record
constexpr std::size_t kIntegIllum = 117;  // u16 integrated illuminance (illuminance/UV unit)
constexpr std::size_t kIntegUv = 119;     // u16 integrated UV (illuminance/UV unit)
}  // namespace hdr

// The header buffer of a finished download. `length` tells how many of `bytes` came with the
// download; every accessor reads a field only when it lies wholly inside them and is empty
// otherwise. A default header is a zeroed buffer of full length.
struct RecordHeader {
  std::array<std::uint8_t, kRecordHeaderMaxSize> bytes{};
  std::size_t length = kRecordHeaderMaxSize;

  // The first at most kRecordHeaderMaxSize bytes of a download's header.
  static RecordHeader Of(ByteView header);

  ByteView View() const { return ByteView(bytes.data(), length); }
  bool Has(std::size_t at, std::size_t width) const { return FitsIn(length, at, width); }

  std::optional<std::uint16_t> Interval() const { return U16(hdr::kInterval); }
  std::optional<std::int64_t> OldestTime() const { return ReadLeI64(View(), hdr::kOldestTime); }
  std::optional<std::uint8_t> Status10() const { return U8(hdr::kStatus10); }
  std::optional<std::uint8_t> Status11() const { return U8(hdr::kStatus11); }
  std::optional<std::uint32_t> SecondsBack() const { return ReadLe32(View(), hdr::kSecondsBack); }
  std::optional<std::uint8_t> Status16() const { return U8(hdr::kStatus16); }
  std::optional<std::uint8_t> IntervalCode() const { return U8(hdr::kIntervalCode); }
  std::optional<std::uint16_t> LowerLimit1() const { return U16(hdr::kLower1); }
  std::optional<std::uint16_t> UpperLimit1() const { return U16(hdr::kUpper1); }
  std::optional<std::uint16_t> LowerLimit2() const { return U16(hdr::kLower2); }
  std::optional<std::uint16_t> UpperLimit2() const { return U16(hdr::kUpper2); }
  std::optional<std::uint32_t> PulseValue() const { return ReadLe32(View(), hdr::kPulseValue); }
  std::optional<std::uint16_t> TransferBytes() const { return U16(hdr::kTransferBytes); }
  std::optional<std::uint16_t> MemoryBytes() const { return U16(hdr::kMemoryBytes); }
  std::optional<std::uint16_t> NewestDataNumber() const { return U16(hdr::kNewestNumber); }
  std::optional<std::uint32_t> Serial() const { return ReadLe32(View(), hdr::kSerial); }
  std::optional<int> ModelCode() const;
  std::optional<std::uint8_t> Kind1() const { return U8(hdr::kKind1); }
  std::optional<std::uint8_t> Kind2() const { return U8(hdr::kKind2); }
  // The 8 name bytes up to the first zero byte (narrow text in the ANSI code page).
  std::optional<std::string> GroupName() const { return Name(hdr::kGroupName); }
  std::optional<std::string> UnitName() const { return Name(hdr::kUnitName); }
  std::optional<std::uint8_t> MachineCode() const { return U8(hdr::kMachineCode); }
  std::optional<std::uint16_t> IntegratedIlluminance() const { return U16(hdr::kIntegIllum); }
  std::optional<std::uint16_t> IntegratedUv() const { return U16(hdr::kIntegUv); }

 private:
  std::optional<std::uint8_t> U8(std::size_t at) const {
    if (!Has(at, 1)) return std::nullopt;
    return bytes[at];
  }
  std::optional<std::uint16_t> U16(std::size_t at) const { return ReadLe16(View(), at); }
  std::optional<std::string> Name(std::size_t at) const;
};

// Record times. A time is seconds since 1970 (UTC); 0 stands for "unknown".

// The latest time a record can plausibly carry (the end of the year 9999).
constexpr std::int64_t kLatestPlausibleTime = 253402300799;

// Whether a time lies from 1970 to kLatestPlausibleTime.
constexpr bool IsPlausibleTime(std::int64_t t) {
  return t >= 0 && t <= kLatestPlausibleTime;
}

// t + steps × interval (steps may be negative), or 0 when the sum overflows or lies outside the
// plausible range.
std::int64_t OffsetTime(std::int64_t t, std::int64_t steps, std::int64_t interval);

// Records that `dataBytes` bytes hold at `bytesPerRecord` bytes each; 0 when a record takes no
// bytes.
std::int64_t RecordCountOf(std::int64_t dataBytes, int bytesPerRecord);

}  // namespace qz
