// Registration records: groups, relays, remote units and their limits.
#pragma once

#include "model/signumber.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace qz {

// One registered group.
struct RegGroup {
  QString GetName() const { return name; }

  std::uint32_t groupIdLow = 0;   // first half of the 8-byte identifier
  std::uint32_t groupIdHigh = 0;  // second half
  QString name;
  std::uint8_t channel = 0;  // radio channel, sent as CH
  // Which of the groups of this name, identifier and channel the registration data held this
  // one is: 0 for the first read, 1 for the second, ... Members keep the group they were read
  // in through it.
  std::uint8_t repeat = 0;
};

// One registered relay.
struct RegRelay {
  std::uint32_t serial = 0;
  RegGroup group;
  std::uint8_t number = 0;
  std::uint8_t route = 0;  // relay it talks through; 0 = the base unit
};

// Limit settings of one channel position (raw values of the channel's encoding).
struct RegLimit {
  std::uint8_t upperOn = 0;
  std::uint8_t lowerOn = 0;
  std::uint16_t judgeTime = 0;  // seconds
  std::uint16_t upper = 0;
  std::uint16_t lower = 0;
};

// Scaling definition of one channel of the voltage/pulse/current model.
struct RegChannel {
  QString unitText;
  ChannelScale scale;
  std::int32_t entryMode = 1;  // 1: slope and offset texts, 0: two points
  QString slopeText;
  QString offsetText;
  QString x1Text;
  QString y1Text;
  QString x2Text;
  QString y2Text;
  std::int32_t inUse = 0;
};

// One registered remote unit.
struct RegRemoteUnit {
  RegRemoteUnit() : channels(2) {}

  QString GetName() const { return name; }
  QString GetGroupName() const { return groupName; }

  std::uint32_t serial = 0;  // the model code is bits 17 to 23
  std::uint32_t groupIdLow = 0;
  std::uint32_t groupIdHigh = 0;
  QString groupName;
  std::uint8_t groupRepeat = 0;  // the group's `repeat`
  // Low byte: the number within the group (sort key); two-number models store n + 256 * (n + 1).
  std::int32_t number = 0;
  std::uint8_t route = 0;
  QString name;
  std::uint8_t channel = 0;
  std::uint8_t flag80 = 0;
  std::uint16_t recordInterval = 0;  // seconds
  std::int32_t interval2 = 0;
  std::uint8_t warningsOn = 0;
  std::uint8_t autoDownloadOn = 0;
  std::array<RegLimit, 6> limits{};
  std::uint8_t opticalFlag = 0;
  std::int32_t tempUnit = 0;
  std::array<std::int32_t, 6> kinds{};
  std::uint8_t sensorType = 0;
  // Illuminance/UV model.
  std::uint8_t luxByte39 = 0;
  std::uint8_t luxDownloadMask = 0;
  std::uint8_t luxByte3A = 0;
  // Voltage/pulse/current model.
  std::uint8_t rangeFlag4 = 0;
  std::uint8_t rangeCode = 0;
  std::uint8_t rangeTop = 0;
  std::uint8_t modelByte27 = 0;
  std::uint16_t modelWord28 = 0;
  std::uint8_t modelByte2A = 0;
  std::uint8_t rangeFlag5 = 0;
  std::vector<RegChannel> channels;
  // CO2 model.
  std::uint8_t co2Byte39 = 0;
  std::uint8_t co2DownloadMask = 0;
  std::uint8_t co2Byte3A = 0;
  std::uint8_t co2Flag1 = 0;
  std::uint8_t co2Flag2 = 0;
  std::uint16_t co2Word30 = 0;
};

}  // namespace qz
