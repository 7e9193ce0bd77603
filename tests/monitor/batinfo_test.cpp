// The battery view, the low-battery reports and batinfolog.INI.
#include "common/notice.h"
#include "common/safefile.h"
#include "monitor/batinfolog.h"
#include "monitor/ui/batinfoview.h"
#include "tests/common/file_helpers.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/monfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QSet>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <limits>

namespace qz {
namespace {

using test::kJan15_0930;

class BatInfoTest : public test::MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    group_ = net_.AddGroup("FLOOR1", 1, 2);
    unit_ = net_.AddUnit("821", "STORE", 1);
    // The view is built only after the group and unit are added, from the config that holds them,
    // so reports can find "FLOOR1" by the unit's serial.
    view_ = std::make_unique<CBatInfoView>(net_.config);
  }
  std::uint32_t Serial() const { return net_.Serial(unit_); }
  // The file once the data-folder writer has written what was handed over.
  QByteArray Ini() const {
    // The INI is written by the data-folder writer in the background, so this waits for it first;
    // a missing or unopenable file reads as empty, which makes "never written" and "no file" look
    // the same.
    EXPECT_TRUE(test::SettleBackgroundWork());
    QFile f(BatInfoLogPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void WriteIni(const QByteArray &text) {
    // Waiting first keeps a pending background write from landing over the text put here; the log
    // folder under Root() is made so the open succeeds on a fresh root.
    ASSERT_TRUE(test::SettleBackgroundWork());
    QDir().mkpath(Root() + QStringLiteral("/log"));
    QFile f(BatInfoLogPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }

  test::MonNet net_;
  int group_ = 0;
  int unit_ = 0;
  std::unique_ptr<CBatInfoView> view_;
};

// One battery report code, whether it must list the unit, and the level text expected in column 2.
struct CodeCase {
  std::uint8_t code;
  bool listed;
  int level;
};
class BatteryCodes : public BatInfoTest, public ::testing::WithParamInterface<CodeCase> {};

// Codes below 5 list nothing and write no INI; from 5 up the row shows unit, group, level and
// serial. For example, code 5 gives level 3, 7 gives 2, 12 gives 0 and 16 gives -1.
TEST_P(BatteryCodes, OnlyLowBatteriesAreListed) {
  const CodeCase &c = GetParam();
  ReportLowBattery(c.code, "STORE", view_.get(), "FLOOR1", Serial());
  ASSERT_EQ(view_->Units().size(), c.listed ? 1u : 0u);
  EXPECT_EQ(view_->isVisible(), c.listed);
  if (!c.listed) {
    EXPECT_TRUE(Ini().isEmpty());
    return;
  }
  QTreeWidgetItem *row = view_->List()->topLevelItem(0);
  EXPECT_EQ(row->text(0), QStringLiteral("STORE"));
  EXPECT_EQ(row->text(1), QStringLiteral("FLOOR1"));
  EXPECT_EQ(row->text(2), QString::number(c.level));
  // The serial as eight zero-padded upper-case hex digits; for example, serial 0x42 gives
  // "00000042".
  EXPECT_EQ(row->text(3), QStringLiteral("%1").arg(Serial(), 8, 16, QLatin1Char('0')).toUpper());
}

INSTANTIATE_TEST_SUITE_P(Cases, BatteryCodes,
                         ::testing::Values(CodeCase{0, false, 5}, CodeCase{4, false, 3},
                                           CodeCase{5, true, 3}, CodeCase{7, true, 2},
                                           CodeCase{12, true, 0}, CodeCase{16, true, -1}));

// 90000 s is past the 86400 s spacing, so the second report is due, yet the view keeps one row per
// unit.
TEST_F(BatInfoTest, SameUnitTwiceIsListedOnce) {
  ReportLowBattery(6, "STORE", view_.get(), "FLOOR1", Serial());
  Clock().Advance(90000);
  ReportLowBattery(6, "STORE", view_.get(), "FLOOR1", Serial());
  EXPECT_EQ(view_->Units().size(), 1u);
  EXPECT_EQ(view_->List()->topLevelItemCount(), 1);
}

TEST_F(BatInfoTest, OncePerDayAcrossOk) {
  ReportLowBattery(8, "STORE", view_.get(), "FLOOR1", Serial());
  ASSERT_EQ(view_->Units().size(), 1u);
  const QByteArray section =
      QStringLiteral("[%1]").arg(Serial(), 8, 16, QLatin1Char('0')).toUpper().toLatin1();
  // The first listing writes the unit's section with the clock time, with CRLF line ends and
  // nothing else in the file.
  EXPECT_EQ(Ini(), section + "\r\nshowtm=" + QByteArray::number(kJan15_0930) + "\r\n");
  view_->OnOK();
  EXPECT_FALSE(view_->isVisible());
  EXPECT_EQ(view_->List()->topLevelItemCount(), 0);

  // The spacing is inclusive at exactly one day: +86399 s stays silent, +86400 s lists again.
  Clock().SetSeconds(kJan15_0930 + 86399);
  ReportLowBattery(8, "STORE", view_.get(), "FLOOR1", Serial());
  EXPECT_TRUE(view_->Units().empty());
  Clock().SetSeconds(kJan15_0930 + 86400);
  ReportLowBattery(8, "STORE", view_.get(), "FLOOR1", Serial());
  EXPECT_EQ(view_->Units().size(), 1u);
  EXPECT_TRUE(view_->isVisible());
}

// The time is read back from the INI, not kept in the view: a new view an hour later still lists
// nothing.
TEST_F(BatInfoTest, SpacingSurvivesANewView) {
  ReportLowBattery(9, "STORE", view_.get(), "FLOOR1", Serial());
  CBatInfoView next(net_.config);
  Clock().Advance(3600);
  ReportLowBattery(9, "STORE", &next, "FLOOR1", Serial());
  EXPECT_TRUE(next.Units().empty());
}

TEST_F(BatInfoTest, StoredTimesAre64BitAndOld32BitValuesStillRead) {
  // After 2038 an old writer stored the low 32 bits, which read back negative.
  const std::int64_t after2038 = 2200000000;  // 2039-09
  WriteIni("[OTHER]\r\nkey=1\r\n[" +
           QStringLiteral("%1").arg(Serial(), 8, 16, QLatin1Char('0')).toUpper().toLatin1() +
           "]\r\nshowtm=" + QByteArray::number(static_cast<std::int32_t>(after2038)) + "\r\n");
  // The negative low-32-bit value read from the file comes back as the full 64-bit time.
  EXPECT_EQ(ReadBatteryShowTime(BatInfoLogPath(), Serial()), after2038);
  Clock().SetSeconds(after2038 + 100);
  ReportLowBattery(9, "STORE", view_.get(), "FLOOR1", Serial());
  EXPECT_TRUE(view_->Units().empty());
  Clock().SetSeconds(after2038 + 86400);
  ReportLowBattery(9, "STORE", view_.get(), "FLOOR1", Serial());
  ASSERT_EQ(view_->Units().size(), 1u);
  // The new time is stored as a full 64-bit number, and the OTHER section before it is left as it
  // was.
  EXPECT_TRUE(Ini().contains("showtm=" + QByteArray::number(after2038 + 86400)));
  EXPECT_TRUE(Ini().startsWith("[OTHER]\r\nkey=1\r\n")) << "other sections stay";
  EXPECT_EQ(ReadBatteryShowTime(BatInfoLogPath(), Serial()), after2038 + 86400);
}

// A stored time up to one spacing ahead of the clock still silences the unit; 86401 s ahead, more
// than the spacing, lists it.
TEST_F(BatInfoTest, ATimeMoreThanADayAheadDoesNotSilenceTheUnit) {
  ASSERT_TRUE(WriteBatteryShowTime(BatInfoLogPath(), Serial(), kJan15_0930 + 3600));
  ReportLowBattery(9, "STORE", view_.get(), "FLOOR1", Serial());
  EXPECT_TRUE(view_->Units().empty()) << "within a day ahead: still spaced";
  ASSERT_TRUE(WriteBatteryShowTime(BatInfoLogPath(), Serial(), kJan15_0930 + 86401));
  ReportLowBattery(9, "STORE", view_.get(), "FLOOR1", Serial());
  EXPECT_EQ(view_->Units().size(), 1u);
}

// A damaged file may hold any 64-bit number: the farthest past lists the unit, as does a time
// farther ahead than the spacing.
TEST_F(BatInfoTest, ExtremeStoredTimesStillListTheUnit) {
  const QByteArray section =
      QStringLiteral("%1").arg(Serial(), 8, 16, QLatin1Char('0')).toUpper().toLatin1();
  // Both int64 limits as text, each with a fresh view so an earlier listing cannot hide the unit.
  for (const char *stored : {"-9223372036854775808", "9223372036854775807"}) {
    SCOPED_TRACE(stored);
    WriteIni("[" + section + "]\r\nshowtm=" + QByteArray(stored) + "\r\n");
    CBatInfoView view(net_.config);
    ReportLowBattery(9, "STORE", &view, "FLOOR1", Serial());
    EXPECT_EQ(view.Units().size(), 1u);
  }
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  // The first argument is the stored time and the second the clock. These pairs are far enough
  // apart that their difference does not fit in int64, and each still answers as due.
  EXPECT_TRUE(BatteryReportDue(lo, hi));
  EXPECT_TRUE(BatteryReportDue(hi, lo));
  EXPECT_TRUE(BatteryReportDue(lo, 0));
  EXPECT_FALSE(BatteryReportDue(hi, hi - kBatteryReportSpacing + 1));
  EXPECT_TRUE(BatteryReportDue(lo, lo + kBatteryReportSpacing));
  EXPECT_FALSE(BatteryReportDue(lo + kBatteryReportSpacing, lo));
}

// Section and key names match across the case of ASCII letters only (the files are in CP932,
// where a byte above 0x7F is no letter of another case); a name that differs otherwise is
// another name.
TEST(IniValues, SectionsAndKeysMatchAcrossTheCaseOfAsciiLettersOnly) {
  const QByteArray text = "[settings]\r\nShowTM=5\r\n[\xC0]\r\nx=1\r\n";
  bool found = false;
  EXPECT_EQ(GetIniValue(text, "SETTINGS", "showtm", &found), "5");
  EXPECT_TRUE(found);
  // A name that is not found yields an empty value and clears found.
  EXPECT_EQ(GetIniValue(text, "\xE0", "x", &found), "");
  EXPECT_FALSE(found);
  // The section header keeps its own spelling; the key line takes the caller's spelling and the
  // new value.
  EXPECT_EQ(SetIniValue(text, "Settings", "SHOWTM", "7"),
            "[settings]\r\nSHOWTM=7\r\n[\xC0]\r\nx=1\r\n");
}

TEST_F(BatInfoTest, UnreadableOrMissingFileCountsAsNeverListed) {
  // A key before any section is in no unit's section, so it reads as 0, the same as a missing
  // file.
  WriteIni("garbage without sections\r\nshowtm=5\r\n");
  EXPECT_EQ(ReadBatteryShowTime(BatInfoLogPath(), Serial()), 0);
  EXPECT_EQ(ReadBatteryShowTime(Root() + QStringLiteral("/none/batinfolog.INI"), Serial()), 0);
}

// A battery INI that cannot be written lists the unit again at every pass: the user is told why,
// once per run of failures.
TEST_F(BatInfoTest, AnUnwritableIniIsReportedOncePerRunOfFailures) {
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  const QString failed = test::SaveFailedText(BatInfoLogPath());
  // Each pass reports, waits for the writer, acknowledges with OK and moves the clock 600 s. With
  // no stored time the unit is listed again at every pass, and each pass tries the write.
  const auto pass = [&] {
    ReportLowBattery(8, "STORE", view_.get(), "FLOOR1", Serial());
    EXPECT_TRUE(test::SettleBackgroundWork());
    view_->OnOK();
    Clock().Advance(600);
  };
  {
    ScopedWriteFaults full({4, {}});
    for (int i = 0; i < 3; ++i) pass();
  }
  // Three failing passes in a row give a single notice.
  EXPECT_EQ(sink.texts, std::vector<QString>{failed});
  Clock().Advance(86400);
  // A day later the write succeeds, which ends the run of failures without a new notice; the next
  // two failing passes then give exactly one more.
  pass();  // written again
  EXPECT_EQ(sink.texts.size(), 1u);
  Clock().Advance(86400);
  {
    ScopedWriteFaults full({4, {}});
    pass();
    pass();
  }
  EXPECT_EQ(sink.texts, (std::vector<QString>{failed, failed}));
}

// A serial known to the config gets its group name; the USB serial, unknown to it, gets an empty
// group. Units stay in report order.
TEST_F(BatInfoTest, DownloadReportsFindTheGroup) {
  ReportLowBatteryOfDownload(view_.get(), Serial(), 10, "STORE");
  ReportLowBatteryOfUsbDownload(view_.get(), 0x00C00042, 10, "LOOSE");
  ASSERT_EQ(view_->Units().size(), 2u);
  EXPECT_EQ(view_->Units()[0].groupName, QStringLiteral("FLOOR1"));
  EXPECT_EQ(view_->Units()[1].unitName, QStringLiteral("LOOSE"));
  EXPECT_TRUE(view_->Units()[1].groupName.isEmpty());
}

// Neither Escape nor close() hides the view: close() returns false and the unit stays listed.
TEST_F(BatInfoTest, EscapeAndCloseDoNotHideTheList) {
  ReportLowBattery(9, "STORE", view_.get(), "FLOOR1", Serial());
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(view_.get(), &esc);
  EXPECT_FALSE(view_->close());
  EXPECT_TRUE(view_->isVisible());
  EXPECT_EQ(view_->Units().size(), 1u);
}

TEST_F(BatInfoTest, Screenshot) {
  ReportLowBattery(7, "STORE", view_.get(), "FLOOR1", Serial());
  // A second unit and a third one outside the config's group give rows at different levels in one
  // shot.
  const int gas = net_.AddUnit("857", "CO2-1", 3);
  CBatInfoView &v = *view_;
  ReportLowBattery(11, "CO2-1", &v, "FLOOR1", net_.Serial(gas));
  ReportLowBattery(5, "ROOF", &v, "OUTSIDE", 0x00C00107);
  QApplication::processEvents();
  const QImage image = v.grab().toImage();
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  // Sampling every third pixel and wanting more than 8 distinct colours fails a blank or unpainted
  // grab.
  EXPECT_GT(colours.size(), 8);
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  EXPECT_TRUE(image.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/BatInfoView.png")));
}

}  // namespace
}  // namespace qz
