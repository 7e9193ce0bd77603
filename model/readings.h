// Current-readings replies: the 30-byte records of the formats 1 to 3, and the current value of
// one remote number that a monitoring scan fills.
#pragma once

#include "protocol/cmdbase.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qz {

// Raw value of a reading that holds no data, and the second value of a one-value unit.
constexpr std::uint16_t kReadingNoData = 0xF000;
constexpr std::uint16_t kReadingOneValue = 0xEEEE;

// Size of one record of a current-readings reply.
constexpr std::size_t kReadingRecordSize = 30;

// A record of a format 1 (or 5) current-readings reply.
struct Format1Record {
  std::uint8_t number = 0;
  std::uint8_t signal = 0;
  std::uint16_t age = 0;  // seconds
  std::uint8_t status = 0;
  std::uint8_t flag4 = 0;    // bit 4 of the status byte
  std::uint8_t flag5 = 0;    // bit 5 of the status byte
  std::uint8_t battery = 0;  // low four bits of the status byte
  std::uint16_t dataNumber = 0;
  std::uint8_t warningCount = 0;
  std::uint8_t intervalCode = 0;
  std::uint8_t descriptor = 0;
  std::array<std::uint16_t, 10> words{};  // record bytes 10-29
};

// The 32-bit pulse counters of a pulse unit's format 1 record: counter k (0 to 4) is held in
// words 2k+1 (high half) and 2k (low half). The latest is counter 4, words 9:8; the one before
// it, words 7:6. 0 for any other k.
constexpr int kLatestPulseCounter = 4;
std::uint32_t PulseCounter(const Format1Record &record, int k);

// A record of a format 2 (warning details) reply.
struct Format2Record {
  std::uint8_t number = 0;
  std::uint8_t signal = 0;
  std::uint16_t age = 0;
  std::uint8_t status = 0;
  std::uint8_t flag4 = 0;
  std::uint8_t flag5 = 0;
  std::uint8_t battery = 0;
  std::uint16_t dataNumber = 0;
  std::uint8_t warningCount = 0;
  std::uint8_t intervalCode = 0;
  std::uint8_t descriptor = 0;
  std::uint16_t valueA1 = 0;  // record bytes 10-11
  std::uint16_t valueB1 = 0;  // 14-15
  std::uint16_t valueA2 = 0;  // 12-13
  std::uint16_t valueB2 = 0;  // 16-17
  std::uint16_t raw1 = 0;
  std::uint16_t raw2 = 0;
  std::uint16_t wordC1 = 0;                   // 20-21
  std::uint16_t wordC3 = 0;                   // 24-25
  std::uint16_t wordC2 = 0;                   // 22-23
  std::uint16_t wordC4 = 0;                   // 26-27
  std::array<std::uint8_t, 12> pulseBlock{};  // bytes 18-29 of a pulse record, else zero
};

// A record of a format 3 (integrated illuminance and UV) reply.
struct Format3Record {
  std::uint8_t number = 0;
  std::uint8_t signal = 0;
  std::uint16_t age = 0;
  std::uint8_t status = 0;
  std::uint8_t descriptor = 0;
  std::uint16_t d1 = 0;      // record bytes 10-11
  std::uint16_t d2 = 0;      // 12-13
  std::uint16_t d3 = 0;      // 14-15
  std::uint16_t d4 = 0;      // 20-21
  std::uint16_t d5 = 0;      // 22-23
  std::uint16_t d6 = 0;      // 24-25
  std::uint16_t value1 = 0;  // 18-19
  std::uint16_t value2 = 0;  // 28-29
};

// The current value of one remote number as a monitoring scan fills it. A unit that holds two
// remote numbers gets two readings. A default reading is a no-data reading.
struct CurrentReading {
  std::uint8_t mode = 0;  // 1: a reading was received; 0: no data
  std::uint16_t raw1 = kReadingNoData;
  std::uint16_t raw2 = kReadingNoData;  // kReadingOneValue for a one-value unit
  std::int64_t time = 0;                // reception time, seconds since 1970 (UTC)
  std::int16_t treeIndex = 0;
  std::uint32_t serial = 0;  // 0: the record holds no reading
  std::uint8_t descriptor = 0;
  std::uint8_t received = 0;
  std::uint8_t warningsMonitored = 0;
  std::array<std::uint16_t, 6> upper{};
  std::array<std::uint16_t, 6> lower{};
  std::uint8_t number = 0;
  std::array<std::uint8_t, 8> groupId{};
  Format1Record format1;
  Format2Record format2;
  Format3Record format3;
  QString modelText;             // at most 7 characters
  std::int32_t last = 0;         // the LAST item of the reply, milliseconds
  std::uint8_t qz852Number = 0;  // 1 or 2: first or second remote number of a QZ-852
  std::uint8_t spare = 0;
  std::uint8_t qz857Number = 0;  // the same for a QZ-857
  std::int32_t pulseCount = 0;
};

// Reply data of a current-readings request: a 16-bit length L, then L / 30 records (a remainder
// of L is ignored). Each parser appends the records to the list; false when the data is shorter
// than the length it announces (records appended before stay) or has no length field.
bool ParseFormat1Records(const Bytes &data, std::vector<Format1Record> &out);
bool ParseFormat2Records(const Bytes &data, std::vector<Format2Record> &out);
bool ParseFormat3Records(const Bytes &data, std::vector<Format3Record> &out);

// The recording interval in seconds that a QZ-828's reading gives in its interval code: codes 1
// to 127 are minutes, any other code c is c - 128 seconds. The current-readings document, the
// monitoring CSV and the mails read the byte this one way.
std::int32_t QZ828IntervalSeconds(std::uint8_t code);

}  // namespace qz
