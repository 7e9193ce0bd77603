// The current-readings document: golden files, and the rules that decide its units, channels,
// texts and record blocks.

#include "app/currvalues_doc.h"
#include "app/currvalues.h"
#include "common/ansitext.h"
#include "common/clock.h"
#include "common/timezone.h"
#include "model/chkindvalue.h"
#include "tests/app/currvalues_doctext.h"
#include "tests/app/currvalues_fixture.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include <sys/resource.h>

namespace qz::test {
namespace {

// Checks the current-readings document writer against stored golden XML files, and then checks its
// rules one at a time. The fixture fixes the clock at kNow and gives each test a fresh temporary
// folder. Build writes a document into that folder and reads it back through LoadDoc, so most
// checks compare LoadedDoc values rather than XML text. Each golden case pairs a network factory,
// a readings factory and a check of the loaded result. The remaining tests call single helpers
// such as signal level, time correction, interval codes, unit pairing, channel units and pulse
// differences. Others drive the writer with long texts, a full disk and paths it cannot take.
const QString kGoldenDir = QStringLiteral(QZ_SOURCE_DIR "/tests/app/golden/currvalues/");

// Returns true only when xmllint exits with status 0, that is, when the file parses as well-formed
// XML. --noout keeps the document from being echoed, and its messages go to /dev/null, so a
// failure shows up only as false.
bool XmllintAccepts(const QString &path) {
  const std::string command = "/usr/bin/xmllint --noout '" + path.toStdString() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

class CurrentValuesDocTest : public ::testing::Test {
 protected:
  // The test stops here, before any file is written, when the temporary folder could not be
  // created.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Builds the document into a file of this test's folder and reads it back.
  LoadedDoc Build(const Network &n, const std::vector<CurrentReading> &readings,
                  const QString &name = QStringLiteral("doc.xml")) {
    const QString path = dir_.filePath(name);
    // These are EXPECT rather than ASSERT checks because gtest's fatal assertions compile only in
    // functions returning void. A failed write or load is still reported, and the LoadedDoc
    // returned may be empty.
    EXPECT_TRUE(WriteCurrentReadingsXml(n.config, readings, n.tree, path, kBaseSerial));
    LoadedDoc doc;
    EXPECT_TRUE(LoadDoc(path, doc));
    return doc;
  }

  // Members are built in declaration order, so clock_ already exists when clockScope_ takes its
  // address, and it is destroyed after clockScope_.
  TestClock clock_{kNow};
  ScopedClock clockScope_{&clock_};
  // The folder is removed with its files when the fixture ends, so each test writes into a fresh
  // folder.
  QTemporaryDir dir_;
};

// The first channels of the first remote unit of the group.
const LoadedRemote &FirstRemote(const LoadedDoc &doc, std::size_t group) {
  // A missing group or remote records a non-fatal failure and returns this empty unit, so the
  // caller still gets a reference that stays valid.
  static const LoadedRemote kNone;
  if (group >= doc.groups.size() || doc.groups[group].remotes.empty()) {
    ADD_FAILURE() << "no remote unit in group " << group;
    return kNone;
  }
  return doc.groups[group].remotes[0];
}

// Collects each channel's unit text in order, so a whole remote can be compared with one vector
// equality.
std::vector<QString> Units(const LoadedRemote &r) {
  std::vector<QString> out;
  for (const LoadedChannel &c : r.channels) out.push_back(c.unit);
  return out;
}

// Collects each channel's number in order, for one-line comparisons of the channel layout.
std::vector<int> Numbers(const LoadedRemote &r) {
  std::vector<int> out;
  for (const LoadedChannel &c : r.channels) out.push_back(c.num);
  return out;
}

// The measuring time of the sample readings: received at kNow - 5, LAST 2500 ms, age 30 s.
constexpr std::int64_t kMeasured = kNow - 5 - 3 - 30;

// ---------------------------------------------------------------------------------------------
// Golden files.

struct GoldenCase {
  // The golden file name, used both under kGoldenDir and in the test folder.
  const char *file;
  std::function<Network()> network;
  // Takes the network because Format1Reading looks up tree indexes and paired-number slots in that
  // network's tree.
  std::function<std::vector<CurrentReading>(const Network &)> readings;
  // Runs on the document as loaded back from the golden file.
  std::function<void(const LoadedDoc &)> check;
};

// Builds three single-unit groups with group ids 1, 2 and 3, used with no readings for the
// empty-document golden file.
Network ThreeGroups() {
  return MakeNetwork({
      MakeUnit({QStringLiteral("A棟"), 1, kQz821, 1, QStringLiteral("室温"), {13, 0, 0, 0}}),
      MakeUnit({QStringLiteral("B棟"), 2, kQz826, 1, QStringLiteral("温湿度"), {13, 208, 0, 0}}),
      MakeUnit({QStringLiteral("C棟"), 3, kQz852, 1, QStringLiteral("照度"), {73, 85, 13, 208}}),
  });
}

Network Sample() {
  return MakeNetwork(SampleUnits());
}

// Each case writes a document, compares it byte for byte with its golden file, then checks the
// loaded values. The checks record what the writer puts where.
std::vector<GoldenCase> GoldenCases() {
  return {
      {"three_groups_empty.xml", ThreeGroups,
       [](const Network &) { return std::vector<CurrentReading>(); },
       [](const LoadedDoc &d) {
         // The header holds the format and version texts, the file name without its folder,
         // kBaseSerial as eight hex digits, and the base name given to MakeNetwork.
         EXPECT_EQ(d.format, "current_readings");
         EXPECT_EQ(d.version, "1.22");
         EXPECT_EQ(d.fileName, "three_groups_empty.xml");
         EXPECT_EQ(d.serial, "009A0001");
         EXPECT_EQ(d.model, "QZ-800C");
         EXPECT_EQ(d.baseName, QStringLiteral("本社"));
         // 540 minutes is nine hours ahead of UTC, matching the fixed test zone.
         EXPECT_EQ(d.timeDiff, 540);
         EXPECT_EQ(d.stdBias, 0);
         EXPECT_EQ(d.dstBias, 60);
         EXPECT_EQ(d.timeZone, "Japan Standard Time");
         ASSERT_EQ(d.groups.size(), 3u);
         const QString names[] = {QStringLiteral("A棟"), QStringLiteral("B棟"),
                                  QStringLiteral("C棟")};
         // Groups keep their numbers 1 to 3 and their names. A group with no readings is still
         // written, but with no remote units.
         for (int g = 0; g < 3; ++g) {
           EXPECT_EQ(d.groups[g].num, g + 1);
           EXPECT_EQ(d.groups[g].name, names[g]);
           EXPECT_TRUE(d.groups[g].remotes.empty());
         }
       }},
      {"qz852_both.xml", Sample,
       [](const Network &n) {
         // Both numbers of the paired unit. PickUnitReadings orders them by number, so the order
         // given here does not matter.
         return std::vector<CurrentReading>{Qz852Light(n), Qz852Climate(n)};
       },
       [](const LoadedDoc &d) {
         // "工場" sorts before "温室".
         ASSERT_EQ(d.groups.size(), 2u);
         EXPECT_EQ(d.groups[0].name, QStringLiteral("工場"));
         EXPECT_TRUE(d.groups[0].remotes.empty());  // the QZ-828 has no reading
         ASSERT_EQ(d.groups[1].remotes.size(), 1u);
         const LoadedRemote &r = FirstRemote(d, 1);
         EXPECT_EQ(r.serial, "00C00101");
         EXPECT_EQ(r.model, "QZ-852");
         EXPECT_EQ(r.num, 1);
         EXPECT_EQ(r.name, QStringLiteral("照度1"));
         EXPECT_EQ(r.rssi, 2);  // signal byte 61
         // The two readings of the paired unit merge into one remote of six channels: four
         // measured channels and two integrated channels.
         ASSERT_EQ(Numbers(r), (std::vector<int>{1, 2, 3, 4, 5, 6}));
         // C and % come from the second number's reading. The last two units belong to the
         // integrated channels.
         EXPECT_EQ(Units(r), (std::vector<QString>{"lx", "mW/cm2", "C", "%", "lxh", "mW/cm2h"}));
         for (const LoadedChannel &c : r.channels) {
           EXPECT_EQ(c.valid, "true");
           EXPECT_FALSE(c.value.isEmpty());
         }
         // These track the last sample of each five-word half of the climate reading, w4 = 1254
         // and w9 = 1554.
         EXPECT_EQ(r.channels[2].value, "25.4");
         EXPECT_EQ(r.channels[3].value, "55.4");
         // Light channels: battery code 3; climate channels: code 9.
         EXPECT_EQ(r.channels[0].battery, 4);
         EXPECT_EQ(r.channels[2].battery, 1);
         EXPECT_EQ(r.channels[4].battery, 4);
         // Samples: w1-w4, w6-w9 of the light reading; w0-w4 (one missing), w5-w9 of the other.
         EXPECT_EQ(Words(r.channels[0].data), (std::vector<int>{500, 501, 502, 503}));
         EXPECT_EQ(Words(r.channels[1].data), (std::vector<int>{20, 21, 22, 23}));
         // w2 of the climate reading is 0xF000, the missing mark, so channel 3 has four samples
         // while channel 4 has five.
         EXPECT_EQ(Words(r.channels[2].data), (std::vector<int>{1250, 1251, 1253, 1254}));
         EXPECT_EQ(Words(r.channels[3].data), (std::vector<int>{1550, 1551, 1552, 1553, 1554}));
         // Each integrated channel's type equals its measured kind plus 256: 73 + 256 = 329 and 85
         // + 256 = 341.
         const int types[] = {73, 85, 13, 208, 329, 341};
         for (int i = 0; i < 6; ++i) EXPECT_EQ(r.channels[i].type, types[i]);
         // Measured channels carry the corrected time kMeasured, the unit's 600 s record interval
         // and the data number 1234 from Format1Def.
         for (int i = 0; i < 4; ++i) {
           EXPECT_EQ(r.channels[i].unixTime, kMeasured);
           EXPECT_EQ(r.channels[i].interval, 600);
           EXPECT_EQ(r.channels[i].dataId, 1234);
         }
         // The local-time text of kMeasured, which is 38 s before kNow.
         EXPECT_EQ(r.channels[0].timeText, "2026-04-01 08:59:22");
         // Record time: (k - 1) intervals before the measuring time.
         EXPECT_EQ(r.channels[0].recordTime, kMeasured - 3 * 600);
         EXPECT_EQ(r.channels[2].recordTime, kMeasured - 3 * 600);
         // Channel 4 has five samples, so its first sample lies 4 × 600 s back. Channels with four
         // samples start 3 × 600 s back.
         EXPECT_EQ(r.channels[3].recordTime, kMeasured - 4 * 600);
         // Integrated values: the reception time, one 10-byte sample (time, raw word).
         for (int i = 4; i < 6; ++i) {
           const LoadedChannel &c = r.channels[i];
           // Integrated values get no age or reply-delay correction: both times are the reading's
           // own reception time.
           EXPECT_EQ(c.unixTime, kNow - 5);
           EXPECT_EQ(c.recordTime, kNow - 5);
           EXPECT_EQ(c.count, 1);
           ASSERT_EQ(c.data.size(), 10u);
           long long t = 0;
           // Bytes 0 to 7 hold the time in little-endian order, so the loop builds the value from
           // the top byte down.
           for (int b = 7; b >= 0; --b) t = t << 8 | c.data[b];
           EXPECT_EQ(t, kNow - 5);
           // Bytes 8 and 9 hold the raw word in little-endian order: w0 = 1234 for lxh and w5 = 56
           // for mW/cm2h.
           EXPECT_EQ(c.data[8] | c.data[9] << 8, i == 4 ? 1234 : 56);
         }
       }},
      {"qz852_second_missing.xml", Sample,
       [](const Network &n) { return std::vector<CurrentReading>{Qz852Light(n)}; },
       [](const LoadedDoc &d) {
         // Only the light reading is given, so the second number's channels are filled from a
         // no-data copy.
         const LoadedRemote &r = FirstRemote(d, 1);
         ASSERT_EQ(Numbers(r), (std::vector<int>{1, 2, 3, 4, 5, 6}));
         // Channels without a reading get an empty unit text.
         EXPECT_EQ(Units(r), (std::vector<QString>{"lx", "mW/cm2", "", "", "lxh", "mW/cm2h"}));
         for (int i : {2, 3}) {
           const LoadedChannel &c = r.channels[i];
           EXPECT_EQ(c.valid, "false");
           EXPECT_EQ(c.battery, 255);
           EXPECT_EQ(c.value, "Communication Error");
           EXPECT_EQ(c.count, 0);
           EXPECT_TRUE(c.data.empty());
           EXPECT_EQ(c.recordTime, 0);
           EXPECT_EQ(c.unixTime, kNow - 5);  // no correction without a reading
         }
         for (int i : {0, 1, 4, 5}) EXPECT_EQ(r.channels[i].valid, "true");
       }},
      {"qz857.xml", Sample,
       [](const Network &n) {
         return std::vector<CurrentReading>{Qz857Co2(n), Qz857Climate(n)};
       },
       [](const LoadedDoc &d) {
         // The CO2 unit's two numbers merge into three channels: CO2 from number 3, and
         // temperature and humidity from number 4.
         const LoadedRemote &r = FirstRemote(d, 1);
         EXPECT_EQ(r.serial, "00C40201");
         EXPECT_EQ(r.rssi, 5);  // signal byte 121
         ASSERT_EQ(Numbers(r), (std::vector<int>{1, 2, 3}));
         EXPECT_EQ(Units(r), (std::vector<QString>{"ppm", "C", "%"}));
         EXPECT_EQ(r.channels[1].value, "20.4");
         EXPECT_EQ(r.channels[2].value, "40.4");
         // All ten words of the CO2 reading are samples, so there are ten of them and the record
         // time lies 9 intervals back.
         EXPECT_EQ(Words(r.channels[0].data),
                   (std::vector<int>{400, 410, 420, 430, 440, 450, 460, 470, 480, 490}));
         EXPECT_EQ(Words(r.channels[1].data), (std::vector<int>{1200, 1201, 1202, 1203, 1204}));
         EXPECT_EQ(Words(r.channels[2].data), (std::vector<int>{1400, 1401, 1402, 1403, 1404}));
         EXPECT_EQ(r.channels[0].recordTime, kMeasured - 9 * 600);
       }},
      {"qz826.xml", Sample, [](const Network &n) { return std::vector<CurrentReading>{Qz826(n)}; },
       [](const LoadedDoc &d) {
         // A single-number unit gives two channels from one two-value reading.
         const LoadedRemote &r = FirstRemote(d, 1);
         EXPECT_EQ(r.serial, "00BC0301");
         EXPECT_EQ(r.rssi, 1);  // signal byte 60
         ASSERT_EQ(Numbers(r), (std::vector<int>{1, 2}));
         EXPECT_EQ(Units(r), (std::vector<QString>{"C", "%"}));
         EXPECT_EQ(r.channels[0].value, "25.3");
         EXPECT_EQ(r.channels[1].value, "55.4");
         // Battery code 0 is written as 5. Compare code 3 → 4 and code 9 → 1 in the paired-unit
         // case.
         EXPECT_EQ(r.channels[0].battery, 5);
         // Equal neighbouring samples are both kept.
         EXPECT_EQ(Words(r.channels[0].data), (std::vector<int>{1250, 1251, 1252, 1253, 1253}));
         EXPECT_EQ(Words(r.channels[1].data), (std::vector<int>{1550, 1551, 1552, 1553, 1554}));
       }},
      {"qz828_pulse.xml", Sample,
       [](const Network &n) { return std::vector<CurrentReading>{Qz828Pulse(n)}; },
       [](const LoadedDoc &d) {
         // The pulse unit is the only member of 工場, which sorts first. The 温室 group has no
         // readings here.
         ASSERT_EQ(d.groups.size(), 2u);
         EXPECT_TRUE(d.groups[1].remotes.empty());
         const LoadedRemote &r = FirstRemote(d, 0);
         EXPECT_EQ(r.serial, "00C20401");
         EXPECT_EQ(r.model, "QZ-828-P");
         ASSERT_EQ(Numbers(r), (std::vector<int>{1, 2}));
         // Counts 100, 110, missing, 130, 140: the pairs with the missing count are skipped.
         const LoadedChannel &pulses = r.channels[0];
         // The current value is raw1, the difference of the last two 32-bit counts: 140 - 130 =
         // 10.
         EXPECT_EQ(pulses.value, "10");
         EXPECT_EQ(pulses.unit, "pulse/10min");
         EXPECT_EQ(pulses.type, 77);
         EXPECT_EQ(Words(pulses.data), (std::vector<int>{10, 10}));
         // Two differences put the first sample one interval before kMeasured.
         EXPECT_EQ(pulses.recordTime, kMeasured - 600);
         // Battery code 6 is written as 2.
         EXPECT_EQ(pulses.battery, 2);
         const LoadedChannel &total = r.channels[1];
         EXPECT_EQ(total.type, 333);
         EXPECT_EQ(total.value, "70.0");  // 140 pulses of 0.5 L
         EXPECT_EQ(total.unit, "L");
         EXPECT_EQ(total.unixTime, kNow - 5);
         // The total channel keeps the four present cumulative counts as 32-bit words, not the
         // differences.
         EXPECT_EQ(total.count, 4);
         EXPECT_EQ(Dwords(total.data), (std::vector<long long>{100, 110, 130, 140}));
         EXPECT_EQ(total.interval, 0);  // marked not valid
       }},
  };
}

TEST_F(CurrentValuesDocTest, DocumentsMatchTheGoldenFilesWhichAreWellFormedAndLoadBack) {
  // With CURRVALUES_UPDATE_GOLDEN set, each golden file is rewritten from the new output before
  // the comparison, so that run always matches. The xmllint and load checks still run on the new
  // file.
  const bool update = std::getenv("CURRVALUES_UPDATE_GOLDEN") != nullptr;
  for (const GoldenCase &c : GoldenCases()) {
    SCOPED_TRACE(c.file);
    const Network n = c.network();
    // The output gets the golden file's own name because the document records its file name, which
    // the fileName check compares.
    const QString out = dir_.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(WriteCurrentReadingsXml(n.config, c.readings(n), n.tree, out, kBaseSerial));
    const QString golden = kGoldenDir + QString::fromLatin1(c.file);
    if (update) {
      QDir().mkpath(kGoldenDir);
      // QFile::copy does not overwrite an existing file, so the old golden copy is removed first.
      QFile::remove(golden);
      ASSERT_TRUE(QFile::copy(out, golden));
    }
    const QByteArray expected = ReadFileBytes(golden);
    // ReadFileBytes returns empty when the file cannot be opened, so this check catches a missing
    // golden file.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(ReadFileBytes(out), expected);
    EXPECT_TRUE(XmllintAccepts(golden));
    LoadedDoc doc;
    // Loading the golden file rather than the output makes the checks describe what is stored in
    // the source tree.
    ASSERT_TRUE(LoadDoc(golden, doc));
    c.check(doc);
  }
}

// ---------------------------------------------------------------------------------------------
// The rules, one at a time.

TEST(CurrentValuesRules, SignalLevelTable) {
  // Maps signal byte to level as 0–60 → 1, 61–80 → 2, 81–100 → 3, 101–120 → 4 and 121 and up → 5.
  // The table tests both ends of each band.
  const std::pair<int, int> table[] = {{0, 1},   {60, 1},  {61, 2},  {80, 2},  {81, 3},
                                       {100, 3}, {101, 4}, {120, 4}, {121, 5}, {255, 5}};
  for (auto [signal, level] : table) {
    SCOPED_TRACE(signal);
    CurrentReading first, second;
    // Only the reading with mode 1 counts as received. The other stays at mode 0.
    first.mode = 1;
    first.format1.signal = static_cast<std::uint8_t>(signal);
    EXPECT_EQ(SignalLevelOf(first, second), level);
    // The second reading speaks when the first was not received.
    std::swap(first, second);
    EXPECT_EQ(SignalLevelOf(first, second), level);
  }
  // With neither reading received the level is 0, whatever the signal byte holds.
  CurrentReading none1, none2;
  none1.format1.signal = 200;
  EXPECT_EQ(SignalLevelOf(none1, none2), 0);
}

TEST(CurrentValuesRules, TimeCorrectionTakesTheReplyDelayAndTheAge) {
  struct Case {
    std::uint8_t mode;
    std::int32_t last;
    std::uint16_t age;
    std::int64_t expected;
  };
  // For a received reading, the result is time - (last + 1000) / 1000 - age, using integer
  // division. For example 999 ms gives 1 s, 0 ms gives 1 s and -1000 ms gives 0 s.
  const Case cases[] = {
      {1, 2500, 30, 1'000'000 - 3 - 30},  // (2500 + 1000) / 1000 = 3
      {1, 0, 0, 1'000'000 - 1},          {1, 999, 10, 1'000'000 - 1 - 10}, {1, -1000, 0, 1'000'000},
      {0, 2500, 30, 1'000'000},  // no reading: the reception time
  };
  for (const Case &c : cases) {
    CurrentReading r;
    r.mode = c.mode;
    r.time = 1'000'000;
    r.last = c.last;
    r.format1.age = c.age;
    EXPECT_EQ(CorrectedReadingTime(r), c.expected) << c.last << " " << c.age;
  }
}

TEST(CurrentValuesRules, RecordIntervalCodes) {
  // Codes count minutes, and code 0 means 30 s: 10 → 600 and 130 → 7800. With the flag true, codes
  // from 128 up count seconds minus 128 (130 → 2, 128 → 0), while 127 still means 127 minutes.
  EXPECT_EQ(RecordIntervalOf(0, false), 30);
  EXPECT_EQ(RecordIntervalOf(1, false), 60);
  EXPECT_EQ(RecordIntervalOf(10, false), 600);
  EXPECT_EQ(RecordIntervalOf(130, false), 7800);
  EXPECT_EQ(RecordIntervalOf(1, true), 60);
  EXPECT_EQ(RecordIntervalOf(127, true), 7620);
  EXPECT_EQ(RecordIntervalOf(130, true), 2);  // seconds + 128
  EXPECT_EQ(RecordIntervalOf(128, true), 0);
}

TEST(CurrentValuesRules, PickUnitReadingsPairsTheTwoNumbersOfAUnit) {
  const Network n = MakeNetwork(SampleUnits());
  const RemoteUnitInfo &qz852 = n.config.Groups()[1].units[0];  // "温室" sorts after "工場"
  ASSERT_EQ(qz852.serial, kQz852);
  const CurrentReading light = Qz852Light(n);
  const CurrentReading climate = Qz852Climate(n);
  ASSERT_EQ(light.qz852Number, 1);
  ASSERT_EQ(climate.qz852Number, 2);
  // Every call below reuses these. After a false result, first has serial 0.
  CurrentReading first, second;

  // Both numbers, in either order.
  ASSERT_TRUE(PickUnitReadings(n.tree, {climate, light}, qz852, first, second));
  EXPECT_EQ(first.number, 1);
  EXPECT_EQ(second.number, 2);
  EXPECT_EQ(second.mode, 1);

  // The second number alone: the first becomes a no-data copy of it, still marked as number 2.
  ASSERT_TRUE(PickUnitReadings(n.tree, {climate}, qz852, first, second));
  EXPECT_EQ(second.number, 2);
  EXPECT_EQ(first.mode, 0);
  EXPECT_EQ(first.raw1, 0xF000);
  EXPECT_EQ(first.raw2, 0xF000);
  EXPECT_EQ(first.qz852Number, 2);
  EXPECT_EQ(first.serial, kQz852);

  // The first number alone.
  ASSERT_TRUE(PickUnitReadings(n.tree, {light}, qz852, first, second));
  EXPECT_EQ(first.mode, 1);
  EXPECT_EQ(second.mode, 0);
  EXPECT_EQ(second.raw1, 0xF000);
  EXPECT_EQ(second.qz852Number, 1);

  // No reading of the unit, or a number the unit does not hold: left out.
  const CurrentReading other = Qz826(n);
  EXPECT_FALSE(PickUnitReadings(n.tree, {other}, qz852, first, second));
  EXPECT_EQ(first.serial, 0u);
  CurrentReading stray = light;
  stray.number = 9;
  EXPECT_FALSE(PickUnitReadings(n.tree, {stray}, qz852, first, second));

  // A one-number unit takes its first reading only.
  const RemoteUnitInfo &qz826 = n.config.Groups()[1].units[2];
  ASSERT_EQ(qz826.serial, kQz826);
  // The light reading belongs to another serial and is skipped. second stays an empty reading with
  // serial 0.
  ASSERT_TRUE(PickUnitReadings(n.tree, {light, other}, qz826, first, second));
  EXPECT_EQ(first.serial, kQz826);
  EXPECT_EQ(second.serial, 0u);
}

TEST(CurrentValuesRules, ChannelValueAndUnitTable) {
  // An empty unit record. The cases vary only the flags, index, paired number, interval code and
  // unit setting.
  const RemoteUnitInfo unit;
  struct Case {
    const char *what;
    UnitFlags flags;
    int index;
    std::uint8_t qz852Number;
    std::uint8_t intervalCode;
    int units;
    QString value;
    QString unit;
  };
  UnitFlags f852;
  f852.is852 = true;
  UnitFlags f857;
  f857.is857 = true;
  UnitFlags f828;
  f828.is828 = true;
  f828.kind = 77;
  f828.pulse828 = true;
  UnitFlags f828t;
  f828t.is828 = true;
  f828t.kind = 13;
  const UnitFlags plain;
  // The value is A or B by its position within its own reading, so a second-number channel at
  // index 2 takes A. Unit setting 1 turns C into F, but on the plain unit setting 2 also stays C.
  // The pulse unit text follows the interval code as in RecordIntervalOf: 10 → 10min, and 130 →
  // 2sec.
  const Case cases[] = {
      {"852 first number, ch1", f852, 0, 1, 10, 0, "A", "lx"},
      {"852 first number, ch2", f852, 1, 1, 10, 0, "B", "mW/cm2"},
      {"852 second number, ch3", f852, 2, 2, 10, 0, "A", "C"},
      {"852 second number, ch4", f852, 3, 2, 10, 0, "B", "%"},
      {"857 ch1", f857, 0, 0, 10, 0, "A", "ppm"},
      {"857 ch2", f857, 1, 0, 10, 0, "A", "C"},
      {"857 ch2 Fahrenheit", f857, 1, 0, 10, 1, "A", "F"},
      {"857 ch3", f857, 2, 0, 10, 0, "B", "%"},
      {"826 ch1", plain, 0, 0, 10, 0, "A", "C"},
      {"826 ch1 setting 2 stays Celsius", plain, 0, 0, 10, 2, "A", "C"},
      {"826 ch2", plain, 1, 0, 10, 0, "B", "%"},
      {"828 pulse, 10 min", f828, 0, 0, 10, 0, "A", "pulse/10min"},
      {"828 pulse, 2 s", f828, 0, 0, 130, 0, "A", "pulse/2sec"},
      {"828 thermocouple", f828t, 0, 0, 10, 1, "A", "F"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CurrentReading r;
    r.qz852Number = c.qz852Number;
    r.format1.intervalCode = c.intervalCode;
    QString value, unitText;
    GetChannelValueAndUnit(c.index, "A", "B", c.flags, r, unit, c.units, value, unitText);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(unitText, c.unit);
    // After every case, the pulse ones included, PulsePerInterval() reports false.
    EXPECT_FALSE(PulsePerInterval());
  }
}

TEST(CurrentValuesRules, PulseDifferencesSkipMissingCountsAndMarkOverflow) {
  Network n = MakeNetwork(SampleUnits());
  CurrentReading r = Qz828Pulse(n);
  UnitFlags flags;
  flags.is828 = flags.pulse828 = true;
  flags.kind = 77;
  // The sample counts give 10 and 10, as in the golden file.
  EXPECT_EQ(ChannelSamples(1, 0, flags, r), (std::vector<std::uint16_t>{10, 10}));
  // A count that goes back or jumps by more than 0xEFFF is stored as 0xF002.
  // Counts 100, 50, 0xF031, 0x1E031, 0x1E036.
  r.format1.words = {100, 0, 50, 0, 0xF031, 0, 0xE031, 1, 0xE036, 1};
  // 50 - 100 goes back, so it becomes 0xF002. 0xF031 - 50 = 0xEFFF is kept. 0x1E031 - 0xF031 =
  // 0xF000 exceeds 0xEFFF, so it becomes 0xF002. 0x1E036 - 0x1E031 = 5.
  EXPECT_EQ(ChannelSamples(1, 0, flags, r),
            (std::vector<std::uint16_t>{0xF002, 0xEFFF, 0xF002, 5}));
}

TEST_F(CurrentValuesDocTest, ScaleExpressionGoesToEveryChannelOfAScaledUnit) {
  std::vector<RegRemoteUnit> units = SampleUnits();
  // The pulse unit is last in SampleUnits, and its channel 1 already has a 0.5 scaling into L.
  RegRemoteUnit &pulse = units.back();
  pulse.channels[0].inUse = 1;
  pulse.channels[0].slopeText = QStringLiteral("0.5");
  pulse.channels[0].offsetText = QStringLiteral("1");
  pulse.channels[0].scale.slope.value = 0.5;
  pulse.channels[0].scale.offset.value = 1;
  pulse.channels[0].scale.digits = 3;
  pulse.channels[0].unitText = QStringLiteral("m3");
  const Network n = MakeNetwork(units);
  const LoadedDoc doc = Build(n, {Qz828Pulse(n), Qz826(n)});
  const LoadedRemote &r = FirstRemote(doc, 0);
  ASSERT_EQ(r.channels.size(), 2u);
  // Every channel carries channel 0's slope, offset, digits and unit, one per line, even though
  // channel 1 has its own scaling.
  for (const LoadedChannel &c : r.channels) EXPECT_EQ(c.scaleExpr, "0.5\n1\n3\nm3\n");
  EXPECT_EQ(r.channels[0].unit, "m3");
  // Units without a scaling have none.
  for (const LoadedChannel &c : FirstRemote(doc, 1).channels) EXPECT_EQ(c.scaleExpr, "");
}

TEST_F(CurrentValuesDocTest, TimesAfter2038AreWrittenWhole) {
  const Network n = MakeNetwork(SampleUnits());
  CurrentReading r = Qz826(n);
  r.time = 4102444800;  // 2100-01-01 00:00:00 UTC
  r.last = 0;
  r.format1.age = 0;
  const LoadedDoc doc = Build(n, {r});
  const LoadedChannel &c = FirstRemote(doc, 1).channels[0];
  // A time past the signed 32-bit limit of 2147483647 comes through whole, less only the 1 s reply
  // delay from (0 + 1000) / 1000.
  EXPECT_EQ(c.unixTime, 4102444799);
  EXPECT_EQ(c.timeText, "2100-01-01 08:59:59");
  // Five samples put the record start 4 intervals back.
  EXPECT_EQ(c.recordTime, 4102444799 - 4 * 600);
}

TEST_F(CurrentValuesDocTest, TextsAreCutToTheirByteLimitsOnCharacterBoundaries) {
  // A character such as あ takes two bytes, and a cut never splits one. 'あいう' cut at 5 bytes keeps
  // two characters (4 bytes), and 'aあ' cut at 2 keeps only 'a'.
  EXPECT_EQ(AnsiCut(QStringLiteral("あいう"), 5), WideToAnsi(QStringLiteral("あい")));
  EXPECT_EQ(AnsiCut(QStringLiteral("abc"), 3), "abc");
  EXPECT_EQ(AnsiCut(QStringLiteral("abcd"), 3), "abc");
  EXPECT_EQ(AnsiCut(QStringLiteral("aあ"), 2), "a");

  const QString longName = QString(20, QChar(0x3042));  // 40 bytes in the ANSI code page
  const Network n = MakeNetwork(SampleUnits(), longName);
  const LoadedDoc doc = Build(n, {});
  // The base name is cut to 16 characters, which is 32 bytes.
  EXPECT_EQ(doc.baseName, QString(16, QChar(0x3042)));
}

TEST_F(CurrentValuesDocTest, DateTimeFormatSettingShapesTheTimeTexts) {
  Network n = MakeNetwork(SampleUnits());
  SetText(n.config.GetQZ800Prm().get(), "DateTimeFormat", QStringLiteral("*d/*m/*Y *H.*i"));
  const LoadedDoc doc = Build(n, {Qz826(n)});
  // *d, *m, *Y, *H and *i give day, month, year, hour and minute in the pattern's own order. No
  // seconds are written because the pattern has none.
  EXPECT_EQ(FirstRemote(doc, 1).channels[0].timeText, "01/04/2026 08.59");
}

// The current-readings file is written by the document library, which links against nothing of
// the program's: its own checked write keeps the old file when the disk takes no more. A file
// size limit stands for the full disk here.
TEST_F(CurrentValuesDocTest, AFullDiskKeepsTheOldFile) {
  const Network n = MakeNetwork(SampleUnits());
  const QString path = dir_.filePath(QStringLiteral("cur.xml"));
  ASSERT_TRUE(WriteCurrentReadingsXml(n.config, {}, n.tree, path, kBaseSerial));
  QFile before(path);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray old = before.readAll();
  before.close();
  // The old file is large enough that the second write cannot fit under the 100-byte limit set
  // below.
  ASSERT_GT(old.size(), 200);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ would end the process when a write passes the size limit. Ignoring it makes the write
  // fail with an error instead.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = WriteCurrentReadingsXml(n.config, {}, n.tree, path, kBaseSerial + 1);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the signal are both restored before any assertion, so a failing check cannot
  // leave the process limited or the signal ignored.
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  QFile after(path);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), old);
  // Only the old file remains: no temporary or partial file is left in the folder, hidden ones
  // included.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("cur.xml")});
}

TEST_F(CurrentValuesDocTest, PathsTheLibraryCannotTakeAreRefused) {
  const Network n = MakeNetwork(SampleUnits());
  // A character the ANSI code page lacks would turn into another file name.
  EXPECT_FALSE(WriteCurrentReadingsXml(n.config, {}, n.tree, dir_.filePath(QStringLiteral("ü.xml")),
                                       kBaseSerial));
  // The character would have become '?', so no file of that name may appear.
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("?.xml"))));
  // A 300-character file name is refused.
  EXPECT_FALSE(
      WriteCurrentReadingsXml(n.config, {}, n.tree, dir_.filePath(QString(300, 'a')), kBaseSerial));
  // A path inside a folder that does not exist is refused.
  EXPECT_FALSE(
      WriteCurrentReadingsXml(n.config, {}, n.tree, dir_.filePath("missing/x.xml"), kBaseSerial));
  // A name the ANSI code page can hold is accepted.
  EXPECT_TRUE(WriteCurrentReadingsXml(n.config, {}, n.tree, dir_.filePath(QStringLiteral("値.xml")),
                                      kBaseSerial));
}

TEST(CurrentValuesRules, TimeZoneDataOfTheSystemZone) {
  // Uses the test environment's own zone, which these expectations take to be Japan Standard Time.
  const TimeZoneData tokyo = CurrentTimeZoneData(kNow);
  EXPECT_EQ(tokyo.timeDiff, 540);
  EXPECT_EQ(tokyo.stdBias, 0);
  EXPECT_EQ(tokyo.dstBias, 60);
  EXPECT_EQ(tokyo.name, "Japan Standard Time");

  const QByteArray saved = qgetenv("TZ");
  qputenv("TZ", "Europe/Berlin");
  // tzset makes the C library reread TZ. It is called again after each restore.
  tzset();
  const TimeZoneData summer = CurrentTimeZoneData(kNow);  // 1 April: summer time
  // Sixty days earlier lies in standard time.
  const TimeZoneData winter = CurrentTimeZoneData(kNow - 60 * 86400);
  qputenv("TZ", saved);
  tzset();
  // timeDiff is 60 in both seasons: it is the standard offset, and daylight saving is given apart
  // as dstBias.
  EXPECT_EQ(summer.timeDiff, 60);
  EXPECT_EQ(summer.dstBias, 60);
  EXPECT_EQ(summer.name, "Central European Summer Time");
  EXPECT_EQ(winter.timeDiff, 60);
  EXPECT_EQ(winter.dstBias, 60);
  EXPECT_EQ(winter.name, "Central European Standard Time");

  // A zone whose English name is not ASCII is named by its identifier.
  qputenv("TZ", "Indian/Reunion");
  tzset();
  const TimeZoneData reunion = CurrentTimeZoneData(kNow);
  qputenv("TZ", saved);
  tzset();
  // 240 minutes is four hours ahead of UTC.
  EXPECT_EQ(reunion.timeDiff, 240);
  EXPECT_EQ(reunion.name, "Indian/Reunion");
}

}  // namespace
}  // namespace qz::test
