// Text export of downloads, serial dates, the folder probe, csv2, viewer launch and half modes.

#include "common/clock.h"
#include "common/launcher.h"
#include "common/modelcode.h"
#include "common/msgbox.h"
#include "common/profile.h"
#include "common/textconv.h"
#include "download/halfmode.h"
#include "download/integcsv.h"
#include "download/savedata.h"
#include "download/textexport.h"
#include "download/viewer.h"
#include "model/chkindtext.h"
#include "model/chkindvalue.h"
#include "tests/common/home_fixture.h"
#include "tests/download/writers_fixture.h"
#include "tests/model/netfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <ctime>

namespace qz::export_test {
namespace {

// Checks the download side's text and side-file writers against exact expected output: spreadsheet
// serial dates in two time zones, the text written beside a data file, the folder-write probe,
// integrated-value CSV rows, the viewer launcher and the half-mode choice for paired units. Time
// comes from a TestClock installed through ScopedClock, and the time zone from ScopedTz. Message
// boxes and process starts are captured by RecordingMessageBox and RecordingLauncher so the tests
// can compare them. Many expected numbers are rebuilt with the production formatters (Num,
// FormatValueNumber, GetChUnitText) instead of being written out, so these tests pin the layout
// and row alignment more than the number formatting.
constexpr std::int64_t kNoonTokyo = 1710471600;  // 2024-03-15 12:00:00 in Tokyo
// Every export begins with these two CRLF-terminated title lines.
const char kTitle[] = "\"< Measurement Data Text Output >\"\r\n\"\"\r\n";
const char kCelsius[] = "\x81\x8E";

// Returns an empty array when the file cannot be opened, so a missing output fails the comparison
// instead of the helper.
QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Formats a raw reading with no unit information and converts it to the narrow encoding. The
// result is the exact text the export writes for that kind.
std::string Num(int raw, int kind) {
  QString s;
  FormatValueNumber(nullptr, raw, kind, s);
  return WideToAnsi(s);
}

// Sets TZ for the object's lifetime and puts back the earlier value when destroyed. tzset runs
// both times so the C library's local-time conversions see each change.
class ScopedTz {
 public:
  explicit ScopedTz(const char *zone) : saved_(std::getenv("TZ")) {
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTz() {
    setenv("TZ", saved_.c_str(), 1);
    tzset();
  }

 private:
  std::string saved_;
};

TEST(SerialDate, TokyoAndBerlin) {
  TestClock clock(kNoonTokyo);
  ScopedClock scoped(&clock);
  // A serial date is a day count plus the fraction of the local day. Noon gives .5, and 11 h 30
  // min later (23:30) gives 0.5 + 11.5 / 24 = 0.9791666667, still on day 45366.
  EXPECT_EQ(FormatSerialDate(kNoonTokyo), QStringLiteral("45366.5000000000"));
  EXPECT_EQ(FormatSerialDate(kNoonTokyo - 12 * 3600), QStringLiteral("45366.0000000000"));
  EXPECT_EQ(FormatSerialDate(kNoonTokyo + 11 * 3600 + 1800), QStringLiteral("45366.9791666667"));
  {
    ScopedTz berlin("Europe/Berlin");
    // The clock itself is moved between standard time and summer time. This shows that each
    // timestamp uses the offset in force at that timestamp, not the offset at the clock's time.
    clock.SetSeconds(1702555200);  // December: standard time in force
    EXPECT_EQ(FormatSerialDate(1710500400), QStringLiteral("45366.5000000000"));  // 12:00 CET
    EXPECT_EQ(FormatSerialDate(1710457200), QStringLiteral("45366.0000000000"));  // midnight
    // 2024-03-31, the day summer time starts: 23:30 CEST keeps its day.
    EXPECT_EQ(FormatSerialDate(1711920600), QStringLiteral("45382.9791666667"));
    EXPECT_EQ(FormatSerialDate(1711839600), QStringLiteral("45382.0000000000"));  // midnight CET
    clock.SetSeconds(1719792000);  // July: summer time in force
    // The same instant gives the same serial whether the clock stands in winter or in summer.
    EXPECT_EQ(FormatSerialDate(1711920600), QStringLiteral("45382.9791666667"));
    // 2024-10-27, the day summer time ends: 23:30 CET.
    EXPECT_EQ(FormatSerialDate(1730068200), QStringLiteral("45592.9791666667"));
    // Midnight on the day summer time ends still maps to .0, even though that day is 25 hours
    // long.
    EXPECT_EQ(FormatSerialDate(1729980000), QStringLiteral("45592.0000000000"));  // midnight CEST
  }
}

// Each test fills r_ starting from this base: a data path whose text is written beside it as
// data.txt, a start at kNoonTokyo, and records 60 seconds apart.
class TextExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    r_.path = tmp_.path() + QStringLiteral("/data.kdw");
    r_.dateFormat = QStringLiteral("*Y-*m-*d *H:*i:*s");
    r_.summary1.startTime = kNoonTokyo;
    r_.summary1.interval = 60;
  }
  std::string Written() const {
    const QByteArray b = ReadAll(tmp_.path() + QStringLiteral("/data.txt"));
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
  }
  // Builds one expected data row: the time, the serial and each field in double quotes, joined by
  // d and ended with CRLF. Row("t", "s", {"a"}) gives "t","s","a" followed by CRLF.
  static std::string Row(const char *time, const char *serial,
                         std::initializer_list<std::string> fields, char d = ',') {
    std::string s = std::string("\"") + time + "\"" + d + "\"" + serial + "\"" + d;
    bool first = true;
    for (const auto &f : fields) {
      if (!first) s += d;
      s += "\"" + f + "\"";
      first = false;
    }
    return s + "\r\n";
  }
  QTemporaryDir tmp_;
  DownloadTextRequest r_;
};

TEST_F(TextExport, TempHumTwoChannels) {
  r_.summary1.machineCode = 0x5E;
  r_.summary1.kindA = 13;
  r_.summary1.kindB = 208;
  r_.summary1.sampleCount = 4;
  // Readings alternate between the channels within each record. 1253 and 1555 form the first row,
  // and 0xF000 and 2001 form the second, whose fields are both expected empty.
  r_.readings1 = {1253, 1555, 0xF000, 2001};
  ASSERT_TRUE(WriteDownloadText(r_));
  // The second row is one interval later, so 60 / 86400 = 0.0006944444 is added to the serial.
  EXPECT_EQ(Written(), std::string(kTitle) + "\"Date/Time\",\"@date()\",\"Ch.1\",\"Ch.2\"\r\n" +
                           "\"\",\"\",\"" + kCelsius + "\",\"%RH\"\r\n" +
                           Row("2024-03-15 12:00:00", "45366.5000000000", {" 25.3", "55"}) +
                           Row("2024-03-15 12:01:00", "45366.5006944444", {"", ""}));
  EXPECT_FALSE(QFileInfo::exists(r_.path));  // only the text file
}

TEST_F(TextExport, TempHumOneChannelAndSpaceDelimiter) {
  r_.summary1.machineCode = 0x5C;
  r_.summary1.kindA = 13;
  r_.summary1.sampleCount = 2;
  r_.readings1 = {1253, 31001};
  // Delimiter 2 selects a space, and temperatureUnit 1 converts 25.3 to 25.3 * 1.8 + 32 = 77.54,
  // written as 77.5.
  r_.delimiter = 2;
  r_.temperatureUnit = 1;
  ASSERT_TRUE(WriteDownloadText(r_));
  // A single-channel unit still gets an empty second column, both in the header and in every row.
  EXPECT_EQ(Written(), std::string(kTitle) + "\"Date/Time\" \"@date()\" \"Ch.1\" \"\"\r\n" +
                           "\"\" \"\" \"\xDF"
                           "F\" \"\"\r\n" +
                           Row("2024-03-15 12:00:00", "45366.5000000000", {" 77.5", ""}, ' ') +
                           Row("2024-03-15 12:01:00", "45366.5006944444", {"", ""}, ' '));
}

TEST_F(TextExport, TempHumHumidityWithDecimalsForKind209) {
  r_.summary1.machineCode = 0x55;
  r_.summary1.kindA = 13;
  r_.summary1.kindB = 209;
  r_.summary1.sampleCount = 2;
  r_.readings1 = {1253, 1555};
  // Delimiter 1 selects a tab. Kind 209 writes humidity with one decimal, so 1555 becomes 55.5,
  // where kind 208 above wrote 55.
  r_.delimiter = 1;
  ASSERT_TRUE(WriteDownloadText(r_));
  EXPECT_NE(
      Written().find(Row("2024-03-15 12:00:00", "45366.5000000000", {" 25.3", " 55.5"}, '\t')),
      std::string::npos);
}

TEST_F(TextExport, Qz852PairStartsAtTheFirstCommonRecord) {
  r_.summary1.machineCode = 0x57;
  r_.summary1.kindA = 73;
  r_.halfMode = 2;
  // With halfMode 2 both halves are written. lastNumber and sampleCount give each half's record
  // numbers, here 3-5 and 4-6.
  r_.summary1.lastNumber = 5;  // numbers 3-5
  r_.summary1.sampleCount = 3;
  r_.summary2.lastNumber = 6;  // numbers 4-6
  r_.summary2.sampleCount = 3;
  r_.readings1 = {0x1000, 0x0100, 0x1001, 0x0101, 0x1002, 0x0102};
  r_.readings2 = {1253, 1555, 1254, 1556, 1255, 1557};
  // Only numbers 4 and 5 are in both halves. Rows therefore start at the first half's second
  // record (start + 60 s) paired with the second half's first record, and number 6 is dropped.
  ASSERT_TRUE(WriteDownloadText(r_));
  EXPECT_EQ(Written(), std::string(kTitle) +
                           "\"Date/Time\",\"@date()\",\"Ch.1\",\"Ch.2\",\"Ch.3\",\"Ch.4\"\r\n" +
                           "\"\",\"\",\"lx\",\"mW/cm2\",\"" + kCelsius + "\",\"%RH\"\r\n" +
                           Row("2024-03-15 12:01:00", "45366.5006944444",
                               {Num(0x1001, 73), Num(0x0101, 85), " 25.3", " 55.5"}) +
                           Row("2024-03-15 12:02:00", "45366.5013888889",
                               {Num(0x1002, 73), Num(0x0102, 85), " 25.4", " 55.6"}));
}

TEST_F(TextExport, Qz857Co2AloneAndPair) {
  r_.summary1.machineCode = 0x56;
  r_.summary1.kindA = 66;
  r_.summary1.sampleCount = 2;
  r_.readings1 = {0x0190, 0xF005};
  ASSERT_TRUE(WriteDownloadText(r_));
  // The CO2 value comes from the production conversion and is printed as an integer, so only the
  // layout is fixed here.
  const std::string co2 = FormatNarrow("%d", static_cast<int>(ConvertRawToValue(0x0190, 7)));
  EXPECT_EQ(Written(), std::string(kTitle) + "\"Date/Time\",\"@date()\",\"Ch.1\"\r\n" +
                           "\"\",\"\",\"ppm\"\r\n" +
                           Row("2024-03-15 12:00:00", "45366.5000000000", {co2}) +
                           Row("2024-03-15 12:01:00", "45366.5006944444", {""}));

  // Pair with partial overlap: CO2 numbers 1-3, temperature/humidity 3-4.
  r_.halfMode = 2;
  r_.summary1.lastNumber = 3;
  r_.summary1.sampleCount = 3;
  r_.summary2.lastNumber = 4;
  r_.summary2.sampleCount = 2;
  r_.readings1 = {0x0100, 0x0110, 0x0190};
  // Only number 3 is common to both halves. The first half's third record (start + 120 s, raw
  // 0x0190) meets the second half's first pair, 1253 and 1555, which gives a single row.
  r_.readings2 = {1253, 1555, 1260, 1560};
  ASSERT_TRUE(WriteDownloadText(r_));
  EXPECT_EQ(Written(), std::string(kTitle) +
                           "\"Date/Time\",\"@date()\",\"Ch.1\",\"Ch.2\",\"Ch.3\"\r\n" +
                           "\"\",\"\",\"ppm\",\"" + kCelsius + "\",\"%RH\"\r\n" +
                           Row("2024-03-15 12:02:00", "45366.5013888889", {co2, " 25.3", " 55.5"}));

  // A one-half export of another first kind is refused.
  r_.halfMode = 0;
  r_.summary1.kindA = 85;
  EXPECT_FALSE(WriteDownloadText(r_));
}

TEST_F(TextExport, ScaledPulseChannel) {
  RemoteUnitInfo unit;
  r_.summary1.machineCode = 0x61;
  r_.summary1.kindA = 77;
  r_.summary1.sampleCount = 2;
  r_.readings1 = {12, 0xF000};
  // intervalSeconds feeds the unit text, matched by req.interval = 600 below. The rows still
  // advance by summary1.interval, 60 seconds.
  r_.intervalSeconds = 600;
  r_.unit = unit;
  ASSERT_TRUE(WriteDownloadText(r_));
  QString value, u1, u2;
  FormatValueNumber(&unit, 12, 77, value);
  ChUnitRequest req;
  req.kind = 77;
  req.interval = 600;
  // The expected unit text comes from GetChUnitText with the same kind and interval. u2 is not
  // compared.
  GetChUnitText(req, 0, u1, u2);
  EXPECT_EQ(Written(), std::string(kTitle) + "\"Date/Time\",\"@date()\",\"Ch.1\",\"\"\r\n" +
                           "\"\",\"\",\"" + WideToAnsi(u1) + "\",\"\"\r\n" +
                           Row("2024-03-15 12:00:00", "45366.5000000000", {WideToAnsi(value), ""}) +
                           Row("2024-03-15 12:01:00", "45366.5006944444", {"", ""}));
  r_.summary1.kindA = 80;
  // Kind 80 on its own is refused.
  EXPECT_FALSE(WriteDownloadText(r_));
}

TEST_F(TextExport, SaveDownloadedDataWritesTheTextBesideAnUnregisteredUnitsFile) {
  PrmNetConfig config;
  config.GetQZ800Prm()->paramMap["SaveDownloadText"] = TextToItemBytes("1");
  // Only the header bytes this save reads are set. They include the kinds 13 and 208 at bytes 42
  // and 43 and the machine code at byte 62.
  Bytes h(128, 0);
  h[0] = 60;
  h[30] = 8;
  h[42] = 13;
  h[43] = 208;
  h[62] = 0x5E;
  DownloadHalf half;
  half.header = h;
  half.data = test::ToBytes({1253, 1555, 1254, 1556});
  half.start = static_cast<std::int32_t>(kNoonTokyo);
  // The serial is built from a model and a number that are not registered in config. The text is
  // written all the same, beside the data file as data.txt.
  ASSERT_TRUE(SaveDownloadedData(r_.path, config, test::Serial(kModelQz821, 0x999), true, half,
                                 nullptr, 2));
  EXPECT_TRUE(QFileInfo::exists(r_.path));
  // The second record, raw 1254 and 1556, is expected as 25.4 and 55, one interval after the
  // start.
  EXPECT_NE(Written().find(Row("2024-03-15 12:01:00", "45366.5006944444", {" 25.4", "55"})),
            std::string::npos);
}

TEST(FolderProbe, ExclusiveProbeKeepsUserFiles) {
  QTemporaryDir tmp;
  RecordingMessageBox box;
  ScopedMessageBoxService scoped(&box);
  const QString path = tmp.path() + QStringLiteral("/x.kdw");
  // A probe of a writable folder succeeds and leaves no file behind.
  EXPECT_TRUE(CheckFolderWritable(path));
  EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::Files).isEmpty());

  // A user's file named like the data file plus .test must keep its content through another probe,
  // and no other file may be left beside it.
  QFile user(path + QStringLiteral(".test"));
  ASSERT_TRUE(user.open(QIODevice::WriteOnly));
  user.write("mine");
  user.close();
  EXPECT_TRUE(CheckFolderWritable(path));
  EXPECT_EQ(ReadAll(path + QStringLiteral(".test")), QByteArray("mine"));
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{QStringLiteral("x.kdw.test")});
  EXPECT_TRUE(box.shown.empty());

  const QString missing = tmp.path() + QStringLiteral("/no/such/x.kdw");
  // A missing folder fails, with one stop-icon message that names the full path.
  EXPECT_FALSE(CheckFolderWritable(missing));
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].icon, MsgIcon::kStop);
  EXPECT_TRUE(box.shown[0].text.startsWith(
      QStringLiteral("ファイルへの保存が可能か確認したところ、\n\nファイル [") + missing +
      QStringLiteral("] は作成できませんでした。\n\n\nフォルダが存在するか")));
}

// Points root_path at the temporary home and creates csv2 in advance, so the appender writes into
// an existing folder.
class Csv2 : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ProfileWriteString(QStringLiteral("Settings"), QStringLiteral("root_path"), Tmp());
    ASSERT_TRUE(QDir().mkpath(Tmp() + QStringLiteral("/csv2")));
  }
};

TEST_F(Csv2, FirstAppendWritesTheHeadSecondOnlyALine) {
  const PrmNetConfig config = test::SampleConfig();
  TestClock clock(kNoonTokyo);
  ScopedClock scoped(&clock);
  Bytes header(128, 0);
  const std::uint32_t serial = test::kLight;
  // The serial is stored little-endian at bytes 36-39.
  for (int i = 0; i < 4; ++i) header[36 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
  std::memcpy(header.data() + 52, "a/b", 3);  // a device name that is no file name
  // Two integrated values are stored little-endian: bytes 117-118 give 0x1234 and bytes 119-120
  // give 0x0678. They are formatted below with kinds 80 and 86.
  header[117] = 0x34;
  header[118] = 0x12;
  header[119] = 0x78;
  header[120] = 0x06;
  ASSERT_TRUE(AppendIntegCsvFromHeader(header, config));
  // One minute later the second append adds only its row, with serial 45366.5 + 60 / 86400.
  clock.Advance(60);
  ASSERT_TRUE(AppendIntegCsvFromHeader(header, config));
  // The slash in the device name becomes an underscore, and the serial is written as eight hex
  // digits.
  const QString path = Tmp() + QStringLiteral("/csv2/OFFICE_a_b_00C00002.csv");
  EXPECT_EQ(IntegCsvPath(QStringLiteral("a/b"), QStringLiteral("OFFICE"), serial), path);
  const std::string line = "," + Num(0x1234, 80) + "," + Num(0x0678, 86) + "\r\n";
  EXPECT_EQ(ReadAll(path).toStdString(),
            "DateTime,@date(),lxh,mW/cm2h\r\n2024-03-15 12:00:00,45366.5000000000" + line +
                "2024-03-15 12:01:00,45366.5006944444" + line);
  EXPECT_EQ(QDir(Tmp() + QStringLiteral("/csv2")).entryList(QDir::Files).size(), 1);

  // An unregistered unit writes nothing and succeeds.
  for (int i = 0; i < 4; ++i) header[36 + i] = static_cast<std::uint8_t>(0x00C00999 >> (8 * i));
  // 0x00C00999 is not in the sample configuration, so no file is created, yet the call returns
  // true.
  EXPECT_TRUE(AppendIntegCsvFromHeader(header, config));
  EXPECT_EQ(QDir(Tmp() + QStringLiteral("/csv2")).entryList(QDir::Files).size(), 1);

  // The USB record table carries the same values elsewhere.
  Bytes table(192, 0);
  // The USB table keeps the serial at bytes 45-48 and the name at byte 136. Only the file named
  // from OFFICE, USB and the serial is checked.
  for (int i = 0; i < 4; ++i) table[45 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
  std::memcpy(table.data() + 136, "USB", 3);
  ASSERT_TRUE(AppendIntegCsvFromUsbTable(table, config));
  EXPECT_TRUE(QFileInfo::exists(Tmp() + QStringLiteral("/csv2/OFFICE_USB_00C00002.csv")));
}

// The viewers stand beside this test program, as installed beside the program (the build puts
// them there; tests/download/noviewer_test.cpp has none); the launcher records the starts.
class Viewer : public ::testing::Test {
 protected:
  // Each recorder is installed for the test's lifetime by the scoped member declared after it.
  // Members are destroyed in reverse order, so each scope ends before its recorder does.
  RecordingLauncher launcher_;
  ScopedProcessLauncher scopedLauncher_{&launcher_};
  RecordingMessageBox box_;
  ScopedMessageBoxService scopedBox_{&box_};
};

TEST_F(Viewer, ProgramByExtension) {
  // Each extension maps to one viewer, whatever its case (.KDM and .kdm). A path with a space is
  // passed as a single argument.
  const std::vector<std::pair<const char *, const char *>> table = {
      {"/d/a.kdw", "HeatPlot.exe"},    {"/d/a.gh8", "MultiPlot.exe"},
      {"/d/a.lmo", "MultiPlot.exe"},   {"/d/a.ghw", "MultiPlot.exe"},
      {"/d/a b.nbe", "MultiPlot.exe"}, {"/d/a.gj9", "IncidentLister.exe"},
      {"/d/a.KDM", "PickBrowser.exe"}, {"/d/a.kdm", "PickBrowser.exe"},
  };
  for (const auto &[path, program] : table) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(ViewerInstalledForFile(QLatin1String(path)));
    // Cleared for each entry, so every check sees only the one start made for that path.
    launcher_.calls.clear();
    LaunchViewerForFile(QLatin1String(path), false);
    ASSERT_EQ(launcher_.calls.size(), 1u);
    EXPECT_EQ(launcher_.calls[0].program, ProgramFolderPath(QLatin1String(program)));
    EXPECT_EQ(launcher_.calls[0].arguments, QStringList{QLatin1String(path)});
  }
  EXPECT_TRUE(box_.shown.empty());
}

TEST_F(Viewer, QuestionsAndFailures) {
  // Unknown extension: the download-finished message, nothing started.
  EXPECT_FALSE(ViewerInstalledForFile(QStringLiteral("/d/a.txt")));
  // With the flag true, an unknown extension shows the download-finished message. With the flag
  // false the same call adds no message.
  LaunchViewerForFile(QStringLiteral("/d/a.txt"), true);
  ASSERT_EQ(box_.shown.size(), 1u);
  EXPECT_EQ(box_.shown[0].text, QStringLiteral("データの吸い上げが終了しました。"));
  LaunchViewerForFile(QStringLiteral("/d/a.txt"), false);
  EXPECT_EQ(box_.shown.size(), 1u);
  EXPECT_TRUE(launcher_.calls.empty());

  // No: nothing started.
  box_.answers = {MsgResult::kNo};
  // With the flag true, a viewer file first asks a yes/no question naming the data file. Answering
  // No starts nothing.
  LaunchViewerForFile(QStringLiteral("/d/a.kdw"), true);
  ASSERT_EQ(box_.shown.size(), 2u);
  EXPECT_EQ(box_.shown[1].buttons, MsgButtons::kYesNo);
  EXPECT_EQ(box_.shown[1].icon, MsgIcon::kQuestion);
  EXPECT_TRUE(box_.shown[1].text.contains(QStringLiteral("データファイル：/d/a.kdw\n")));
  EXPECT_TRUE(launcher_.calls.empty());

  box_.answers = {MsgResult::kYes};
  LaunchViewerForFile(QStringLiteral("/d/a.kdw"), true);
  EXPECT_EQ(launcher_.calls.size(), 1u);

  // A viewer that does not start: the failure message.
  launcher_.result = false;
  // With the flag false no question is asked, so the only new message is the failure. It is the
  // fourth in box_.shown, after the finished message and the two questions.
  LaunchViewerForFile(QStringLiteral("/d/a.kdw"), false);
  ASSERT_EQ(box_.shown.size(), 4u);
  EXPECT_EQ(box_.shown[3].text, QStringLiteral("グラフを起動できませんでした。"));
}

class HalfMode : public testing::TempHome {};

TEST_F(HalfMode, ProfileAndTheUnitsOwnChoice) {
  PrmNetConfig config = test::SampleConfig();
  ASSERT_NE(config.FindUnit(test::kLight), nullptr);
  struct Case {
    int profile;
    int flags;  // the unit's flags byte (bit 2: it carries a download choice)
    int mask;   // its download-choice byte
    int expected;
  };
  // Profile values 1-3 choose modes 0-2 whatever the unit says. With 0, the unit decides only when
  // flags bit 2 (value 4) is set: mask 1 gives 0, mask 4 gives 1, and masks 5 or 0 give 2, as does
  // a unit without the bit. The out-of-range values 7 and -1 act as 0, so {7, 4, 4, 1} yields 1.
  const Case cases[] = {
      {1, 0, 0, 0}, {2, 0, 0, 1},  {3, 4, 1, 2},                              // the profile decides
      {0, 4, 1, 0}, {0, 4, 4, 1},  {0, 4, 5, 2}, {0, 4, 0, 2}, {0, 0, 4, 2},  // the unit decides
      {7, 4, 4, 1}, {-1, 4, 1, 0},                                            // out of range: as 0
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.profile << "/" << c.flags << "/" << c.mask);
    ProfileWriteInt(QLatin1String(kProfileDetailSetting), QLatin1String(kProfileHowIllUv),
                    c.profile);
    // Edits the registered LIGHT unit in place, so the next choice reads this case's flags and
    // mask.
    config.EditGroups([&c](std::vector<GroupInfo> &groups) {
      for (auto &g : groups)
        for (auto &u : g.units) {
          if (u.serial != test::kLight) continue;
          u.flags = static_cast<std::uint8_t>(c.flags);
          u.luxDownloadMask = static_cast<std::uint8_t>(c.mask);
        }
    });
    EXPECT_EQ(ChooseHalfModeQZ852(test::kLight, config), c.expected);
  }
  // The profile is reset to 0 so the next calls fall to the per-unit rules: an unregistered QZ-852
  // gets 2, and a unit of another model gets 0.
  ProfileWriteInt(QLatin1String(kProfileDetailSetting), QLatin1String(kProfileHowIllUv), 0);
  EXPECT_EQ(ChooseHalfModeQZ852(test::Serial(kModelQz852, 0x777), config), 2);  // not registered
  EXPECT_EQ(ChooseHalfModeQZ852(test::kRoom, config), 0);                       // another model
  EXPECT_EQ(ChooseHalfModeQZ857(test::kLight, config), 0);
  // The QZ-857 choice reads its own detail setting. Value 2 gives mode 1, and the setting reads
  // back unchanged.
  WriteDetailSetting(kProfileHowCo2, 2);
  EXPECT_EQ(ChooseHalfModeQZ857(test::kCo2, config), 1);
  EXPECT_EQ(ReadDetailSetting(kProfileHowCo2), 2);
}

}  // namespace
}  // namespace qz::export_test
