/*
 * Tests for the raw-reading layer under the text formatting: converting raw values of each channel
 * kind to numbers and short texts, bounds and error codes for each kind, kinds and edge modes
 * taken from a channel descriptor, and unit texts for a kind. ConvertRawToValue leaves texts that
 * GetIllumiUvTexts reads back afterwards, so each such check must follow the conversion it belongs
 * to. GetChUnitText depends on the per-thread pulse-per-interval switch, which every test that
 * sets it also clears.
 */
#include "model/chkindvalue.h"

#include <gtest/gtest.h>

#include "tests/common/qstring_print.h"

#include "tests/model/numeric_locale.h"

#include <atomic>
#include <ostream>
#include <string>
#include <thread>

namespace qz {
namespace {

TEST(ConvertRawToValue, TemperatureAndHumidity) {
  // Kinds 0 and 13 read the same, and kind 1 gives Fahrenheit: 25.3 × 1.8 + 32 = 77.54.
  EXPECT_DOUBLE_EQ(ConvertRawToValue(1253, 0), 25.3);
  EXPECT_DOUBLE_EQ(ConvertRawToValue(1253, 13), 25.3);
  EXPECT_DOUBLE_EQ(ConvertRawToValue(1253, 1), 77.54);
  EXPECT_DOUBLE_EQ(ConvertRawToValue(0xFC18, 0), -200.0);  // signed raw -1000
  EXPECT_DOUBLE_EQ(ConvertRawToValue(0xFC18, 1), -328.0);
  EXPECT_DOUBLE_EQ(ConvertRawToValue(1555, 208), 55.5);
  EXPECT_DOUBLE_EQ(ConvertRawToValue(1555, 2), 55.5);
  // ConvertHumidity clamps to 0 to 100: raw 2100 would be above 100 and raw 900 below 0.
  EXPECT_EQ(ConvertHumidity(2100), 100.0);
  EXPECT_EQ(ConvertHumidity(900), 0.0);
  EXPECT_EQ(ConvertHumidity(0xFFFF), 100.0);  // read unsigned
  EXPECT_FALSE(IsValidRaw(13, 0xEEEE));
}

TEST(ConvertRawToValue, LightAndCo2GoThroughTheUsbLibraries) {
  QString text1, text2;
  EXPECT_DOUBLE_EQ(ConvertRawToValue(0x1FFF, 73), 81.9);
  // GetIllumiUvTexts reads texts left by the last ConvertRawToValue call, so each call must follow
  // the conversion it checks.
  GetIllumiUvTexts(text1, text2);
  EXPECT_EQ(text1, QStringLiteral("81.90"));
  EXPECT_EQ(text2, QStringLiteral("0.08"));
  // UV fills only the first text; the second is emptied.
  EXPECT_DOUBLE_EQ(ConvertRawToValue(16038, 4), 30.0);
  GetIllumiUvTexts(text1, text2);
  EXPECT_EQ(text1, QStringLiteral("30.000"));
  EXPECT_TRUE(text2.isEmpty());
  EXPECT_DOUBLE_EQ(ConvertRawToValue(0x9800, 80), 1048576);
  EXPECT_DOUBLE_EQ(ConvertRawToValue(0x9800, 5), 1048576);
  // Kind 86 gives the same raw as kind 80 divided by 1000: 1048576 becomes 1048.576.
  EXPECT_DOUBLE_EQ(ConvertRawToValue(0x9800, 86), 1048.576);
  GetIllumiUvTexts(text1, text2);
  EXPECT_EQ(text1, QStringLiteral("1048.576"));
  EXPECT_EQ(text2, QStringLiteral("1.049"));
  // An error raw converts to 0 and empties both stored texts.
  EXPECT_DOUBLE_EQ(ConvertRawToValue(0xEEEE, 3), 0);
  GetIllumiUvTexts(text1, text2);
  EXPECT_TRUE(text1.isEmpty());
  EXPECT_TRUE(text2.isEmpty());
  EXPECT_DOUBLE_EQ(ConvertRawToValue(400, 66), 400);
  EXPECT_DOUBLE_EQ(ConvertRawToValue(0x1800, 7), 4096);
}

// One table row for ConvertFloatRawToValue: its arguments, the returned value and the text it
// writes.
struct FloatCase {
  const char *what;
  int raw;
  int kind;
  int range;
  bool scaled;
  double slope;
  double offset;
  // Unscaled rows pass 5 and ignore it; in scaled rows the texts show this many significant
  // digits, e.g. 17 with 3 digits is 17.0 and 50 with 4 is 50.00.
  int digits;
  double value;
  const char *text;
};

TEST(ConvertFloatRawToValue, Table) {
  // Scaled voltage works in millivolts: raw 0x0064 is 0.1 V unscaled, but 100 mV × 0.5 = 50
  // scaled. Scaled pulse: 10 × 1.5 + 2 = 17.
  const FloatCase cases[] = {
      {"current 0.08", 0x1004, 129, 0, false, 1, 0, 5, 0.08, "0.08"},
      {"current 4 mA", 400, 129, 0, false, 1, 0, 5, 4.0, "4.00"},
      {"current kind 128", 0x1FFF, 128, 0, false, 1, 0, 5, 8.19, "8.19"},
      {"current kind 132", 3, 132, 0, false, 1, 0, 5, 30.0, "30.00"},
      {"voltage in the 10 V range", 0x0064, 147, 10, false, 1, 0, 5, 0.1, "0.1000"},
      {"negative voltage", 0x8FFF, 146, 0, false, 1, 0, 5, -0.1, "-0.1000"},
      {"voltage in range 3", 1234, 146, 3, false, 1, 0, 5, 123.4, "123.4"},
      {"voltage kind 148", 2, 148, 0, false, 1, 0, 5, 20.0, "20.0000"},
      {"pulse count", 123, 77, 0, false, 1, 0, 5, 123, "123"},
      {"pulse count above 0x7FFF", 0x9000, 78, 0, false, 1, 0, 5, 36864, "36864"},
      {"scaled current", 0x1004, 129, 0, true, 2, 1, 3, 1.16, "1.16"},
      {"scaled voltage counts mV", 0x0064, 147, 10, true, 0.5, 0, 4, 50, "50.00"},
      {"scaled pulse", 10, 77, 0, true, 1.5, 2, 3, 17, "17.0"},
      {"slope 0 keeps the value", 0x1004, 129, 0, true, 0, 7, 3, 0.08, "0.0800"},
  };
  for (const FloatCase &c : cases) {
    QString text;
    EXPECT_DOUBLE_EQ(
        ConvertFloatRawToValue(c.raw, c.kind, c.range, c.scaled, c.slope, c.offset, c.digits, text),
        c.value)
        << c.what;
    EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.what;
  }
}

TEST(ConvertFloatRawToValue, InvalidRawLeavesTheText) {
  // For these error raws the function returns 0 and never touches the text, scaled or not.
  for (int raw : {0xF000, 0xF001, 0xF00F}) {
    QString text = QStringLiteral("kept");
    EXPECT_EQ(ConvertFloatRawToValue(raw, 129, 0, false, 1, 0, 5, text), 0) << raw;
    EXPECT_EQ(ConvertFloatRawToValue(raw, 77, 0, true, 2, 0, 5, text), 0) << raw;
    EXPECT_EQ(text, QStringLiteral("kept"));
  }
}

// Both the plain and the scaled path must write a decimal point even while the C locale uses a
// comma.
TEST(ConvertFloatRawToValue, DecimalPointWhateverTheLocale) {
  const test::CommaDecimalLocale comma;
  ASSERT_TRUE(comma.Active()) << test::kNoCommaDecimalLocale;
  QString text;
  ConvertFloatRawToValue(0x1004, 129, 0, false, 1, 0, 5, text);
  EXPECT_EQ(text, QStringLiteral("0.08"));
  ConvertFloatRawToValue(0x1004, 129, 0, true, 2, 1, 3, text);
  EXPECT_EQ(text, QStringLiteral("1.16"));
}

TEST(IsValidRaw, Bounds) {
  const struct {
    int kind;
    int raw;
    bool valid;
  } cases[] = {
      {13, 0xFC18, true},  {13, 0xFC17, false},  {13, 31000, true},   {13, 31001, false},
      {13, 0xF000, false}, {208, 999, false},    {208, 1000, true},   {209, 2000, true},
      {209, 2001, false},  {73, 55885, true},    {73, 55886, false},  {80, 64190, true},
      {80, 64191, false},  {85, 16038, true},    {85, 16039, false},  {86, 61165, true},
      {86, 61166, false},  {66, 0xEFFF, true},   {66, 0xF000, false}, {66, 0xF00F, false},
      {66, 0xF010, true},  {128, 0xF005, false}, {132, 0x8FFF, true}, {144, 0xF00F, false},
      {148, 0xFFFF, true}, {77, 0xEFFF, true},   {78, 0xF000, false}, {14, 1000, false},
      {0, 1000, false},    {133, 1000, false},   {143, 1000, false},  {149, 1000, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(IsValidRaw(c.kind, c.raw), c.valid) << c.kind << " " << c.raw;
}

TEST(IsErrorRaw, RangesAndTheInvalidValue) {
  // For the current, voltage and pulse kinds 0xF000 through 0xF00F count as errors, while 0xF010
  // and 0xEEEE do not.
  for (int kind : {77, 78, 128, 132, 144, 148}) {
    EXPECT_TRUE(IsErrorRaw(kind, 0xF000, 0)) << kind;
    EXPECT_TRUE(IsErrorRaw(kind, 0xF00F, 0)) << kind;
    EXPECT_FALSE(IsErrorRaw(kind, 0xF010, 0)) << kind;
    EXPECT_FALSE(IsErrorRaw(kind, 0xEEEE, 0)) << kind;
  }
  // For kind 66 the third argument decides whether 0xF003 is an error, while 0xEEEE is one either
  // way; kind 13 treats 0xEEEE as an error and 0xF00F not.
  EXPECT_TRUE(IsErrorRaw(66, 0xF003, 1));
  EXPECT_FALSE(IsErrorRaw(66, 0xF003, 0));
  EXPECT_TRUE(IsErrorRaw(66, 0xEEEE, 0));
  EXPECT_TRUE(IsErrorRaw(13, 0xEEEE, 1));
  EXPECT_FALSE(IsErrorRaw(13, 0xF00F, 1));
}

TEST(IsSensorErrorRaw, ByTheDescriptorsKind) {
  // The descriptor picks which code counts: 0xF00F for pulse, current and voltage, 0xEEEE for
  // temperature, humidity and CO2.
  EXPECT_TRUE(IsSensorErrorRaw(0x04, 0xF00F));  // pulse
  EXPECT_FALSE(IsSensorErrorRaw(0x04, 0xEEEE));
  EXPECT_TRUE(IsSensorErrorRaw(0x08 | 0x70, 0xF00F));  // current
  EXPECT_TRUE(IsSensorErrorRaw(0x08 | 0x40, 0xF00F));  // voltage
  EXPECT_TRUE(IsSensorErrorRaw(0x10, 0xEEEE));         // temperature and humidity
  EXPECT_FALSE(IsSensorErrorRaw(0x10, 0xF00F));
  EXPECT_TRUE(IsSensorErrorRaw(0x70, 0xEEEE));  // CO2 reports sensor errors as 0xEEEE
}

TEST(Descriptor, KindsValueCountsAndEdges) {
  const struct {
    int descriptor;
    int first;        // kind of channel 1
    int second;       // kind of channel 2 (model code 0)
    int secondQz826;  // kind of channel 2 on a QZ-826
    bool twoValues;
    int edge;
  } cases[] = {
      {0x10, 13, 208, 208, true, 0},   {0x70, 66, 66, 66, false, 0},
      {0x20, 13, 13, 13, false, 0},    {0x04, 77, 77, 77, false, 0},
      {0x14, 77, 77, 77, false, 1},    {0x24, 77, 77, 77, false, 2},
      {0x34, 77, 77, 77, false, 3},    {0x44, 78, 78, 78, false, 0},
      {0x54, 78, 78, 78, false, 1},    {0x74, 78, 78, 78, false, 3},
      {0x18, 13, 209, 208, true, 0},   {0x28, 73, 85, 85, true, 0},
      {0x38, 80, 86, 86, true, 0},     {0x48, 145, 145, 145, false, 0},
      {0x58, 146, 146, 146, false, 0}, {0x68, 147, 147, 147, false, 0},
      {0x78, 129, 129, 129, false, 0}, {0x08, 13, 13, 13, true, 0},
      {0x1C, 13, 208, 208, true, 0},   {0x2C, 13, 13, 13, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.descriptor);
    // Odd channel numbers take the first kind and even ones the second; with 0x5E as the third
    // argument only 0x18 changes, its second kind 209 becoming 208.
    EXPECT_EQ(ChTypeFromDescriptor(1, c.descriptor, 0), c.first);
    EXPECT_EQ(ChTypeFromDescriptor(3, c.descriptor, 0), c.first);
    EXPECT_EQ(ChTypeFromDescriptor(5, c.descriptor, 0x5E), c.first);
    EXPECT_EQ(ChTypeFromDescriptor(2, c.descriptor, 0), c.second);
    EXPECT_EQ(ChTypeFromDescriptor(6, c.descriptor, 0), c.second);
    EXPECT_EQ(ChTypeFromDescriptor(4, c.descriptor, 0x5E), c.secondQz826);
    EXPECT_EQ(IsTwoValueDescriptor(c.descriptor), c.twoValues);
    EXPECT_EQ(GetPulseEdgeMode(c.descriptor), c.edge);
  }
}

// One table row for GetChUnitText: the request, the temperature unit setting, the interval switch,
// and both texts expected back.
struct UnitCase {
  const char *what;
  ChUnitRequest request;
  int tempUnit;
  bool perInterval;
  const char *unit1;
  const char *unit2;
};

TEST(GetChUnitText, Table) {
  // A unit text of its own is honoured only for pulse, voltage and current kinds; temperature and
  // unknown kinds ignore it.
  const QString custom = QStringLiteral("m3/h");
  const UnitCase cases[] = {
      {"Celsius", {13, 0, false, {}, 0}, 0, false, "℃", ""},
      {"Fahrenheit", {13, 0, false, {}, 0}, 1, false, "ﾟF", ""},
      {"small code 0", {0, 0, false, {}, 0}, 2, false, "℃", ""},
      {"temperature and humidity", {1, 0, false, {}, 0}, 0, false, "℃", "%RH"},
      {"small code 2", {2, 0, false, {}, 0}, 0, false, "V", ""},
      {"pulse", {77, 90, false, {}, 0}, 0, false, "pulse", ""},
      {"pulse per interval", {77, 90, false, {}, 0}, 0, true, "pulse/1min 30sec", ""},
      {"pulse per minutes", {78, 120, false, {}, 0}, 0, true, "pulse/2min", ""},
      {"pulse per seconds", {3, 30, false, {}, 0}, 0, true, "pulse/30sec", ""},
      {"pulse with its own unit", {4, 30, true, custom, 0}, 0, true, "m3/h", ""},
      {"small code 5", {5, 0, false, {}, 0}, 0, false, "LO", ""},
      {"small code 6", {6, 0, false, {}, 0}, 0, false, "%RH", ""},
      {"illuminance and UV", {73, 0, false, {}, 0}, 0, false, "lx", "mW/cm2"},
      {"UV", {85, 0, false, {}, 0}, 0, false, "lx", "mW/cm2"},
      {"small code 7", {7, 0, false, {}, 0}, 0, false, "lx", "mW/cm2"},
      {"voltage 10 V range", {144, 0, false, {}, 10}, 0, false, "V", ""},
      {"voltage mV range", {148, 0, false, {}, 3}, 0, false, "mV", ""},
      {"small code 8", {8, 0, false, {}, 10}, 0, false, "V", ""},
      {"voltage with its own unit", {146, 0, true, custom, 10}, 0, false, "m3/h", ""},
      {"current", {128, 0, false, {}, 0}, 0, false, "mA", ""},
      {"small code 9 own unit", {9, 0, true, custom, 0}, 0, false, "m3/h", ""},
      {"CO2", {66, 0, false, {}, 0}, 0, false, "ppm", ""},
      {"small code 10", {10, 0, false, {}, 0}, 0, false, "ppm", ""},
      {"no own unit for temperature", {13, 0, true, custom, 0}, 0, false, "℃", ""},
      {"unknown kind", {200, 0, true, custom, 0}, 0, false, "", ""},
  };
  for (const UnitCase &c : cases) {
    SetPulsePerInterval(c.perInterval);
    // Both texts start as old so that each row proves the second text is emptied when the kind has
    // only one channel.
    QString unit1 = QStringLiteral("old"), unit2 = QStringLiteral("old");
    GetChUnitText(c.request, c.tempUnit, unit1, unit2);
    EXPECT_EQ(unit1, QString::fromUtf8(c.unit1)) << c.what;
    EXPECT_EQ(unit2, QString::fromUtf8(c.unit2)) << c.what;
  }
  // Leaves the switch off so later tests on this thread start from the default.
  SetPulsePerInterval(false);
}

// The interval switch is the formatting thread's own: another thread that formats pulse values
// at the same time (the patrol's current-readings file beside a window's text or a mail) never
// turns it off or on under it.
TEST(GetChUnitText, ThePerIntervalSwitchIsTheFormattingThreadsOwn) {
  const ChUnitRequest request{77, 60, false, {}, 0};
  std::atomic<bool> stop{false};
  std::thread other([&stop] {
    while (!stop.load()) {
      SetPulsePerInterval(true);
      SetPulsePerInterval(false);
    }
  });
  int wrong = 0;
  // Each pass sets the switch only on this thread and runs 100000 calls while the other thread
  // keeps flipping its own switch; any mismatch counts as wrong.
  for (const bool on : {true, false}) {
    SetPulsePerInterval(on);
    const QString expected = on ? QStringLiteral("pulse/1min") : QStringLiteral("pulse");
    for (int i = 0; i < 100000; ++i) {
      QString unit1, unit2;
      GetChUnitText(request, 0, unit1, unit2);
      if (unit1 != expected) ++wrong;
    }
  }
  SetPulsePerInterval(false);
  // Stops the flipping thread only after this thread's switch is off again, then joins before
  // checking.
  stop = true;
  other.join();
  EXPECT_EQ(wrong, 0);
}

TEST(GetChUnitText, LongUnitTextsAreCut) {
  ChUnitRequest request{128, 0, true, QStringLiteral("abcdefghijklmnopqrstuvwxyz"), 0};
  QString unit1, unit2;
  GetChUnitText(request, 0, unit1, unit2);
  // The own unit text is cut to its first 23 characters.
  EXPECT_EQ(unit1, QStringLiteral("abcdefghijklmnopqrstuvw"));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Only the low byte of the kind decides the family: 0x180 counts as current like 128, 333 (0x14D)
// as pulse like 77, and 329 (0x149) as neither.
TEST(KindFamilies, JudgedByTheLowByteOfTheKind) {
  const struct {
    int kind;
    bool current, voltage, pulse;
  } cases[] = {
      {128, true, false, false},   {132, true, false, false},  {133, false, false, false},
      {0x180, true, false, false}, {144, false, true, false},  {148, false, true, false},
      {0x190, false, true, false}, {149, false, false, false}, {77, false, false, true},
      {78, false, false, true},    {333, false, false, true},  {0x14E, false, false, true},
      {79, false, false, false},   {13, false, false, false},  {329, false, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(IsCurrentKind(c.kind), c.current) << c.kind;
    EXPECT_EQ(IsVoltageKind(c.kind), c.voltage) << c.kind;
    EXPECT_EQ(IsPulseKind(c.kind), c.pulse) << c.kind;
  }
}

}  // namespace
}  // namespace qz
