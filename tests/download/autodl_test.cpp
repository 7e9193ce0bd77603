// The auto-download log (records, texts, look-ups, next event time), the request and retry
// decisions of a run, the tree look-ups and the list of files whose delivery failed.

#include "download/autodllog.h"
#include "download/autodlrun.h"
#include "download/sendfail.h"

#include "common/clock.h"
#include "common/folders.h"
#include "common/profile.h"
#include "common/textconv.h"
#include "protocol/cmdbase.h"
#include "tests/common/home_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qz {
namespace {

// Builds a log record with fixed names, serial and last data number, and nextTime one hour after
// `time`. The base name is converted with WideToAnsi, as the log stores it. `unit` and `number`
// vary so the look-up tests can tell records apart.
AutoDlLogRecord Rec(std::int64_t time, std::int32_t result, const char *unit = "ROOM1",
                    std::int16_t number = 1) {
  AutoDlLogRecord r;
  r.time = time;
  r.result = result;
  r.nextTime = time + 3600;
  r.baseName = WideToAnsi(QStringLiteral("本社"));
  r.groupName = "OFFICE";
  r.unitName = unit;
  r.remoteNumber = number;
  r.groupByte = 1;
  r.serial = 0x00B80001;
  r.lastDataNumber = 77;
  return r;
}

// Local time of this system for a calendar date.
std::int64_t Local(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // A value of -1 lets mktime decide whether summer time applies on that date, which the
  // daylight-saving tests below depend on.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Sets TZ for the life of the object and puts back the earlier value afterwards. tzset makes the C
// library read TZ again, so the next mktime uses the new zone.
class ScopedTz {
 public:
  explicit ScopedTz(const char *tz) : saved_(std::getenv("TZ") ? std::getenv("TZ") : "") {
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    setenv("TZ", saved_.c_str(), 1);
    tzset();
  }

 private:
  std::string saved_;
};

// Numbers are stored least significant byte first. The time 0x0102030405060708 gives byte 0 = 0x08
// and byte 7 = 0x01, and the result 0xFFF7 gives 0xF7 0xFF 0x00 from byte 8. The unit name takes 8
// bytes from byte 62.
TEST(AutoDlLogRecordTest, EncodesTheFieldsAtTheirOffsets) {
  AutoDlLogRecord r = Rec(0x0102030405060708LL, 0xFFF7);
  r.retryCount = 2;
  r.baseStatus = 20000;
  r.mailResult = -13;
  r.ftpResult = 1;
  r.unitName = "ABCDEFGHIJ";  // cut to 8 bytes
  const RingRecord b = EncodeAutoDlLogRecord(r);
  EXPECT_EQ(b[0], 0x08);
  EXPECT_EQ(b[7], 0x01);
  EXPECT_EQ(b[8], 0xF7);
  EXPECT_EQ(b[9], 0xFF);
  EXPECT_EQ(b[10], 0x00);  // zero-extended, never sign-extended
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[62])), "ABCDEFGH");
  EXPECT_EQ(b[70], 0);
  EXPECT_EQ(b[71], 1);
  EXPECT_EQ(b[73], 1);
  EXPECT_EQ(b[74], 2);
  EXPECT_EQ(b[75], 0x01);
  // The serial 0x00B80001 starts at byte 75, so 0x01 lands at 75 and 0xB8 at 77.
  EXPECT_EQ(b[77], 0xB8);
  // A mail result of -13, stored as one byte, is 0xF3.
  EXPECT_EQ(b[83], 0xF3);
  EXPECT_EQ(b[84], 1);
  EXPECT_EQ(b[85], 77);
  for (int i = 87; i < 128; ++i) EXPECT_EQ(b[i], 0) << i;
  // Decoding gives the record back, apart from the unit name, which comes back already cut to its
  // 8 bytes.
  AutoDlLogRecord back = DecodeAutoDlLogRecord(b);
  r.unitName = "ABCDEFGH";
  EXPECT_EQ(back, r);
  EXPECT_EQ(back.result, 65527);
}

TEST(AutoDlLogTextTest, ResultTextsOfTheTable) {
  struct Case {
    std::int32_t result;
    std::int8_t mail, ftp;
    std::uint8_t retry;
    QString text;
  };
  // Codes 0xFFF6 to 0xFFFD have texts of their own, and any other nonzero result, negative or not,
  // prints as its code. A retry count above 0 appends the retry note. With result 0, the mail and
  // FTP parts appear only for the value pairs of the first two cases.
  const Case cases[] = {
      {0, 1, -2, 0, QStringLiteral("成功 (E-mail送信成功) (FTP送信失敗) ftp_err= -2")},
      {0, -13, 1, 0, QStringLiteral("成功 (E-mail送信失敗) mail_err= -13 (FTP送信成功)")},
      {0, -5, 0, 0, QStringLiteral("成功")},
      {65531, 0, 0, 0, QStringLiteral("失敗 (code=65531)")},
      {-1, 0, 0, 0, QStringLiteral("失敗 (code=-1)")},
      {-9, 0, 0, 2, QStringLiteral("失敗 (code=-9) / リトライを設定 2")},
      {0xFFF7, 0, 0, 1, QStringLiteral("タイムアウト / リトライを設定 1")},
      {0xFFF6, 1, 1, 0, QStringLiteral("ユーザーキャンセル")},
      {0xFFF8, 0, 0, 3, QStringLiteral("親機未接続 / リトライを設定 3")},
      {0xFFF9, 0, 0, 0, QStringLiteral("記録データなし")},
      {0xFFFD, 0, 0, 0, QStringLiteral("ファイル保存失敗")},
  };
  for (const Case &c : cases) {
    AutoDlLogRecord r = Rec(0, c.result);
    r.mailResult = c.mail;
    r.ftpResult = c.ftp;
    r.retryCount = c.retry;
    EXPECT_EQ(AutoDlResultText(r), c.text) << c.result;
  }
}

// Each test gets a temporary home whose settings point the root folder inside it, with the data
// folders created. A test clock stands at 2024-05-06 10:00 local time.
class AutoDlLogFileTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath),
                       Tmp() + QStringLiteral("/root"));
    ASSERT_TRUE(QDir().mkpath(Tmp() + QStringLiteral("/root")));
    CreateDataFolders();
  }
  TestClock clock_{Local(2024, 5, 6, 10, 0)};
  ScopedClock scope_{&clock_};
};

// Creating the data folders leaves an empty log file, and an empty file counts as loaded with no
// records.
TEST_F(AutoDlLogFileTest, StartUpLeavesAnEmptyLogThatLoads) {
  const QFileInfo file(AutoDlLog::DefaultPath());
  ASSERT_TRUE(file.isFile());
  EXPECT_EQ(file.size(), 0);
  AutoDlLog log;
  EXPECT_TRUE(log.Loaded());
  EXPECT_EQ(log.Size(), 0u);
}

// The second argument picks list, export or header form. The third picks the separator in these
// cases: 0 a comma, 1 a tab, 3 a semicolon. Save also appends the export line with commas, in the
// ANSI encoding, to the monthly copy, and a fresh AutoDlLog reads the record back from the file.
TEST_F(AutoDlLogFileTest, FormatsListExportAndHeaderLinesAndKeepsTheMonthlyCopy) {
  AutoDlLog log;
  const AutoDlLogRecord r = Rec(Local(2024, 5, 6, 10, 0, 5), 0);
  EXPECT_EQ(log.FormatRecord(r, 0, 0),
            QStringLiteral("2024-05-06 10:00:05  [ROOM1]  (OFFICE)  (本社)  成功"));
  EXPECT_EQ(
      log.FormatRecord(r, 1, 1),
      QStringLiteral("\"2024-05-06 10:00:05\"\t\"ROOM1\"\t\"OFFICE\"\t\"本社\"\t\"成功\"\r\n"));
  EXPECT_EQ(log.FormatRecord(r, 2, 3),
            QStringLiteral("\"時刻\";\"子機名\";\"グループ名\";\"設置場所名\";\"結果\"\r\n"));
  log.Add(r);
  ASSERT_TRUE(log.Save());
  QFile copy(MonthlyLogFileName(false));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray::fromStdString(WideToAnsi(log.FormatRecord(r, 1, 0))));
  AutoDlLog again;
  ASSERT_EQ(again.Size(), 1u);
  EXPECT_EQ(again.RecordAt(0), r);
}

// Names come from the settings file: a line break cannot split a record of the text copy, and
// a double quote cannot end its field.
TEST_F(AutoDlLogFileTest, NamesWithLineBreaksAndQuotesStayInTheirFields) {
  AutoDlLog log;
  AutoDlLogRecord r = Rec(Local(2024, 5, 6, 10, 0, 5), 0, "R\n1\"");
  r.groupName = "O\rF";
  EXPECT_EQ(log.FormatRecord(r, 1, 0),
            QStringLiteral("\"2024-05-06 10:00:05\",\"R_1\"\"\",\"O_F\",\"本社\",\"成功\"\r\n"));
  log.Add(r);
  QFile copy(MonthlyLogFileName(false));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll().count('\n'), 1);
}

// 3005 + 3 records are added, so the oldest 8 drop out, and the file holds 3000 records of 128
// bytes each. FindLatest needs base, group and unit names, remote number and group byte all equal,
// with exact case. The 9002 record has number 2, so the latest for number 1 is the 9000 one. The
// latest success is i = 3004, whose result is 0, at time 4004.
TEST_F(AutoDlLogFileTest, KeepsTheNewest3000AndFindsTheLatestOfAUnit) {
  AutoDlLog log;
  // Odd i gives a time-out (0xFFF7) and even i a success.
  for (int i = 0; i < 3005; ++i) log.Add(Rec(1000 + i, i % 2 ? 0xFFF7 : 0, "ROOM1"));
  log.Add(Rec(9000, 0xFFF8, "ROOM1"));
  log.Add(Rec(9001, 0, "ROOM2"));
  log.Add(Rec(9002, 0, "ROOM1", 2));  // another number
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(log.Size(), 3000u);
  EXPECT_EQ(QFileInfo(log.Path()).size(), 3000 * 128);
  AutoDlLog loaded;
  AutoDlLogRecord found;
  const QString base = QStringLiteral("本社");
  ASSERT_TRUE(loaded.FindLatest(base, "OFFICE", "ROOM1", 1, 1, found));
  EXPECT_EQ(found.time, 9000);
  ASSERT_TRUE(loaded.FindLatestSuccess(base, "OFFICE", "ROOM1", 1, 1, found));
  EXPECT_EQ(found.time, 1000 + 3004);
  EXPECT_FALSE(loaded.FindLatest(base, "OFFICE", "ROOM1", 1, 2, found));  // group byte
  EXPECT_FALSE(loaded.FindLatest(base, "OFFICE", "room1", 1, 1, found));  // exact names
  // A failed look-up leaves `found` as a default record rather than the last match.
  EXPECT_EQ(found, AutoDlLogRecord());
  AutoDlLog missing(Tmp() + QStringLiteral("/none.lg"));
  EXPECT_FALSE(missing.Loaded());
  EXPECT_FALSE(missing.FindLatest(base, "OFFICE", "ROOM1", 1, 1, found));
}

// Each array is enabled, weekday, hour and minute of one event slot, in list order; slots past the
// list keep the table's defaults.
AutoDlEventTable Events(std::initializer_list<std::array<int, 4>> list) {
  AutoDlEventTable t;
  std::size_t i = 0;
  for (const auto &e : list) {
    t.enabled[i] = static_cast<std::uint8_t>(e[0]);
    t.weekday[i] = static_cast<std::uint8_t>(e[1]);
    t.hour[i] = static_cast<std::uint8_t>(e[2]);
    t.minute[i] = static_cast<std::uint8_t>(e[3]);
    ++i;
  }
  return t;
}

TEST(NextAutoDownloadTimeTest, EventsOfTheWeek) {
  // 2024-05-05 is a Sunday.
  struct Case {
    const char *what;
    AutoDlEventTable events;
    std::int64_t reference;
    std::int64_t expected;
  };
  // In these cases weekday 0 means every day, 1 Sunday, 3 Tuesday and 7 Saturday. Only an enabled
  // byte of exactly 1 counts, and an event at the reference time itself is not the next one. With
  // several events the earliest wins, and with none the answer is 0.
  const Case cases[] = {
      {"daily at the reference", Events({{1, 0, 10, 0}}), Local(2024, 5, 6, 10, 0),
       Local(2024, 5, 7, 10, 0)},
      {"daily just before", Events({{1, 0, 10, 0}}), Local(2024, 5, 6, 9, 59, 59),
       Local(2024, 5, 6, 10, 0)},
      {"Sunday after its time", Events({{1, 1, 8, 0}}), Local(2024, 5, 5, 9, 0),
       Local(2024, 5, 12, 8, 0)},
      {"Sunday from Saturday night", Events({{1, 1, 8, 0}}), Local(2024, 5, 4, 23, 0),
       Local(2024, 5, 5, 8, 0)},
      {"enabled byte 2 is off", Events({{2, 0, 10, 0}}), Local(2024, 5, 6, 9, 0), 0},
      {"all off", AutoDlEventTable(), Local(2024, 5, 6, 9, 0), 0},
      {"earliest of several", Events({{1, 0, 23, 0}, {1, 3, 6, 30}, {0, 0, 11, 0}}),
       Local(2024, 5, 6, 9, 0), Local(2024, 5, 6, 23, 0)},
      {"Tuesday from Monday", Events({{1, 3, 6, 30}}), Local(2024, 5, 6, 9, 0),
       Local(2024, 5, 7, 6, 30)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(NextAutoDownloadTime(c.events, c.reference), c.expected) << c.what;
  }
}

// The next event keeps its hour and minute of the local clock even across a 23- or 25-hour day.
// For example, Saturday 09:00 gives Sunday 08:00, 23 hours after Saturday's 08:00.
TEST(NextAutoDownloadTimeTest, KeepsTheWallClockAcrossDaylightSavingChanges) {
  ScopedTz tz("Europe/Berlin");
  // Summer time starts on Sunday 2024-03-31 at 02:00, ends on Sunday 2024-10-27 at 03:00.
  const std::int64_t sat = Local(2024, 3, 30, 9, 0);
  const std::int64_t sunday8 = Local(2024, 3, 31, 8, 0);
  EXPECT_EQ(sunday8 - Local(2024, 3, 30, 8, 0), 23 * 3600);
  EXPECT_EQ(NextAutoDownloadTime(Events({{1, 0, 8, 0}}), sat), sunday8);
  EXPECT_EQ(NextAutoDownloadTime(Events({{1, 1, 8, 0}}), sat), sunday8);
  EXPECT_EQ(NextAutoDownloadTime(Events({{1, 7, 8, 0}}), sat), Local(2024, 4, 6, 8, 0));
  EXPECT_EQ(NextAutoDownloadTime(Events({{1, 1, 8, 0}}), Local(2024, 10, 26, 12, 0)),
            Local(2024, 10, 27, 8, 0));
  EXPECT_EQ(Local(2024, 10, 27, 8, 0) - Local(2024, 10, 26, 8, 0), 25 * 3600);
  EXPECT_EQ(NextAutoDownloadTime(Events({{1, 0, 10, 0}}), Local(2024, 10, 27, 10, 0)),
            Local(2024, 10, 28, 10, 0));
}

// When 02:30 happens twice, the first occurrence is the event. A run then, or at any moment up to
// the second occurrence, moves on to Monday's 02:30 for a daily event. For a Sunday event it moves
// to the next Sunday's 02:30, which in winter time is one hour more than 7 days after the first.
TEST(NextAutoDownloadTimeTest, ATimeThatSummerTimesEndRepeatsComesOnce) {
  ScopedTz tz("Europe/Berlin");
  // 02:30 occurs twice on 2024-10-27: 00:30 UTC (summer time), then 01:30 UTC (winter time).
  const std::int64_t first = 1729989000;
  const std::int64_t second = first + 3600;
  const std::int64_t monday = 1730079000;  // 2024-10-28 02:30 CET
  const AutoDlEventTable daily = Events({{1, 0, 2, 30}});
  const AutoDlEventTable sunday = Events({{1, 1, 2, 30}});
  // mktime would answer by the offset of its previous call: a winter one here.
  std::tm winter{};
  winter.tm_year = 124;
  winter.tm_mon = 11;
  winter.tm_mday = 1;
  winter.tm_isdst = -1;
  for (const AutoDlEventTable &events : {daily, sunday}) {
    // A mktime call on a December date is made before each case, so the answers must not depend on
    // the offset left over from the previous call.
    std::mktime(&winter);
    EXPECT_EQ(NextAutoDownloadTime(events, Local(2024, 10, 26, 12, 0)), first);
    // The run at the first 02:30 (or any time before the second): not again that day.
    for (const std::int64_t now : {first, first + 60, second - 1, second}) {
      std::mktime(&winter);
      EXPECT_EQ(NextAutoDownloadTime(events, now),
                events.weekday[0] == 0 ? monday : first + 7 * 86400 + 3600)
          << now;
    }
  }
}

TEST(AutoDlRequestTest, IncrementalOrByHours) {
  const std::int64_t now = 1'700'000'000;
  struct Case {
    const char *what;
    int records;
    int interval;
    const char *kind;
    int mode;
    int range;
  };
  // Mode 1 asks for records from lastDataNumber + 1 (77 + 1 = 78); mode 2 asks by hours.
  // Incremental stays allowed while the records since the last run, elapsed time divided by
  // interval, are no more than 16000 for a 821 or 8000 for a 852 or 826, less a margin. The margin
  // is 5 at 60 s, 10 at 10 s and 120 below 2 s. So 15995 at 60 s is incremental and 15996 is not.
  const Case cases[] = {
      {"7900 at 60 s", 7900, 60, "821", 1, 78},
      {"15995 at 60 s", 15995, 60, "821", 1, 78},
      {"15996 at 60 s", 15996, 60, "821", 2, 0},
      {"7995 of a 852", 7995, 60, "852", 1, 78},
      {"7996 of a 852", 7996, 60, "852", 2, 0},
      {"7996 of a 826", 7996, 60, "826", 2, 0},
      {"margin 120 below 2 s", 15880, 1, "821", 1, 78},
      {"margin 120 below 2 s, over", 15881, 1, "821", 2, 0},
      {"margin 10 at 10 s", 15990, 10, "821", 1, 78},
      {"margin 10 at 10 s, over", 15991, 10, "821", 2, 0},
      {"interval 0", 1, 0, "821", 2, 0},
  };
  for (const Case &c : cases) {
    AutoDlLogRecord last =
        Rec(now - static_cast<std::int64_t>(c.records) * std::max(c.interval, 1), 0);
    const AutoDlRequest r = ChooseAutoDlRequest(&last, now, c.interval, QLatin1String(c.kind), 1);
    EXPECT_EQ(r.mode, c.mode) << c.what;
    if (c.mode == 1) {
      EXPECT_EQ(r.range, c.range) << c.what;
      EXPECT_EQ(r.previousTime, last.time) << c.what;
    } else {
      EXPECT_EQ(r.range, AutoDlHoursBack(last.time, now, 1)) << c.what;
      EXPECT_GT(r.range, 0) << c.what;
    }
  }
  // With no earlier record the request is by hours with range 0.
  const AutoDlRequest none = ChooseAutoDlRequest(nullptr, now, 60, "821", 1);
  EXPECT_EQ(none.mode, 2);
  EXPECT_EQ(none.range, 0);
  AutoDlLogRecord wrap = Rec(now - 60, 0);
  wrap.lastDataNumber = 0xFFFF;
  // A last data number of 0xFFFF gives 0 as the next one, since the number has 16 bits.
  EXPECT_EQ(ChooseAutoDlRequest(&wrap, now, 60, "821", 1).range, 0);  // 16 bits
}

TEST(AutoDlRequestTest, HoursBack) {
  const std::int64_t now = 1'700'000'000;
  auto back = [&](int h, int m, int relays) {
    return AutoDlHoursBack(now - h * 3600 - m * 60, now, relays);
  };
  // These answers fit the whole hours of elapsed time plus a margin, plus one. The margin is 10
  // min for one relay and 15 min for three. So 2 h 49 min + 10 min gives 2 whole hours, so 3,
  // while 2 h 50 min reaches 3 h, so 4.
  EXPECT_EQ(back(2, 49, 1), 3);
  EXPECT_EQ(back(2, 50, 1), 4);
  EXPECT_EQ(back(2, 40, 3), 3);
  EXPECT_EQ(back(2, 45, 3), 4);
  EXPECT_EQ(back(0, 1, 1), 1);
  // No elapsed time, or a last time in the future, gives 0.
  EXPECT_EQ(AutoDlHoursBack(now, now, 1), 0);
  EXPECT_EQ(AutoDlHoursBack(now + 5, now, 1), 0);
  // An answer of 65535 hours or more comes back as 0; 65533 h gives the largest answer, 65534.
  EXPECT_EQ(AutoDlHoursBack(now - 65534LL * 3600, now, 1), 0);
  EXPECT_EQ(AutoDlHoursBack(now - 65533LL * 3600, now, 1), 65534);
}

// A failure is retried 300 s after the time passed in, up to three times. The fourth failure, like
// a success, a cancel or no data, clears the count and waits for the next event of the table.
TEST(AutoDlRetryTest, ThreeRetriesThenTheNextEvent) {
  const AutoDlEventTable events = Events({{1, 0, 10, 0}});
  const std::int64_t now = Local(2024, 5, 6, 10, 0);
  std::uint8_t count = 0;
  std::int64_t t = now;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const AutoDlNext n = DecideAutoDlNext(kAutoDlNoBaseUnit, count, t, now, events);
    EXPECT_EQ(n.retryCount, attempt);
    EXPECT_EQ(n.nextTime, t + 300);
    count = n.retryCount;
    t += 300;
  }
  const AutoDlNext fourth = DecideAutoDlNext(-9, count, t, now, events);
  EXPECT_EQ(fourth.retryCount, 0);
  EXPECT_EQ(fourth.nextTime, Local(2024, 5, 7, 10, 0));
  for (std::int32_t r : {0, static_cast<int>(kAutoDlCancelled), static_cast<int>(kAutoDlNoData)}) {
    const AutoDlNext n = DecideAutoDlNext(r, 1, t, now, events);
    EXPECT_EQ(n.retryCount, 0) << r;
    EXPECT_EQ(n.nextTime, Local(2024, 5, 7, 10, 0)) << r;
  }
  // The wait limits are pinned at these pairs of arguments.
  EXPECT_EQ(AutoDlWaitLimitSeconds(1, 2), 420);
  EXPECT_EQ(AutoDlWaitLimitSeconds(1, 1), 210);
  EXPECT_EQ(AutoDlWaitLimitSeconds(3, 0), 570);
}

// Levels 1, 2 and 3 stand for base, group and unit here. The base of an item is the nearest item
// above it at level 1, and a handle not in the list gives -1.
TEST(AutoDlTreeTest, FindBaseOfTreeItem) {
  int handles[6];
  std::vector<UnitTreeItem> items(6);
  const char *kinds[] = {"800", "grp", "821", "80W", "grp", "852"};
  for (int i = 0; i < 6; ++i) {
    items[i].kind = QLatin1String(kinds[i]);
    items[i].level = kinds[i][0] == 'g' ? 2 : (i == 0 || i == 3) ? 1 : 3;
    items[i].treeHandle = &handles[i];
  }
  EXPECT_EQ(FindBaseOfTreeItem(items, &handles[1]), 0);
  EXPECT_EQ(FindBaseOfTreeItem(items, &handles[2]), 0);
  EXPECT_EQ(FindBaseOfTreeItem(items, &handles[3]), 3);
  EXPECT_EQ(FindBaseOfTreeItem(items, &handles[5]), 3);
  int other;
  EXPECT_EQ(FindBaseOfTreeItem(items, &other), -1);
  EXPECT_EQ(GroupItemAbove(items, 5), 4);
  EXPECT_EQ(GroupItemAbove(items, 2), 1);
  // An item whose kind is "grp" is not a base even at level 1, so item 2 then finds none.
  items[0].kind = QStringLiteral("grp");
  EXPECT_EQ(FindBaseOfTreeItem(items, &handles[2]), -1);
}

class SendFailTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath),
                       Tmp() + QStringLiteral("/root"));
    ASSERT_TRUE(QDir().mkpath(Tmp() + QStringLiteral("/root")));
    CreateDataFolders();
    // The data folder's name holds a comma, to show that loading does not split a path at it.
    data_ = Tmp() + QStringLiteral("/root/data/OFFICE/ROOM,1");
    ASSERT_TRUE(QDir().mkpath(data_));
  }
  QString Touch(const QString &path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    return path;
  }
  QString data_;
  PrmNetConfig config_;
};

// Each line ends with the unit name and is split from the right, so a comma in the folder keeps
// its place in the path. An entry is kept only if its file exists inside the data folders and has
// the data extension in any case. The other four are dropped, including the path that leaves
// through "..", though its file exists, and are listed in `dropped`.
TEST_F(SendFailTest, LinesAreSplitFromTheRightAndOnlyDataFilesInsideTheDataFoldersKept) {
  const QString good = Touch(data_ + QStringLiteral("/本社_ROOM1_0506.kdw"));
  const QString upper = Touch(data_ + QStringLiteral("/本社_ROOM1_0507.KDW"));
  const QString outside = Touch(Tmp() + QStringLiteral("/home/secret.kdw"));
  const QString wrongExt = Touch(data_ + QStringLiteral("/notes.txt"));
  const QString escape = data_ + QStringLiteral("/../../../../home/secret.kdw");
  const std::vector<SendFailEntry> written = {
      {good, QStringLiteral("本社_ROOM1_0506.kdw"), QStringLiteral("ROOM1")},
      {upper, QStringLiteral("本社_ROOM1_0507.KDW"), QStringLiteral("ROOM1")},
      {outside, QStringLiteral("s.kdw"), QStringLiteral("X")},
      {wrongExt, QStringLiteral("n.txt"), QStringLiteral("X")},
      {escape, QStringLiteral("e.kdw"), QStringLiteral("X")},
      {data_ + QStringLiteral("/gone.kdw"), QStringLiteral("g.kdw"), QStringLiteral("X")},
  };
  const QString file = SendFailFilePath();
  ASSERT_TRUE(WriteSendFailList(file, written));
  QFile raw(file);
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  EXPECT_TRUE(raw.readLine().endsWith("ROOM1\r\n"));
  raw.close();

  std::vector<SendFailEntry> loaded;
  QStringList dropped;
  ASSERT_TRUE(LoadSendFailList(file, config_, loaded, dropped));
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0], written[0]);  // the "," in the folder name stays in the path
  EXPECT_EQ(loaded[1], written[1]);  // an extension in capitals is one of the data files'
  EXPECT_EQ(dropped.size(), 4);

  // Writing an empty list removes the file, and loading a missing file fails.
  ASSERT_TRUE(WriteSendFailList(file, {}));
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_FALSE(LoadSendFailList(file, config_, loaded, dropped));
}

}  // namespace
}  // namespace qz
