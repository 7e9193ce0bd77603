#include "model/chkindtext.h"

#include "model/chkindvalue.h"

#include <gtest/gtest.h>

#include "tests/model/numeric_locale.h"

#include <iostream>
#include <ostream>
#include <string>

// Shows texts readably in failure messages.
inline void PrintTo(const QString &text, std::ostream *os) {
  *os << '"' << text.toStdString() << '"';
}

namespace qz {
namespace {

const QString kFormat = QStringLiteral("%s %s");

// Runs a body under the C locale, then under a locale with a decimal comma.
template <typename Body>
void InBothLocales(Body body) {
  body();
  if (test::UseCommaDecimalLocale().empty()) {
    std::cerr << "no decimal-comma locale here: that run is left out\n";
    return;
  }
  SCOPED_TRACE("decimal comma");
  body();
  test::RestoreCLocale();
}

UnitScaling Qz828(int channel1Kind, bool inUse, unsigned range, double slope, double offset,
                  int digits, const char *unitText, int interval2 = 0) {
  UnitScaling unit;
  unit.channel1Kind = channel1Kind;
  unit.interval2 = interval2;
  unit.block1 = {inUse, range, slope, offset, digits, QString::fromUtf8(unitText)};
  unit.block2 = {true, range, 10, 0, 3, QStringLiteral("L")};
  return unit;
}

TEST(FormatValueWithUnit, LightKinds) {
  InBothLocales([] {
    QString out;
    FormatValueWithUnit(0x1FFF, 73, out, kFormat, false, nullptr);
    EXPECT_EQ(out, QStringLiteral("81.90 lx"));
    FormatValueWithUnit(0xDA4D, 73, out, kFormat, false, nullptr);
    EXPECT_EQ(out, QStringLiteral("216023.04 lx"));
    FormatValueWithUnit(0xDA4D, 73, out, kFormat, true, nullptr);
    EXPECT_EQ(out, QStringLiteral("216.02 Klx"));
    FormatValueWithUnit(0x1FFF, 73, out, kFormat, true, nullptr);  // below 10000 lx
    EXPECT_EQ(out, QStringLiteral("81.90 lx"));
    FormatValueWithUnit(16038, 85, out, kFormat, true, nullptr);
    EXPECT_EQ(out, QStringLiteral("30.000 mW/cm2"));
    FormatValueWithUnit(0x9800, 80, out, kFormat, true, nullptr);
    EXPECT_EQ(out, QStringLiteral("1048.58 Klxh"));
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
    const UnitScaling plain = Qz828(129, false, 0, 0, 0, 0, "");
    FormatValueWithUnit(0x1004, 129, out, kFormat, false, &plain);
    EXPECT_EQ(out, QStringLiteral("0.08 mA"));
    const UnitScaling scaled = Qz828(129, true, 0, 2, 1, 3, "m3/h");
    FormatValueWithUnit(0x1004, 129, out, kFormat, false, &scaled);
    EXPECT_EQ(out, QStringLiteral("1.16 m3/h"));
    const UnitScaling volts = Qz828(147, false, 10, 0, 0, 0, "");
    FormatValueWithUnit(0x0064, 147, out, kFormat, false, &volts);
    EXPECT_EQ(out, QStringLiteral("0.1000 V"));
    const UnitScaling millivolts = Qz828(146, false, 3, 0, 0, 0, "");
    FormatValueWithUnit(1234, 146, out, kFormat, false, &millivolts);
    EXPECT_EQ(out, QStringLiteral("123.4 mV"));
    FormatValueWithUnit(0xF00F, 146, out, kFormat, false, &millivolts);
    EXPECT_TRUE(out.isEmpty());
    QString number;
    FormatValueNumber(&scaled, 0x1004, 129, number);
    EXPECT_EQ(number, QStringLiteral("1.16"));
    FormatValueNumber(nullptr, 0x1FFF, 73, number);
    EXPECT_EQ(number, QStringLiteral("81.90"));
    FormatValueNumber(nullptr, 0x1004, 129, number);
    EXPECT_TRUE(number.isEmpty());
  });
}

TEST(FormatPulseValue, CountsScalingsAndUnits) {
  QString out;
  FormatPulseValue(0xF000, out, kFormat, nullptr, false);
  EXPECT_EQ(out, QStringLiteral("No Data"));
  FormatPulseValue(123, out, kFormat, nullptr, false);
  EXPECT_EQ(out, QStringLiteral("123 "));
  const UnitScaling unit = Qz828(77, false, 0, 0, 0, 0, "", 90);
  FormatPulseValue(123, out, kFormat, &unit, false);
  EXPECT_EQ(out, QStringLiteral("123 pulse"));
  SetPulsePerInterval(true);
  FormatPulseValue(123, out, kFormat, &unit, false);
  SetPulsePerInterval(false);
  EXPECT_EQ(out, QStringLiteral("123 pulse/1min 30sec"));
  FormatPulseValue(123, out, kFormat, &unit, true);  // block 2: ten litres a pulse
  EXPECT_EQ(out, QStringLiteral("1230 L"));
  FormatPulseValue(70000, out, kFormat, &unit, false);  // cumulative counts pass 16 bits
  EXPECT_EQ(out, QStringLiteral("70000 pulse"));
}

struct CurrentCase {
  const char *what;
  int tempUnit;
  const UnitScaling *unit;
  CurrentValueInputs in;
  const char *text1;
  const char *text2;
};

CurrentValueInputs Reading(const char *model, int descriptor, int raw1, int raw2,
                           bool withUnit = true) {
  CurrentValueInputs in;
  in.hasReading = true;
  in.modelText = QString::fromLatin1(model);
  in.descriptor = descriptor;
  in.raw1 = raw1;
  in.raw2 = raw2;
  in.withUnit = withUnit;
  return in;
}

TEST(FormatCurrentValue, Table) {
  const UnitScaling current = Qz828(129, true, 0, 2, 1, 3, "m3/h");
  const UnitScaling plainCurrent = Qz828(129, false, 0, 0, 0, 0, "");
  const UnitScaling volts = Qz828(147, false, 10, 0, 0, 0, "");
  const UnitScaling pulses = Qz828(77, false, 0, 0, 0, 0, "", 90);
  const UnitScaling thermocouple = Qz828(13, false, 0, 0, 0, 0, "");

  CurrentValueInputs noReading;
  noReading.modelText = QStringLiteral("826");
  CurrentValueInputs noReadingStyle1 = noReading;
  noReadingStyle1.style = 1;
  CurrentValueInputs noReadingSingle = noReadingStyle1;
  noReadingSingle.modelText = QStringLiteral("821");

  CurrentValueInputs lux = Reading("852", 0x28, 0xDA4D, 16038);
  lux.qz852 = 1;
  lux.autoScale = true;
  CurrentValueInputs luxBare = lux;
  luxBare.withUnit = false;
  CurrentValueInputs co2 = Reading("857", 0x70, 400, 1555);
  co2.qz857 = 1;
  CurrentValueInputs co2Error = co2;
  co2Error.raw1 = 0xF003;
  CurrentValueInputs pulse = Reading("828", 0x14, 0, 0);
  pulse.pulseCount = 123;
  CurrentValueInputs pulseBare = pulse;
  pulseBare.withUnit = false;

  const CurrentCase cases[] = {
      {"Celsius", 0, nullptr, Reading("826", 0x10, 1253, 1555), "25.3 ℃", "55.5 %"},
      {"Fahrenheit", 1, nullptr, Reading("826", 0x10, 1253, 1555), "77.5 ﾟF", "55.5 %"},
      {"other settings are Celsius", 2, nullptr, Reading("821", 0x10, 1253, 0), "25.3 ℃", ""},
      {"one blank less", 0, nullptr, Reading("826", 0x10, 1050, 1050), " 5.0 ℃", " 5.0 %"},
      {"no unit", 0, nullptr, Reading("826", 0x10, 1253, 1555, false), "25.3", "55.5"},
      {"humidity above 100", 0, nullptr, Reading("826", 0x10, 1253, 2100), "25.3 ℃", "100.0 %"},
      {"humidity below 0", 0, nullptr, Reading("826", 0x10, 1253, 900), "25.3 ℃", " 0.0 %"},
      {"sensor error", 0, nullptr, Reading("826", 0x10, 0xEEEE, 0xEEEE), "Sensor Error",
       "Sensor Error"},
      {"no data", 0, nullptr, Reading("826", 0x10, 0xF000, 0xF000), "No Data", "No Data"},
      {"no reading", 0, nullptr, noReading, "Communication Error", "Communication Error"},
      {"no reading, style 1", 0, nullptr, noReadingStyle1, "Error", "Error"},
      {"no reading, one channel", 0, nullptr, noReadingSingle, "Error", ""},
      {"illuminance and UV", 0, nullptr, lux, "216.02 Klx", "30.000 mW/cm2"},
      {"illuminance and UV bare", 0, nullptr, luxBare, "216.02", "30.000"},
      {"CO2", 0, nullptr, co2, "400 ppm", ""},
      {"CO2 N/A", 0, nullptr, co2Error, "N/A", ""},
      {"scaled current", 0, &current, Reading("828", 0x78, 0x1004, 0), "1.16 m3/h", ""},
      {"current", 0, &plainCurrent, Reading("828", 0x78, 0x1004, 0), "0.08 mA", ""},
      {"current sensor error", 0, &plainCurrent, Reading("828", 0x78, 0xF00F, 0), "Sensor Error",
       ""},
      {"voltage, kind from the record", 0, &volts, Reading("828", 0x10, 0x0064, 0), "0.1000 V", ""},
      {"voltage bare", 0, &volts, Reading("828", 0x10, 0x0064, 0, false), "0.1000", ""},
      {"pulse with interval", 0, &pulses, pulse, "123 pulse/1min 30sec", ""},
      {"pulse bare", 0, &pulses, pulseBare, "123", ""},
      {"thermocouple", 0, &thermocouple, Reading("828", 0x10, 1253, 0), "25.3 ℃", ""},
  };
  InBothLocales([&] {
    for (const CurrentCase &c : cases) {
      QString text1 = QStringLiteral("old"), text2 = QStringLiteral("old");
      FormatCurrentValueWith(c.tempUnit, c.unit, c.in, text1, text2);
      EXPECT_EQ(text1, QString::fromUtf8(c.text1)) << c.what;
      EXPECT_EQ(text2, QString::fromUtf8(c.text2)) << c.what;
    }
  });
  EXPECT_FALSE(PulsePerInterval());
}

}  // namespace
}  // namespace qz
