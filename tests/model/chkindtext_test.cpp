/*
 * Tests for turning raw channel readings into display text with units: single kinds through
 * FormatValueWithUnit and FormatValueNumber, pulse counts through FormatPulseValue, and whole
 * two-channel rows through FormatCurrentValue. Kinds that need scaling get their settings from
 * RemoteUnitInfo records made by Qz828, and FormatCurrentValue looks those records up by serial in
 * a PrmNetConfig made by TestNetwork. Most checks run twice through InBothLocales, so that a
 * decimal comma locale can never leak into the text. The pulse-per-interval switch is global state
 * that tests turn on and must turn off again.
 */
#include "model/chkindtext.h"
#include "common/modelcode.h"

#include "model/chkindvalue.h"
#include "protocol/cmdbase.h"

#include <gtest/gtest.h>

#include "tests/common/qstring_print.h"

#include "tests/model/numeric_locale.h"

#include <ostream>
#include <string>

namespace qz {
namespace {

// Two %s slots take the number and then the unit; an empty result stays empty and does not become
// a lone blank.
const QString kFormat = QStringLiteral("%s %s");

// Runs a body under the C locale, then under a locale with a decimal comma.
template <typename Body>
void InBothLocales(Body body) {
  body();
  // The guard lives until the function returns, so only the second run of the body sees the comma
  // locale.
  const test::CommaDecimalLocale comma;
  ASSERT_TRUE(comma.Active()) << test::kNoCommaDecimalLocale;
  // Labels failures from the second run so they can be told apart from the C-locale run.
  SCOPED_TRACE("decimal comma");
  body();
}

void SetText(std::array<char16_t, 17> &field, const char *text) {
  const QString wide = QString::fromUtf8(text);
  // Zero-filling first, then copying at most 16 UTF-16 units, keeps the 17th element a terminating
  // zero even for long text.
  field.fill(0);
  for (qsizetype i = 0; i < wide.size() && i < 16; ++i)
    field[static_cast<std::size_t>(i)] = wide.at(i).unicode();
}

// A QZ-828 record with scale block 1 as given and block 2 ten litres a pulse.
RemoteUnitInfo Qz828(int channel1Kind, bool inUse, unsigned range, double slope, double offset,
                     int digits, const char *unitText, int interval2 = 0,
                     std::uint32_t serial = 0) {
  // Block 2 is fixed at slope 10 and 3 digits with unit L, so a count of 123 read through block 2
  // becomes 1230 L.
  RemoteUnitInfo unit;
  unit.serial = serial;
  unit.kinds[0] = static_cast<std::uint8_t>(channel1Kind);
  unit.interval2 = interval2;
  unit.scale1.inUse = inUse ? 1 : 0;
  unit.scale1.range = range;
  unit.scale1.slope = slope;
  unit.scale1.offset = offset;
  unit.scale1.digits = static_cast<std::uint32_t>(digits);
  SetText(unit.scale1.unitText, unitText);
  unit.scale2.inUse = 1;
  unit.scale2.range = range;
  unit.scale2.slope = 10;
  unit.scale2.digits = 3;
  SetText(unit.scale2.unitText, "L");
  return unit;
}

TEST(FormatValueWithUnit, LightKinds) {
  InBothLocales([] {
    QString out;
    FormatValueWithUnit(0x1FFF, 73, out, kFormat, false, nullptr);
    // Without auto scale the lux value stays in lx, for example 0xDA4D gives 216023.04 lx and not
    // 216.02 Klx.
    EXPECT_EQ(out, QStringLiteral("81.90 lx"));
    FormatValueWithUnit(0xDA4D, 73, out, kFormat, false, nullptr);
    EXPECT_EQ(out, QStringLiteral("216023.04 lx"));
    FormatValueWithUnit(0xDA4D, 73, out, kFormat, true, nullptr);
    EXPECT_EQ(out, QStringLiteral("216.02 Klx"));
    FormatValueWithUnit(0x1FFF, 73, out, kFormat, true, nullptr);  // below 10000 lx
    EXPECT_EQ(out, QStringLiteral("81.90 lx"));
    FormatValueWithUnit(16038, 85, out, kFormat, true, nullptr);
    // UV raw 16038 is the largest accepted value and shows 30.000 mW/cm2; 16039, further down,
    // yields empty text.
    EXPECT_EQ(out, QStringLiteral("30.000 mW/cm2"));
    FormatValueWithUnit(0x9800, 80, out, kFormat, true, nullptr);
    EXPECT_EQ(out, QStringLiteral("1048.58 Klxh"));
    // With a custom format the number comes without grouping or decimals: 1048576 fills the first
    // slot and lxh the second.
    FormatValueWithUnit(0x9800, 80, out, QStringLiteral("[%s|%s]"), false, nullptr);
    EXPECT_EQ(out, QStringLiteral("[1048576|lxh]"));
    FormatValueWithUnit(0x9800, 86, out, kFormat, true, nullptr);
    EXPECT_EQ(out, QStringLiteral("1.049 W/cm2h"));
    FormatValueWithUnit(0x1FFF, 86, out, kFormat, true, nullptr);
    EXPECT_EQ(out, QStringLiteral("8.190 mW/cm2h"));
    FormatValueWithUnit(0xEEEE, 73, out, kFormat, false, nullptr);
    EXPECT_TRUE(out.isEmpty());
    FormatValueWithUnit(16039, 85, out, kFormat, false, nullptr);  // beyond the UV range
    EXPECT_TRUE(out.isEmpty());
    FormatValueWithUnit(1253, 13, out, kFormat, false, nullptr);  // no text for this kind
    EXPECT_TRUE(out.isEmpty());
  });
}

TEST(FormatValueWithUnit, ScaledKindsNeedTheUnitsRecord) {
  InBothLocales([] {
    QString out;
    FormatValueWithUnit(0x1004, 129, out, kFormat, false, nullptr);
    EXPECT_TRUE(out.isEmpty());
    const RemoteUnitInfo plain = Qz828(129, false, 0, 0, 0, 0, "");
    // With scale block 1 unused the raw current shows in mA, and slope and offset are ignored.
    FormatValueWithUnit(0x1004, 129, out, kFormat, false, &plain);
    EXPECT_EQ(out, QStringLiteral("0.08 mA"));
    const RemoteUnitInfo scaled = Qz828(129, true, 0, 2, 1, 3, "m3/h");
    FormatValueWithUnit(0x1004, 129, out, kFormat, false, &scaled);
    // With scale block 1 in use the value becomes 0.08 × slope 2 + offset 1 = 1.16, shown with the
    // block's unit.
    EXPECT_EQ(out, QStringLiteral("1.16 m3/h"));
    const RemoteUnitInfo volts = Qz828(147, false, 10, 0, 0, 0, "");
    FormatValueWithUnit(0x0064, 147, out, kFormat, false, &volts);
    EXPECT_EQ(out, QStringLiteral("0.1000 V"));
    const RemoteUnitInfo millivolts = Qz828(146, false, 3, 0, 0, 0, "");
    FormatValueWithUnit(1234, 146, out, kFormat, false, &millivolts);
    // Range 3 turns this kind into millivolts: raw 1234 shows as 123.4 mV, whereas range 10 shows
    // raw 0x0064 as 0.1000 V.
    EXPECT_EQ(out, QStringLiteral("123.4 mV"));
    FormatValueWithUnit(0xF00F, 146, out, kFormat, false, &millivolts);
    EXPECT_TRUE(out.isEmpty());
    QString number;
    FormatValueNumber(&scaled, 0x1004, 129, number);
    EXPECT_EQ(number, QStringLiteral("1.16"));
    FormatValueNumber(nullptr, 0x1FFF, 73, number);
    EXPECT_EQ(number, QStringLiteral("81.90"));
    FormatValueNumber(nullptr, 0x1004, 129, number);
    // A scaled kind with no units record gives no number at all, while a light kind like 73 needs
    // none.
    EXPECT_TRUE(number.isEmpty());
  });
}

TEST(FormatPulseValue, CountsScalingsAndUnits) {
  QString out;
  FormatPulseValue(0xF000, out, kFormat, nullptr, false);
  // 0xF000 gives the No Data text even without a unit record.
  EXPECT_EQ(out, QStringLiteral("No Data"));
  FormatPulseValue(123, out, kFormat, nullptr, false);
  // Without a record the unit slot is empty, which leaves the trailing blank from the format.
  EXPECT_EQ(out, QStringLiteral("123 "));
  const RemoteUnitInfo unit = Qz828(77, false, 0, 0, 0, 0, "", 90);
  FormatPulseValue(123, out, kFormat, &unit, false);
  EXPECT_EQ(out, QStringLiteral("123 pulse"));
  SetPulsePerInterval(true);
  FormatPulseValue(123, out, kFormat, &unit, false);
  SetPulsePerInterval(false);
  // The switch is turned off again before the assertion, so a failure cannot leave it on for later
  // tests.
  EXPECT_EQ(out, QStringLiteral("123 pulse/1min 30sec"));
  FormatPulseValue(123, out, kFormat, &unit, true);  // block 2: ten litres a pulse
  EXPECT_EQ(out, QStringLiteral("1230 L"));
  FormatPulseValue(70000, out, kFormat, &unit, false);  // cumulative counts pass 16 bits
  EXPECT_EQ(out, QStringLiteral("70000 pulse"));
}

// Serials of the registered QZ-828 units of the test network (model code 0x61).
constexpr std::uint32_t kQz828 = static_cast<std::uint32_t>(kModelQz828) << 17;
// Serials 1 to 5 match the five units of TestNetwork in order; 99 matches none of them.
constexpr std::uint32_t kCurrentUnit = kQz828 | 1;
constexpr std::uint32_t kPlainCurrentUnit = kQz828 | 2;
constexpr std::uint32_t kVoltUnit = kQz828 | 3;
constexpr std::uint32_t kPulseUnit = kQz828 | 4;
constexpr std::uint32_t kThermocoupleUnit = kQz828 | 5;
constexpr std::uint32_t kUnregistered = kQz828 | 99;

// A negative count leaves the UNITS item out entirely, to test the default when the setting is
// missing.
PrmNetConfig TestNetwork(int units) {
  PrmNetConfig config;
  if (units >= 0) config.GetUINF()->paramMap["UNITS"] = IntToItemBytes(units);
  GroupInfo group;
  group.units = {
      Qz828(129, true, 0, 2, 1, 3, "m3/h", 0, kCurrentUnit),
      Qz828(129, false, 0, 0, 0, 0, "", 0, kPlainCurrentUnit),
      Qz828(147, false, 10, 0, 0, 0, "", 0, kVoltUnit),
      Qz828(77, false, 0, 0, 0, 0, "", 90, kPulseUnit),
      Qz828(13, false, 0, 0, 0, 0, "", 0, kThermocoupleUnit),
  };
  // FormatCurrentValue finds a unit's record by serial inside this group list.
  config.AssignGroupList({group});
  return config;
}

// One table row: the inputs to FormatCurrentValue and the two texts it must write.
struct CurrentCase {
  const char *what;
  int units;  // the UNITS setting; -1 absent
  bool hasReading;
  int style;
  const char *model;
  int descriptor;
  int raw1;
  int raw2;
  std::int64_t pulseCount;
  bool withUnit;
  // Nonzero marks the row as an illuminance and UV model, which together with autoScale switches
  // lx to Klx.
  int qz852;
  // Nonzero marks the row as a CO2 model, whose second channel text stays empty.
  int qz857;
  bool autoScale;
  // Zero for models that need no units record; otherwise one of the serials of TestNetwork.
  std::uint32_t serial;
  const char *text1;
  const char *text2;
};

TEST(FormatCurrentValue, Table) {
  const CurrentCase cases[] = {
      {"Celsius", 0, true, 0, "826", 0x10, 1253, 1555, 0, true, 0, 0, false, 0, "25.3 ℃", "55.5 %"},
      {"no setting is Celsius", -1, true, 0, "826", 0x10, 1253, 1555, 0, true, 0, 0, false, 0,
       "25.3 ℃", "55.5 %"},
      {"Fahrenheit", 1, true, 0, "826", 0x10, 1253, 1555, 0, true, 0, 0, false, 0, "77.5 ﾟF",
       "55.5 %"},
      {"other settings are Celsius", 2, true, 0, "821", 0x10, 1253, 0, 0, true, 0, 0, false, 0,
       "25.3 ℃", ""},
      {"one blank less", 0, true, 0, "826", 0x10, 1050, 1050, 0, true, 0, 0, false, 0, " 5.0 ℃",
       " 5.0 %"},
      {"no unit", 0, true, 0, "826", 0x10, 1253, 1555, 0, false, 0, 0, false, 0, "25.3", "55.5"},
      {"humidity above 100", 0, true, 0, "826", 0x10, 1253, 2100, 0, true, 0, 0, false, 0, "25.3 ℃",
       "100.0 %"},
      {"humidity below 0", 0, true, 0, "826", 0x10, 1253, 900, 0, true, 0, 0, false, 0, "25.3 ℃",
       " 0.0 %"},
      {"sensor error", 0, true, 0, "826", 0x10, 0xEEEE, 0xEEEE, 0, true, 0, 0, false, 0,
       "Sensor Error", "Sensor Error"},
      {"no data", 0, true, 0, "826", 0x10, 0xF000, 0xF000, 0, true, 0, 0, false, 0, "No Data",
       "No Data"},
      {"no reading", 0, false, 0, "826", 0x10, 0, 0, 0, true, 0, 0, false, 0, "Communication Error",
       "Communication Error"},
      {"no reading, style 1", 0, false, 1, "826", 0x10, 0, 0, 0, true, 0, 0, false, 0, "Error",
       "Error"},
      {"no reading, one channel", 0, false, 1, "821", 0x10, 0, 0, 0, true, 0, 0, false, 0, "Error",
       ""},
      {"illuminance and UV", 0, true, 0, "852", 0x28, 0xDA4D, 16038, 0, true, 1, 0, true, 0,
       "216.02 Klx", "30.000 mW/cm2"},
      {"illuminance and UV bare", 0, true, 0, "852", 0x28, 0xDA4D, 16038, 0, false, 1, 0, true, 0,
       "216.02", "30.000"},
      {"CO2", 0, true, 0, "857", 0x70, 400, 1555, 0, true, 0, 1, false, 0, "400 ppm", ""},
      {"CO2 N/A", 0, true, 0, "857", 0x70, 0xF003, 1555, 0, true, 0, 1, false, 0, "N/A", ""},
      {"scaled current", 0, true, 0, "828", 0x78, 0x1004, 0, 0, true, 0, 0, false, kCurrentUnit,
       "1.16 m3/h", ""},
      {"current", 0, true, 0, "828", 0x78, 0x1004, 0, 0, true, 0, 0, false, kPlainCurrentUnit,
       "0.08 mA", ""},
      {"current sensor error", 0, true, 0, "828", 0x78, 0xF00F, 0, 0, true, 0, 0, false,
       kPlainCurrentUnit, "Sensor Error", ""},
      {"voltage, kind from the record", 0, true, 0, "828", 0x10, 0x0064, 0, 0, true, 0, 0, false,
       kVoltUnit, "0.1000 V", ""},
      {"voltage bare", 0, true, 0, "828", 0x10, 0x0064, 0, 0, false, 0, 0, false, kVoltUnit,
       "0.1000", ""},
      {"pulse with interval", 0, true, 0, "828", 0x14, 0, 0, 123, true, 0, 0, false, kPulseUnit,
       "123 pulse/1min 30sec", ""},
      {"pulse bare", 0, true, 0, "828", 0x14, 0, 0, 123, false, 0, 0, false, kPulseUnit, "123", ""},
      {"pulse of an unregistered unit", 0, true, 0, "828", 0x14, 0, 0, 123, true, 0, 0, false,
       kUnregistered, "123 ", ""},
      {"thermocouple", 1, true, 0, "828", 0x10, 1253, 0, 0, true, 0, 0, false, kThermocoupleUnit,
       "77.5 ﾟF", ""},
  };
  InBothLocales([&] {
    for (const CurrentCase &c : cases) {
      const PrmNetConfig config = TestNetwork(c.units);
      // Both texts start as old so that each row proves FormatCurrentValue writes both, including
      // the empty second text of one-channel models.
      QString text1 = QStringLiteral("old"), text2 = QStringLiteral("old");
      FormatCurrentValue(config, text1, c.style, c.hasReading, c.raw1, c.raw2, c.pulseCount,
                         QString::fromLatin1(c.model), c.withUnit, text2, c.qz852, c.qz857,
                         c.autoScale, c.descriptor, c.serial);
      EXPECT_EQ(text1, QString::fromUtf8(c.text1)) << c.what;
      EXPECT_EQ(text2, QString::fromUtf8(c.text2)) << c.what;
    }
  });
  // The pulse-with-interval row gets the per-interval unit while the switch starts off, so
  // FormatCurrentValue turns it on itself; this checks it is off again afterwards.
  EXPECT_FALSE(PulsePerInterval());
}

}  // namespace
}  // namespace qz
