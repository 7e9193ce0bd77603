#pragma once
// Shared inputs of the data-file writer tests: prepared values and the fixture files' contents.

#include "download/kdmwriters.h"
#include "download/savevalues.h"
#include "model/netconfig.h"
#include "protocol/commands.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace qz::test {

inline std::vector<std::uint16_t> Series(std::size_t n, std::uint16_t first, int step) {
  std::vector<std::uint16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>(first + step * i);
  return v;
}
// Records of two values each, from two series.
inline std::vector<std::uint16_t> Interleave(const std::vector<std::uint16_t> &a,
                                             const std::vector<std::uint16_t> &b) {
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    out.push_back(a[i]);
    out.push_back(b[i]);
  }
  return out;
}
inline Bytes ToBytes(const std::vector<std::uint16_t> &v) {
  Bytes b;
  for (auto x : v) {
    b.push_back(static_cast<std::uint8_t>(x));
    b.push_back(static_cast<std::uint8_t>(x >> 8));
  }
  return b;
}

// Temperature/humidity values of a two-channel unit (machine code 0x5E): 3 records.
inline DownloadSaveValues TempHumValues() {
  DownloadSaveValues v;
  v.unitName = "ROOM1";
  v.groupName = "OFFICE";
  v.machineCode = 0x5E;
  v.sampleCount1 = 6;
  v.readings1 = {1253, 1555, 0xFFFF, 999, 31001, 2001};
  v.interval = 60;
  v.lastNumber1 = 300;
  v.status1 = 1;
  v.status2 = 0xFF;
  v.status3 = 4;
  v.status4 = 0;
  v.lowerLimit = {1100, static_cast<std::int16_t>(0x8000), 0, 0};
  v.upperLimit = {1400, 1800, 0, 0};
  v.kind1a = 13;
  v.kind1b = 208;
  v.serial = 0x00BC0042;
  v.start1 = 1700000000;
  return v;
}

// A scaled voltage channel with slope 0.002 V and an upper limit.
inline void ScaledUnit(RemoteUnitInfo &unit) {
  std::strcpy(unit.name.data(), "VOLT");
  unit.scale1.inUse = 1;
  unit.scale1.slope = 0.002;
  unit.scale1.offset = 0;
  const char16_t unitText[] = u"kPa";
  std::copy(std::begin(unitText), std::end(unitText), unit.scale1.unitText.begin());
  unit.upperOn[0] = 1;
  unit.upper[0] = 0x1234;
}
inline DownloadSaveValues ScaledValues() {
  DownloadSaveValues v;
  v.unitName = "VOLT";
  v.machineCode = 0x61;
  v.kind1a = 145;
  v.sampleCount1 = 4;
  v.readings1 = {0x0100, 0x0200, 0xF00F, 0x8100};
  v.interval = 600;
  v.lastNumber1 = 4;
  v.status3 = 0;
  v.status2 = 1;
  v.start1 = 1700000000;
  return v;
}

// An XML data file of one remote number.
inline PrmNetConfig XmlConfig() {
  PrmNetConfig config;
  config.SetBaseSerial(0x009A0001);
  config.GetUINF()->paramMap["NAME"] = TextToItemBytes("HQ");
  return config;
}
inline Bytes XmlHeader() {
  Bytes h(128, 0);
  h[0] = 60;
  h[30] = 8;
  h[42] = 13;
  h[43] = 208;
  std::memcpy(h.data() + 52, "ROOM1", 5);
  return h;
}

}  // namespace qz::test
