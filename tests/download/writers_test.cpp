// The logger and scaled writers: reading conversion, channel layout, pair alignment.

#include "download/gh8file.h"
#include "download/gh8writers.h"
#include "download/kdwfile.h"
#include "download/kdwwriters.h"
#include "tests/download/writers_fixture.h"

#include <QFileInfo>

namespace qz {
namespace {

// Each test gets its own temporary directory, and Path joins a file name onto it, so files written
// by one test are never read by another.
class Writers : public ::testing::Test {
 protected:
  // Asserting here stops the test before any writer runs against a directory that could not be
  // made.
  void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
  QString Path(const char *name) const { return tmp_.path() + QLatin1Char('/') + name; }
  QTemporaryDir tmp_;
};

// For kind 13 the table expects 0xFFFF and 0xFC18 to come out 0x8001 lower, 0xF000 and 31001 to
// become 0xEEEE, and 31000 to pass. For kinds 208 and 209 only 1000 to 2000 pass: 999 and 2001
// become 0xEEEE.
TEST(ReadingConversion, Table) {
  struct Case {
    int kind;
    std::uint16_t raw, file;
  };
  const Case cases[] = {
      {13, 0xFFFF, 0x7FFE}, {13, 0xFC18, 0x7C17}, {13, 31001, 0xEEEE}, {13, 1253, 1253},
      {13, 0xF000, 0xEEEE}, {13, 31000, 31000},   {208, 999, 0xEEEE},  {208, 2001, 0xEEEE},
      {208, 1000, 1000},    {208, 2000, 2000},    {209, 2001, 0xEEEE}, {73, 55886, 0xEEEE},
      {85, 16038, 16038},
  };
  for (const Case &c : cases) {
    // The kind and raw value are streamed so a failure names its case.
    EXPECT_EQ(KdwFileReading(c.kind, c.raw), c.file) << c.kind << " " << c.raw;
  }
  // The GH8 conversion keeps 0xF005 for kind 66 but still turns 31001 of kind 13 into 0xEEEE.
  EXPECT_EQ(Gh8FileReading(66, 0xF005), 0xF005);
  EXPECT_EQ(Gh8FileReading(13, 31001), 0xEEEE);
}

// Trace of the third case: A holds numbers 46-95 and B holds 51-100, so the common range is 51-95
// with count 45. Its start time is t plus 5 intervals of 60, because 51 is five records after A's
// first. In the wrap case, A's ten numbers run 65532-65535 and then 0-5, B holds 65530-65534, and
// they share 65532-65534. A count of zero gives an all-zero range.
TEST(PairAlignment, Table) {
  struct Case {
    std::uint16_t lastA, lastB, countA, countB;
    std::uint16_t start, end, count;
    std::int32_t startTime;
  };
  const std::int32_t t = 1'000'000;
  const Case cases[] = {
      {100, 100, 50, 50, 51, 100, 50, t},
      {100, 95, 50, 50, 51, 95, 45, t},
      {95, 100, 50, 50, 51, 95, 45, t + 5 * 60},
      {5, 65534, 10, 5, 65532, 65534, 3, t},  // A wraps past 65535
      {10, 10, 0, 5, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    const PairRange r = AlignPairRange(c.lastA, c.lastB, c.countA, c.countB, t, 60);
    EXPECT_EQ(r.start, c.start) << c.lastA << "/" << c.lastB;
    EXPECT_EQ(r.end, c.end) << c.lastA << "/" << c.lastB;
    EXPECT_EQ(r.count, c.count) << c.lastA << "/" << c.lastB;
    EXPECT_EQ(r.startTime, c.startTime) << c.lastA << "/" << c.lastB;
    // The offsets say where the common range begins inside each half; the two checks below keep
    // every read within that half's records.
    const PairOffsets o = PairRecordOffsets(r, c.lastA, c.countA, c.lastB, c.countB);
    EXPECT_EQ(o.count, c.count);
    EXPECT_LE(o.offsetA + o.count, c.countA);
    EXPECT_LE(o.offsetB + o.count, c.countB);
  }
  // No data number in common: no records, and the offsets stay inside both halves.
  for (auto [lastA, lastB] : {std::pair<int, int>{10, 30}, {30, 10}, {100, 40000}}) {
    // A 1-10 against B 21-30, the reverse, and two far-apart numbers all share no number.
    const PairRange r = AlignPairRange(lastA, lastB, 10, 10, t, 60);
    EXPECT_EQ(PairRecordOffsets(r, lastA, 10, lastB, 10).count, 0u) << lastA << "/" << lastB;
  }
}

// Machine code 0x5E splits the readings into temperature/humidity records, so seven values give
// three full records and the seventh value, 1300, is not written. Temperatures 1253, 0xFFFF, 31001
// come out as 1253, 0x7FFE, 0xEEEE; humidities 1555, 999, 2001 come out as 1555, 0xEEEE, 0xEEEE.
TEST_F(Writers, TempHumWithMachineCode5EAndSevenValuesWritesTwoChannelsOfThree) {
  DownloadSaveValues v = test::TempHumValues();
  v.sampleCount1 = 7;
  v.readings1.push_back(1300);
  ASSERT_TRUE(WriteKdwTempHum(Path("t.kdw"), v));
  KdwFileData f;
  QString error;
  ASSERT_TRUE(ReadKdwFile(Path("t.kdw"), f, &error)) << error.toStdString();
  ASSERT_EQ(f.channels.size(), 2u);
  const KdwChannel &t = f.channels[0], &h = f.channels[1];
  EXPECT_EQ(t.raw, (std::vector<std::uint16_t>{1253, 0x7FFE, 0xEEEE}));
  EXPECT_EQ(h.raw, (std::vector<std::uint16_t>{1555, 0xEEEE, 0xEEEE}));
  EXPECT_EQ(t.unit, 13);
  EXPECT_EQ(h.unit, 208);
  EXPECT_EQ(t.name, "ROOM1");
  EXPECT_EQ(t.sampleNum, 3u);
  EXPECT_EQ(t.startTime, 1700000000);
  EXPECT_EQ(t.lastNumber, 300);
  // The status bytes are stored in the order status1, status3, status2, status4.
  EXPECT_EQ(t.status, (std::array<std::uint8_t, 4>{1, 4, 0xFF, 0}));
  // The serial 0x00BC0042 is stored low byte first.
  EXPECT_EQ(t.serial, (std::array<std::uint8_t, 4>{0x42, 0x00, 0xBC, 0x00}));
  // Limits less 1000; an absent one stays 0x8000.
  EXPECT_TRUE(t.limitPresent);
  // Temperature limits 1100 and 1400 lose 1000 to become 100 and 400; the humidity upper 1800
  // becomes 800.
  EXPECT_EQ(t.limitLetter, 'C');
  EXPECT_EQ(t.lower, 100);
  EXPECT_EQ(t.upper, 400);
  EXPECT_TRUE(h.limitPresent);
  EXPECT_EQ(h.limitLetter, 'H');
  EXPECT_EQ(h.lower, static_cast<std::int16_t>(0x8000));
  EXPECT_EQ(h.upper, 800);
}

// Machine code 0x5C gives one channel holding all six readings, and the empty unit name falls back
// to "Ch.1".
TEST_F(Writers, OneChannelUnitAndEmptyNames) {
  DownloadSaveValues v = test::TempHumValues();
  v.machineCode = 0x5C;
  v.unitName.clear();
  ASSERT_TRUE(WriteKdwTempHum(Path("one.kdw"), v));
  KdwFileData f;
  ASSERT_TRUE(ReadKdwFile(Path("one.kdw"), f));
  ASSERT_EQ(f.channels.size(), 1u);
  EXPECT_EQ(f.channels[0].name, "Ch.1");
  EXPECT_EQ(f.channels[0].raw.size(), 6u);

  // With machine code 0x55 there are two channels again, and kind1b 209 is read back as unit 209
  // with unitSub 1.
  v.machineCode = 0x55;
  v.kind1b = 209;
  ASSERT_TRUE(WriteKdwTempHum(Path("two.kdw"), v));
  ASSERT_TRUE(ReadKdwFile(Path("two.kdw"), f));
  ASSERT_EQ(f.channels.size(), 2u);
  EXPECT_EQ(f.channels[1].name, "Ch.2");
  EXPECT_EQ(f.channels[1].unit, 209);
  EXPECT_EQ(f.channels[1].unitSub, 1);
}

// Each half's readings are records of two values, giving four channels. The first half holds
// 46-95, so it skips 5 records to reach the common 51: 100 becomes 105 and 500 becomes 505. The
// second half starts at its first record. The start time moves 5 intervals of 600.
TEST_F(Writers, IllumUvPairWritesTheCommonRecordsOfBothHalves) {
  DownloadSaveValues v;
  v.unitName = "LIGHT";
  v.machineCode = 0x57;
  v.interval = 600;
  v.start1 = 1'700'000'000;
  // First half numbers 46-95, second half 51-100: common 51-95.
  v.lastNumber1 = 95;
  v.sampleCount1 = 50;
  v.lastNumber2 = 100;
  v.sampleCount2 = 50;
  v.readings1 = test::Interleave(test::Series(50, 100, 1), test::Series(50, 500, 1));
  v.readings2 = test::Interleave(test::Series(50, 1200, 1), test::Series(50, 1400, 1));
  v.lowerSet[0] = true;
  v.lowerLimit[0] = 300;
  v.upperSet[2] = true;
  v.upperLimit[2] = 1300;
  v.kind2b = 209;
  // 7777 and 8888 go to channels 0 and 1 only.
  ASSERT_TRUE(WriteKdwIllumUvPair(Path("p.lmo"), v, 7777, 8888));
  KdwFileData f;
  ASSERT_TRUE(ReadKdwFile(Path("p.lmo"), f));
  ASSERT_EQ(f.channels.size(), 4u);
  const std::array<int, 4> kinds = {73, 85, 13, 208};
  const std::array<std::uint16_t, 4> firsts = {105, 505, 1200, 1400};
  for (int n = 0; n < 4; ++n) {
    const KdwChannel &c = f.channels[n];
    EXPECT_EQ(c.unit, kinds[n]);
    EXPECT_EQ(c.raw, test::Series(45, firsts[n], 1)) << n;
    EXPECT_EQ(c.startTime, 1'700'000'000 + 5 * 600);
    EXPECT_EQ(c.lastNumber, 95);
  }
  // With kind2b set to 209, channel 3 still reports unit 208 but carries unitSub 1.
  EXPECT_EQ(f.channels[3].unitSub, 1);
  EXPECT_EQ(f.channels[0].integValue, 7777);
  EXPECT_EQ(f.channels[1].integValue, 8888);
  EXPECT_FALSE(f.channels[2].integPresent);
  // Illuminance limits as they are, default -2; temperature less 1000, default 0x8000.
  EXPECT_EQ(f.channels[0].lower, 300);
  EXPECT_EQ(f.channels[0].upper, -2);
  EXPECT_EQ(f.channels[0].limitLetter, 'I');
  EXPECT_FALSE(f.channels[1].limitPresent);
  EXPECT_EQ(f.channels[2].upper, 300);
  EXPECT_EQ(f.channels[2].lower, static_cast<std::int16_t>(0x8000));
}

// The halves hold numbers 1-10 and 21-30, so every channel is written but stays empty.
TEST_F(Writers, PairHalvesWithoutACommonNumberWriteNoRecords) {
  DownloadSaveValues v;
  v.lastNumber1 = 10;
  v.sampleCount1 = 10;
  v.lastNumber2 = 30;
  v.sampleCount2 = 10;
  v.readings1 = test::Series(20, 1, 1);
  v.readings2 = test::Series(20, 1, 1);
  ASSERT_TRUE(WriteKdwIllumUvPair(Path("none.lmo"), v, 0, 0));
  KdwFileData f;
  ASSERT_TRUE(ReadKdwFile(Path("none.lmo"), f));
  ASSERT_EQ(f.channels.size(), 4u);
  for (const auto &c : f.channels) EXPECT_TRUE(c.raw.empty());

  // Ten copies of 66 run the same numbers through the GH8 CO2 pair writer, which gives three empty
  // channels.
  v.readings1 = test::Series(10, 66, 0);
  ASSERT_TRUE(WriteGH8CO2Pair(Path("none.nbe"), Bytes{}, v));
  Gh8FileData g;
  ASSERT_TRUE(ReadGh8File(Path("none.nbe"), g));
  ASSERT_EQ(g.channels.size(), 3u);
  for (const auto &c : g.channels) EXPECT_TRUE(c.raw.empty());
}

// Mode 0 writes illuminance/UV units 73 and 85 with no limits and takes the integ value 22 for
// channel 1. Mode 1 writes temperature/humidity units without integ values; humidities 1500 and
// 1510 pass because they lie in 1000-2000.
TEST_F(Writers, IllumUvHalfByHalfMode) {
  DownloadSaveValues v;
  v.sampleCount1 = 2;
  v.readings1 = {0x1000, 0x0200, 0x1001, 0x0201};
  v.kind1b = 209;
  ASSERT_TRUE(WriteKdwIllumUv(Path("a.lmo"), v, 0, 11, 22));
  KdwFileData f;
  ASSERT_TRUE(ReadKdwFile(Path("a.lmo"), f));
  EXPECT_EQ(f.channels[0].unit, 73);
  EXPECT_EQ(f.channels[1].unit, 85);
  EXPECT_EQ(f.channels[0].raw, (std::vector<std::uint16_t>{0x1000, 0x1001}));
  EXPECT_EQ(f.channels[1].integValue, 22);
  EXPECT_FALSE(f.channels[0].limitPresent);

  v.readings1 = {1250, 1500, 1260, 1510};
  ASSERT_TRUE(WriteKdwIllumUv(Path("b.lmo"), v, 1, 11, 22));
  ASSERT_TRUE(ReadKdwFile(Path("b.lmo"), f));
  EXPECT_EQ(f.channels[0].unit, 13);
  EXPECT_EQ(f.channels[1].unit, 208);
  EXPECT_EQ(f.channels[1].unitSub, 1);
  EXPECT_FALSE(f.channels[0].integPresent);
  EXPECT_EQ(f.channels[1].raw, (std::vector<std::uint16_t>{1500, 1510}));
}

// A slope of 0.002 with offset 0 is expected as value1 2 and digits1 0. The upper limit comes from
// unit.upper[0] because upperOn is set, and the absent lower limit stays 0xF000. Readings pass
// unconverted.
TEST_F(Writers, ScaledVoltageChannel) {
  RemoteUnitInfo unit;
  test::ScaledUnit(unit);
  const DownloadSaveValues v = test::ScaledValues();
  ASSERT_TRUE(WriteGH8Scaled(Path("v.ghw"), v.unitName, v, unit, "OFFICE", 600, 0));
  Gh8FileData f;
  ASSERT_TRUE(ReadGh8File(Path("v.ghw"), f));
  ASSERT_EQ(f.channels.size(), 1u);
  const Gh8Channel &c = f.channels[0];
  EXPECT_EQ(c.value1, 2);
  EXPECT_EQ(c.digits1, 0);
  EXPECT_EQ(c.value2, 0);
  EXPECT_EQ(c.digits2, 0);
  EXPECT_EQ(c.unitText, "kPa");
  EXPECT_EQ(c.pulseState, 11);
  EXPECT_EQ(c.chAttr55, 145);
  EXPECT_EQ(c.upper, 0x1234);
  EXPECT_EQ(c.lower, 0xF000);
  EXPECT_EQ(c.raw, v.readings1);  // unchanged
  EXPECT_EQ(c.status, (std::array<std::uint8_t, 4>{0x80, 0, 1, 1}));
  EXPECT_EQ(c.groupName, "OFFICE");
  EXPECT_EQ(c.machineName, "VOLT");
  EXPECT_FALSE(c.headPart36Present);
  // The expected start is nine hours ahead of the UTC reading of 1700000000.
  EXPECT_EQ(c.start, (Gh8Time{2023, 11, 15, 7, 13, 20}));
}

// A default RemoteUnitInfo leaves both limits 0 and value1 1. Kind 77 gives pulseState 13, where
// kind 145 gave 11.
TEST_F(Writers, PulseChannelOfAnUnregisteredUnit) {
  const RemoteUnitInfo unit;
  DownloadSaveValues v = test::ScaledValues();
  v.kind1a = 77;
  // A nonzero last argument is written as headPart36, low byte first: 0x01020304 reads back as 4,
  // 3, 2, 1. The zero in the previous test left it absent.
  ASSERT_TRUE(WriteGH8Scaled(Path("p.ghw"), v.unitName, v, unit, "", 600, 0x01020304));
  Gh8FileData f;
  ASSERT_TRUE(ReadGh8File(Path("p.ghw"), f));
  const Gh8Channel &c = f.channels[0];
  EXPECT_EQ(c.upper, 0);
  EXPECT_EQ(c.lower, 0);
  EXPECT_EQ(c.value1, 1);
  EXPECT_EQ(c.digits1, 0);
  EXPECT_EQ(c.value2, 0);
  EXPECT_EQ(c.pulseState, 13);
  EXPECT_TRUE(c.headPart36Present);
  EXPECT_EQ(c.headPart36, (std::array<std::uint8_t, 4>{4, 3, 2, 1}));
}

// In mode 0 the single CO2 channel keeps 0xF005 unchanged and has unit "ppm". Its group and
// machine names come from header offsets 44 and 52, not from unitName.
TEST_F(Writers, Co2HalvesAndTheirReadings) {
  DownloadSaveValues v;
  v.unitName = "AIR";
  v.sampleCount1 = 3;
  v.readings1 = {400, 0xF005, 420};
  v.lowerSet[0] = true;
  v.lowerLimit[0] = 350;
  Bytes header(128, 0);
  std::memcpy(header.data() + 44, "GRP", 3);
  std::memcpy(header.data() + 52, "HDRNAME", 7);
  ASSERT_TRUE(WriteGH8CO2(Path("c.nbe"), header, v, 0));
  Gh8FileData f;
  ASSERT_TRUE(ReadGh8File(Path("c.nbe"), f));
  ASSERT_EQ(f.channels.size(), 1u);
  EXPECT_EQ(f.channels[0].raw, v.readings1);
  EXPECT_EQ(f.channels[0].unitText, "ppm");
  EXPECT_EQ(f.channels[0].pulseState, 32);
  EXPECT_EQ(f.channels[0].lower, 350);
  EXPECT_EQ(f.channels[0].upper, 0xF000);
  EXPECT_EQ(f.channels[0].groupName, "GRP");
  EXPECT_EQ(f.channels[0].machineName, "HDRNAME");

  // In mode 1 the six values form three temperature/humidity records; 31001 and 2001 fall out of
  // range and become 0xEEEE.
  v.readings1 = {1250, 1500, 31001, 2001, 1260, 1510};
  v.unitName.clear();
  ASSERT_TRUE(WriteGH8CO2(Path("th.nbe"), header, v, 1));
  ASSERT_TRUE(ReadGh8File(Path("th.nbe"), f));
  ASSERT_EQ(f.channels.size(), 2u);
  EXPECT_EQ(f.channels[0].raw, (std::vector<std::uint16_t>{1250, 0xEEEE, 1260}));
  EXPECT_EQ(f.channels[1].raw, (std::vector<std::uint16_t>{1500, 0xEEEE, 1510}));
  EXPECT_EQ(f.channels[1].name, "Ch.2");
  EXPECT_EQ(f.channels[0].value2, -100);
  EXPECT_EQ(f.channels[0].upper, 0xEEEE);
}

// CO2 holds numbers 11-20 and temperature/humidity holds 16-23, so the common range is 16-20, five
// records. CO2 skips five readings to start at 405, while the other half starts at its first
// record.
TEST_F(Writers, Co2PairWithPartialOverlap) {
  DownloadSaveValues v;
  v.interval = 60;
  v.start1 = 1'000'000;
  v.lastNumber1 = 20;  // CO2 numbers 11-20
  v.sampleCount1 = 10;
  v.lastNumber2 = 23;  // temperature/humidity numbers 16-23
  v.sampleCount2 = 8;
  v.readings1 = test::Series(10, 400, 1);
  v.readings2 = test::Interleave(test::Series(8, 1200, 1), test::Series(8, 1500, 1));
  ASSERT_TRUE(WriteGH8CO2Pair(Path("pair.nbe"), Bytes{}, v));
  Gh8FileData f;
  ASSERT_TRUE(ReadGh8File(Path("pair.nbe"), f));
  ASSERT_EQ(f.channels.size(), 3u);
  EXPECT_EQ(f.channels[0].raw, test::Series(5, 405, 1));
  EXPECT_EQ(f.channels[1].raw, test::Series(5, 1200, 1));
  EXPECT_EQ(f.channels[2].raw, test::Series(5, 1500, 1));
  for (const auto &c : f.channels) EXPECT_EQ(c.lastNumber, 20);
}

// The table offsets exercised are: 50-53 channel kinds, 54 and 166 integ values of channels 0 and
// 1, 62-63 the product code low byte first (0x0467 is 1127), and 136 the unit name.
TEST_F(Writers, UsbWritersTakeTheRecordTable) {
  Bytes table(192, 0);
  table[0] = 60;
  table[10] = 1;
  table[11] = 1;
  table[18] = 0x20;  // channel 1 lower 0x0020, upper 0x0040
  table[20] = 0x40;
  for (int n = 0; n < 4; ++n) table[50 + n] = std::array<std::uint8_t, 4>{73, 85, 13, 209}[n];
  table[54] = 0x34;
  table[56] = 10;
  table[62] = 0x67;  // product code 1127
  table[63] = 0x04;
  std::memcpy(table.data() + 136, "USBUNIT", 7);
  table[166] = 0x56;
  const std::array<std::vector<std::uint16_t>, 4> readings = {
      test::Series(3, 1, 1), test::Series(3, 5, 1), test::Series(3, 1200, 1),
      test::Series(3, 1500, 1)};
  std::array<CalibrationRecord, 4> calib{};
  // Only channel 1 gets calibration data, and the checks below find it there.
  calib[1] = {1, 0x11223344, {1, 2, 3, 4}};
  ASSERT_TRUE(WriteKdwQZ852Usb(Path("usb.lmo"), table, 3, readings, 1'700'000'000, calib));
  KdwFileData f;
  ASSERT_TRUE(ReadKdwFile(Path("usb.lmo"), f));
  ASSERT_EQ(f.channels.size(), 4u);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(f.channels[n].raw, readings[n]);
    EXPECT_EQ(f.channels[n].name, "USBUNIT");
    EXPECT_EQ(f.channels[n].machineCode, 1127);
  }
  EXPECT_EQ(f.channels[1].calibValue, 0x11223344u);
  EXPECT_EQ(f.channels[1].calib, (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(f.channels[0].integValue, 0x34);
  EXPECT_EQ(f.channels[1].integValue, 0x56);
  EXPECT_EQ(f.channels[3].unitSub, 1);
  EXPECT_EQ(f.channels[0].lower, 0x20);
  EXPECT_EQ(f.channels[0].upper, 0x40);
  EXPECT_EQ(f.channels[2].status[3], 0);
  EXPECT_EQ(f.channels[0].status, (std::array<std::uint8_t, 4>{1, 1, 1, 0xFF}));

  // Readings shorter than the count: refused before any file is made.
  EXPECT_FALSE(WriteKdwQZ852Usb(Path("short.lmo"), table, 4, readings, 1'700'000'000, calib));
  EXPECT_FALSE(QFileInfo::exists(Path("short.lmo")));

  // The first three kinds are changed to 66, 13 and 208 for the three-channel GH8 writer; the
  // limit bytes still give an upper of 0x40.
  table[50] = 66;
  table[51] = 13;
  table[52] = 208;
  const std::array<std::vector<std::uint16_t>, 3> co2 = {
      test::Series(3, 400, 1), test::Series(3, 1200, 1), test::Series(3, 1500, 1)};
  ASSERT_TRUE(WriteGH8QZ857Usb(Path("usb.nbe"), table, 3, co2, 1'700'000'000));
  Gh8FileData g;
  ASSERT_TRUE(ReadGh8File(Path("usb.nbe"), g));
  ASSERT_EQ(g.channels.size(), 3u);
  EXPECT_EQ(g.channels[0].chAttr55, 66);
  EXPECT_EQ(g.channels[2].raw, co2[2]);
  EXPECT_EQ(g.channels[0].upper, 0x40);
}

}  // namespace
}  // namespace qz
