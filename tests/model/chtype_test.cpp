/*
 * Tests the channel-kind objects that ChannelKindFor returns by sweeping all 65536 raw values of
 * each 16-bit kind code. SixteenBitKinds supplies one KindCase row per code with the expected
 * error predicate, error bytes, reading width and a "normalised" predicate. Most tests loop over
 * that table, so a new kind needs a new row. The normalised predicate picks the raws whose
 * encoding IntToRaw itself produces, because round trips and step order only hold for those. Other
 * tests pin factory identity, worked examples, display text, and the 32-bit kind that throws from
 * its 16-bit interface.
 */
#include "model/chtype.h"

#include <gtest/gtest.h>

#include "tests/common/qstring_print.h"

#include <ostream>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace qz {
namespace {

using RawTest = std::function<bool(int)>;

// Normalised predicate for kinds where every raw is its own canonical encoding, so round trips are
// checked on all 65536 values.
bool Always(int) {
  return true;
}

// Mantissa-and-exponent raws whose encoding is the one IntToRaw makes.
bool IlluminanceNormalised(int raw) {
  // The top four bits are an exponent and the low twelve a mantissa, giving mantissa << exponent
  // (0x1FFF is 4095 * 2 = 8190). With a nonzero exponent only mantissas of 0x800 or more are kept.
  // For example, 0x1400 (1024 * 2) equals 0x0800 and is not the encoding IntToRaw writes.
  return (raw >> 12) == 0 || (raw & 0xFFF) >= 0x800;
}

// Bit 15 is the sign, bits 12-14 the exponent and bits 0-11 the mantissa. A negative mantissa
// counts as mantissa - 4096, so 0x9FFF is -1 * 2 = -2 and 0x8000 is -4096. Positive raws follow
// the same rule as IlluminanceNormalised.
bool FloatingNormalised(int raw) {
  const int exponent = (raw >> 12) & 7;
  const int mantissa = raw & 0xFFF;
  if ((raw & 0x8000) == 0) return exponent == 0 || mantissa >= 0x800;
  if (raw == 0xF000) return true;  // the most negative value: no larger exponent exists
  // Mantissa 0 with exponent 0 is -4096, which IntToRaw writes as 0x9800 (exponent 1, -2048 * 2),
  // so 0x8000 is excluded.
  if (exponent == 0) return mantissa != 0;
  // Mantissas 1..0x800 cover -4095..-2048 before scaling. Mantissa 0 doubles the range of the next
  // exponent instead: 0x9000 is -8192, the same as 0xA800.
  return mantissa >= 1 && mantissa <= 0x800;
}

// Bit 15 is the error flag, bit 14 a sign and the low 14 bits a magnitude (0x4005 is -5). 0x4000
// would be minus zero, which IntToRaw writes as 0.
bool VoltageQw34Normalised(int raw) {
  return (raw & 0x8000) == 0 && raw != 0x4000;
}

// Expected behaviour of one kind code; name must equal the class name, because the factory test
// matches it against typeid.
struct KindCase {
  int code;
  const char *name;
  RawTest isError;
  // Error code in little-endian order, rebuilt as errorBytes[0] | errorBytes[1] << 8. It is empty
  // when the kind has no error code.
  std::vector<std::uint8_t> errorBytes;
  int bytes;
  RawTest normalised;
};

std::vector<KindCase> SixteenBitKinds() {
  // Builds a predicate that matches exactly one raw value.
  auto is = [](int value) { return [value](int raw) { return raw == value; }; };
  auto never = [](int) { return false; };
  auto bit15 = [](int raw) { return (raw & 0x8000) != 0; };
  // Only three codes count as errors here, because 0xF000 is the lowest valid floating value
  // (-52.42 V for code 146).
  auto floatingError = [](int raw) { return raw == 0xF001 || raw == 0xF002 || raw == 0xF00F; };
  // CO2 reserves the whole range 0xF000..0xF00F, so its 0xF000 is never a reading.
  auto co2Error = [](int raw) { return raw >= 0xF000 && raw <= 0xF00F; };
  const std::vector<std::uint8_t> ee{0xEE, 0xEE};
  // Codes 77 and 78 name the same class, and the factory test expects them to share one instance.
  return {
      {0, "QvChTypeNull", never, {}, 0, Always},
      {13, "QvChTypeCELSIUS", is(0xEEEE), ee, 2, Always},
      {14, "QvChTypeFAHRENHEIT", is(0xEEEE), ee, 2, Always},
      {208, "QvChTypeHUMIDITY", is(0xEEEE), ee, 2, Always},
      {209, "QvChTypeHUMIDITY_H", is(0xEEEE), ee, 2, Always},
      {65, "QvChTypeATMOSPHERIC_PRESSURE", is(0xEEEE), ee, 2, Always},
      {73, "QvChTypeILLUMINANCE", is(0xEEEE), ee, 2, IlluminanceNormalised},
      {85, "QvChTypeUV_INTENSITY", is(0xEEEE), ee, 2, IlluminanceNormalised},
      {329, "QvChTypeILLUMINANCE_CUMULATIVE", never, {}, 2, IlluminanceNormalised},
      {341, "QvChTypeUV_INTENSITY_CUMULATIVE", never, {}, 2, IlluminanceNormalised},
      {77, "QvChTypePULSE_QZ828", is(0xF002), {0x02, 0xF0}, 2, Always},
      {78, "QvChTypePULSE_QZ828", is(0xF002), {0x02, 0xF0}, 2, Always},
      {352, "QvChTypePULSE_QW34", bit15, ee, 2, Always},
      {384, "QvChTypeVOLTAGE_QW34", bit15, ee, 2, VoltageQw34Normalised},
      {146, "QvChTypeVOLTAGE_100_MICRO_V", floatingError, {0x0F, 0xF0}, 2, FloatingNormalised},
      {129, "QvChTypeCURRENT_10_MICRO_A", floatingError, {0x0F, 0xF0}, 2, FloatingNormalised},
      {66, "QvChTypeCO2", co2Error, {0x00, 0xF0}, 2, FloatingNormalised},
  };
}

TEST(ChannelKind, ErrorCodesOverEveryRawValue) {
  for (const KindCase &c : SixteenBitKinds()) {
    SCOPED_TRACE(c.name);
    const QvChTypeBase &kind = ChannelKindFor(c.code);
    EXPECT_TRUE(kind.IsValidKind());
    EXPECT_EQ(kind.BytesPerReading(), c.bytes);
    EXPECT_EQ(kind.ErrorBytes(), c.errorBytes);
    int errors = 0;
    // Checks every 16-bit raw against the row's predicate and counts the errors the kind reports.
    for (int raw = 0; raw <= 0xFFFF; ++raw) {
      const bool error = kind.IsError(raw);
      if (error != c.isError(raw)) ADD_FAILURE() << "raw " << raw;
      errors += error;
      if (error) {
        QString text;
        kind.Text(raw, true, text);
        // Every error raw must render as "----", with or without a unit.
        if (text != QStringLiteral("----")) ADD_FAILURE() << "text of error raw " << raw;
      }
    }
    if (!c.errorBytes.empty()) {
      // The stored error bytes are an error code of the kind.
      EXPECT_TRUE(kind.IsError(c.errorBytes[0] | (c.errorBytes[1] << 8)));
    } else {
      // A kind with no error bytes must report no error for any raw.
      EXPECT_EQ(errors, 0);
    }
  }
}

TEST(ChannelKind, NoDataIsOutsideTheValidRangeOrAnError) {
  // 0xF000 marks a missing reading: below the range of the signed kinds, above the range of the
  // unsigned ones, an error code of CO2, the bottom of the floating kinds.
  for (int code : {13, 14, 208, 209}) {
    const QvChTypeBase &kind = ChannelKindFor(code);
    // For these signed kinds, 0xF000 converts to a value below their minimum raw.
    EXPECT_LT(kind.RawToInt(0xF000), kind.RawToInt(kind.MinRaw())) << code;
  }
  for (int code : {65, 73, 85, 341, 77, 352})
    EXPECT_GT(0xF000, ChannelKindFor(code).MaxRaw()) << code;
  EXPECT_TRUE(ChannelKindFor(66).IsError(0xF000));
  // For the floating kinds 0xF000 is the minimum itself, which is why floatingError leaves it out.
  EXPECT_EQ(ChannelKindFor(146).MinRaw(), 0xF000);
  EXPECT_EQ(ChannelKindFor(129).MinRaw(), 0xF000);
}

TEST(ChannelKind, IntegerRoundTripWhereNormalised) {
  for (const KindCase &c : SixteenBitKinds()) {
    SCOPED_TRACE(c.name);
    const QvChTypeBase &kind = ChannelKindFor(c.code);
    int checked = 0;
    for (int raw = 0; raw <= 0xFFFF; ++raw) {
      // Unnormalised raws come back as the normalised raw of the same value, so only normalised
      // raws can be expected to survive a round trip.
      if (!c.normalised(raw)) continue;
      ++checked;
      if (kind.IntToRaw(kind.RawToInt(raw)) != raw) ADD_FAILURE() << "IntToRaw, raw " << raw;
      if (kind.DoubleToRaw(kind.RawToDouble(raw)) != raw)
        ADD_FAILURE() << "DoubleToRaw, raw " << raw;
    }
    // Guards against a normalised predicate that rejects most raws and so tests almost nothing.
    EXPECT_GT(checked, 30000);
  }
}

TEST(ChannelKind, IntToRawNormalisesEveryValue) {
  // Whatever the encoding of a raw value, IntToRaw gives a normalised raw of the same value.
  for (const KindCase &c : SixteenBitKinds()) {
    SCOPED_TRACE(c.name);
    const QvChTypeBase &kind = ChannelKindFor(c.code);
    for (int raw = 0; raw <= 0xFFFF; ++raw) {
      if (c.code == 384 && (raw & 0x8000)) continue;  // the error flag is not part of the value
      const int value = kind.RawToInt(raw);
      const int back = kind.IntToRaw(value);
      // The result must be normalised and must carry the same value, even when the input raw was
      // not normalised.
      if (!c.normalised(back) || kind.RawToInt(back) != value) ADD_FAILURE() << "raw " << raw;
    }
  }
}

TEST(ChannelKind, StepsVisitEveryRepresentableValueInOrder) {
  for (const KindCase &c : SixteenBitKinds()) {
    SCOPED_TRACE(c.name);
    const QvChTypeBase &kind = ChannelKindFor(c.code);
    const int low = kind.RawToInt(kind.MinRaw());
    const int high = kind.RawToInt(kind.MaxRaw());
    std::vector<int> raws;
    for (int raw = 0; raw <= 0xFFFF; ++raw) {
      if (c.code == 384 && (raw & 0x8000)) continue;
      const int value = kind.RawToInt(raw);
      // Keeps one raw per value, limited to the kind's own range, so the sorted list is the
      // sequence the step methods should walk.
      if (c.normalised(raw) && value >= low && value <= high) raws.push_back(raw);
    }
    std::sort(raws.begin(), raws.end(),
              [&](int a, int b) { return kind.RawToInt(a) < kind.RawToInt(b); });
    ASSERT_FALSE(raws.empty());
    EXPECT_EQ(raws.front(), kind.MinRaw());
    EXPECT_EQ(raws.back(), kind.MaxRaw());
    for (std::size_t i = 0; i + 1 < raws.size(); ++i) {
      // Two raws with the same value would mean the normalised predicate admits two encodings.
      if (kind.RawToInt(raws[i]) == kind.RawToInt(raws[i + 1])) ADD_FAILURE() << "duplicate";
      if (kind.StepUp(raws[i]) != raws[i + 1]) ADD_FAILURE() << "StepUp of " << raws[i];
      if (kind.StepDown(raws[i + 1]) != raws[i]) ADD_FAILURE() << "StepDown of " << raws[i + 1];
    }
    // Stepping saturates: StepUp at the maximum and StepDown at the minimum return their input.
    EXPECT_EQ(kind.StepUp(kind.MaxRaw()), kind.MaxRaw());
    EXPECT_EQ(kind.StepDown(kind.MinRaw()), kind.MinRaw());
  }
}

TEST(ChannelKind, FactoryGivesOneInstancePerClass) {
  // The factory hands out references to shared instances, so addresses compare equal for codes of
  // one class.
  EXPECT_EQ(&ChannelKindFor(77), &ChannelKindFor(78));
  EXPECT_EQ(&ChannelKindFor(13), &ChannelKindFor(13));
  // Unknown code 200 yields the same instance as code 0, a kind with zero bytes per reading.
  EXPECT_EQ(&ChannelKindFor(0), &ChannelKindFor(200));
  EXPECT_NE(&ChannelKindFor(13), &ChannelKindFor(14));
  for (const KindCase &c : SixteenBitKinds()) {
    // The mangled name of qz::<class> ends in the length and name of the class, then "E".
    const std::string name = c.name;
    EXPECT_TRUE(std::string(typeid(ChannelKindFor(c.code)).name())
                    .ends_with(std::to_string(name.size()) + name + "E"))
        << c.code;
  }
  // A successful dynamic_cast shows which base class each code's kind derives from.
  EXPECT_NE(dynamic_cast<const QvChTypeCELSIUS *>(&ChannelKindFor(209)), nullptr);
  EXPECT_NE(dynamic_cast<const QvChTypeILLUMINANCE *>(&ChannelKindFor(341)), nullptr);
  EXPECT_NE(dynamic_cast<const QvChTypeFloatingPointNumberType0 *>(&ChannelKindFor(66)), nullptr);
  EXPECT_NE(dynamic_cast<const QvChTypePrimitiveUINT16 *>(&ChannelKindFor(384)), nullptr);
  EXPECT_EQ(ChannelKindFor(200).BytesPerReading(), 0);
  EXPECT_EQ(ChannelKindFor(128).BytesPerReading(), 0);  // the factory knows only 129 and 146
  // These codes give four-byte kinds, unlike every code in the 16-bit table.
  for (int code : {333, 334, 589, 590}) EXPECT_EQ(ChannelKindFor(code).BytesPerReading(), 4);
}

TEST(ChannelKind, Examples) {
  // Celsius raws are tenths offset by 1000: raw 1000 is 0.0, and 63806 wraps to -1730, which is
  // -2730 tenths.
  EXPECT_EQ(ChannelKindFor(13).RawToDouble(1000), 0.0);
  EXPECT_EQ(ChannelKindFor(13).RawToDouble(63806), -273.0);
  // -0.05 is -0.5 tenths, which becomes -1 and so raw 999.
  EXPECT_EQ(ChannelKindFor(13).DoubleToRaw(-0.05), 999);
  EXPECT_EQ(ChannelKindFor(13).DoubleToRaw(25.3), 1253);
  EXPECT_EQ(ChannelKindFor(73).RawToInt(0x1FFF), 8190);
  // 0x1FFF holds 8190, and the next representable value is 8192 = 0x800 << 2, which is 0x2800.
  EXPECT_EQ(ChannelKindFor(73).StepUp(0x1FFF), 0x2800);
  EXPECT_EQ(ChannelKindFor(73).StepDown(0x2800), 0x1FFF);
  EXPECT_EQ(ChannelKindFor(73).StepUp(0xFFFF), 0xFFFF);
  // Illuminance is in hundredths of a lux: 8190 gives 81.9.
  EXPECT_EQ(ChannelKindFor(73).RawToDouble(0x1FFF), 81.9);
  // Out-of-range integers clamp: negatives to 0 and overflowing values to 0xFFFF.
  EXPECT_EQ(ChannelKindFor(73).IntToRaw(-5), 0);
  EXPECT_EQ(ChannelKindFor(73).IntToRaw(0x7FFFFFFF), 0xFFFF);
  EXPECT_EQ(ChannelKindFor(66).RawToInt(0x9FFF), -2);
  EXPECT_EQ(ChannelKindFor(66).RawToInt(0x8000), -4096);
  EXPECT_EQ(ChannelKindFor(66).IntToRaw(-4096), 0x9800);
  // 524160 is 4095 << 7, the largest positive value. Anything larger gives 0xF000, which is a CO2
  // error code.
  EXPECT_EQ(ChannelKindFor(66).IntToRaw(524160), 0x7FFF);
  EXPECT_EQ(ChannelKindFor(66).IntToRaw(600000), 0xF000);
  EXPECT_EQ(ChannelKindFor(66).IntToRaw(8191), 0x1FFF);  // 8190: the last bit is lost
  // 0x1004 is 4 << 1 = 8, in hundredths of a milliamp, so 0.08. 0x8FFF is -1, in tenths of a
  // millivolt, so -0.1.
  EXPECT_EQ(ChannelKindFor(129).RawToDouble(0x1004), 0.08);
  EXPECT_EQ(ChannelKindFor(146).RawToDouble(0x8FFF), -0.1);
  // Fahrenheit tenths: floor(Celsius tenths * 1.8) + 320, and back.
  EXPECT_EQ(ChannelKindFor(14).RawToInt(1253), 775);
  // 995 is -5 Celsius tenths; -5 * 1.8 = -9, plus 320 gives 311. 63806 is -2730 tenths, so -4914 +
  // 320 = -4594.
  EXPECT_EQ(ChannelKindFor(14).RawToInt(995), 311);
  EXPECT_EQ(ChannelKindFor(14).RawToInt(63806), -4594);
  EXPECT_EQ(ChannelKindFor(14).IntToRaw(775), 1253);
  // 32.0 °F is 320 tenths, which is 0 Celsius tenths and so raw 1000.
  EXPECT_EQ(ChannelKindFor(14).DoubleToRaw(32.0), 1000);
  EXPECT_EQ(ChannelKindFor(384).RawToInt(0x4005), -5);
  EXPECT_EQ(ChannelKindFor(384).IntToRaw(-5), 0x4005);
  // 20000 exceeds the 14-bit magnitude and clamps to 0x3FFF, which reads as 16383 thousandths,
  // that is 16.383.
  EXPECT_EQ(ChannelKindFor(384).IntToRaw(20000), 0x3FFF);
  EXPECT_EQ(ChannelKindFor(384).RawToDouble(0x3FFF), 16.383);
  // The null kind truncates toward zero and wraps to 16 bits: 65537 gives 1, and -1 gives 0xFFFF.
  EXPECT_EQ(ChannelKindFor(0).DoubleToRaw(65537.9), 1);
  EXPECT_EQ(ChannelKindFor(0).DoubleToRaw(-1.5), 0xFFFF);
  EXPECT_EQ(ChannelKindFor(341).RawToDouble(1), 1e-6);
  // 30.0 is 30000 thousandths, encoded as exponent 3 with mantissa 3750 (0x3EA6).
  EXPECT_EQ(ChannelKindFor(85).DoubleToRaw(30.0), 16038);
}

struct TextCase {
  int code;
  int raw;
  const char *withUnit;
  const char *withoutUnit;
};

TEST(ChannelKind, Texts) {
  // The cases pin the switch of prefix and digit count as values grow. For kind 73, 0x2FFF is
  // 16380 hundredths, shown as 163.8 lx, and 0x9800 is 1048576, shown as 10.48 klx.
  const TextCase cases[] = {
      {0, 0xFFFF, "65535", "65535"},
      {13, 1000, "0.0 °C", "0.0"},
      {13, 1253, "25.3 °C", "25.3"},
      {13, 995, "-0.5 °C", "-0.5"},
      {13, 63806, "-273.0 °C", "-273.0"},
      {13, 0xEEEE, "----", "----"},
      {14, 1000, "32.0 °F", "32.0"},
      {14, 1253, "77.5 °F", "77.5"},
      {14, 63806, "-459.4 °F", "-459.4"},
      {208, 1555, "55 %", "55"},
      {208, 2000, "100 %", "100"},
      {209, 1555, "55.5 %", "55.5"},
      {65, 10132, "1013.2 hPa", "1013.2"},
      {73, 5, "0.05 lx", "0.05"},
      {73, 45, "0.45 lx", "0.45"},
      {73, 123, "1.23 lx", "1.23"},
      {73, 1234, "12.34 lx", "12.34"},
      {73, 0x2FFF, "163.8 lx", "163.8"},   // 16380
      {73, 0x5FFF, "1310 lx", "1310"},     // 131040
      {73, 0x9800, "10.48 klx", "10.48"},  // 1048576
      {73, 0xDA4D, "216.0 klx", "216.0"},  // 21602304
      {73, 0xEEEE, "----", "----"},
      {85, 5, "0.005 mW/cm2", "0.005"},
      {85, 45, "0.045 mW/cm2", "0.045"},
      {85, 123, "0.123 mW/cm2", "0.123"},
      {85, 1234, "1.234 mW/cm2", "1.234"},
      {85, 0x2FFF, "16.38 mW/cm2", "16.38"},
      {85, 0x5FFF, "131.0 mW/cm2", "131.0"},
      {85, 0x9800, "1048 mW/cm2", "1048"},
      {85, 0xD800, "16.77 W/cm2", "16.77"},  // 16777216
      {329, 7, "7 lxh", "7"},
      {329, 4095, "4095 lxh", "4095"},
      {329, 0x2FFF, "16.38 klxh", "16.38"},
      {329, 0x5FFF, "131.0 klxh", "131.0"},
      {329, 0x9800, "1048 klxh", "1048"},
      {329, 0xDA4D, "21.60 Mlxh", "21.60"},
      {341, 7, "0.007 mW/cm2h", "0.007"},
      {341, 0x9800, "1048 mW/cm2h", "1048"},
      {341, 0xDA4D, "21.60 W/cm2h", "21.60"},
      {77, 123, "123 pulse", "123"},
      {77, 0xF002, "----", "----"},
      {352, 0x3FFF, "16383 pulse", "16383"},
      {352, 0x8000, "----", "----"},
      {384, 0x4005, "-5 mV", "-5"},
      {384, 0x8000, "----", "----"},
      {146, 0, "0.0 mV", "0.0"},
      {146, 5, "0.5 mV", "0.5"},
      {146, 12, "1.2 mV", "1.2"},
      {146, 123, "12.3 mV", "12.3"},
      {146, 1234, "123.4 mV", "123.4"},
      {146, 0x2FFF, "1.638 V", "1.638"},
      {146, 0x5FFF, "13.10 V", "13.10"},
      {146, 0x8FFF, "-0.1 mV", "-0.1"},
      {146, 0xF000, "-52.42 V", "-52.42"},
      {146, 0xF001, "----", "----"},
      {146, 0xF002, "----", "----"},
      {146, 0xF00F, "----", "----"},
      {129, 5, "0.05 mA", "0.05"},
      {129, 45, "0.45 mA", "0.45"},
      {129, 123, "1.23 mA", "1.23"},
      {129, 1234, "12.34 mA", "12.34"},
      {129, 0x2FFF, "163.8 mA", "163.8"},
      {129, 0x5FFF, "1.310 A", "1.310"},
      {129, 0x9FFF, "-0.02 mA", "-0.02"},
      {66, 400, "400 ppm", "400"},
      {66, 0x8FFF, "-1 ppm", "-1"},
      {66, 0xF000, "----", "----"},
      {66, 0xF005, "----", "----"},
  };
  // Each raw is rendered twice, and the two texts must differ only by the unit suffix given in the
  // table.
  for (const TextCase &c : cases) {
    QString with, without;
    ChannelKindFor(c.code).Text(c.raw, true, with);
    ChannelKindFor(c.code).Text(c.raw, false, without);
    EXPECT_EQ(with, QString::fromUtf8(c.withUnit)) << c.code << " raw " << c.raw;
    EXPECT_EQ(without, QString::fromUtf8(c.withoutUnit)) << c.code << " raw " << c.raw;
  }
}

TEST(ChannelKind, CumulativePulseUsesOnlyThirtyTwoBitOperations) {
  // Code 333 must yield a QvChTypePrimitiveUINT32, otherwise this reference cast throws
  // std::bad_cast.
  const auto &kind = dynamic_cast<const QvChTypePrimitiveUINT32 &>(ChannelKindFor(333));
  EXPECT_TRUE(kind.IsValidKind());
  EXPECT_EQ(kind.BytesPerReading(), 4);
  try {
    kind.RawToInt(5);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error &e) {
    // The 16-bit interface of this kind throws std::runtime_error carrying exactly this message.
    EXPECT_STREQ(e.what(), "使用禁止");
  }
  QString text;
  EXPECT_THROW(kind.IsError(0), std::runtime_error);
  EXPECT_THROW(kind.ErrorBytes(), std::runtime_error);
  EXPECT_THROW(kind.MaxRaw(), std::runtime_error);
  EXPECT_THROW(kind.MinRaw(), std::runtime_error);
  EXPECT_THROW(kind.StepUp(0), std::runtime_error);
  EXPECT_THROW(kind.StepDown(0), std::runtime_error);
  EXPECT_THROW(kind.IntToRaw(0), std::runtime_error);
  EXPECT_THROW(kind.RawToDouble(0), std::runtime_error);
  EXPECT_THROW(kind.DoubleToRaw(0), std::runtime_error);
  EXPECT_THROW(kind.Text(0, true, text), std::runtime_error);

  // The 32-bit interface spans the full unsigned range, and stepping saturates at both ends.
  EXPECT_EQ(kind.MaxRaw32(), 0xFFFFFFFFu);
  EXPECT_EQ(kind.MinRaw32(), 0u);
  EXPECT_EQ(kind.StepUp32(0xFFFFFFFEu), 0xFFFFFFFFu);
  EXPECT_EQ(kind.StepUp32(0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(kind.StepDown32(0), 0u);
  EXPECT_EQ(kind.StepDown32(7), 6u);
  EXPECT_EQ(kind.RawToInt32(0xFFFFFFFFu), 0xFFFFFFFFll);
  EXPECT_EQ(kind.IntToRaw32(kind.RawToInt32(123456789u)), 123456789u);
  EXPECT_EQ(kind.RawToDouble32(3000000000u), 3e9);
  // Doubles are rounded rather than truncated (41.95 gives 42); negatives clamp to 0 and overflow
  // clamps to 0xFFFFFFFF.
  EXPECT_EQ(kind.DoubleToRaw32(41.95), 42u);
  EXPECT_EQ(kind.DoubleToRaw32(-3), 0u);
  EXPECT_EQ(kind.DoubleToRaw32(1e12), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace qz
