// Helpers shared by the registration and settings-file tests.
#pragma once

#include "model/prmrecords.h"
#include "protocol/cmdbase.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <cctype>
#include <string>

namespace qz::test {

// Fixtures are read from the source tree, not the build tree. QZ_SOURCE_DIR must be defined when
// compiling as a narrow string, because it is joined through fromUtf8.
inline QString FixturePath(const char *name) {
  return QString::fromUtf8(QZ_SOURCE_DIR) + "/tests/model/fixtures/" + QString::fromUtf8(name);
}

// A failed open is only a non-fatal expectation that names the fixture. readAll on the unopened
// file then gives an empty array, so the caller gets empty Bytes and the test goes on.
inline Bytes ReadFixture(const char *name) {
  QFile f(FixturePath(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  const QByteArray data = f.readAll();
  return Bytes(data.begin(), data.end());
}

// Hexadecimal bytes separated by blanks; '#' comments run to the end of the line.
inline Bytes ParseHexFixture(const Bytes &text) {
  // Each output byte is built from two hex digits, in the order they appear in the text.
  Bytes out;
  bool comment = false;
  // high holds the first digit of a pair until its partner arrives, and is -1 while no digit is
  // pending.
  int high = -1;
  for (std::uint8_t c : text) {
    // The newline ends a comment before the comment test runs, so the next line is parsed again.
    // The newline itself is not a hex digit, so it is skipped below.
    if (c == '\n') comment = false;
    if (comment) continue;
    if (c == '#') {
      comment = true;
      continue;
    }
    // Separators never reset high, so a pair may be split by blanks: "0 A" yields 0x0A, just as
    // "0A" does. Only a '#' comment interrupts the text.
    if (!std::isxdigit(c)) continue;
    // toupper maps lower-case letters onto the same values as upper-case ones, e.g. 'c' gives 'C'
    // - 'A' + 10 = 12.
    const int v = std::isdigit(c) ? c - '0' : (std::toupper(c) - 'A' + 10);
    if (high < 0) {
      high = v;
    } else {
      // For example, "4F" sets high to 4, then v is 15, and 4 * 16 + 15 = 79 = 0x4F is appended.
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // If the text holds an odd number of digits, the last digit stays in high and is dropped.
  return out;
}

// These bytes are the golden registration data that the settings-file tests pass to
// SetRegistrationData.
inline Bytes RegistrationFixture() {
  return ParseHexFixture(ReadFixture("regdata.hex"));
}

// Field-by-field equality of registration records, with readable failures.
inline void ExpectSameChannel(const RegChannel &a, const RegChannel &b) {
  // Slope and offset are compared part by part (value, digits, displayText), so a failure names
  // which part differs rather than a whole struct.
  EXPECT_EQ(a.unitText, b.unitText);
  EXPECT_EQ(a.scale.digits, b.scale.digits);
  EXPECT_EQ(a.scale.slope.value, b.scale.slope.value);
  EXPECT_EQ(a.scale.slope.digits, b.scale.slope.digits);
  EXPECT_EQ(a.scale.slope.displayText, b.scale.slope.displayText);
  EXPECT_EQ(a.scale.offset.value, b.scale.offset.value);
  EXPECT_EQ(a.scale.offset.digits, b.scale.offset.digits);
  EXPECT_EQ(a.scale.offset.displayText, b.scale.offset.displayText);
  EXPECT_EQ(a.entryMode, b.entryMode);
  EXPECT_EQ(a.slopeText, b.slopeText);
  EXPECT_EQ(a.offsetText, b.offsetText);
  EXPECT_EQ(a.x1Text, b.x1Text);
  EXPECT_EQ(a.y1Text, b.y1Text);
  EXPECT_EQ(a.x2Text, b.x2Text);
  EXPECT_EQ(a.y2Text, b.y2Text);
  EXPECT_EQ(a.inUse, b.inUse);
}

inline void ExpectSameGroup(const RegGroup &a, const RegGroup &b) {
  // A group id is held in two halves, and both must match.
  EXPECT_EQ(a.groupIdLow, b.groupIdLow);
  EXPECT_EQ(a.groupIdHigh, b.groupIdHigh);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.channel, b.channel);
  EXPECT_EQ(a.repeat, b.repeat);
}

inline void ExpectSameRelay(const RegRelay &a, const RegRelay &b) {
  EXPECT_EQ(a.serial, b.serial);
  // The relay's group goes through ExpectSameGroup, so a differing group reports its individual
  // fields.
  ExpectSameGroup(a.group, b.group);
  EXPECT_EQ(a.number, b.number);
  EXPECT_EQ(a.route, b.route);
}

inline void ExpectSameUnit(const RegRemoteUnit &a, const RegRemoteUnit &b) {
  // Every failure below, including those inside the limit loop and ExpectSameChannel, is labelled
  // with the unit's serial in hex until this function returns.
  SCOPED_TRACE(testing::Message() << "unit serial " << std::hex << a.serial);
  EXPECT_EQ(a.serial, b.serial);
  EXPECT_EQ(a.groupIdLow, b.groupIdLow);
  EXPECT_EQ(a.groupIdHigh, b.groupIdHigh);
  EXPECT_EQ(a.groupName, b.groupName);
  EXPECT_EQ(a.groupRepeat, b.groupRepeat);
  EXPECT_EQ(a.number, b.number);
  EXPECT_EQ(a.route, b.route);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.channel, b.channel);
  EXPECT_EQ(a.flag80, b.flag80);
  EXPECT_EQ(a.recordInterval, b.recordInterval);
  EXPECT_EQ(a.interval2, b.interval2);
  EXPECT_EQ(a.warningsOn, b.warningsOn);
  EXPECT_EQ(a.autoDownloadOn, b.autoDownloadOn);
  // Each limit entry gets its own trace with its index, so a failure reads as the unit serial
  // followed by the limit number.
  for (std::size_t i = 0; i < a.limits.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "limit " << i);
    EXPECT_EQ(a.limits[i].upperOn, b.limits[i].upperOn);
    EXPECT_EQ(a.limits[i].lowerOn, b.limits[i].lowerOn);
    EXPECT_EQ(a.limits[i].judgeTime, b.limits[i].judgeTime);
    EXPECT_EQ(a.limits[i].upper, b.limits[i].upper);
    EXPECT_EQ(a.limits[i].lower, b.limits[i].lower);
  }
  EXPECT_EQ(a.opticalFlag, b.opticalFlag);
  EXPECT_EQ(a.tempUnit, b.tempUnit);
  EXPECT_EQ(a.kinds, b.kinds);
  EXPECT_EQ(a.sensorType, b.sensorType);
  EXPECT_EQ(a.luxByte39, b.luxByte39);
  EXPECT_EQ(a.luxDownloadMask, b.luxDownloadMask);
  EXPECT_EQ(a.luxByte3A, b.luxByte3A);
  EXPECT_EQ(a.rangeFlag4, b.rangeFlag4);
  EXPECT_EQ(a.rangeCode, b.rangeCode);
  EXPECT_EQ(a.rangeTop, b.rangeTop);
  EXPECT_EQ(a.modelByte27, b.modelByte27);
  EXPECT_EQ(a.modelWord28, b.modelWord28);
  EXPECT_EQ(a.modelByte2A, b.modelByte2A);
  EXPECT_EQ(a.rangeFlag5, b.rangeFlag5);
  // A fatal ASSERT here returns only from ExpectSameUnit. The channel loop and the co2 fields
  // after it are then not compared for this unit.
  ASSERT_EQ(a.channels.size(), b.channels.size());
  for (std::size_t i = 0; i < a.channels.size(); ++i)
    ExpectSameChannel(a.channels[i], b.channels[i]);
  EXPECT_EQ(a.co2Byte39, b.co2Byte39);
  EXPECT_EQ(a.co2DownloadMask, b.co2DownloadMask);
  EXPECT_EQ(a.co2Byte3A, b.co2Byte3A);
  EXPECT_EQ(a.co2Flag1, b.co2Flag1);
  EXPECT_EQ(a.co2Flag2, b.co2Flag2);
  EXPECT_EQ(a.co2Word30, b.co2Word30);
}

// This is a template so it works for any type with groups, relays and remoteUnits lists; the
// settings tests pass PrmBase.
template <typename Prm>
void ExpectSameRegistrations(const Prm &a, const Prm &b) {
  // Each size is asserted before its loop indexes b. A mismatch returns from this helper, skipping
  // the later lists as well.
  ASSERT_EQ(a.groups.size(), b.groups.size());
  for (std::size_t i = 0; i < a.groups.size(); ++i) ExpectSameGroup(a.groups[i], b.groups[i]);
  ASSERT_EQ(a.relays.size(), b.relays.size());
  for (std::size_t i = 0; i < a.relays.size(); ++i) ExpectSameRelay(a.relays[i], b.relays[i]);
  ASSERT_EQ(a.remoteUnits.size(), b.remoteUnits.size());
  for (std::size_t i = 0; i < a.remoteUnits.size(); ++i) {
    ExpectSameUnit(a.remoteUnits[i], b.remoteUnits[i]);
  }
}

}  // namespace qz::test
