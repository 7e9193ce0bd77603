/*
 * Tests the warning-event detectors and the fixed-size event codec against a configuration of one
 * group holding a temperature unit, a scaled QZ828, a QZ852 and a QZ857. Each detector reads
 * CurrentReading records, compares them with the caller's UnitWarningState vector, appends
 * WarningEvent records to a list and updates the state. Because the state update is what keeps a
 * second pass from repeating an event, tests run passes in order on the same states. DetectorTest
 * pins the clock and moves it with Advance or StepSeconds. The codec tests compare exact encoded
 * bytes and check bounded decoding of damaged records.
 */
#include "monitor/warnevent.h"
#include "common/modelcode.h"

#include "common/clock.h"
#include "common/textconv.h"
#include "protocol/cmdbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qz {
namespace {

// The model code sits from bit 17 up and the low bits number the unit. For example, Serial(0x50,
// 1) = 0xA00000 | 1 = 0xA00001. Unit() reads the model back with ModelCodeOf.
constexpr std::uint32_t Serial(std::uint32_t model, std::uint32_t low) {
  return (model << 17) | low;
}

constexpr std::uint32_t kTempSerial = Serial(0x50, 0x0001);
constexpr std::uint32_t k828Serial = Serial(kModelQz828, 0x1234);
constexpr std::uint32_t k852Serial = Serial(kModelQz852, 0x5678);
constexpr std::uint32_t k857Serial = Serial(kModelQz857, 0x1ABC);
constexpr std::uint8_t kTempDescriptor = 0x10;  // temperature and humidity: kinds 13 and 208

template <std::size_t N>
void SetName(std::array<char, N> &field, const char *text) {
  field.fill(0);
  std::strncpy(field.data(), text, N - 1);
}

// The model is derived from the serial, so the configured unit and the readings built from the
// same serial always agree on it.
RemoteUnitInfo Unit(std::uint32_t serial, std::uint8_t number, const char *name,
                    std::uint16_t interval) {
  RemoteUnitInfo u;
  u.serial = serial;
  u.number = number;
  u.flags = 3;
  u.recordInterval = interval;
  u.model = static_cast<std::uint8_t>(ModelCodeOf(serial));
  SetName(u.name, name);
  return u;
}

// The configured unit numbers are 1, 3, 5 and 8. The readings numbered 6 and 9 used later reuse
// the QZ852 and QZ857 serials as second records of those units. remoteCount is set to the list
// size, 4.
PrmNetConfig MakeConfig() {
  PrmNetConfig config;
  config.GetUINF()->paramMap["NAME"] = TextToItemBytes(WideToAnsi(QStringLiteral("本社親機")));
  GroupInfo g;
  g.id = MakeGroupId(0x11223344, 0x55667788);
  SetName(g.name, "GrpA");
  g.units.push_back(Unit(kTempSerial, 1, "Unit1", 600));
  // Only this unit carries a channel-1 scaling (range 10, slope 2.5, offset -1.25, 3 digits,
  // "kPa"), which the codec test expects in the encoded bytes.
  RemoteUnitInfo v = Unit(k828Serial, 3, "V828", 30);
  v.scale1.inUse = 1;
  v.scale1.range = 10;
  v.scale1.slope = 2.5;
  v.scale1.offset = -1.25;
  v.scale1.digits = 3;
  v.scale1.unitText = {u'k', u'P', u'a'};
  g.units.push_back(v);
  g.units.push_back(Unit(k852Serial, 5, "Lux852", 60));
  g.units.push_back(Unit(k857Serial, 8, "CO2857", 120));
  g.remoteCount = static_cast<std::uint8_t>(g.units.size());
  config.AssignGroupList({g});
  return config;
}

// The defaults describe a normal reading: mode 1 (mode 0 is what the radio tests treat as silent),
// warnings monitored, raw1 1250 within limits, and the configured group's id.
CurrentReading Reading(std::uint32_t serial, std::uint8_t number, std::int64_t time,
                       std::uint8_t mode = 1, std::uint8_t descriptor = kTempDescriptor) {
  CurrentReading r;
  r.serial = serial;
  r.number = number;
  r.time = time;
  r.mode = mode;
  r.descriptor = descriptor;
  r.warningsMonitored = 1;
  r.raw1 = 1250;
  r.raw2 = 1600;
  r.groupId = MakeGroupId(0x11223344, 0x55667788);
  return r;
}

// Every reported flag and every since-time starts at zero, as for a unit seen for the first time.
UnitWarningState State(std::uint32_t serial, std::uint8_t number) {
  UnitWarningState s;
  s.serial = serial;
  s.number = number;
  return s;
}

// Lowercase hex, two digits per byte. buf holds the two digits plus the NUL that snprintf writes.
std::string Hex(const std::uint8_t *bytes, std::size_t n) {
  std::string out;
  char buf[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

TEST(WarningEventCodecTest, QZ828LimitEventMatchesItsFixture) {
  const PrmNetConfig config = MakeConfig();
  CurrentReading r = Reading(k828Serial, 3, 1'700'000'000, 1, 0x48);  // voltage kind 145
  r.last = 2500;
  r.format2.flag4 = 1;
  r.format2.warningCount = 2;
  r.format2.valueA1 = 0x1234;
  r.format2.valueB1 = 3;  // 30 s ago
  r.format2.wordC1 = 0xAAAA;
  r.format2.wordC2 = 0xBBBB;
  WarningEventList list;
  AddWarningEvent(list, 1, config, kWarnLimit, r, 0);
  ASSERT_EQ(list.size(), 1u);
  WarningEvent e = list[0];
  // mailResult is set after AddWarningEvent so the encoding is also checked for a field the
  // detector leaves alone.
  e.mailResult = -3;
  const auto bytes = EncodeWarningEvent(e);
  // time 1700000000 - 2 - 30; kind 1; channel 1; base name in CP932; group id; "GrpA"; number 3;
  // "V828"; serial; kind 145; raw; 0; further values; mail -3; flag 0; 30 s with bit 7;
  // descriptor; flags 10 V range + scaling + 3 digits; slope 2.5; offset -1.25; "kPa".
  const std::string expected =
      "e0f0536500000000010001967b8ed090658b4000000000000000000000000000"
      "0000000000000000000000004433221188776655477270410000000000035638"
      "323800000000003412c20091341200000000aaaabbbbfd009e481d0000000000"
      "000000000440000000000000f4bf6b5061000000000000000000000000000000"
      "000000";
  // The whole record is compared byte for byte, and then a decode must give back an equal event.
  EXPECT_EQ(Hex(bytes.data(), bytes.size()), expected);
  EXPECT_EQ(DecodeWarningEvent(bytes.data()), e);
  const auto record = EncodeAlarmLogRecord(e);
  // The alarm-log record is exactly the first 256 hex digits, that is the first 128 bytes of the
  // event encoding.
  EXPECT_EQ(Hex(record.data(), record.size()), expected.substr(0, 256));
}

// With no NUL in the buffer, each decoded text stops at its field's length instead of running on
// into the next field.
TEST(WarningEventCodecTest, DamagedEventDecodesWithBoundedNames) {
  std::array<std::uint8_t, kWarningEventSize> bytes{};
  std::memset(bytes.data(), 'A', bytes.size());  // no NUL anywhere
  const WarningEvent e = DecodeWarningEvent(bytes.data());
  EXPECT_EQ(e.baseName, std::string(33, 'A'));
  EXPECT_EQ(e.groupName, std::string(9, 'A'));
  EXPECT_EQ(e.unitName, std::string(9, 'A'));
  EXPECT_EQ(e.unitText, std::string(8, 'A'));
  // Encoding cuts the texts to their fields again, each with its NUL.
  const auto again = EncodeWarningEvent(e);
  // Re-encoding writes a NUL at the last byte of each text field, so a second decode gives 32 A's
  // where the first gave 33.
  EXPECT_EQ(again[43], 0);
  EXPECT_EQ(again[60], 0);
  EXPECT_EQ(again[70], 0);
  EXPECT_EQ(again[117], 0);
  EXPECT_EQ(DecodeWarningEvent(again.data()).baseName, std::string(32, 'A'));
}

// ---------------------------------------------------------------------------------------------

class DetectorTest : public ::testing::Test {
 protected:
  // clock_ is declared before clockScope_, so it is built first and its address is valid when the
  // scope takes it. Reordering the members would break this.
  DetectorTest() : clockScope_(&clock_) {}
  std::int64_t Now() const { return NowSeconds(); }

  TestClock clock_{1'700'000'000};
  ScopedClock clockScope_;
  PrmNetConfig config_ = MakeConfig();
};

// Mode 0 at t=0 starts the silence count. At 1800 s nothing is reported; at 1801 s kind 7 (lost)
// is reported once, and further silent passes give nothing. The first mode-1 reading gives kind 8,
// after which radioLostSince is back to 0.
TEST_F(DetectorTest, RadioLossAfterMoreThan1800SilentSecondsOnceThenRecovery) {
  std::vector<UnitWarningState> states{State(kTempSerial, 1)};
  struct Step {
    std::int64_t advance;
    std::uint8_t mode;
    int expectedKind;  // 0: nothing
  };
  const Step steps[] = {{0, 0, 0}, {1800, 0, 0}, {1, 0, 7}, {600, 0, 0}, {600, 1, 8}, {600, 1, 0}};
  for (const Step &step : steps) {
    clock_.Advance(step.advance);
    SCOPED_TRACE(Now());
    WarningEventList out;
    DetectRadioEvents(states, out, config_, {Reading(kTempSerial, 1, Now(), step.mode)});
    if (step.expectedKind == 0) {
      EXPECT_TRUE(out.empty());
    } else {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].kind, step.expectedKind);
      EXPECT_EQ(out[0].time, Now());
      EXPECT_EQ(out[0].unitName, "Unit1");
      EXPECT_EQ(out[0].groupName, "GrpA");
      // intervalByte is the unit's 600 s recordInterval divided by 60.
      EXPECT_EQ(out[0].intervalByte, 10);  // 600 s in minutes
    }
  }
  EXPECT_EQ(states[0].radioLostSince, 0);
}

// Trace: battery 5 at 0 s and 7 at 3600 s keep the low count running without a report. At 3601 s,
// battery 5 gives kind 3. Then 9 gives nothing, 4 gives kind 4, and 3 afterwards gives nothing.
TEST_F(DetectorTest, LowBatteryAfterMoreThan3600Seconds) {
  std::vector<UnitWarningState> states{State(kTempSerial, 1)};
  struct Step {
    std::int64_t advance;
    std::uint8_t battery;
    int expectedKind;
  };
  const Step steps[] = {{0, 5, 0}, {3600, 7, 0}, {1, 5, 3}, {100, 9, 0}, {100, 4, 4}, {10, 3, 0}};
  for (const Step &step : steps) {
    clock_.Advance(step.advance);
    CurrentReading r = Reading(kTempSerial, 1, Now());
    r.format1.battery = step.battery;
    WarningEventList out;
    DetectBatteryEvents(states, out, config_, {r});
    if (step.expectedKind == 0) {
      EXPECT_TRUE(out.empty()) << Now();
    } else {
      ASSERT_EQ(out.size(), 1u) << Now();
      EXPECT_EQ(out[0].kind, step.expectedKind);
    }
  }
}

// How long a unit has been silent or low on battery is counted on the steady clock: a wall clock
// set back does not put the report off, nor does one set forward bring it early.
TEST_F(DetectorTest, RadioLossAndLowBatteryCountTimeNotTheClock) {
  // Advance moves both clocks, while StepSeconds jumps only the wall clock. The steady count still
  // reaches 600 + 1200 + 1 = 1801 s for kind 7, then 1801 + 1799 + 1 = 3601 s for kind 3, whatever
  // the jump.
  for (const std::int64_t step : {-3600, 3600, -86400}) {
    SCOPED_TRACE(step);
    std::vector<UnitWarningState> states{State(kTempSerial, 1)};
    const auto pass = [&](std::int64_t advance) {
      clock_.Advance(advance);
      CurrentReading silent = Reading(kTempSerial, 1, Now(), 0);
      CurrentReading low = Reading(kTempSerial, 1, Now(), 1);
      low.format1.battery = 7;
      WarningEventList out;
      DetectRadioEvents(states, out, config_, {silent});
      DetectBatteryEvents(states, out, config_, {low});
      std::vector<int> kinds;
      for (const WarningEvent &e : out) kinds.push_back(e.kind);
      return kinds;
    };
    EXPECT_TRUE(pass(0).empty());
    clock_.StepSeconds(step);
    EXPECT_TRUE(pass(600).empty());
    EXPECT_TRUE(pass(1200).empty());
    EXPECT_EQ(pass(1), std::vector<int>{7});  // 1801 s silent
    EXPECT_TRUE(pass(1799).empty());
    EXPECT_EQ(pass(1), std::vector<int>{3});  // 3601 s low
  }
}

// A change in warningCount against the kept details triggers a report. Count 1 equal to the kept 1
// gives nothing; count 2 gives a warning dated Now() - 1 - 60, where valueB1 6 counts tens of
// seconds. DetectLimitEvents does not update kept itself, so the test copies the details in by
// hand before the next pass.
TEST_F(DetectorTest, LimitWarningOnlyWhenTheStateChanges) {
  std::vector<UnitWarningState> states{State(kTempSerial, 1)};
  states[0].kept.warningCount = 1;
  states[0].kept.flag4 = 1;
  auto detail = [&](std::uint8_t count, bool inWarning) {
    CurrentReading r = Reading(kTempSerial, 1, Now());
    r.format2.warningCount = count;
    r.format2.flag4 = inWarning ? 1 : 0;
    r.format2.valueA1 = 1400;  // 40.0 ℃
    r.format2.valueB1 = 6;
    r.last = 1999;
    return r;
  };
  const CurrentReading basic = Reading(kTempSerial, 1, Now());
  WarningEventList out;
  // Unchanged state: nothing.
  DetectLimitEvents(states, out, config_, {basic}, {detail(1, true)});
  EXPECT_TRUE(out.empty());
  // New warning.
  DetectLimitEvents(states, out, config_, {basic}, {detail(2, true)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, kWarnLimit);
  EXPECT_EQ(out[0].channel, 1);
  EXPECT_EQ(out[0].chKind, 13);
  EXPECT_EQ(out[0].raw, 1400);
  EXPECT_EQ(out[0].time, Now() - 1 - 60);
  EXPECT_EQ(out[0].pastFlag, 0);
  EXPECT_EQ(states[0].ch1Reported, 1);
  // The patrol keeps the details; the same state again gives nothing.
  states[0].kept = detail(2, true).format2;
  out.clear();
  DetectLimitEvents(states, out, config_, {basic}, {detail(2, true)});
  EXPECT_TRUE(out.empty());
  // Recovery.
  DetectLimitEvents(states, out, config_, {basic}, {detail(3, false)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, kWarnLimitRecovered);
  EXPECT_EQ(states[0].ch1Reported, 0);
}

// With no detail reading, channel 1's recovery is taken from the basic reading: flag4 clear and
// raw1 1250. Channel 2's flag5 is still set, so ch2Reported stays 1 and no event is produced for
// it.
TEST_F(DetectorTest, RecoveryFromTheBasicReadingWithoutDetails) {
  std::vector<UnitWarningState> states{State(kTempSerial, 1)};
  states[0].ch1Reported = 1;
  states[0].ch2Reported = 1;
  CurrentReading basic = Reading(kTempSerial, 1, Now());
  basic.format1.flag5 = 1;  // channel 2 still in warning
  WarningEventList out;
  DetectLimitEvents(states, out, config_, {basic}, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, kWarnLimitRecovered);
  EXPECT_EQ(out[0].channel, 1);
  EXPECT_EQ(out[0].raw, 1250);
  EXPECT_EQ(states[0].ch2Reported, 1);
}

// The call with first argument 1 reports the sensor error although sensorReported is already 1.
// valueB1 0xFFFF sets its pastFlag. A plain DetectSensorEvents pass then stays quiet until raw1 is
// normal again, and reports the recovery once.
TEST_F(DetectorTest, SensorErrorAtStartEvenWhenReportedBefore) {
  std::vector<UnitWarningState> states{State(kTempSerial, 1)};
  states[0].sensorReported = 1;
  CurrentReading r = Reading(kTempSerial, 1, Now());
  r.raw1 = 0xEEEE;
  r.format2.valueB1 = 0xFFFF;
  WarningEventList limits, others;
  DetectWarningEvents(1, states, limits, others, config_, {}, {r}, {});
  EXPECT_TRUE(limits.empty());
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].kind, kWarnSensorError);
  EXPECT_EQ(others[0].pastFlag, 1);
  // In a pass the reported error is not repeated, and its end is reported once.
  others.clear();
  DetectSensorEvents(states, others, config_, {r});
  EXPECT_TRUE(others.empty());
  r.raw1 = 1250;
  DetectSensorEvents(states, others, config_, {r});
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].kind, kWarnSensorRecovered);
}

// valueB1 0xFFFF marks an unknown age and sets pastFlag. Channel 2's valueB2 of 2 dates its event
// Now() - 20 and gives it kind 208, and both channels' reported flags are set.
TEST_F(DetectorTest, UnknownAgeSetsTheSevenDaysFlag) {
  std::vector<UnitWarningState> states{State(kTempSerial, 1)};
  CurrentReading r = Reading(kTempSerial, 1, Now());
  r.format2.flag4 = 1;
  r.format2.valueA1 = 1400;
  r.format2.valueB1 = 0xFFFF;
  r.format2.flag5 = 1;
  r.format2.valueA2 = 1700;
  r.format2.valueB2 = 2;
  WarningEventList limits, others;
  DetectWarningEvents(1, states, limits, others, config_, {}, {r}, {});
  ASSERT_EQ(limits.size(), 2u);
  EXPECT_EQ(limits[0].pastFlag, 1);
  EXPECT_EQ(limits[1].channel, 2);
  EXPECT_EQ(limits[1].chKind, 208);
  EXPECT_EQ(limits[1].raw, 1700);
  EXPECT_EQ(limits[1].pastFlag, 0);
  EXPECT_EQ(limits[1].time, Now() - 20);
  EXPECT_EQ(states[0].ch1Reported, 1);
  EXPECT_EQ(states[0].ch2Reported, 1);
}

// Records 8 and 9 share one QZ857 serial. Both silent past 1800 s give a single lost event, and
// the second record's state records the report. Going back to mode 1 gives a single recovery.
TEST_F(DetectorTest, BothSilentRecordsOfAQZ857GiveOneRadioEvent) {
  std::vector<UnitWarningState> states{State(k857Serial, 8), State(k857Serial, 9)};
  auto pass = [&](std::uint8_t mode) {
    CurrentReading a = Reading(k857Serial, 8, Now(), mode);
    a.qz857Number = 1;
    CurrentReading b = Reading(k857Serial, 9, Now(), mode);
    b.qz857Number = 2;
    WarningEventList out;
    DetectRadioEvents(states, out, config_, {a, b});
    return out;
  };
  EXPECT_TRUE(pass(0).empty());
  clock_.Advance(1801);
  const WarningEventList lost = pass(0);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].kind, kWarnRadioLost);
  EXPECT_EQ(states[1].radioReported, 1);
  EXPECT_EQ(pass(1).size(), 1u);
}

// Trace: QZ852 record 2 maps channels 1 and 2 to 3 and 4, and QZ857 record 2 maps them to 2 and 3.
// QZ857 record 1 and the temperature unit keep their channel numbers.
TEST_F(DetectorTest, SecondRecordsOfTwoNumberUnitsRenumberTheirChannels) {
  struct Case {
    std::uint32_t serial;
    std::uint8_t number;
    std::uint8_t qz852;
    std::uint8_t qz857;
    int channel;
    int expected;
  };
  const Case cases[] = {
      {k852Serial, 5, 1, 0, 1, 1},  {k852Serial, 6, 2, 0, 1, 3}, {k852Serial, 6, 2, 0, 2, 4},
      {k857Serial, 9, 0, 2, 1, 2},  {k857Serial, 9, 0, 2, 2, 3}, {k857Serial, 8, 0, 1, 2, 2},
      {kTempSerial, 1, 0, 0, 2, 2},
  };
  for (const Case &c : cases) {
    CurrentReading r = Reading(c.serial, c.number, Now());
    r.qz852Number = c.qz852;
    r.qz857Number = c.qz857;
    WarningEventList out;
    AddWarningEvent(out, c.channel, config_, kWarnSensorError, r, c.channel - 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].channel, c.expected) << c.serial << " " << int(c.number) << " ch" << c.channel;
  }
}

// Status 0xC0 yields two events, on channels 5 and 6. d1 of 3 dates the first one Now() - 30, and
// d4 0xFFFF sets the second one's pastFlag. The values are stored in the state, so the same
// reading again gives nothing.
TEST_F(DetectorTest, IntegratedWarningsOncePerUnit) {
  std::vector<UnitWarningState> states{State(k852Serial, 5)};
  CurrentReading r = Reading(k852Serial, 5, Now());
  r.format3.status = 0xC0;
  r.format3.value1 = 20000;
  r.format3.d1 = 3;
  r.format3.value2 = 3000;
  r.format3.d4 = 0xFFFF;
  WarningEventList out;
  DetectIntegEvents(states, out, config_, {r});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].kind, kWarnIntegLimit);
  EXPECT_EQ(out[0].channel, 5);
  EXPECT_EQ(out[0].chKind, 80);
  EXPECT_EQ(out[0].raw, 20000);
  EXPECT_EQ(out[0].time, Now() - 30);
  EXPECT_EQ(out[1].channel, 6);
  EXPECT_EQ(out[1].chKind, 86);
  EXPECT_EQ(out[1].pastFlag, 1);
  EXPECT_EQ(states[0].integIllumValue, 20000);
  EXPECT_EQ(states[0].integUvValue, 3000);
  out.clear();
  DetectIntegEvents(states, out, config_, {r});
  EXPECT_TRUE(out.empty());
}

// All three readings carry the error value 0xEEEE, yet none produces an event or touches the
// state. One has warningsMonitored 0, one is silent (mode 0), and one has number 2, which has no
// state entry.
TEST_F(DetectorTest, UnmonitoredSilentOrUnknownReadingsAreSkipped) {
  std::vector<UnitWarningState> states{State(kTempSerial, 1)};
  CurrentReading off = Reading(kTempSerial, 1, Now());
  off.warningsMonitored = 0;
  off.raw1 = 0xEEEE;
  CurrentReading silent = Reading(kTempSerial, 1, Now(), 0);
  silent.raw1 = 0xEEEE;
  CurrentReading unknown = Reading(kTempSerial, 2, Now());
  unknown.raw1 = 0xEEEE;
  WarningEventList out;
  DetectSensorEvents(states, out, config_, {off, silent, unknown});
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(states[0].sensorReported, 0);
}

}  // namespace
}  // namespace qz
