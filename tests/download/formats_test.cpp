// The three data-file formats: round trips through their call sequences, refusals, and the
// committed fixtures as qz800dump prints them.

#include "common/clock.h"
#include "common/timezone.h"
#include "download/dumpjson.h"
#include "download/gh8file.h"
#include "download/gh8writers.h"
#include "download/kdmwriters.h"
#include "download/kdwfile.h"
#include "download/kdwwriters.h"
#include "download/qvfl.h"
#include "tests/common/scoped_tz.h"
#include "tests/download/writers_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace qz::formats_test {
namespace {

// Adjacent string literals join the source-folder macro and the subpath at compile time. Each
// committed fixture sits here next to its expected `.json` dump, and a regenerating run writes
// into this folder.
const QString kFixtures = QStringLiteral(QZ_SOURCE_DIR "/tests/download/fixtures");

// Each test gets a fresh temporary folder. The refusal hooks are called on the classes rather than
// on objects, so TearDown sets all three back to 0 after every test. Otherwise a refusal left over
// from one test would make writes fail in later tests.
class Formats : public ::testing::Test {
 protected:
  // If the temporary folder could not be made, every `Path()` would point nowhere, so the test
  // stops here.
  void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
  void TearDown() override {
    CFileKdw::RefuseChannelForTesting(0);
    CFileGH8::RefuseChannelForTesting(0);
    QvFlRefuseForTesting(0);
  }
  // The name may hold subfolders, for example "missing/t.kdw", which the unwritable-target test
  // relies on.
  QString Path(const char *name) const { return tmp_.path() + QLatin1Char('/') + name; }
  // Hidden entries are listed too, so a leftover hidden partial file from a refused write would
  // still make the "no file" checks fail.
  QStringList Files() const { return QDir(tmp_.path()).entryList(QDir::Files | QDir::Hidden); }
  QTemporaryDir tmp_;
};

// Returns an empty array when the file cannot be opened, so comparing against a missing file
// compares against empty bytes.
QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every `KdwChannel` field is filled, many with edge values such as a negative start time, 0xFFFF,
// 0xFF and the lowest `int16`. The channel goes through the writer's header-then-parameter call
// sequence, is read back with `ReadKdwFile`, and the whole struct is compared.
TEST_F(Formats, LoggerRoundTripThroughTheCallSequence) {
  KdwChannel c;
  c.number = 1;
  c.name = "\x8E\xBA\x93\xE0";  // two double-byte characters in the ANSI code page
  c.startTime = -5;
  c.interval = 600;
  c.unit = 209;
  c.unitSub = 1;
  c.machineCode = 1127;
  c.status = {1, 2, 3, 0xFF};
  c.calibPresent = true;
  c.calibValue = 0xDEADBEEF;
  c.calib = {1, 2, 0xFFFF, 4};
  c.sampleNum = 3;
  c.lastNumberIndex = 1;
  c.lastNumber = 65535;
  c.serialIndex = 1;
  c.serial = {1, 2, 3, 4};
  c.limitPresent = true;
  c.limitLetter = 'H';
  c.upper = -2;
  // 0x8000 cast to `int16` is -32768, the lowest value the field can hold.
  c.lower = static_cast<std::int16_t>(0x8000);
  c.integPresent = true;
  c.integValue = 0xABCD;
  c.raw = {0, 0x7FFE, 0xFFFF};

  CFileKdw file;
  // The writer takes the path as local 8-bit bytes, and a nonzero result means success.
  ASSERT_NE(file.WriteOpen(Path("r.kdw").toLocal8Bit().constData()), 0);
  // The header phase (start, register channel 1, save) comes before any channel parameters are
  // set.
  file.StartSetHeader();
  file.RegistChannelNo(1);
  ASSERT_NE(file.SaveHeader(), 0);
  file.StartSetParameter();
  file.SetChannel(c.number, c.name.c_str());
  file.SetDate(&c.startTime);
  file.SetRecordInterval(static_cast<int>(c.interval));
  file.SetUnit(c.unit);
  file.SetUnitSub(c.unitSub);
  file.SetMachineCode(c.machineCode);
  file.SetStatusVal(1, 2, 3, 0xFF);
  // The leading 1 here, and in `SetLastDataNumber` and `SetUniqueSerial`, matches the expected
  // `calibPresent`, `lastNumberIndex` and `serialIndex` values set above.
  file.SetCalibrateInfo(1, c.calibValue, c.calib.data());
  file.SetSampleNum(3);
  file.SetLastDataNumber(1, c.lastNumber);
  file.SetRawData(3, c.raw.data());
  file.SetUniqueSerial(1, c.serial.data());
  file.SetLimit(c.upper, c.lower, 'H');
  file.SetIntegVal(c.integValue);
  // `SaveChannel` stores the parameters set since `StartSetParameter`, and `Close` ends the file.
  ASSERT_NE(file.SaveChannel(), 0);
  file.Close();

  KdwFileData f;
  QString error;
  ASSERT_TRUE(ReadKdwFile(Path("r.kdw"), f, &error)) << error.toStdString();
  EXPECT_EQ(f.version, kLoggerFormatVersion);
  // Only channel 1 was registered in the header phase, so the reader reports just that one.
  EXPECT_EQ(f.registered, std::vector<int>{1});
  ASSERT_EQ(f.channels.size(), 1u);
  EXPECT_EQ(f.channels[0], c);
}

// The same round trip for `CFileGH8`. The interval is one day (86400 s), the start is two seconds
// before midnight, and `value1`/`value2` sit at the `int16` ends -32768 and 32767.
TEST_F(Formats, ScaledRoundTripThroughTheCallSequence) {
  Gh8Channel c;
  c.number = 2;
  c.name = "NAME";
  c.version = {0, 1, 0};
  c.machineCode = 0x61;
  c.status = {0x80, 0, 1, 0xFF};
  c.interval = 86400;
  c.interval2 = 0;
  c.start = {2024, 3, 15, 23, 59, 58};
  c.headPart36Present = true;
  c.headPart36 = {9, 8, 7, 6};
  // The ANSI bytes are stored as they are and compared as bytes after reading.
  c.unitText = "\x81\x8E";  // the Celsius sign in the ANSI code page
  c.value1 = -32768;
  c.digits1 = 4;
  c.value2 = 32767;
  c.digits2 = 3;
  c.pulseState = 13;
  c.chAttr55 = 148;
  c.lastNumber = 4;
  c.limitPresent = true;
  c.upper = 0xF000;
  c.lower = 0;
  c.groupName = "GROUP";
  c.machineName = "MACHINE";
  c.raw = {1, 2, 3, 4};

  CFileGH8 file;
  ASSERT_NE(file.WriteOpen(Path("r.ghw").toLocal8Bit().constData()), 0);
  file.StartSetHeader();
  file.RegistChannelNo(2);
  ASSERT_NE(file.SaveHeader(), 0);
  file.StartSetRecord();
  file.SetChannelName(2, c.name.c_str());
  file.SetVersion(0, 1, 0, c.machineCode);
  file.SetStatusVal(0x80, 0, 1, 0xFF);
  file.SetRecordInterval(c.interval, 0);
  file.SetRecSTime(c.start, 0);
  file.SetHeadPart36(c.headPart36.data());
  file.SetUnitInfo(c.unitText.c_str(), c.value1, c.digits1, c.value2, c.digits2);
  file.SetPulseState(c.pulseState);
  file.SetChAttr55(c.chAttr55);
  file.SetLastDataNumber(c.lastNumber);
  file.SetLimitData(c.upper, c.lower);
  file.SetGroupName(2, c.groupName.c_str());
  file.SetMachineName(2, c.machineName.c_str());
  file.SetRawData(0, 4, c.raw.data());
  ASSERT_NE(file.SaveChannel(), 0);
  file.Close();

  Gh8FileData f;
  ASSERT_TRUE(ReadGh8File(Path("r.ghw"), f));
  ASSERT_EQ(f.channels.size(), 1u);
  // Whole-struct equality covers every field set above, including the optional parts marked
  // present.
  EXPECT_EQ(f.channels[0], c);
}

// The time zone of an XML data file is the system's at the installed clock's time: the bias
// west of UTC without daylight saving and, as the daylight bias, the zone's own amount of
// daylight saving (30 minutes in Lord Howe), the same the current-readings XML reports; the
// standard name is that of the zone's standard time.
TEST_F(Formats, XmlTimeZoneOfEveryKindOfZone) {
  // Each case holds the expected bias in minutes, positive west of UTC. For example, New York is
  // 300 and Tokyo is -540.
  struct Case {
    const char *zone;
    std::int64_t when;
    std::int32_t bias, daylightBias;
  };
  // Unix seconds, one in January and one in July, so each zone is checked in both halves of the
  // year in both hemispheres.
  constexpr std::int64_t kJanuary = 1705000000;  // 2024-01-11
  constexpr std::int64_t kJuly = 1720000000;     // 2024-07-03
  const Case cases[] = {
      {"Asia/Tokyo", kJuly, -540, -60},  // daylight saving only in the years after 1948
      {"Europe/Berlin", kJanuary, -60, -60},
      {"Europe/Berlin", kJuly, -60, -60},
      {"America/New_York", kJuly, 300, -60},
      {"Australia/Lord_Howe", kJanuary, -630, -30},
      {"Australia/Lord_Howe", kJuly, -630, -30},
      {"Asia/Kathmandu", kJuly, -345, 0},
      // Winter is the standard time, in a zone whose rules count it as negative daylight saving.
      {"Europe/Dublin", kJanuary, 0, -60},
      {"Europe/Dublin", kJuly, 0, -60},
      {"Africa/Casablanca", kJuly, 0, -60},
  };
  const PrmNetConfig config = test::XmlConfig();
  for (const Case &c : cases) {
    // Failures inside the loop are labelled with the zone and the instant being checked.
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.when));
    // The process zone and the installed clock are both swapped for this iteration only. The
    // writer therefore sees `c.when` as the current time in `c.zone`.
    qz::testing::ScopedTimeZone zone(c.zone);
    TestClock clock(c.when);
    ScopedClock scoped(&clock);
    const QString path = Path("zone.kdm");
    // Each case overwrites the same file, so only the current case is read back.
    ASSERT_TRUE(WriteKdmFile(path, test::XmlHeader(), test::ToBytes({1253}), config, 0, ""));
    KdmFileData f;
    ASSERT_TRUE(ReadKdmFile(path, f));
    EXPECT_EQ(f.bias, c.bias);
    // The standard bias is 0 in every case; only the bias and the daylight bias vary.
    EXPECT_EQ(f.standardBias, 0);
    EXPECT_EQ(f.daylightBias, c.daylightBias);
    // The file must agree with the current-readings source with the sign flipped. Tokyo's bias of
    // -540 means `timeDiff` is 540.
    const TimeZoneData xml = CurrentTimeZoneData(c.when);
    EXPECT_EQ(f.bias, -xml.timeDiff);
    EXPECT_EQ(f.daylightBias, -xml.dstBias);
    EXPECT_EQ(f.standardName, xml.standardName);
    EXPECT_FALSE(f.standardName.isEmpty());
  }
}

// Four writers are exercised: plain, pair, QZ852 USB and QZ857 USB. All four are read back by the
// one `ReadKdmFile`, which names the kind it found.
TEST_F(Formats, XmlRoundTripOfAllFourFunctions) {
  const PrmNetConfig config = test::XmlConfig();
  const Bytes header = test::XmlHeader();
  const Bytes data = test::ToBytes({1253, 1555, 1254, 1556});
  // The comment ends in the ANSI bytes 0x81 0x8E. The reader converts them to Unicode, so they
  // compare equal to "℃" below.
  ASSERT_TRUE(WriteKdmFile(Path("a.kdm"), header, data, config, -2, "1\n0\n2\n\x81\x8E\n"));
  KdmFileData f;
  QString error;
  ASSERT_TRUE(ReadKdmFile(Path("a.kdm"), f, &error)) << error.toStdString();
  EXPECT_EQ(f.kind, QStringLiteral("recorded"));
  EXPECT_EQ(f.bias, -540);  // Tokyo
  // The base serial and base name come from `test::XmlConfig()`, not from the header or data
  // bytes.
  EXPECT_EQ(f.baseSerial, 0x009A0001u);
  EXPECT_EQ(f.baseName, QStringLiteral("HQ"));
  ASSERT_EQ(f.remotes.size(), 1u);
  EXPECT_EQ(f.remotes[0].header, header);
  EXPECT_EQ(f.remotes[0].data, data);
  EXPECT_EQ(f.remotes[0].time, -2);
  EXPECT_EQ(f.remotes[0].comment, QStringLiteral("1\n0\n2\n℃\n"));

  // The pair file keeps the order first half, second half.
  const Bytes header2(64, 7);
  // The second half of the pair has its own 64-byte header, its own data and its own time, 200.
  const Bytes data2 = test::ToBytes({400, 401});
  ASSERT_TRUE(WriteKdmPairFile(Path("p.kdm"), config, header, data, 100, header2, data2, 200));
  ASSERT_TRUE(ReadKdmFile(Path("p.kdm"), f));
  EXPECT_EQ(f.kind, QStringLiteral("pair"));
  ASSERT_EQ(f.remotes.size(), 2u);
  EXPECT_EQ(f.remotes[0].data, data);
  EXPECT_EQ(f.remotes[1].header, header2);
  EXPECT_EQ(f.remotes[1].data, data2);
  EXPECT_EQ(f.remotes[1].time, 200);

  // Each of the 192 bytes equals its own offset, so the values read out below can be traced back
  // to offsets. For example, `integIllum` 0x3736 is the bytes 0x36, 0x37 taken low byte first, and
  // `integUv` 0xA7A6 is the bytes 0xA6, 0xA7.
  Bytes table(192, 0);
  for (int i = 0; i < 192; ++i) table[i] = static_cast<std::uint8_t>(i);
  // The fourth series has four values but the sample count passed is 3. Channel 3 reads back equal
  // to the three-value series, so only the count given is kept.
  const std::array<std::vector<std::uint16_t>, 4> four = {
      test::Series(3, 1, 1), test::Series(3, 10, 1), test::Series(3, 100, 1),
      test::Series(4, 1000, 1)};
  // Download time below the value of bytes 12-15: the time wraps as an unsigned 32-bit number.
  ASSERT_TRUE(WriteKdmQZ852Usb(Path("u.kdm"), table, 3, four, 100));
  ASSERT_TRUE(ReadKdmFile(Path("u.kdm"), f));
  EXPECT_EQ(f.kind, QStringLiteral("qz852usb"));
  EXPECT_FALSE(f.hasBase);
  ASSERT_EQ(f.remotes.size(), 1u);
  EXPECT_EQ(f.remotes[0].header, table);
  ASSERT_EQ(f.remotes[0].channels.size(), 4u);
  EXPECT_EQ(f.remotes[0].channels[3], test::Series(3, 1000, 1));
  EXPECT_EQ(f.remotes[0].integIllum, std::vector<std::uint16_t>{0x3736});
  EXPECT_EQ(f.remotes[0].integUv, std::vector<std::uint16_t>{0xA7A6});
  // Bytes 12-15 read as 0x0F0E0D0C, and 100 minus that is negative. As an unsigned 32-bit number
  // it wraps, giving 100 + 2^32 - 0x0F0E0D0C.
  EXPECT_EQ(f.remotes[0].time, 100 + 0x100000000LL - 0x0F0E0D0CLL);

  const std::array<std::vector<std::uint16_t>, 3> three = {
      test::Series(2, 400, 1), test::Series(2, 1200, 1), test::Series(2, 1500, 1)};
  // Here the download time 0x10000000 exceeds 0x0F0E0D0C, so there is no wrap and the difference
  // is 0xF1F2F4.
  ASSERT_TRUE(WriteKdmQZ857Usb(Path("c.kdm"), table, 2, three, 0x10000000));
  ASSERT_TRUE(ReadKdmFile(Path("c.kdm"), f));
  EXPECT_EQ(f.kind, QStringLiteral("qz857usb"));
  ASSERT_EQ(f.remotes[0].channels.size(), 3u);
  EXPECT_EQ(f.remotes[0].channels[2], three[2]);
  EXPECT_EQ(f.remotes[0].time, 0x10000000 - 0x0F0E0D0C);
}

// With a refusal hook set, each writer fails. Even hidden files are counted, so the folder must
// stay empty and nothing partial is left behind.
TEST_F(Formats, RefusedWritersLeaveNoFile) {
  DownloadSaveValues v = test::TempHumValues();
  CFileKdw::RefuseChannelForTesting(2);
  EXPECT_FALSE(WriteKdwTempHum(Path("t.kdw"), v));
  EXPECT_TRUE(Files().isEmpty()) << Files().join(QLatin1Char(' ')).toStdString();

  CFileGH8::RefuseChannelForTesting(3);
  // The CO2 pair writer takes a second interleaved series, with its own last number and sample
  // counts, on top of the temperature and humidity values.
  v.readings2 = test::Interleave(test::Series(3, 1200, 1), test::Series(3, 1500, 1));
  v.lastNumber2 = 300;
  v.sampleCount2 = 3;
  v.sampleCount1 = 3;
  EXPECT_FALSE(WriteGH8CO2Pair(Path("c.nbe"), Bytes{}, v));
  EXPECT_TRUE(Files().isEmpty()) << Files().join(QLatin1Char(' ')).toStdString();

  QvFlRefuseForTesting(1);
  // With the `QvFl` hook set, the XML writer fails the same way and also leaves no file.
  EXPECT_FALSE(WriteKdmFile(Path("x.kdm"), test::XmlHeader(), test::ToBytes({1, 2}),
                            test::XmlConfig(), 0, ""));
  EXPECT_TRUE(Files().isEmpty());

  // An existing file of that name is kept when a later write is refused.
  CFileKdw::RefuseChannelForTesting(0);
  // First a good file is made with the hook cleared. Then a refused write of different values must
  // leave its bytes unchanged and add no other file.
  ASSERT_TRUE(WriteKdwTempHum(Path("t.kdw"), v));
  const QByteArray before = ReadAll(Path("t.kdw"));
  CFileKdw::RefuseChannelForTesting(1);
  EXPECT_FALSE(WriteKdwTempHum(Path("t.kdw"), test::TempHumValues()));
  EXPECT_EQ(ReadAll(Path("t.kdw")), before);
  // Exactly one entry remains, so no temporary file from the refused write survives.
  EXPECT_EQ(Files(), QStringList{QStringLiteral("t.kdw")});
}

TEST_F(Formats, UnwritableTargetsFail) {
  DownloadSaveValues v = test::TempHumValues();
  // The cases are a missing parent folder, an empty path, and a single file name of 300
  // characters; each write returns false.
  EXPECT_FALSE(WriteKdwTempHum(Path("missing/t.kdw"), v));
  EXPECT_FALSE(WriteKdwTempHum(QString(), v));
  EXPECT_FALSE(WriteKdwTempHum(Path("") + QString(300, QLatin1Char('x')), v));
  EXPECT_FALSE(WriteKdmFile(Path("missing/x.kdm"), test::XmlHeader(), test::ToBytes({1}),
                            test::XmlConfig(), 0, ""));
}

// A path goes to the file system as it names it: any path it allows, whatever the ANSI code
// page holds and however long the path is.
TEST_F(Formats, WritersTakeEveryPathTheFileSystemAllows) {
  // Segments of 27 characters are appended until the path passes 300 characters. The other two
  // folders hold characters outside the ANSI code page.
  QString deep = Path("deep");
  while (deep.size() < 300) deep += QStringLiteral("/abcdefghijklmnopqrstuvwxyz");
  for (const QString &folder : {Path("Ä"), Path("😀 データ"), deep}) {
    SCOPED_TRACE(folder.toStdString());
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString kdw = folder + QStringLiteral("/t.kdw");
    // Each folder gets a `.kdw` that must also read back, and a `.kdm` that must exist afterwards.
    ASSERT_TRUE(WriteKdwTempHum(kdw, test::TempHumValues()));
    KdwFileData data;
    EXPECT_TRUE(ReadKdwFile(kdw, data));
    EXPECT_TRUE(WriteKdmFile(folder + QStringLiteral("/t.kdm"), test::XmlHeader(),
                             test::ToBytes({1}), test::XmlConfig(), 0, ""));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/t.kdm")));
  }
}

TEST_F(Formats, ReadersRefuseDamagedFiles) {
  ASSERT_TRUE(WriteKdwTempHum(Path("t.kdw"), test::TempHumValues()));
  QByteArray bytes = ReadAll(Path("t.kdw"));
  // The cuts are after 3 bytes, after 10 bytes, and one byte short of the whole file. Both the
  // logger reader and the scaled reader must refuse each truncated copy.
  for (int cut : {3, 10, static_cast<int>(bytes.size()) - 1}) {
    QFile f(Path("cut.kdw"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.left(cut));
    f.close();
    KdwFileData data;
    EXPECT_FALSE(ReadKdwFile(Path("cut.kdw"), data)) << cut;
    Gh8FileData g;
    EXPECT_FALSE(ReadGh8File(Path("cut.kdw"), g)) << cut;
  }
  QFile x(Path("bad.kdm"));
  ASSERT_TRUE(x.open(QIODevice::WriteOnly));
  // The `Data` element holds three hex digits, an odd count. Both the reader and the JSON dump
  // must refuse this file.
  x.write(
      "<QzDataFile format=\"kdm\" version=\"1\"><RemoteUnit time=\"1\"><Data>ABC</Data>"
      "</RemoteUnit></QzDataFile>");
  x.close();
  KdmFileData k;
  EXPECT_FALSE(ReadKdmFile(Path("bad.kdm"), k));
  QByteArray json;
  EXPECT_FALSE(DumpDataFileJson(Path("bad.kdm"), json));
}

// The hex text of an XML data file is read in one pass: a 1 MiB text (white space between its
// pairs, both letter cases) decodes to its bytes, and a stray digit or letter fails the file.
TEST_F(Formats, LargeHexTextDecodes) {
  // 512 KiB of data doubles to 1 MiB of hex digits before any white space is added. The byte
  // pattern is (i × 7919) >> 3, truncated to 8 bits.
  Bytes data(512 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>((i * 7919u) >> 3);
  static const char kUpper[] = "0123456789ABCDEF", kLower[] = "0123456789abcdef";
  QByteArray hex;
  hex.reserve(static_cast<qsizetype>(data.size() * 2 + data.size() / 32));
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Every third byte is written in lower case, so both letter cases appear throughout the text.
    const char *digits = i % 3 == 0 ? kLower : kUpper;
    hex.append(digits[data[i] >> 4]).append(digits[data[i] & 15]);
    // White space follows every 64th byte: "\r\n   " after every 128th, "\n\t" after the others.
    if (i % 64 == 63) hex.append(i % 128 == 127 ? "\r\n   " : "\n\t");
  }
  ASSERT_GE(hex.size(), 1024 * 1024);
  const auto document = [](const QByteArray &text) {
    return "<?xml version=\"1.0\"?>\n<QzDataFile format=\"kdm\" version=\"1\" kind=\"recorded\">"
           "<RemoteUnit time=\"5\"><Data>" +
           text + "</Data></RemoteUnit></QzDataFile>\n";
  };
  // Reports false unless every byte reached the file, so a short write cannot pass as a valid
  // input.
  const auto write = [&](const QByteArray &bytes) {
    QFile f(Path("big.kdm"));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
  };
  ASSERT_TRUE(write(document(hex)));
  KdmFileData file;
  QString error;
  ASSERT_TRUE(ReadKdmFile(Path("big.kdm"), file, &error)) << error.toStdString();
  ASSERT_EQ(file.remotes.size(), 1u);
  EXPECT_TRUE(file.remotes[0].data == data);

  // Each bad tail follows the valid text: a lone digit, a non-hex letter, a sign, a "0x" prefix, a
  // pair split by spaces, and a digit followed by a letter.
  for (const char *bad : {"0", "0G", "+1", "0x1F", "A B C", "1Z"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(write(document(hex + bad)));
    EXPECT_FALSE(ReadKdmFile(Path("big.kdm"), file));
  }
  // Leading and trailing white space plus mixed case decode to exactly two bytes.
  ASSERT_TRUE(write(document(" 0a\n1B ")));
  ASSERT_TRUE(ReadKdmFile(Path("big.kdm"), file));
  EXPECT_EQ(file.remotes[0].data, Bytes({0x0A, 0x1B}));
}

// The fixtures of the three formats, made by the writers from fixed inputs.
struct Fixture {
  const char *name;
  std::function<bool(const QString &)> write;
};
// Each entry pairs a fixture name with a writer call on fixed inputs. Both fixture tests iterate
// the same list, so the byte comparison and the dump comparison always cover the same files.
std::vector<Fixture> Fixtures() {
  return {
      {"temphum.kdw", [](const QString &p) { return WriteKdwTempHum(p, test::TempHumValues()); }},
      {"scaled.ghw",
       [](const QString &p) {
         RemoteUnitInfo unit;
         test::ScaledUnit(unit);
         const DownloadSaveValues v = test::ScaledValues();
         return WriteGH8Scaled(p, v.unitName, v, unit, "OFFICE", 600, 0);
       }},
      {"recorded.kdm",
       [](const QString &p) {
         // The download time and the comment text are fixed literals, so the output depends on
         // nothing from the run.
         return WriteKdmFile(p, test::XmlHeader(), test::ToBytes({1253, 1555, 1254, 1556}),
                             test::XmlConfig(), 1700000040, "0.002\n0\n3\nkPa\n");
       }},
  };
}

// When `QZ_WRITE_FIXTURES` is set, the writers overwrite the committed fixtures and their `.json`
// dumps are rebuilt. Otherwise the output goes to the temporary folder and must match the fixture
// byte for byte.
TEST_F(Formats, WritersReproduceTheCommittedFixtures) {
  const bool regenerate = qEnvironmentVariableIsSet("QZ_WRITE_FIXTURES");
  for (const Fixture &fx : Fixtures()) {
    SCOPED_TRACE(fx.name);
    const QString fixture = kFixtures + QLatin1Char('/') + QLatin1String(fx.name);
    const QString written = regenerate ? fixture : Path(fx.name);
    ASSERT_TRUE(fx.write(written));
    if (regenerate) {
      QByteArray json;
      ASSERT_TRUE(DumpDataFileJson(fixture, json));
      QFile out(fixture + QStringLiteral(".json"));
      ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      out.write(json);
      // A regenerated fixture would only be compared with itself, so the comparison is skipped.
      continue;
    }
    EXPECT_EQ(ReadAll(written), ReadAll(fixture));
  }
}

TEST_F(Formats, DumpPrintsTheFixturesAsTheExpectedJson) {
  for (const Fixture &fx : Fixtures()) {
    SCOPED_TRACE(fx.name);
    const QString fixture = kFixtures + QLatin1Char('/') + QLatin1String(fx.name);
    QProcess dump;
    // The dump program runs as a separate process on each fixture. Its standard output must equal
    // the committed `.json` exactly, and it must exit with 0.
    dump.start(QStringLiteral(QZ_DUMP_PROGRAM), {fixture});
    ASSERT_TRUE(dump.waitForFinished(30000));
    EXPECT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().toStdString();
    const QByteArray expected = ReadAll(fixture + QStringLiteral(".json"));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(dump.readAllStandardOutput(), expected);
  }
  QProcess bad;
  // A `.json` file is not a data file, so the program must exit with 1 and print nothing to
  // standard output.
  bad.start(QStringLiteral(QZ_DUMP_PROGRAM), {kFixtures + QStringLiteral("/temphum.kdw.json")});
  ASSERT_TRUE(bad.waitForFinished(30000));
  EXPECT_EQ(bad.exitCode(), 1);
  EXPECT_TRUE(bad.readAllStandardOutput().isEmpty());
}

}  // namespace
}  // namespace qz::formats_test
