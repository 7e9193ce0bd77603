// A small registered network built directly on a parameter set, for the network-model tests.
#pragma once

#include "common/modelcode.h"
#include "model/netconfig.h"

#include <QString>

#include <cstdint>

namespace qz::test {

constexpr std::uint32_t kOfficeLow = 0x11223344;
constexpr std::uint32_t kOfficeHigh = 0x55667788;
constexpr std::uint32_t kLabLow = 0x0000ABCD;
constexpr std::uint32_t kLabHigh = 0x12345678;

// Serials by model code (bits 17 to 23).
constexpr std::uint32_t Serial(int model, std::uint32_t low) {
  return (static_cast<std::uint32_t>(model) << 17) | low;
}
constexpr std::uint32_t kRelay1 = Serial(kModelQz800C, 0x1001);
constexpr std::uint32_t kRelay2 = Serial(kModelQz800C, 0x1002);
constexpr std::uint32_t kRelay3 = Serial(kModelQz800C, 0x1003);
constexpr std::uint32_t kRoom = Serial(kModelQz821, 1);   // QZ-821, number 1, on the base unit
constexpr std::uint32_t kLight = Serial(kModelQz852, 2);  // QZ-852, numbers 2 and 3, on relay 3
constexpr std::uint32_t kCo2 =
    Serial(kModelQz857, 5);  // QZ-857, numbers 5 and 6, on relay 2, no name
constexpr std::uint32_t kScaled = Serial(kModelQz828, 7);     // QZ-828, number 7, on the base unit
constexpr std::uint32_t kHidden = Serial(kModelQz821, 0xFF);  // numbered 255: never a member

inline RegGroup Office() {
  RegGroup g;
  g.groupIdLow = kOfficeLow;
  g.groupIdHigh = kOfficeHigh;
  g.name = QStringLiteral("OFFICE");
  g.channel = 5;
  return g;
}

inline RegGroup Lab() {
  RegGroup g;
  g.groupIdLow = kLabLow;
  g.groupIdHigh = kLabHigh;
  g.name = QStringLiteral("LAB");
  g.channel = 2;
  return g;
}

inline RegRelay MakeRelay(const RegGroup &group, int number, int route, std::uint32_t serial) {
  RegRelay r;
  r.group = group;
  r.number = static_cast<std::uint8_t>(number);
  r.route = static_cast<std::uint8_t>(route);
  r.serial = serial;
  return r;
}

inline RegRemoteUnit MakeUnit(const RegGroup &group, std::uint32_t serial, int number, int route,
                              const QString &name) {
  RegRemoteUnit u;
  u.serial = serial;
  u.groupIdLow = group.groupIdLow;
  u.groupIdHigh = group.groupIdHigh;
  u.groupName = group.name;
  u.channel = group.channel;
  u.number = number;
  u.route = static_cast<std::uint8_t>(route);
  u.name = name;
  return u;
}

// OFFICE: relays 1 (on the base unit), 2 and 3 (on relay 1); the units above. LAB: empty.
inline void AddSampleNetwork(PrmBase &base) {
  const RegGroup office = Office();
  base.AddGroup(Lab());
  base.AddRelay(MakeRelay(office, 3, 1, kRelay3));
  base.AddRelay(MakeRelay(office, 1, 0, kRelay1));
  base.AddRelay(MakeRelay(office, 2, 1, kRelay2));
  base.AddRemoteUnit(MakeUnit(office, kHidden, 255, 0, QStringLiteral("HIDDEN")));
  base.AddRemoteUnit(MakeUnit(office, kScaled, 7, 0, QStringLiteral("ABCDEFGHIJ")));
  base.AddRemoteUnit(MakeUnit(office, kCo2, 5 + 256 * 6, 2, QString()));
  base.AddRemoteUnit(MakeUnit(office, kLight, 2 + 256 * 3, 3, QStringLiteral("LIGHT")));
  base.AddRemoteUnit(MakeUnit(office, kRoom, 1, 0, QStringLiteral("ROOM1")));
}

// The sample network as a finished model, base unit 009A1234 named "HQ".
inline PrmNetConfig SampleConfig() {
  PrmNetConfig config;
  AddSampleNetwork(config);
  config.SetBaseSerial(0x009A1234);
  config.GetUINF()->paramMap["NAME"] = TextToItemBytes("HQ");
  std::vector<GroupInfo> list;
  BuildGroupInfoList(config, list);
  config.AssignGroupList(list);
  return config;
}

}  // namespace qz::test
