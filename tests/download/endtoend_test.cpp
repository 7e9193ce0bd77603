// Radio and optical downloads of the sample network against the simulator end in data files
// that the readers give back with the simulator's records.

#include "download/filenames.h"
#include "download/kdwfile.h"
#include "download/kdwwriters.h"
#include "download/manualdl.h"
#include "download/qvfl.h"
#include "download/savedata.h"
#include "model/netquery.h"
#include "model/optdl.h"
#include "model/radiodl.h"
#include "protocol/commands.h"
#include "tests/download/samplenet.h"
#include "tests/model/optdl_simfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace qz::endtoend_test {
namespace {

// Runs radio, radio-pair, optical and manual downloads against a simulated sample network, saves
// each result with SaveDownloadedData and reads the file back in two ways: with the in-process
// readers and with the external dump program. The fixture loads the scenario file, adds a
// temperature/humidity unit, starts the simulator and registers four units in the configuration.
// Each test then calls Start, WaitForCmdJob and Finish, in that order, on one shared session
// before it saves. Expected readings are rebuilt from the simulator's value patterns, so a wrong
// split of records into channels, or a wrong conversion, shows up as a mismatch in one channel.
constexpr std::uint32_t kRoom = 0x00B80001;   // QZ-821, number 1, 120 records
constexpr std::uint32_t kLight = 0x00C00002;  // QZ-852, numbers 2 and 3, 50 records
constexpr std::uint32_t kStore = 0x00B80003;  // on the optical port, 40 records
constexpr std::uint32_t kWarm = 0x00BC0006;   // QZ-826 (temperature and humidity), number 6

// Joins byte pairs into 16-bit words, low byte first: {0x34, 0x12} gives 0x1234. An odd final byte
// is dropped because the size is halved with integer division.
std::vector<std::uint16_t> Words(const Bytes &b) {
  std::vector<std::uint16_t> w(b.size() / 2);
  for (std::size_t i = 0; i < w.size(); ++i)
    w[i] = static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return w;
}

// The temporary directory holds the office's data folders. scenario_ is kept so a test can change
// it and restart the simulator. session_ carries the jobs between the Start, WaitForCmdJob and
// Finish calls.
class SampleNetwork : public test::SimFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    sim::Scenario s;
    std::string error;
    // A failed load stops the test before the simulator starts, and the loader's message is
    // appended to the failure.
    ASSERT_TRUE(sim::LoadScenario(QZ_SOURCE_DIR "/sim/sample-network.txt", s, error)) << error;
    // The second number of the illuminance/UV unit records temperature and humidity.
    for (auto &u : s.bases[0].units)
      if (u.serial == kLight) u.kinds2 = {13, 208};
    // WARM is copied from the first unit, so it keeps that unit's other settings. Only the serial,
    // number, name and kinds are replaced before it is appended.
    sim::RemoteUnit warm = s.bases[0].units[0];
    warm.serial = kWarm;
    warm.number = 6;
    warm.name = "WARM";
    warm.kinds = {13, 208};
    s.bases[0].units.push_back(warm);
    scenario_ = s;
    // The simulator must be running with the final scenario before any download starts. Any later
    // edit to scenario_ needs another StartSim, as the 2038 test does.
    StartSim(s);

    test::AddSampleOffice(config_, tmp_.path());
    ASSERT_TRUE(test::AddOfficeUnit(config_, tmp_.path(), kRoom, 1, 0, "ROOM1"));
    // Two numbers are packed into one value, low byte first: 2 + 256 * 3 = 770 = 0x0302 registers
    // numbers 2 and 3 for the paired unit.
    ASSERT_TRUE(test::AddOfficeUnit(config_, tmp_.path(), kLight, 2 + 256 * 3, 0, "LIGHT"));
    // STORE is the only unit registered with 1 in the argument after its number, which matches its
    // place on the optical port.
    ASSERT_TRUE(test::AddOfficeUnit(config_, tmp_.path(), kStore, 5, 1, "STORE"));
    ASSERT_TRUE(test::AddOfficeUnit(config_, tmp_.path(), kWarm, 6, 0, "WARM"));
    test::AssignGroups(config_);
  }

  // The data-file path of a download as the download windows build it.
  QString DataPath(std::uint32_t serial, int kind) {
    QString name, path;
    // The fixed time of 1'700'000'000 keeps the generated name deterministic. The kind byte then
    // picks the extension, which the tests below check as .kdw, .lmo or .kdm.
    MakeDownloadFileName(config_, serial, 1'700'000'000, &name, path);
    return MakeDataFilePath(path, kind, IsOldDownloadFormat(config_));
  }

  DownloadHalf FinishSingle(bool optical) {
    DownloadFields fields;
    // EXPECT rather than ASSERT lets the half be returned even after a failed finish. The callers'
    // size checks then stop the test.
    const DownloadResult result = optical ? FinishOpticalDownload(session_, fields)
                                          : FinishRadioDownload(session_, fields, 0, false);
    EXPECT_EQ(result, kDownloadOk);
    return HalfOf(fields);
  }

  // Copies only the parts of a finished download that SaveDownloadedData needs, renaming firstTime
  // to start and newestTime to newest.
  static DownloadHalf HalfOf(const DownloadFields &fields) {
    DownloadHalf half;
    half.header = fields.header;
    half.data = fields.data;
    half.start = fields.firstTime;
    half.newest = fields.newestTime;
    return half;
  }

  // The channels of a data file as qz800dump prints them.
  static QJsonArray DumpedChannels(const QString &path) {
    QProcess dump;
    // The program prints a JSON object, and its channels array is returned. If the program fails
    // or prints no JSON, the array is empty and the callers' size assertions fail.
    dump.start(QStringLiteral(QZ_DUMP_PROGRAM), {path});
    EXPECT_TRUE(dump.waitForFinished(30000));
    EXPECT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(dump.readAllStandardOutput())
        .object()
        .value("channels")
        .toArray();
  }

  QTemporaryDir tmp_;
  sim::Scenario scenario_;
  PrmNetConfig config_;
  CmdSession session_;
};

TEST_F(SampleNetwork, RadioDownloadEndsInALoggerFile) {
  ASSERT_EQ(StartRadioDownload(session_, config_, kRoom, 2, 0, nullptr, 0), 0);
  ASSERT_TRUE(WaitForCmdJob(session_.radioJob, 30000));
  const DownloadHalf half = FinishSingle(false);
  // Two bytes per record, so 120 records give 240 bytes.
  ASSERT_EQ(half.data.size(), 120u * 2);  // one temperature reading per record

  const QString path = DataPath(kRoom, half.header[42]);
  EXPECT_TRUE(path.startsWith(tmp_.path() + QStringLiteral("/OFFICE/ROOM1/HQ_ROOM1_")));
  EXPECT_TRUE(path.endsWith(QStringLiteral(".kdw")));
  ASSERT_TRUE(
      SaveDownloadedData(path, config_, kRoom, UsesLoggerFormat(path, config_), half, nullptr, 0));
  KdwFileData f;
  QString error;
  ASSERT_TRUE(ReadKdwFile(path, f, &error)) << error.toStdString();
  // A QZ-821 records one temperature channel: the simulator's 1200 + i, repeating every 100.
  ASSERT_EQ(f.channels.size(), 1u);
  std::vector<std::uint16_t> expected;
  // The simulator's value wraps every 100 records: record 105 reads 1200 + 5 = 1205.
  for (int i = 0; i < 120; ++i) expected.push_back(static_cast<std::uint16_t>(1200 + i % 100));
  EXPECT_EQ(f.channels[0].raw, expected);
  EXPECT_EQ(f.channels[0].unit, 13);
  EXPECT_EQ(f.channels[0].name, "ROOM1");
  EXPECT_EQ(f.channels[0].startTime, half.start);
  EXPECT_EQ(f.channels[0].interval, 60u);
  const QJsonArray dumped = DumpedChannels(path);
  ASSERT_EQ(dumped.size(), 1);
  EXPECT_EQ(dumped[0].toObject().value("unit").toInt(), 13);
  EXPECT_EQ(dumped[0].toObject().value("machineCode").toInt(), 0x5C);
  EXPECT_EQ(dumped[0].toObject().value("readings").toArray().size(), 120);
}

TEST_F(SampleNetwork, TemperatureHumidityUnitGivesTwoChannelsOfItsRecords) {
  ASSERT_EQ(StartRadioDownload(session_, config_, kWarm, 2, 0, nullptr, 0), 0);
  ASSERT_TRUE(WaitForCmdJob(session_.radioJob, 30000));
  const DownloadHalf half = FinishSingle(false);
  // Four bytes per record: a temperature word and a humidity word, interleaved.
  ASSERT_EQ(half.data.size(), 120u * 4);
  EXPECT_EQ(half.header[62], 0x5E);

  const QString path = DataPath(kWarm, half.header[42]);
  EXPECT_TRUE(path.endsWith(QStringLiteral(".kdw")));
  ASSERT_TRUE(
      SaveDownloadedData(path, config_, kWarm, UsesLoggerFormat(path, config_), half, nullptr, 0));
  KdwFileData f;
  ASSERT_TRUE(ReadKdwFile(path, f));
  ASSERT_EQ(f.channels.size(), 2u);
  // Temperature 1200 + i and humidity 1500 + 2 i per record, repeating every 100.
  const auto w = Words(half.data);
  for (int c = 0; c < 2; ++c) {
    std::vector<std::uint16_t> column;
    for (std::size_t r = 0; r < 120; ++r) {
      // Word 2r is the temperature and word 2r + 1 the humidity. For r = 101 the pair is 1201 and
      // 1500 + 2 = 1502.
      EXPECT_EQ(w[2 * r + c], c == 0 ? 1200 + r % 100 : 1500 + 2 * (r % 100));
      // The file holds each word after KdwFileReading converts it for the channel's unit, so the
      // expected column goes through the same conversion.
      column.push_back(KdwFileReading(f.channels[c].unit, w[2 * r + c]));
    }
    EXPECT_EQ(f.channels[c].raw, column) << c;
  }
  EXPECT_EQ(f.channels[0].unit, 13);
  EXPECT_EQ(f.channels[1].unit, 208);

  const QJsonArray dumped = DumpedChannels(path);
  ASSERT_EQ(dumped.size(), 2);
  for (int c = 0; c < 2; ++c) {
    const QJsonObject ch = dumped[c].toObject();
    EXPECT_EQ(ch.value("unit").toInt(), c == 0 ? 13 : 208);
    EXPECT_EQ(ch.value("machineCode").toInt(), 0x5E);
    EXPECT_EQ(ch.value("sampleNum").toInt(), 120);
    EXPECT_EQ(ch.value("readings").toArray().size(), 120);
  }
}

TEST_F(SampleNetwork, RadioPairDownloadEndsInOneFileForBothHalves) {
  ASSERT_EQ(StartRadioDownloadPair(session_, config_, kLight, 2, 0, nullptr), 0);
  ASSERT_TRUE(WaitForCmdJob(session_.radioJob, 30000));
  DownloadHalf halves[2];
  for (int i = 0; i < 2; ++i) {
    DownloadFields fields;
    ASSERT_EQ(FinishRadioDownloadPair(session_, i == 0 ? PairPart::kFirst : PairPart::kSecond,
                                      fields, 0, false),
              kDownloadOk);
    halves[i] = HalfOf(fields);
  }
  const QString lmo = DataPath(kLight, halves[0].header[42]);
  EXPECT_TRUE(lmo.endsWith(QStringLiteral(".lmo")));
  // Passing &halves[1] puts both halves into the one logger file, whose four channels are checked
  // below.
  ASSERT_TRUE(SaveDownloadedData(lmo, config_, kLight, true, halves[0], &halves[1], 2));
  KdwFileData f;
  ASSERT_TRUE(ReadKdwFile(lmo, f));
  ASSERT_EQ(f.channels.size(), 4u);
  const auto w1 = Words(halves[0].data), w2 = Words(halves[1].data);
  // Fifty records of two words each.
  ASSERT_EQ(w1.size(), 100u);
  for (int c = 0; c < 4; ++c) {
    // Channels 0 and 1 come from the first half and channels 2 and 3 from the second. c % 2 picks
    // the word within each record, so channel 3 reads w2[2r + 1].
    const auto &w = c < 2 ? w1 : w2;
    std::vector<std::uint16_t> column;
    for (std::size_t r = 0; r < 50; ++r)
      column.push_back(KdwFileReading(f.channels[c].unit, w[2 * r + c % 2]));
    EXPECT_EQ(f.channels[c].raw, column) << c;
  }

  // The XML data format keeps both halves as received.
  config_.GetQZ800Prm()->paramMap["DownloadFormat"] = TextToItemBytes("1");
  const QString kdm = DataPath(kLight, halves[0].header[42]);
  EXPECT_TRUE(kdm.endsWith(QStringLiteral(".kdm")));
  ASSERT_FALSE(UsesLoggerFormat(kdm, config_));
  ASSERT_TRUE(SaveDownloadedData(kdm, config_, kLight, false, halves[0], &halves[1], 2));
  KdmFileData x;
  ASSERT_TRUE(ReadKdmFile(kdm, x));
  ASSERT_EQ(x.remotes.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(x.remotes[i].header, halves[i].header);
    EXPECT_EQ(x.remotes[i].data, halves[i].data);
    EXPECT_EQ(x.remotes[i].time, halves[i].newest);
  }
  // The base serial stored in the file is the one the scenario gives the base.
  EXPECT_EQ(x.baseSerial, 0x009A0001u);
}

TEST_F(SampleNetwork, OpticalDownloadEndsInALoggerFile) {
  ASSERT_EQ(StartOpticalDownload(session_, config_, kStore, 0, nullptr), 0);
  ASSERT_TRUE(WaitForCmdJob(session_.opticalJob, 30000));
  const DownloadHalf half = FinishSingle(true);
  const QString path = DataPath(kStore, half.header[42]);
  EXPECT_TRUE(path.startsWith(tmp_.path() + QStringLiteral("/OFFICE/STORE/")));
  ASSERT_TRUE(SaveDownloadedData(path, config_, kStore, true, half, nullptr, 0));
  KdwFileData f;
  ASSERT_TRUE(ReadKdwFile(path, f));
  ASSERT_EQ(f.channels.size(), 1u);
  std::vector<std::uint16_t> expected;
  // Forty records never reach the wrap at 100, so the values are simply 1200 + i.
  for (int i = 0; i < 40; ++i) expected.push_back(static_cast<std::uint16_t>(1200 + i));
  EXPECT_EQ(f.channels[0].raw, expected);
  EXPECT_EQ(f.channels[0].name, "STORE");
  EXPECT_EQ(f.channels[0].interval, 300u);
}

// Records that all lie after 2038-01-19 03:14:07 UTC keep their 64-bit times from the download to
// the data file, by radio and optically.
TEST_F(SampleNetwork, RecordsAfter2038KeepTheirStartTimeInTheDataFile) {
  // This is past the largest signed 32-bit value, 2'147'483'647, so any 32-bit truncation of the
  // times would show.
  constexpr std::int64_t kNewest = 2'200'000'000;  // 2039-09-18
  for (sim::RemoteUnit &u : scenario_.bases[0].units) u.newest = kNewest;
  // Restarts the simulator so the moved newest time takes effect for every unit.
  StartSim(scenario_);
  struct Case {
    const char *what;
    std::uint32_t serial;
    bool optical;
    std::int64_t start;
  };
  // The first record lies (count - 1) intervals before the newest: 119 * 60 = 7140 seconds for
  // ROOM1 and 39 * 300 = 11700 seconds for STORE.
  const Case cases[] = {
      {"radio", kRoom, false, kNewest - 119 * 60},
      {"optical", kStore, true, kNewest - 39 * 300},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ManualDownloadResult r;
    if (c.optical) {
      ASSERT_EQ(StartManualOpticalDownload(session_, config_, c.serial, 0, nullptr), 0);
      ASSERT_TRUE(WaitForCmdJob(session_.opticalJob, 30000));
      r = FinishManualOpticalDownload(session_);
    } else {
      ASSERT_EQ(StartManualRadioDownload(session_, config_, c.serial, 1, 2, 0, nullptr), 0);
      ASSERT_TRUE(WaitForCmdJob(session_.radioJob, 30000));
      r = FinishManualRadioDownload(session_, false);
    }
    ASSERT_EQ(r.result, kDownloadOk);
    EXPECT_EQ(r.halves[0].start, c.start);
    EXPECT_EQ(r.halves[0].newest, kNewest);
    const QString path = DataPath(c.serial, r.halves[0].header[42]);
    ASSERT_TRUE(SaveDownloadedData(path, config_, c.serial, true, r.halves[0], nullptr, 0));
    const QJsonArray dumped = DumpedChannels(path);
    ASSERT_EQ(dumped.size(), 1);
    // toInteger reads the JSON number as 64 bits, which is needed for a start past the 32-bit
    // range.
    EXPECT_EQ(dumped[0].toObject().value("startTime").toInteger(), c.start);
  }
}

}  // namespace
}  // namespace qz::endtoend_test
