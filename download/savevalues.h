#pragma once
// The values that the downloaded-data save prepares once for every data-file writer.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qz {

struct DownloadSaveValues {
  std::string unitName;   // ANSI, at most 8 bytes
  std::string groupName;  // ANSI, at most 8 bytes
  std::uint16_t sampleCount1 = 0;
  std::uint16_t sampleCount2 = 0;
  std::uint16_t interval = 0;
  std::uint16_t lastNumber1 = 0;
  std::uint16_t lastNumber2 = 0;
  std::uint8_t machineCode = 0;
  std::uint8_t status1 = 0;
  std::uint8_t status2 = 0;
  std::uint8_t status3 = 0;
  std::uint8_t status4 = 0;
  std::array<std::int16_t, 4> lowerLimit{};
  std::array<std::int16_t, 4> upperLimit{};
  std::array<bool, 4> lowerSet{};
  std::array<bool, 4> upperSet{};
  // The readings of each half as 16-bit values; the second is empty unless the unit owns two
  // remote numbers and the second half was fetched.
  std::vector<std::uint16_t> readings1;
  std::vector<std::uint16_t> readings2;
  std::uint8_t kind1a = 0, kind1b = 0;
  std::uint8_t kind2a = 0, kind2b = 0;
  std::int32_t intervalSeconds = 0;
  std::uint32_t serial = 0;
  std::int64_t start1 = 0;
  std::int64_t start2 = 0;

  // Reading i of a half, 0 beyond its end.
  std::uint16_t Reading1(std::size_t i) const { return i < readings1.size() ? readings1[i] : 0; }
  std::uint16_t Reading2(std::size_t i) const { return i < readings2.size() ? readings2[i] : 0; }
};

}  // namespace qz
