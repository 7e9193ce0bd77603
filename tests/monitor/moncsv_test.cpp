/*
 * Checks the monitor's CSV log from readings to bytes on disk. A MonitorModel built on a small
 * MonNet takes readings through SetCurrentRecords, and a regular RefreshMonitor pass hands a row
 * to the data-folder writer, which works in the background. Read and Files wait for that work to
 * settle before they look at the CSV folder. The tests cover the file name and serial date column,
 * the exact header and row bytes, the columns of multi-part units, a new day, deleted, foreign or
 * cut files, and passes that must write nothing.
 */
#include "monitor/moncsv.h"

#include "common/folders.h"
#include "common/textconv.h"
#include "model/chkindtext.h"
#include "model/chkindvalue.h"
#include "monitor/monmodel.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/monfixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace qz {
namespace {

using test::kDescCo2;
using test::kDescLight;
using test::kDescPulse;
using test::kDescTemp;
using test::kDescTempHum;
using test::kJan15_0930;
using test::kJapanBias;
using test::MonNet;

// Both readers call Settle first, because the rows are written off the calling thread and a read
// straight after RefreshMonitor could see an older file.
class MonCsvTest : public test::MonTest {
 protected:
  // The rows go through the data-folder writer: what was handed over is on disk afterwards.
  static void Settle() { EXPECT_TRUE(test::SettleBackgroundWork()); }
  // A file that cannot be opened reads as an empty array, so a missing file fails the comparison
  // instead of stopping the test.
  QByteArray Read(const QString &name) {
    Settle();
    QFile file(JoinPath(CsvFolder(), name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  }
  // Plain files only, sorted by name, so a test can compare an ordered list of names.
  QStringList Files() {
    Settle();
    return QDir(CsvFolder()).entryList(QDir::Files, QDir::Name);
  }
};

// The names take the stamp as year, month, day, hour, minute and second, then the group name, with
// a slash turned into an underscore.
TEST(MonCsvNames, FileNameAndSerialDate) {
  EXPECT_EQ(MonitoringCsvFileName(kJan15_0930, QStringLiteral("GroupA")),
            QStringLiteral("20240115093000_GroupA.csv"));
  EXPECT_EQ(MonitoringCsvFileName(kJan15_0930, QStringLiteral("a/b")),
            QStringLiteral("20240115093000_a_b.csv"));
  // The expected texts fit (time − bias) / 86400 + 25569 printed to ten decimals: (1705278600 +
  // 32400) / 86400 = 19737.3958333…, and adding 25569 gives 45306.3958333333.
  EXPECT_EQ(MonitorSerialDateText(kJan15_0930, kJapanBias), "45306.3958333333");
  // 2024-03-15 12:00:00 local time; midnight has no fraction.
  EXPECT_EQ(MonitorSerialDateText(1710471600, kJapanBias), "45366.5000000000");
  // 1710428400 + 32400 = 1710460800, which is exactly 19797 days, so the fraction is zero;
  // 1710471600 is 10800 seconds later, half a day in local time.
  EXPECT_EQ(MonitorSerialDateText(1710428400, kJapanBias), "45366.0000000000");
  // 23:30 still belongs to its day.
  EXPECT_EQ(MonitorSerialDateText(1710513000, kJapanBias).substr(0, 6), "45366.");
}

// ROOM1 (an 821) gets one column and ROOM2 (an 826) two, C and %. The header is followed by an
// empty line and then the units line, and every line ends with a comma and CRLF.
TEST_F(MonCsvTest, WorkedExampleByteForByte) {
  MonNet net;
  const int group = net.AddGroup("GroupA", 1, 2);
  const int room1 = net.AddUnit("821", "ROOM1", 1);
  const int room2 = net.AddUnit("826", "ROOM2", 2);
  auto model = Model(net, group);
  // The name is stamped from the test clock when the model is made, not from the reading's time.
  EXPECT_EQ(model->CsvFileName(), QStringLiteral("20240115093000_GroupA.csv"));
  model->SetCurrentRecords({net.Reading(room1, 1250, 0xEEEE, kJan15_0930, kDescTemp),
                            net.Reading(room2, 1245, 1550, kJan15_0930, kDescTemp)});
  // The row carries the reading's time, 09:30, not the pass time of 09:40. The expected values fit
  // (raw − 1000) / 10: 1250 gives 25.0, 1245 gives 24.5, and 1550 gives a humidity of 55.
  model->RefreshMonitor(kJan15_0930 + 600, true);
  EXPECT_EQ(Read(QStringLiteral("20240115093000_GroupA.csv")),
            QByteArray("DateTime,@date(),ROOM1,ROOM2,,\r\n"
                       "\r\n"
                       ",,C,C,%,\r\n"
                       "2024-01-15 09:30:00,45306.3958333333,25.0,24.5,55,\r\n"));

  // The next pass appends a row only; a unit without a reading leaves its fields empty.
  Clock().Advance(600);
  // The new reading is 600 seconds later, so its serial grows by 600 / 86400 = 0.0069444:
  // 45306.3958333 becomes 45306.4027778.
  model->SetCurrentRecords({net.Reading(room2, 1245, 1550, kJan15_0930 + 600, kDescTemp)});
  model->RefreshMonitor(kJan15_0930 + 1200, true);
  EXPECT_TRUE(Read(QStringLiteral("20240115093000_GroupA.csv"))
                  .endsWith("\r\n2024-01-15 09:40:00,45306.4027777778,,24.5,55,\r\n"));
}

// The 852 unit gets six columns and the 857 three. The part numbers passed to Reading pick the
// column of each reading.
TEST_F(MonCsvTest, QZ852AndQZ857Columns) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int lux = net.AddUnit("852", "LUX", 1);
  const int co2 = net.AddUnit("857", "CO2", 3);
  auto model = Model(net, group);
  CurrentReading light = net.Reading(lux, 0x1FFF, 1000, kJan15_0930, kDescLight, 1, 1);
  light.format1.words[0] = 0x9800;  // integrated illuminance
  light.format1.words[5] = 500;     // integrated UV
  CurrentReading th = net.Reading(lux, 1250, 1555, kJan15_0930, kDescTempHum, 2, 2);
  // With mode 0, the expected row leaves both this part's C and % columns empty, not only the
  // temperature.
  th.mode = 0;  // no temperature reading
  const CurrentReading gas = net.Reading(co2, 0xF003, 0xEEEE, kJan15_0930, kDescCo2, 3, 0, 1);
  const CurrentReading gasTh = net.Reading(co2, 1231, 1555, kJan15_0930, kDescTemp, 4, 0, 2);
  model->SetCurrentRecords({light, th, gas, gasTh});
  model->RefreshMonitor(kJan15_0930 + 600, true);

  // Values are formatted by the program's own FormatValueNumber, so the test does not restate its
  // conversions for these kinds.
  auto number = [](int raw, int kind) {
    QString text;
    FormatValueNumber(nullptr, raw, kind, text);
    return text.toStdString();
  };
  // The CO2 column is empty for this reading, while its companion reading fills C and % with 23.1
  // and 55.5.
  const std::string values = number(0x1FFF, 73) + "," + number(1000, 85) + ",,," +
                             number(0x9800, 80) + "," + number(500, 86) + "," + ",23.1,55.5,";
  EXPECT_EQ(Read(model->CsvFileName()).toStdString(),
            "DateTime,@date(),LUX,,,,,,CO2,,,\r\n\r\n"
            ",,lx,mW/cm2,C,%,lxh,mW/cm2h,ppm,C,%,\r\n"
            "2024-01-15 09:30:00,45306.3958333333," +
                values + "\r\n");
  // This guards against the comparison passing with every field empty.
  EXPECT_FALSE(number(0x1FFF, 73).empty());
}

TEST_F(MonCsvTest, PulseUnitCarriesItsInterval) {
  RemoteUnitInfo unit;
  unit.kinds[0] = 77;
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int p = net.AddUnit("828", "FLOW", 1, unit);
  auto model = Model(net, group);
  CurrentReading r = net.Reading(p, 12, 0xEEEE, kJan15_0930, kDescPulse);
  // Without this interval, the header's unit text would not match the one built below with
  // interval 2.
  r.format1.intervalCode = 130;  // 2 seconds
  r.pulseCount = 12;
  model->SetCurrentRecords({r});
  model->RefreshMonitor(kJan15_0930 + 600, true);

  ChUnitRequest request;
  request.kind = 77;
  request.interval = 2;
  QString unit1, unit2;
  // The per-interval setting is switched back off at once so that it does not leak into other
  // tests.
  SetPulsePerInterval(true);
  GetChUnitText(request, 0, unit1, unit2);
  SetPulsePerInterval(false);
  // The slash shows that the per-interval form of the unit text was produced.
  ASSERT_TRUE(unit1.contains(QLatin1Char('/')));
  // Splitting on '\n' leaves each line's '\r' in place, which is why the expected lines end with
  // it.
  const QList<QByteArray> lines = Read(model->CsvFileName()).split('\n');
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines[0], QByteArray("DateTime,@date(),FLOW,\r"));
  // The units line holds the text in the program's ANSI encoding, so the same conversion is
  // applied before comparing.
  EXPECT_EQ(lines[2], QByteArray(",,") + QByteArray::fromStdString(WideToAnsi(unit1)) + ",\r");
  EXPECT_TRUE(lines[3].endsWith(",12,\r"));
}

TEST_F(MonCsvTest, ANewFileAtTheFirstWriteOfANewDay) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  // 09:30 + 14 h 29 min gives 23:59:00 the same day. The clock is set before the model is made, so
  // the first file is stamped 235900.
  const std::int64_t late = kJan15_0930 + 14 * 3600 + 29 * 60;  // 23:59:00
  Clock().SetSeconds(late);
  auto model = Model(net, group);
  model->SetCurrentRecords({net.Reading(a, 1250, 0xEEEE, late, kDescTemp)});
  model->RefreshMonitor(late + 120, true);
  // Past midnight, the second pass opens a file named for this write time. The old file keeps
  // three header lines and one row, which is four newlines.
  Clock().SetSeconds(late + 120);  // 00:01:00
  model->SetCurrentRecords({net.Reading(a, 1260, 0xEEEE, late + 120, kDescTemp)});
  model->RefreshMonitor(late + 240, true);

  EXPECT_EQ(Files(), (QStringList{QStringLiteral("20240115235900_G.csv"),
                                  QStringLiteral("20240116000100_G.csv")}));
  EXPECT_EQ(Read(QStringLiteral("20240115235900_G.csv")).count('\n'), 4);
  EXPECT_EQ(Read(QStringLiteral("20240116000100_G.csv")),
            QByteArray("DateTime,@date(),A,\r\n\r\n,,C,\r\n"
                       "2024-01-16 00:01:00,45307.0006944444,26.0,\r\n"));
}

TEST_F(MonCsvTest, ADeletedFileIsCreatedAgainWithItsHeader) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  auto model = Model(net, group);
  model->SetCurrentRecords({net.Reading(a, 1250, 0xEEEE, kJan15_0930, kDescTemp)});
  model->RefreshMonitor(kJan15_0930 + 600, true);
  Settle();
  ASSERT_TRUE(QFile::remove(JoinPath(CsvFolder(), model->CsvFileName())));
  // The same pass written again has to recreate the header. Four newlines show the header went in
  // once, with one row under it.
  model->RefreshMonitor(kJan15_0930 + 600, true);
  EXPECT_TRUE(Read(model->CsvFileName()).startsWith("DateTime,@date(),A,\r\n\r\n,,C,\r\n2024"));
  EXPECT_EQ(Read(model->CsvFileName()).count('\n'), 4);
}

// A file at the CSV's name that the program did not start (no header: another program's, or
// another user's in a shared CSV folder) gets no rows; an empty one gets the header first.
TEST_F(MonCsvTest, RowsGoOnlyUnderTheHeaderOfAFileTheProgramStarted) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  auto model = Model(net, group);
  model->SetCurrentRecords({net.Reading(a, 1250, 0xEEEE, kJan15_0930, kDescTemp)});
  model->RefreshMonitor(kJan15_0930 + 600, true);
  Settle();
  const QString path = JoinPath(CsvFolder(), model->CsvFileName());
  // The first content is a foreign first line, which must be left exactly as it is; the second is
  // an empty file, which must be given the header.
  for (const QByteArray &before : {QByteArray("Their first line\r\n"), QByteArray()}) {
    SCOPED_TRACE(before.isEmpty() ? "empty" : "their own first line");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(before);
    file.close();
    model->RefreshMonitor(kJan15_0930 + 600, true);
    if (before.isEmpty()) {
      EXPECT_TRUE(Read(model->CsvFileName()).startsWith("DateTime,@date(),A,\r\n\r\n,,C,\r\n2024"));
    } else {
      EXPECT_EQ(Read(model->CsvFileName()), before);
    }
  }
}

// A row cut short (a full disk, a crash, another program) is not glued to the next one.
TEST_F(MonCsvTest, TheRowAfterACutRowStartsOnItsOwnLine) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  auto model = Model(net, group);
  model->SetCurrentRecords({net.Reading(a, 1250, 0xEEEE, kJan15_0930, kDescTemp)});
  model->RefreshMonitor(kJan15_0930 + 600, true);
  Settle();
  QFile file(JoinPath(CsvFolder(), model->CsvFileName()));
  ASSERT_TRUE(file.open(QIODevice::Append));
  // The line is left without its CRLF, as a cut row would be.
  file.write("2024-01-15 09:35:00,45306.39930,2");
  file.close();
  Clock().Advance(600);
  model->SetCurrentRecords({net.Reading(a, 1260, 0xEEEE, kJan15_0930 + 600, kDescTemp)});
  model->RefreshMonitor(kJan15_0930 + 1200, true);
  // The writer adds a line end before its own row, so the cut text stays on a line by itself.
  EXPECT_TRUE(Read(model->CsvFileName())
                  .endsWith("\r\n2024-01-15 09:35:00,45306.39930,2\r\n"
                            "2024-01-15 09:40:00,45306.4027777778,26.0,\r\n"));
}

// Three passes that must not create a file: one before any records, one with an empty record list,
// and one that is not the regular pass.
TEST_F(MonCsvTest, NothingWithoutReadingsOrWithoutTheRegularPass) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  auto model = Model(net, group);
  model->RefreshMonitor(kJan15_0930 + 600, true);  // nothing merged yet
  model->SetCurrentRecords({});                    // a pass in which no unit answered
  model->RefreshMonitor(kJan15_0930 + 600, true);
  model->SetCurrentRecords({net.Reading(a, 1250, 0xEEEE, kJan15_0930, kDescTemp)});
  model->RefreshMonitor(kJan15_0930 + 600, false);  // the menu's on-demand reading
  EXPECT_TRUE(Files().isEmpty());
}

// Two groups of one name, their windows made in the same second: each writes its own file, named
// with its group identifier, under its own header.
TEST_F(MonCsvTest, TwoGroupsOfOneNameWriteTwoFiles) {
  MonNet net;
  const int first = net.AddGroup("SAME", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  const int second = net.AddGroup("SAME", 3, 4);
  const int b = net.AddUnit("826", "B", 1);
  const int other = net.AddGroup("OTHER", 5, 6);
  net.AddUnit("821", "C", 1);
  auto modelA = Model(net, first);
  auto modelB = Model(net, second);
  auto modelC = Model(net, other);
  // The two SAME groups get their low and high identifiers as eight hex digits each. OTHER, whose
  // name is unique, keeps the plain name.
  EXPECT_EQ(modelA->CsvFileName(), QStringLiteral("20240115093000_SAME_00000001_00000002.csv"));
  EXPECT_EQ(modelB->CsvFileName(), QStringLiteral("20240115093000_SAME_00000003_00000004.csv"));
  // modelC never writes; it is built so that a third, distinct name is checked alongside the two
  // shared ones.
  EXPECT_EQ(modelC->CsvFileName(), QStringLiteral("20240115093000_OTHER.csv"));
  modelA->SetCurrentRecords({net.Reading(a, 1250, 0xEEEE, kJan15_0930, kDescTemp)});
  modelA->RefreshMonitor(kJan15_0930 + 600, true);
  modelB->SetCurrentRecords({net.Reading(b, 1245, 1550, kJan15_0930, kDescTemp)});
  modelB->RefreshMonitor(kJan15_0930 + 600, true);
  EXPECT_EQ(Read(modelA->CsvFileName()),
            QByteArray("DateTime,@date(),A,\r\n\r\n,,C,\r\n"
                       "2024-01-15 09:30:00,45306.3958333333,25.0,\r\n"));
  EXPECT_EQ(Read(modelB->CsvFileName()),
            QByteArray("DateTime,@date(),B,,\r\n\r\n,,C,%,\r\n"
                       "2024-01-15 09:30:00,45306.3958333333,24.5,55,\r\n"));
}

TEST_F(MonCsvTest, AGroupNameWithASlashStaysInTheFolder) {
  MonNet net;
  const int group = net.AddGroup("a/b", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  auto model = Model(net, group);
  model->SetCurrentRecords({net.Reading(a, 1250, 0xEEEE, kJan15_0930, kDescTemp)});
  model->RefreshMonitor(kJan15_0930 + 600, true);
  EXPECT_EQ(Files(), QStringList{QStringLiteral("20240115093000_a_b.csv")});
  // No subfolder may appear, which shows the slash was not taken as a path separator.
  EXPECT_TRUE(QDir(CsvFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
}  // namespace qz
