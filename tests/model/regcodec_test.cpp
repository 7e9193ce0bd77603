/*
 * Checks the registration codec, which decodes registration data into PrmBase's group, relay and
 * remote-unit lists with SetRegistrationData and writes them back with EncodeRegistrations. A
 * golden fixture and random units of every model are put through round trips. The encoder must
 * turn down values its layout cannot hold. The decoder's result codes are checked for short,
 * mutated and malformed data, and a refusal must leave every list empty. Groups that share a name
 * must keep their own members across a save. Helpers build records byte by byte: a little-endian
 * length in bytes 0-1 and a tag in byte 2. Separate tests cover interval bytes, model names taken
 * from serials, and channel scale texts.
 */
#include "model/regcodec.h"
#include "common/modelcode.h"

#include "common/textconv.h"

#include "model/netconfig.h"
#include "model/prmbase.h"
#include "model/regchannel.h"
#include "model/settingsfile.h"
#include "tests/model/regfixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace qz::regcodec_test {
namespace {

using test::ExpectSameRegistrations;
using test::ExpectSameUnit;
using test::RegistrationFixture;

// Test names that hold multibyte characters are given as code-page 932 bytes. They are turned into
// a QString the same way a decoded name would be, so the two compare equal.
QString Cp932(const char *bytes) {
  return NarrowToCString(bytes, kCp932);
}

void SetUnits(PrmBase &prm, const char *units) {
  // UNITS is read when each unit is decoded, so it has to be set before SetRegistrationData. With
  // "1" the decoded units of the models that read it get tempUnit 1.
  prm.GetUINF()->paramMap["UNITS"] = Bytes(units, units + std::strlen(units));
}

// This is the channel that the decoder is expected to produce for a record in use with entryMode
// 1. Slope and offset are rounded to 5 significant digits, as a decoded scale is.
RegChannel InUseChannel(const char *slope, const char *offset, int digits, const char *unit,
                        double slopeValue, double offsetValue) {
  RegChannel c;
  c.inUse = 1;
  c.entryMode = 1;
  c.slopeText = slope;
  c.offsetText = offset;
  c.unitText = unit;
  c.scale.digits = digits;
  c.scale.slope.digits = 5;
  c.scale.slope.value = slopeValue;
  RoundSignificant(c.scale.slope);
  c.scale.offset.digits = 5;
  c.scale.offset.value = offsetValue;
  RoundSignificant(c.scale.offset);
  return c;
}

// An entry that the text form gives for "\n\n\n\n".
RegChannel UnusedChannel() {
  // The empty text form gives digits 5 and slope and offset rounded to 5 digits. It is not a plain
  // default RegChannel.
  RegChannel c;
  c.scale.digits = 5;
  c.scale.slope.digits = 5;
  RoundSignificant(c.scale.slope);
  c.scale.offset.digits = 5;
  RoundSignificant(c.scale.offset);
  return c;
}

RegGroup Group(std::uint32_t low, std::uint32_t high, const QString &name, std::uint8_t ch) {
  RegGroup g;
  g.groupIdLow = low;
  g.groupIdHigh = high;
  g.name = name;
  g.channel = ch;
  return g;
}

// Decoded units carry their group's identifier, name and channel, so the expected units start as
// copies of these.
RegRemoteUnit UnitIn(const RegGroup &g) {
  RegRemoteUnit u;
  u.groupIdLow = g.groupIdLow;
  u.groupIdHigh = g.groupIdHigh;
  u.groupName = g.name;
  u.channel = g.channel;
  return u;
}

void Limit(RegLimit &l, std::uint16_t lower, std::uint16_t upper, int lowerOn, int upperOn,
           std::uint16_t judge) {
  l.lower = lower;
  l.upper = upper;
  l.lowerOn = static_cast<std::uint8_t>(lowerOn);
  l.upperOn = static_cast<std::uint8_t>(upperOn);
  l.judgeTime = judge;
}

// The fixture's registrations as the layout gives them, for a set whose UNITS item is `units`.
void ExpectFixtureRegistrations(const PrmBase &prm, int units) {
  // The order of the expected groups, b before a, is the order the decoder lists them in.
  const RegGroup b = Group(1, 2, "B-grp", 9);
  const RegGroup a = Group(0x11223344, 0x55667788, Cp932("\x91\x71\x8C\xC9\x87\x40"), 5);

  ASSERT_EQ(prm.groups.size(), 2u);
  test::ExpectSameGroup(prm.groups[0], b);
  test::ExpectSameGroup(prm.groups[1], a);

  ASSERT_EQ(prm.relays.size(), 2u);
  RegRelay r1;
  r1.serial = 0x00A00001;
  r1.group = a;
  r1.number = 1;
  r1.route = 0;
  RegRelay r2 = r1;
  r2.serial = 0x00A00002;
  r2.number = 2;
  r2.route = 1;
  test::ExpectSameRelay(prm.relays[0], r1);
  test::ExpectSameRelay(prm.relays[1], r2);

  ASSERT_EQ(prm.remoteUnits.size(), 5u);

  RegRemoteUnit u821 = UnitIn(b);
  u821.serial = 0x00B80505;
  u821.number = 1;
  u821.recordInterval = 1;
  u821.kinds[0] = 13;
  u821.limits[0].judgeTime = 30;
  u821.limits[1].judgeTime = 30;
  u821.name = "ABCDEFGH";
  u821.interval2 = 255;
  // The QZ-821 takes tempUnit from the UNITS item. The QZ-828 below takes it from its own record,
  // and the QZ-857 does not set it.
  u821.tempUnit = units;
  ExpectSameUnit(prm.remoteUnits[0], u821);

  RegRemoteUnit u826 = UnitIn(a);
  u826.serial = 0x00BC0101;
  u826.number = 3;
  u826.warningsOn = 1;
  u826.autoDownloadOn = 1;
  u826.recordInterval = 600;
  u826.kinds[0] = 13;
  u826.kinds[1] = 208;
  u826.name = "RoomA";
  Limit(u826.limits[0], 0x0064, 0x0190, 1, 1, 5);
  Limit(u826.limits[1], 0x0020, 0x0300, 0, 1, 120);
  u826.interval2 = 7;
  u826.flag80 = 0x80;
  u826.tempUnit = units;
  ExpectSameUnit(prm.remoteUnits[1], u826);

  RegRemoteUnit u852 = UnitIn(a);
  u852.serial = 0x00C00202;
  // For the QZ-852 and QZ-857 the number packs two bytes, for example 0x0605 = 5 + 256 * 6.
  // RandomUnit builds numbers the same way.
  u852.number = 0x0605;
  u852.route = 2;
  u852.warningsOn = 1;
  u852.luxDownloadMask = 0x0C;
  u852.autoDownloadOn = 1;
  u852.recordInterval = 60;
  u852.name = Cp932("LUX\x87\x40");
  // Kinds 4 and 5 are above a byte. Their limits carry no lower bound or judgement time, as the
  // limits of RandomUnit show.
  u852.kinds = {73, 85, 13, 208, 329, 341};
  Limit(u852.limits[0], 0x0101, 0x0202, 0, 1, 30);
  Limit(u852.limits[1], 0x0303, 0x0404, 1, 0, 30);
  Limit(u852.limits[2], 0x0505, 0x0606, 1, 0, 1);
  Limit(u852.limits[3], 0x0707, 0x0808, 0, 1, 7620);
  Limit(u852.limits[4], 0, 0x1234, 0, 0, 0);
  Limit(u852.limits[5], 0, 0x5678, 0, 1, 0);
  u852.interval2 = 10;
  u852.luxByte39 = 0x11;
  u852.luxByte3A = 0x22;
  u852.tempUnit = units;
  ExpectSameUnit(prm.remoteUnits[2], u852);

  RegRemoteUnit u828 = UnitIn(a);
  u828.serial = 0x00C20303;
  u828.number = 7;
  u828.route = 1;
  u828.autoDownloadOn = 1;
  u828.recordInterval = 10;
  u828.kinds[0] = 0x93;
  u828.name = "VOLT";
  // A lower bound above the upper one is decoded as stored, without any reordering.
  Limit(u828.limits[0], 0xFF00, 0x0100, 1, 1, 180);
  u828.interval2 = 5;
  u828.sensorType = 0xA4;
  u828.rangeCode = 3;
  u828.rangeFlag4 = 0;
  u828.rangeFlag5 = 1;
  u828.rangeTop = 2;
  u828.tempUnit = 10;
  u828.modelByte27 = 0x33;
  u828.modelWord28 = 0x4455;
  u828.modelByte2A = 0x66;
  u828.channels = {InUseChannel("1.5", "-2", 3, "V", 1.5, -2.0), UnusedChannel()};
  ExpectSameUnit(prm.remoteUnits[3], u828);
  // The slope and offset keep the texts they were read as, not reformatted numbers.
  EXPECT_EQ(prm.remoteUnits[3].channels[0].scale.slope.displayText, "1.5");
  EXPECT_EQ(prm.remoteUnits[3].channels[0].scale.offset.displayText, "-2");

  RegRemoteUnit u857 = UnitIn(a);
  u857.serial = 0x00C40404;
  u857.number = 0x0A09;
  u857.warningsOn = 1;
  u857.co2DownloadMask = 0x01;
  u857.autoDownloadOn = 1;
  u857.recordInterval = 300;
  u857.name = "CO2";
  u857.kinds[0] = 66;
  u857.kinds[1] = 13;
  u857.kinds[2] = 208;
  Limit(u857.limits[0], 0x0011, 0x0022, 1, 1, 60);
  Limit(u857.limits[1], 0x0033, 0x0044, 1, 1, 2);
  Limit(u857.limits[2], 0x0055, 0x0066, 1, 1, 30);
  u857.interval2 = 12;
  u857.flag80 = 0x80;
  u857.co2Word30 = 0x0BB8;
  u857.co2Byte39 = 0x44;
  u857.co2Byte3A = 0;
  u857.co2Flag1 = 1;
  u857.co2Flag2 = 1;
  ExpectSameUnit(prm.remoteUnits[4], u857);
}

TEST(RegCodec, GoldenFixtureDecodesToTheLayoutsFields) {
  const Bytes data = RegistrationFixture();
  // The fixture has a known size, so a changed fixture fails here before any field test.
  ASSERT_EQ(data.size(), 564u);
  // The fixture is decoded once without UNITS and once with it set to "1", and only tempUnit
  // changes.
  for (int units : {0, 1}) {
    SCOPED_TRACE(units);
    PrmBase prm;
    if (units) SetUnits(prm, "1");
    ASSERT_EQ(prm.SetRegistrationData(data), kRegOk);
    ExpectFixtureRegistrations(prm, units);
  }
}

TEST(RegCodec, EncoderRoundTripsTheFixture) {
  PrmBase prm;
  SetUnits(prm, "1");
  ASSERT_EQ(prm.SetRegistrationData(RegistrationFixture()), kRegOk);
  Bytes encoded;
  // Encoding uses base serial 0x009A1234.
  ASSERT_EQ(EncodeRegistrations(prm, 0x009A1234, encoded), kRegEncodeOk);
  PrmBase back;
  SetUnits(back, "1");
  ASSERT_EQ(back.SetRegistrationData(encoded), kRegOk);
  ExpectSameRegistrations(prm, back);
  // The header carries the base serial; the records have their written sizes.
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 8),
            (Bytes{0x10, 0x00, 0xFB, 0x02, 0x34, 0x12, 0x9A, 0x00}));
  Bytes again;
  // Encoding what was decoded gives the same bytes again, so a load followed by a save changes
  // nothing.
  ASSERT_EQ(EncodeRegistrations(back, 0x009A1234, again), kRegEncodeOk);
  EXPECT_EQ(again, encoded);
}

// A unit of the model with every field that its record carries set at random.
RegRemoteUnit RandomUnit(std::mt19937 &rng, const RegGroup &g, int model, int number, int units) {
  // The helpers take the low bits of each draw. The seed is constant, so every run builds the same
  // units.
  auto byte = [&] { return static_cast<std::uint8_t>(rng() & 0xFF); };
  auto word = [&] { return static_cast<std::uint16_t>(rng() & 0xFFFF); };
  auto bit = [&] { return static_cast<std::uint8_t>(rng() & 1); };
  RegRemoteUnit u = UnitIn(g);
  // The model code sits at bit 17 and up, as ModelNameFromSerial reads it. The other bits are
  // random, so they must not affect which record layout is used.
  u.serial = (static_cast<std::uint32_t>(model) << 17) | (rng() & 0x1FFFF) | (rng() & 0xFF000000);
  u.route = byte();
  u.recordInterval = word();
  u.warningsOn = bit();
  u.flag80 = bit() ? 0x80 : 0;
  // Each name is at most 8 bytes, since the encoder turns down nine.
  static const char *kNames[] = {"", "A", "ABCDEFGH", "\x87\x40\x87\x41", "\x83\x65\x83\x58"};
  u.name = NarrowToCString(kNames[rng() % 5], kCp932);
  // Upper-only limits leave the lower bound and judgement time untouched. A judgement time is
  // drawn through DecodeIntervalByte, so it is a value an interval byte can hold and the encoder
  // does not turn it down.
  auto limit = [&](RegLimit &l, bool lower) {
    l.upper = word();
    l.upperOn = bit();
    if (lower) {
      l.lower = word();
      l.lowerOn = bit();
      l.judgeTime = DecodeIntervalByte(byte());
    }
  };
  switch (model) {
    case kModelQz852: {
      const int n = number;
      // The low byte holds n and the high byte holds n + 1. For n = 5 that gives 0x0605.
      u.number = n + 256 * (n + 1);
      static const std::uint8_t kMasks[] = {0, 0x03, 0x0C, 0x0F};
      u.luxDownloadMask = kMasks[rng() % 4];
      // autoDownloadOn is set to agree with the mask, since the round trip compares both.
      u.autoDownloadOn = u.luxDownloadMask != 0;
      for (int c = 0; c < 4; ++c) {
        u.kinds[c] = byte();
        limit(u.limits[c], true);
      }
      // These two kinds are constant values above a byte, as in the fixture. They are not random,
      // because the encoder turns down a random kind above a byte.
      u.kinds[4] = 329;
      u.kinds[5] = 341;
      limit(u.limits[4], false);
      limit(u.limits[5], false);
      u.interval2 = byte();
      u.luxByte39 = byte();
      u.luxByte3A = byte();
      u.tempUnit = units;
      break;
    }
    case kModelQz828: {
      u.number = number;
      u.autoDownloadOn = bit();
      u.kinds[0] = byte();
      limit(u.limits[0], true);
      // The QZ-828 interval goes through the raw decoding, which keeps 0 as 0 where the seconds
      // decoding gives 30.
      u.interval2 = DecodeIntervalByteRaw(byte());
      u.sensorType = byte();
      // These fields are drawn within their bit widths: 4 bits for the range code, one bit per
      // flag and 2 bits for the top.
      u.rangeCode = byte() & 0x0F;
      u.rangeFlag4 = bit();
      u.rangeFlag5 = bit();
      u.rangeTop = byte() & 3;
      u.tempUnit = byte();
      u.modelByte27 = byte();
      u.modelWord28 = word();
      u.modelByte2A = byte();
      // The first text is the empty channel form, and the others are channels in use.
      static const char *kRecords[] = {"\n\n\n\n", "1.5\n-2\n3\nV\n", "0.001\n100\n9\nmA\n",
                                       "-12.5\n0\n4\n\x83\x70\n"};
      u.channels.clear();
      for (int c = 0; c < 2; ++c) {
        RegChannel ch;
        ParseChannelRecord(kRecords[rng() % 4], ch);
        u.channels.push_back(ch);
      }
      break;
    }
    case kModelQz857: {
      const int n = number;
      u.number = n + 256 * (n + 1);
      static const std::uint8_t kMasks[] = {0, 0x01, 0x06, 0x07};
      u.co2DownloadMask = kMasks[rng() % 4];
      u.autoDownloadOn = u.co2DownloadMask != 0;
      for (int c = 0; c < 3; ++c) {
        u.kinds[c] = byte();
        limit(u.limits[c], true);
      }
      u.interval2 = byte();
      u.co2Word30 = word();
      u.co2Byte39 = byte();
      // 3 is never drawn for this byte. Every other byte value has to survive the round trip.
      do u.co2Byte3A = byte();
      while (u.co2Byte3A == 3);
      u.co2Flag1 = bit();
      u.co2Flag2 = bit();
      break;
    }
    // QZ-821, QZ-822, QZ-826 and QZ-831 share this layout: two kinds and two limits.
    default:
      u.number = number;
      u.autoDownloadOn = bit();
      u.kinds[0] = byte();
      u.kinds[1] = byte();
      limit(u.limits[0], true);
      limit(u.limits[1], true);
      u.interval2 = byte();
      u.tempUnit = units;
      break;
  }
  return u;
}

// Each of 50 rounds builds 3 groups, each with 2 relays and one unit of each of the 7 models. It
// then checks that encode followed by decode gives back the same registrations.
TEST(RegCodec, EveryItemOfEveryRecordTypeSurvivesEncodeThenDecode) {
  std::mt19937 rng(1234);
  const int models[] = {kModelQz821, kModelQz822, kModelQz826, kModelQz831,
                        kModelQz852, kModelQz828, kModelQz857};
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    PrmBase prm;
    SetUnits(prm, "1");
    for (int g = 0; g < 3; ++g) {
      // The channel is cast to a byte, so any random value is one the layout can hold.
      const RegGroup group =
          Group(rng(), rng(), QString("G%1").arg(g), static_cast<std::uint8_t>(rng()));
      prm.AddGroup(group);
      for (int r = 1; r <= 2; ++r) {
        RegRelay relay;
        relay.serial = rng();
        relay.group = group;
        relay.number = static_cast<std::uint8_t>(r);
        relay.route = static_cast<std::uint8_t>(rng());
        prm.AddRelay(relay);
      }
      int number = 1;
      for (int model : models) {
        prm.AddRemoteUnit(RandomUnit(rng, group, model, number, 1));
        // Unit numbers are odd: 1, 3, 5 and so on.
        number += 2;
      }
    }
    Bytes encoded;
    ASSERT_EQ(EncodeRegistrations(prm, rng(), encoded), kRegEncodeOk);
    PrmBase back;
    SetUnits(back, "1");
    ASSERT_EQ(back.SetRegistrationData(encoded), kRegOk);
    ExpectSameRegistrations(prm, back);
    // After a failing round the loop stops, so a single fault does not repeat its output 50 times.
    if (testing::Test::HasFailure()) break;
  }
}

TEST(RegCodec, EncoderRefusesWhatTheLayoutCannotHold) {
  // Each case starts from a QZ-821 unit that would encode, and changes one field so that field
  // alone decides the result.
  const RegGroup g = Group(1, 2, "G", 1);
  struct Case {
    const char *what;
    void (*change)(RegRemoteUnit &);
    int result;
  } cases[] = {
      {"name of nine bytes", [](RegRemoteUnit &u) { u.name = "ABCDEFGHI"; }, kRegEncodeNameTooLong},
      {"name the ANSI code page cannot hold",
       [](RegRemoteUnit &u) { u.name = QStringLiteral("Ä😀"); }, kRegEncodeNameNotAnsi},
      {"judgement time 7621 s", [](RegRemoteUnit &u) { u.limits[0].judgeTime = 7621; },
       kRegEncodeBadValue},
      {"model without a record", [](RegRemoteUnit &u) { u.serial = 95u << 17; },
       kRegEncodeBadModel},
      {"kind above a byte", [](RegRemoteUnit &u) { u.kinds[0] = 256; }, kRegEncodeBadValue},
  };
  for (const Case &c : cases) {
    PrmBase prm;
    RegRemoteUnit u = UnitIn(g);
    u.serial = static_cast<std::uint32_t>(kModelQz821) << 17;
    // Judgement times of 30 s are encodable, unlike 0, which EncodeIntervalByte refuses.
    u.limits[0].judgeTime = 30;
    u.limits[1].judgeTime = 30;
    c.change(u);
    prm.AddRemoteUnit(u);
    Bytes out;
    EXPECT_EQ(EncodeRegistrations(prm, 0, out), c.result) << c.what;
    // On refusal nothing is written to the output.
    EXPECT_TRUE(out.empty());
  }
}

TEST(RegCodec, EveryPrefixIsRefusedAndLeavesTheListsEmpty) {
  const Bytes data = RegistrationFixture();
  // Every proper prefix is refused: length 0 as no data and every other length as truncated. No
  // partial list is kept.
  for (std::size_t n = 0; n < data.size(); ++n) {
    PrmBase prm;
    const int rc = prm.SetRegistrationData(Bytes(data.begin(), data.begin() + n));
    EXPECT_NE(rc, kRegOk) << n;
    EXPECT_EQ(rc, n == 0 ? kRegNoData : kRegTruncated) << n;
    EXPECT_TRUE(prm.groups.empty() && prm.relays.empty() && prm.remoteUnits.empty()) << n;
  }
}

// 4000 copies of the fixture each get 1 to 4 random edits: overwrite a byte, flip one bit, delete
// a byte or insert a byte. Whatever the result, a failed decode must leave all lists empty.
TEST(RegCodec, RandomMutationsDecodeWithoutFault) {
  const Bytes data = RegistrationFixture();
  std::mt19937 rng(42);
  int decoded = 0;
  for (int i = 0; i < 4000; ++i) {
    Bytes m = data;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % m.size();
      switch (rng() % 4) {
        case 0:
          m[at] = static_cast<std::uint8_t>(rng());
          break;
        case 1:
          m[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          break;
        case 2:
          m.erase(m.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        default:
          m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
          break;
      }
      // A run of deletes can empty the buffer, so a byte is put back to keep `rng() % m.size()`
      // defined for the next edit.
      if (m.empty()) m.push_back(0xFB);
    }
    PrmBase prm;
    const int rc = prm.SetRegistrationData(m);
    if (rc == kRegOk) {
      ++decoded;
    } else {
      EXPECT_TRUE(prm.groups.empty() && prm.relays.empty() && prm.remoteUnits.empty());
    }
  }
  // Mutations of names and limits still decode; the run exercised both outcomes.
  EXPECT_GT(decoded, 0);
}

// Builds a zeroed record of `size` bytes with its length little-endian in bytes 0-1 and its tag in
// byte 2.
Bytes Record(std::size_t size, std::uint8_t tag) {
  Bytes b(size, 0);
  b[0] = static_cast<std::uint8_t>(size);
  b[1] = static_cast<std::uint8_t>(size >> 8);
  b[2] = tag;
  return b;
}

// Overwrites only the length field, so the bytes on disk and their claimed length can disagree.
Bytes WithLength(Bytes record, std::uint16_t length) {
  record[0] = static_cast<std::uint8_t>(length);
  record[1] = static_cast<std::uint8_t>(length >> 8);
  return record;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Byte 3 of a header is its group count.
Bytes Header(int groups, std::uint8_t tag = kRegTagHeader) {
  Bytes h = Record(16, tag);
  h[3] = static_cast<std::uint8_t>(groups);
  return h;
}

// In a group record, byte 3 holds the relay count and byte 4 the unit count. The name starts at
// 0x10.
Bytes GroupRecord(int relays, int units, const char *name = "G", std::uint8_t tag = kRegTagGroup) {
  Bytes g = Record(32, tag);
  g[3] = static_cast<std::uint8_t>(relays);
  g[4] = static_cast<std::uint8_t>(units);
  std::memcpy(g.data() + 0x10, name, std::strlen(name));
  return g;
}

// Only bytes 6-8 of the serial are written. model << 17 fits there for any code below 128.
Bytes UnitRecord(std::uint8_t tag, int model, std::size_t size = 64) {
  Bytes u = Record(size, tag);
  const std::uint32_t serial = static_cast<std::uint32_t>(model) << 17;
  u[0x06] = static_cast<std::uint8_t>(serial);
  u[0x07] = static_cast<std::uint8_t>(serial >> 8);
  u[0x08] = static_cast<std::uint8_t>(serial >> 16);
  return u;
}

// With tag 0x00 in the header the data counts as empty and is accepted with no groups. A unit of
// model 95 is skipped and the unit after it is still read. Tag 0xF8 is expected to need more than
// 64 bytes, so that record is refused as truncated. A length of 33 claims one byte more than the
// data holds.
TEST(RegCodec, ResultsOfTheDecoder) {
  struct Case {
    const char *what;
    Bytes data;
    int result;
    std::size_t groups, relays, units;
  } cases[] = {
      {"header of tag 0x00 with groups", Cat({Header(5, 0x00)}), kRegOk, 0, 0, 0},
      {"bare tag 0x00", Bytes{0, 0, 0}, kRegOk, 0, 0, 0},
      {"no groups", Header(0), kRegOk, 0, 0, 0},
      {"first record not a header", Header(0, 0xFC), kRegBadHeader, 0, 0, 0},
      {"group record of another tag", Cat({Header(1), GroupRecord(0, 0, "G", 0xFD)}), kRegBadGroup,
       0, 0, 0},
      {"relays of tag 0x00 are taken",
       Cat({Header(1), GroupRecord(2, 0), Record(16, 0x00), Record(16, 0x00)}), kRegOk, 1, 2, 0},
      {"unit record of another tag",
       Cat({Header(1), GroupRecord(0, 1), UnitRecord(0xFD, kModelQz821)}), kRegBadUnit, 0, 0, 0},
      {"unit of an unknown model is passed over",
       Cat({Header(1), GroupRecord(0, 2), UnitRecord(0xFE, 95), UnitRecord(0xFE, kModelQz821)}),
       kRegOk, 1, 0, 1},
      {"0xF8 unit in a 64-byte record",
       Cat({Header(1), GroupRecord(0, 1), UnitRecord(0xF8, kModelQz828, 64)}), kRegTruncated, 0, 0,
       0},
      {"record length below its fields", Cat({Header(1), WithLength(GroupRecord(0, 0), 8)}),
       kRegTruncated, 0, 0, 0},
      {"record length zero", Cat({Header(1), WithLength(GroupRecord(0, 0), 0)}), kRegTruncated, 0,
       0, 0},
      {"record length past the end", Cat({Header(1), WithLength(GroupRecord(0, 0), 33)}),
       kRegTruncated, 0, 0, 0},
      {"more groups than records", Cat({Header(2), GroupRecord(0, 0)}), kRegTruncated, 0, 0, 0},
  };
  for (const Case &c : cases) {
    PrmBase prm;
    EXPECT_EQ(prm.SetRegistrationData(c.data), c.result) << c.what;
    EXPECT_EQ(prm.groups.size(), c.groups) << c.what;
    EXPECT_EQ(prm.relays.size(), c.relays) << c.what;
    EXPECT_EQ(prm.remoteUnits.size(), c.units) << c.what;
  }
  // Decoding without a target PrmBase is refused with its own code, before the data is looked at.
  PrmBaseRegInfo codec;
  EXPECT_EQ(DecodeRegistrations(Header(0), nullptr, codec), kRegNoTarget);
  PrmBase prm;
  EXPECT_EQ(DecodeRegistrations({}, &prm, codec), kRegNoData);
}

// A group record of the given name, identifier and channel.
Bytes NamedGroup(int relays, int units, const char *name, std::uint32_t low, std::uint32_t high,
                 std::uint8_t channel) {
  // Byte 5 holds the channel. The low and high identifiers sit at bytes 8-11 and 12-15, low byte
  // first.
  Bytes g = GroupRecord(relays, units, name);
  g[0x05] = channel;
  for (int i = 0; i < 4; ++i) {
    g[0x08 + i] = static_cast<std::uint8_t>(low >> (8 * i));
    g[0x0C + i] = static_cast<std::uint8_t>(high >> (8 * i));
  }
  return g;
}

// Byte 3 holds the relay number and bytes 6-9 the serial.
Bytes RelayRecord(std::uint8_t number, std::uint32_t serial) {
  Bytes r = Record(16, kRegTagRelay);
  r[0x03] = number;
  for (int i = 0; i < 4; ++i) r[0x06 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
  return r;
}

Bytes Qz821Record(std::uint8_t number, std::uint8_t serialLow, const char *name) {
  Bytes u = UnitRecord(kRegTagUnit, kModelQz821);
  u[0x03] = number;
  // This overwrites byte 6, which model << 17 leaves zero, so the model bits in bytes 7-8 stay
  // intact.
  u[0x06] = serialLow;
  std::memcpy(u.data() + 0x10, name, std::strlen(name));
  return u;
}

// The settings utility lets two groups carry one name. Both are kept, the one read later first;
// a lookup by name finds that one; each group keeps its own members; and the lists go back into
// registration data that decodes to the same lists.
TEST(RegCodec, TwoGroupsOfOneNameAreBothKeptAndEncodedBack) {
  // Two groups are both named SAME but have different identifiers (1, 2 and 3, 4) and channels.
  // Each group has its own relay and unit.
  const Bytes data = Cat({Header(2), NamedGroup(1, 1, "SAME", 1, 2, 1), RelayRecord(1, 0x00A00001),
                          Qz821Record(1, 0x01, "FIRST"), NamedGroup(1, 1, "SAME", 3, 4, 2),
                          RelayRecord(1, 0x00A00002), Qz821Record(2, 0x02, "SECOND")});
  PrmBase prm;
  ASSERT_EQ(prm.SetRegistrationData(data), kRegOk);
  EXPECT_EQ(prm.RegistrationResult(), kRegOk);
  ASSERT_EQ(prm.groups.size(), 2u);
  // The group read last is listed first.
  test::ExpectSameGroup(prm.groups[0], Group(3, 4, "SAME", 2));
  test::ExpectSameGroup(prm.groups[1], Group(1, 2, "SAME", 1));
  ASSERT_EQ(prm.relays.size(), 2u);
  ASSERT_EQ(prm.remoteUnits.size(), 2u);
  // 99 is not a valid index, so a result of 0 shows the lookup wrote the position.
  std::size_t pos = 99;
  ASSERT_TRUE(prm.FindGroupByName("SAME", pos));
  EXPECT_EQ(pos, 0u);

  // The network model gives each group its own relay and unit.
  std::vector<GroupInfo> groups;
  ASSERT_TRUE(BuildGroupInfoList(prm, groups));
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_EQ(groups[0].relays.size(), 1u);
  EXPECT_EQ(groups[0].relays[0].serial, 0x00A00002u);
  ASSERT_EQ(groups[0].units.size(), 1u);
  EXPECT_EQ(groups[0].units[0].NameText(), "SECOND");
  EXPECT_EQ(groups[0].relayCount, 1);
  EXPECT_EQ(groups[0].remoteCount, 1);
  ASSERT_EQ(groups[1].relays.size(), 1u);
  EXPECT_EQ(groups[1].relays[0].serial, 0x00A00001u);
  ASSERT_EQ(groups[1].units.size(), 1u);
  EXPECT_EQ(groups[1].units[0].NameText(), "FIRST");

  // Round trip: encoded, decoded, encoded again.
  Bytes encoded;
  ASSERT_EQ(EncodeRegistrations(prm, 0x009A0001, encoded), kRegEncodeOk);
  PrmBase again;
  ASSERT_EQ(again.SetRegistrationData(encoded), kRegOk);
  ExpectSameRegistrations(prm, again);
  Bytes encodedAgain;
  ASSERT_EQ(EncodeRegistrations(again, 0x009A0001, encodedAgain), kRegEncodeOk);
  EXPECT_EQ(encodedAgain, encoded);
  // The group read first is written first, with its own members.
  PrmBaseRegInfo codec;
  // Reading the encoded data from its start shows the group read first in the source, id low 1, is
  // written first. The list order and the write order differ.
  RegCursor cursor{&encoded, 0};
  RegHeader header;
  ASSERT_EQ(codec.DecodeHeader(cursor, header), 0);
  EXPECT_EQ(header.groupCount, 2);
  RegGroupHead first;
  ASSERT_EQ(codec.DecodeGroup(cursor, first), 0);
  EXPECT_EQ(first.group.groupIdLow, 1u);
  EXPECT_EQ(first.relayCount, 1);
  EXPECT_EQ(first.unitCount, 1);

  // Groups of other names are unaffected.
  EXPECT_EQ(
      prm.SetRegistrationData(Cat({Header(2), GroupRecord(0, 0, "ONE"), GroupRecord(0, 0, "TWO")})),
      kRegOk);
  // Loading new data replaces the lists rather than adding to them. The result is 2 groups, not 4.
  EXPECT_EQ(prm.groups.size(), 2u);
}

// The members of each group, as the network model lists them: "relay serial" and "unit name"
// texts per group, in group order.
std::vector<std::vector<std::string>> Membership(const PrmBase &prm) {
  // Turns each group's members into text, so whole memberships can be compared with one EXPECT_EQ.
  std::vector<GroupInfo> groups;
  EXPECT_TRUE(BuildGroupInfoList(prm, groups));
  std::vector<std::vector<std::string>> out;
  for (const GroupInfo &g : groups) {
    std::vector<std::string> members;
    for (const RelayInfo &r : g.relays) members.push_back("relay " + std::to_string(r.serial));
    for (const RemoteUnitInfo &u : g.units) members.push_back("unit " + u.NameText());
    out.push_back(members);
  }
  return out;
}

// Groups of one name that also agree in identifier and channel are told apart by the order they
// were read in: each keeps its own members, also members of one number, and a save writes every
// member back into the group it was read in, in the order read, whatever other groups of the name
// lie between them.
TEST(RegCodec, MembersOfEqualGroupsOfOneNameKeepTheirGroupAndOrder) {
  // The first and third SAME groups match in identifier and channel. Relay number 1 occurs in all
  // three groups and unit number 1 in two. Only the read order can tell them apart.
  const Bytes data =
      Cat({Header(3), NamedGroup(1, 1, "SAME", 1, 2, 1), RelayRecord(1, 0xA1),
           Qz821Record(1, 0x01, "FIRST"), NamedGroup(1, 0, "SAME", 5, 6, 1), RelayRecord(1, 0xB1),
           NamedGroup(2, 1, "SAME", 1, 2, 1), RelayRecord(1, 0xA2), RelayRecord(2, 0xA3),
           Qz821Record(1, 0x02, "SECOND")});
  PrmBase prm;
  ASSERT_EQ(prm.SetRegistrationData(data), kRegOk);
  const auto serials = [](const PrmBase &p) {
    std::vector<std::uint32_t> out;
    for (const RegRelay &r : p.relays) out.push_back(r.serial);
    return out;
  };
  const std::vector<std::uint32_t> readOrder{0xA1, 0xB1, 0xA2, 0xA3};
  // The relay list keeps the read order, while the group list is reversed.
  EXPECT_EQ(serials(prm), readOrder);
  // The group read last comes first.
  const std::vector<std::vector<std::string>> expected{
      {"relay " + std::to_string(0xA2), "relay " + std::to_string(0xA3), "unit SECOND"},
      {"relay " + std::to_string(0xB1)},
      {"relay " + std::to_string(0xA1), "unit FIRST"}};
  EXPECT_EQ(Membership(prm), expected);

  // Saved and read again, twice: the same lists, members and bytes.
  Bytes encoded;
  ASSERT_EQ(EncodeRegistrations(prm, 0x009A0001, encoded), kRegEncodeOk);
  PrmBase again;
  ASSERT_EQ(again.SetRegistrationData(encoded), kRegOk);
  ExpectSameRegistrations(prm, again);
  EXPECT_EQ(serials(again), readOrder);
  EXPECT_EQ(Membership(again), expected);
  Bytes encodedAgain;
  ASSERT_EQ(EncodeRegistrations(again, 0x009A0001, encodedAgain), kRegEncodeOk);
  EXPECT_EQ(encodedAgain, encoded);
  // The dump lists every member once, with its own group.
  const QString dump = DumpSettings(again);
  // Each of the three groups has its own relay 1 in the dump, and the dump follows the group
  // list's order.
  EXPECT_EQ(dump.count(QStringLiteral("relay 1")), 3) << dump.toStdString();
  EXPECT_LT(dump.indexOf(QStringLiteral("serial 000000A2")),
            dump.indexOf(QStringLiteral("serial 000000B1")))
      << dump.toStdString();
  EXPECT_LT(dump.indexOf(QStringLiteral("serial 000000B1")),
            dump.indexOf(QStringLiteral("serial 000000A1")))
      << dump.toStdString();
}

// Members of one number in one group keep the order they were read in, so a save writes them
// back as they were.
TEST(RegCodec, MembersOfEqualNumberKeepTheirOrder) {
  // Two relays and two units share number 1 in one group. They must neither merge nor swap.
  const Bytes data = Cat({Header(1), NamedGroup(2, 2, "G", 1, 2, 1), RelayRecord(1, 0x00A00001),
                          RelayRecord(1, 0x00A00002), Qz821Record(1, 0x01, "FIRST"),
                          Qz821Record(1, 0x02, "SECOND")});
  PrmBase prm;
  ASSERT_EQ(prm.SetRegistrationData(data), kRegOk);
  ASSERT_EQ(prm.relays.size(), 2u);
  EXPECT_EQ(prm.relays[0].serial, 0x00A00001u);
  EXPECT_EQ(prm.relays[1].serial, 0x00A00002u);
  ASSERT_EQ(prm.remoteUnits.size(), 2u);
  EXPECT_EQ(prm.remoteUnits[0].name, "FIRST");
  EXPECT_EQ(prm.remoteUnits[1].name, "SECOND");

  Bytes encoded;
  ASSERT_EQ(EncodeRegistrations(prm, 0x009A0001, encoded), kRegEncodeOk);
  PrmBase again;
  ASSERT_EQ(again.SetRegistrationData(encoded), kRegOk);
  ExpectSameRegistrations(prm, again);
  Bytes encodedAgain;
  ASSERT_EQ(EncodeRegistrations(again, 0x009A0001, encodedAgain), kRegEncodeOk);
  EXPECT_EQ(encodedAgain, encoded);
}

// The decoder moves on by each record's length field, not by a constant size. The 4 extra bytes of
// relay 1 are skipped, so byte 6 of relay 2 gives serial 0x22.
TEST(RegCodec, RecordsFollowTheirLengthField) {
  // Relay 1 is 20 bytes long; relay 2 starts 20 bytes after it.
  Bytes r1 = Record(20, kRegTagRelay);
  r1[3] = 1;
  Bytes r2 = Record(16, kRegTagRelay);
  r2[3] = 2;
  r2[6] = 0x22;
  PrmBase prm;
  ASSERT_EQ(prm.SetRegistrationData(Cat({Header(1), GroupRecord(2, 0), r1, r2})), kRegOk);
  ASSERT_EQ(prm.relays.size(), 2u);
  EXPECT_EQ(prm.relays[1].number, 2);
  EXPECT_EQ(prm.relays[1].serial, 0x22u);
}

TEST(RegCodec, UnitsItemIsReadWhenTheUnitIsDecoded) {
  // A zeroed QZ-826 record, so only the UNITS item can make tempUnit differ.
  const Bytes data = Cat({Header(1), GroupRecord(0, 1), UnitRecord(0xFE, kModelQz826)});
  PrmBase withUnits;
  SetUnits(withUnits, "1");
  ASSERT_EQ(withUnits.SetRegistrationData(data), kRegOk);
  EXPECT_EQ(withUnits.remoteUnits.at(0).tempUnit, 1);
  PrmBase without;
  ASSERT_EQ(without.SetRegistrationData(data), kRegOk);
  EXPECT_EQ(without.remoteUnits.at(0).tempUnit, 0);
}

// With bit 7 set the low bits are seconds: 0x85 gives 5 s. With bit 7 clear they are minutes: 0x05
// gives 300 s, and 0x7F gives 127 min, which is 7620 s. A value of 0 decodes to 30 s, or to 0 in
// raw form.
TEST(RegCodec, IntervalBytes) {
  struct Case {
    std::uint8_t byte;
    std::uint16_t seconds, raw;
  } cases[] = {{0x85, 5, 5},       {0x05, 300, 300}, {0x80, 30, 0},   {0x00, 30, 0},
               {0x7F, 7620, 7620}, {0x81, 1, 1},     {0x02, 120, 120}};
  for (const Case &c : cases) {
    EXPECT_EQ(DecodeIntervalByte(c.byte), c.seconds) << int(c.byte);
    EXPECT_EQ(DecodeIntervalByteRaw(c.byte), c.raw) << int(c.byte);
  }
  for (int b = 0; b < 256; ++b) {
    const auto seconds = DecodeIntervalByte(static_cast<std::uint8_t>(b));
    const auto back = EncodeIntervalByte(seconds);
    // The encoded byte need not be the original, since 0x00 and 0x80 both decode to 30 s. It only
    // has to decode to the same seconds.
    ASSERT_TRUE(back) << b;
    EXPECT_EQ(DecodeIntervalByte(*back), seconds) << b;
    const auto raw = DecodeIntervalByteRaw(static_cast<std::uint8_t>(b));
    // The raw form accepts 0, which the seconds form turns down.
    const auto rawBack = EncodeIntervalByte(raw, true);
    ASSERT_TRUE(rawBack) << b;
    EXPECT_EQ(DecodeIntervalByteRaw(*rawBack), raw) << b;
  }
  // 61 s fits the seconds form: 0x80 | 61 is 0xBD.
  EXPECT_EQ(EncodeIntervalByte(61), std::optional<std::uint8_t>(0xBD));
  // 7621 s is above 127 minutes, 0 has no encoding, and 128 minutes needs 8 bits of minutes.
  EXPECT_FALSE(EncodeIntervalByte(7621));
  EXPECT_FALSE(EncodeIntervalByte(0));
  EXPECT_FALSE(EncodeIntervalByte(128 * 60));
}

TEST(RegCodec, ModelNames) {
  struct Case {
    int code;
    const char *name;
  } cases[] = {{77, "QZ-800C"}, {92, "QZ-821"}, {93, "QZ-822"}, {94, "QZ-826"}, {99, "QZ-831"},
               {96, "QZ-852"},  {97, "QZ-828"}, {98, "QZ-857"}, {95, ""},       {0, ""}};
  for (const Case &c : cases) {
    // The model code is read from bit 17 up, and the low bits 0x1234 do not matter. Codes without
    // a name, such as 95 and 0, give an empty text.
    EXPECT_EQ(ModelNameFromSerial((static_cast<std::uint32_t>(c.code) << 17) | 0x1234),
              QString(c.name))
        << c.code;
  }
}

TEST(RegChannel, DecimalNumberTexts) {
  // A leading zero is accepted only without a fraction ("007" but not "00.5"). A point needs
  // digits on both sides, and an exponent needs digits.
  for (const char *ok : {"1", "-0.5", "+10.25e-3", "007", "0.5", "10.5", "1E5", "-3e+2"}) {
    EXPECT_TRUE(IsDecimalNumberText(ok)) << ok;
  }
  for (const char *bad : {"00.5", "01.5", ".5", "1.", "1e", "1,5", "", "+", "1 ", "0x10"}) {
    EXPECT_FALSE(IsDecimalNumberText(bad)) << bad;
  }
}

TEST(RegChannel, ScaleFromTexts) {
  RegChannel c;
  c.entryMode = 0;
  c.x1Text = "0";
  c.y1Text = "0";
  c.x2Text = "20";
  c.y2Text = "100";
  // The points (0, 0) and (20, 100) give slope (100 - 0) / (20 - 0) = 5 and offset 0 - 5 * 0 = 0.
  ASSERT_EQ(ComputeChannelScale(c), 0);
  EXPECT_EQ(c.scale.slope.value, 5.0);
  EXPECT_EQ(c.scale.offset.value, 0.0);

  struct Case {
    int mode;
    const char *s, *o, *x1, *y1, *x2, *y2;
    int result;
  } cases[] = {
      {1, "a", "1", "", "", "", "", -110},     {1, "1", "1,0", "", "", "", "", -120},
      {0, "", "", "x", "1", "2", "3", -210},   {0, "", "", "1", "", "2", "3", -220},
      {0, "", "", "1", "1", ".2", "3", -230},  {0, "", "", "1", "1", "2", "3e", -240},
      {0, "", "", "2", "1", "2.0", "3", -250},
  };
  // Each bad text has its own code: -110 and -120 for the slope and offset of entry mode 1, and
  // -210 to -240 for x1, y1, x2 and y2 of mode 0. -250 is for x1 equal to x2, as with 2 and 2.0,
  // where no slope exists. On any failure the previous scale stays.
  for (const Case &k : cases) {
    RegChannel ch;
    ch.entryMode = k.mode;
    ch.slopeText = k.s;
    ch.offsetText = k.o;
    ch.x1Text = k.x1;
    ch.y1Text = k.y1;
    ch.x2Text = k.x2;
    ch.y2Text = k.y2;
    const ChannelScale before = ch.scale;
    EXPECT_EQ(ComputeChannelScale(ch), k.result);
    EXPECT_EQ(ch.scale.slope.value, before.slope.value);
    EXPECT_EQ(ch.scale.offset.value, before.offset.value);
  }
}

TEST(RegChannel, TextForm) {
  // A channel record is four lines: slope, offset, digits and unit.
  EXPECT_EQ(FormatChannelRecord(RegChannel()), "\n\n\n\n");
  RegChannel c;
  ParseChannelRecord("0.25\n-1.5\n3\nmA\n", c);
  EXPECT_EQ(c.inUse, 1);
  EXPECT_EQ(c.slopeText, "0.25");
  EXPECT_EQ(c.offsetText, "-1.5");
  EXPECT_EQ(c.scale.digits, 3);
  EXPECT_EQ(c.unitText, "mA");
  EXPECT_EQ(c.scale.slope.value, 0.25);
  EXPECT_EQ(FormatChannelRecord(c), "0.25\n-1.5\n3\nmA\n");

  // With digits 0 the channel is not in use, and its digits are reset to 5.
  ParseChannelRecord("0.25\n-1.5\n0\nmA\n", c);
  EXPECT_EQ(c.inUse, 0);
  EXPECT_EQ(c.scale.digits, 5);

  std::vector<RegChannel> list;
  // The list gets two entries: the first is in use and the second is the empty form. The text
  // after them does not become a third entry.
  ParseChannelList("1\n2\n3\nA\n\n\n\n\n4\n5\n6\nB", list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].inUse, 1);
  EXPECT_EQ(list[1].inUse, 0);
}

}  // namespace
}  // namespace qz::regcodec_test
