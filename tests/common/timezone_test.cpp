// The system's time zone as the files record it: every kind of zone, zones whose rules count
// winter as negative daylight saving, and TZ values that name no zone Qt can read.
#include "common/timezone.h"

#include "common/notice.h"
#include "common/resstring.h"
#include "tests/common/scoped_tz.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace qz {
namespace {

constexpr std::int64_t kJanuary = 1705000000;  // 2024-01-11
constexpr std::int64_t kJuly = 1720000000;     // 2024-07-03
constexpr std::int64_t kRamadan = 1711000000;  // 2024-03-21, Morocco on UTC+0

// The zone of the test process read within a bound: a reading that does not come back is a
// failure of its own, and the process ends there (the reading holds the zone's lock).
TimeZoneData ReadWithin(std::int64_t when) {
  auto promise = std::make_shared<std::promise<TimeZoneData>>();
  std::future<TimeZoneData> future = promise->get_future();
  std::thread([promise, when] { promise->set_value(CurrentTimeZoneData(when)); }).detach();
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "the time zone of TZ=%s was not read within 20 s\n", std::getenv("TZ"));
    std::fflush(stderr);
    std::_Exit(1);
  }
  return future.get();
}

// The local offset the C library uses at `when`, in minutes east.
int LocalOffsetMinutes(std::int64_t when) {
  const auto moment = static_cast<std::time_t>(when);
  std::tm local{};
  localtime_r(&moment, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

class EnglishLocale {
 public:
  EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  ~EnglishLocale() { QLocale::setDefault(previous_); }

 private:
  QLocale previous_;
};

// Standard time is the zone's lower offset and daylight saving what the rest of the year adds,
// whichever way the zone's rules count them: Dublin's winter (the rules' "negative daylight
// saving") is its standard time, and its name follows the time in force, not the season swapped.
TEST(TimeZoneData, EveryKindOfZoneAsTheFilesExpectIt) {
  const EnglishLocale english;
  struct Case {
    const char *zone;
    std::int64_t when;
    int timeDiff, dstBias;
    const char *name, *standardName;
  };
  const Case cases[] = {
      // Daylight saving only in the years after 1948.
      {"Asia/Tokyo", kJuly, 540, 60, "Japan Standard Time", "Japan Standard Time"},
      {"Europe/Berlin", kJanuary, 60, 60, "Central European Standard Time",
       "Central European Standard Time"},
      {"Europe/Berlin", kJuly, 60, 60, "Central European Summer Time",
       "Central European Standard Time"},
      {"America/New_York", kJuly, -300, 60, "Eastern Daylight Time", "Eastern Standard Time"},
      {"Australia/Lord_Howe", kJanuary, 630, 30, "Lord Howe Daylight Time",
       "Lord Howe Standard Time"},
      {"Australia/Lord_Howe", kJuly, 630, 30, "Lord Howe Standard Time", "Lord Howe Standard Time"},
      {"Asia/Kathmandu", kJuly, 345, 0, "Nepal Time", "Nepal Time"},
      {"Europe/Dublin", kJanuary, 0, 60, "Greenwich Mean Time", "Greenwich Mean Time"},
      {"Europe/Dublin", kJuly, 0, 60, "Irish Standard Time", "Greenwich Mean Time"},
      // UTC+1 but in Ramadan, when the rules count UTC+0 as negative daylight saving.
      {"Africa/Casablanca", kJanuary, 0, 60, "GMT+01:00", "GMT"},
      {"Africa/Casablanca", kRamadan, 0, 60, "GMT", "GMT"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.when));
    const testing::ScopedTimeZone zone(c.zone);
    const TimeZoneData data = ReadWithin(c.when);
    EXPECT_TRUE(data.valid);
    EXPECT_FALSE(data.fromOffset);
    EXPECT_EQ(data.timeDiff, c.timeDiff);
    EXPECT_EQ(data.stdBias, 0);
    EXPECT_EQ(data.dstBias, c.dstBias);
    EXPECT_EQ(data.name, QLatin1String(c.name));
    EXPECT_EQ(data.standardName, QLatin1String(c.standardName));
    // The local time is the standard time, or the standard time plus the daylight saving.
    const int local = LocalOffsetMinutes(c.when);
    EXPECT_TRUE(local == data.timeDiff || local == data.timeDiff + data.dstBias) << local;
  }
}

// TZ as a zone file's path (the zone of the zone folder it lies in), with a leading ':', as a
// POSIX rule (a valid one, and one whose month 13 would keep Qt's reading of it from ever
// ending), or naming nothing: the zone is read within a bound and, where it names no zone Qt can
// read, the files record the offsets the local times have, named by the offset.
TEST(TimeZoneData, ZonesThatTzNamesInEveryForm) {
  struct Case {
    const char *tz;
    std::int64_t when;
    bool fromOffset;
    int timeDiff, dstBias;
    const char *name;
  };
  const Case cases[] = {
      {"/usr/share/zoneinfo/Europe/Berlin", kJuly, false, 60, 60, "Central European Summer Time"},
      {":/usr/share/zoneinfo/Europe/Dublin", kJanuary, false, 0, 60, "Greenwich Mean Time"},
      {":Asia/Tokyo", kJuly, false, 540, 60, "Japan Standard Time"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kJuly, false, 60, 60, "CEST"},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", kJanuary, false, 0, 60, "GMT"},
      {"", kJuly, false, 0, 0, "UTC"},
      // The C library keeps the standard offset of a rule whose dates it cannot read, and reads
      // a week 0 as it can: the offsets are its own.
      {"CET-1CEST,M13.5.0,M10.5.0/3", kJuly, true, 60, 60, "UTC+01:00"},
      {"CET-1CEST,M3.0.0,M10.5.0/3", kJuly, true, 60, 60, "UTC+02:00"},
      {"/nowhere/Europe/Berlin", kJuly, true, 0, 0, "UTC+00:00"},
      {"Nowhere/Atlantis", kJuly, true, 0, 0, "UTC+00:00"},
      {"../../../etc/passwd", kJuly, true, 0, 0, "UTC+00:00"},
  };
  const EnglishLocale english;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("TZ=") + c.tz);
    const testing::ScopedTimeZone zone(c.tz);
    const TimeZoneData data = ReadWithin(c.when);
    EXPECT_TRUE(data.valid);
    EXPECT_EQ(data.fromOffset, c.fromOffset);
    EXPECT_EQ(data.timeDiff, c.timeDiff);
    EXPECT_EQ(data.dstBias, c.dstBias);
    EXPECT_EQ(data.name, QLatin1String(c.name));
    const int local = LocalOffsetMinutes(c.when);
    EXPECT_TRUE(local == data.timeDiff || local == data.timeDiff + data.dstBias) << local;
  }
}

// The start says once that the zone fell back to the offset, with TZ, the offset in use and why;
// a zone that was read is not mentioned.
TEST(TimeZoneData, TheStartSaysWhenTheZoneFellBackToTheOffset) {
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  {
    const testing::ScopedTimeZone zone("Europe/Berlin");
    ReadSystemTimeZoneAtStart();
    EXPECT_TRUE(sink.texts.empty());
  }
  const testing::ScopedTimeZone zone("JST-9JDT,M13.1.0,M9.2.0");
  ReadSystemTimeZoneAtStart();
  EXPECT_EQ(
      sink.texts,
      std::vector<QString>{
          QStringLiteral(
              "タイムゾーン (TZ=JST-9JDT,M13.1.0,M9.2.0) を読み取れないため、データファイルなどに"
              "は現在の時差 (UTC+09:00) をタイムゾーンとして記録します。\n") +
          LoadResString(StrId::kTimeZoneReasonNoZone)});
}

TEST(TimeZoneRules, PosixRulesInTheFormRfc8536Allows) {
  struct Case {
    const char *rule;
    bool valid;
  };
  const Case cases[] = {
      {"JST-9", true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", true},
      {"EST5EDT,M3.2.0/2,M11.1.0/2", true},
      {"<+0545>-5:45", true},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", true},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", true},
      {"XXX3YYY,J60/167,300/-167:59:59", true},
      {"CET-1CEST", true},
      {"CET-1CEST,M13.5.0,M10.5.0/3", false},
      {"CET-1CEST,M0.5.0,M10.5.0/3", false},
      {"CET-1CEST,M3.6.0,M10.5.0/3", false},
      {"CET-1CEST,M3.5.7,M10.5.0/3", false},
      {"CET-1CEST,M3.5.0,M10.5.0/168", false},
      {"CET-1CEST,J0,J365", false},
      {"CET-1CEST,J366,J365", false},
      {"CET-1CEST,366,1", false},
      {"CET-1CEST,M3.5.0", false},
      {"CET-25", false},
      {"CET-1:60", false},
      {"CE-1", false},
      {"<ab>-1", false},
      {"CET", false},
      {"CET-1CEST,M3.5.0,M10.5.0/3x", false},
      {"", false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsValidPosixTzRule(c.rule), c.valid) << c.rule;
}

// A zone file whose own rule Qt could not read in bounded time is not handed to Qt.
TEST(TimeZoneRules, ZoneFilesWithTheirRule) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile dublin(QStringLiteral("/usr/share/zoneinfo/Europe/Dublin"));
  ASSERT_TRUE(dublin.open(QIODevice::ReadOnly));
  const QByteArray bytes = dublin.readAll();
  ASSERT_TRUE(bytes.endsWith("\nIST-1GMT0,M10.5.0,M3.5.0/1\n"));
  const auto write = [&dir](const char *name, const QByteArray &content) {
    const QString path = dir.filePath(QLatin1String(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
  };
  QByteArray month13 = bytes;
  month13.replace("M10.5.0,M3.5.0/1", "M13.5.0,M3.5.0/1");
  QByteArray noRule = bytes;
  noRule.replace("IST-1GMT0,M10.5.0,M3.5.0/1", "");
  EXPECT_TRUE(IsReadableZoneFile(QStringLiteral("/usr/share/zoneinfo/Europe/Dublin")));
  EXPECT_TRUE(IsReadableZoneFile(write("norule", noRule)));
  EXPECT_FALSE(IsReadableZoneFile(write("month13", month13)));
  EXPECT_FALSE(IsReadableZoneFile(write("cut", bytes.left(bytes.size() - 1))));
  EXPECT_FALSE(IsReadableZoneFile(write("text", "CET-1CEST,M3.5.0,M10.5.0/3\n")));
  EXPECT_FALSE(IsReadableZoneFile(dir.filePath(QStringLiteral("missing"))));
  EXPECT_FALSE(IsReadableZoneFile(dir.path()));
}

// What the start makes of TZ, in a process of its own as the program's first call: whatever
// TZ names (a FIFO by path, by a "../" name or under a zoneinfo folder, a 3 GB zone file, a
// zone file whose name and content differ, /etc/localtime without a colon, a rule the C library
// reads only in part, a zone of TZDIR, a TZ of 10 kB) the start ends within a few seconds, with
// the zone the content gives or the offset, TZ put back as what was checked, and a message that
// says why, quoting at most 64 characters of TZ.
TEST(TimeZoneStart, TzIsSettledBeforeAnythingReadsIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tmp = dir.path();
  QFile berlinFile(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin"));
  ASSERT_TRUE(berlinFile.open(QIODevice::ReadOnly));
  const QByteArray berlin = berlinFile.readAll();
  const auto write = [](const QString &path, const QByteArray &bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  };
  const auto fifo = [](const QString &path) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
  };
  fifo(tmp + "/fifo");
  fifo(tmp + "/zoneinfo/Europe/Fifo");
  write(tmp + "/zoneinfo/Asia/Tokyo", berlin);
  write(tmp + "/tzdir/Mine/Berlin", berlin);
  write(tmp + "/big/Europe/Big", berlin);
  ASSERT_EQ(
      ::truncate(QFile::encodeName(tmp + "/big/Europe/Big").constData(), std::int64_t{3} << 30), 0);
  // A name that climbs out of the zone folder to the FIFO.
  const QByteArray climbing = "../../../.." + QFile::encodeName(tmp) + "/fifo";
  const QByteArray longTz(10000, 'x');

  struct Case {
    const char *what;
    QByteArray tz;
    QByteArray tzdir;
    QByteArray settled;  // TZ after the start
    bool fromOffset;
    long offset;  // seconds east at 2024-07-03 12:00
    int timeDiff, dstBias;
    StrId reason;  // the message's reason; kTimeZoneFromOffset: no message
    QString reasonValue;
  };
  const QString fifoPath = tmp + "/fifo";
  const QString zoneFifo = tmp + "/zoneinfo/Europe/Fifo";
  const QString big = tmp + "/big/Europe/Big";
  const Case cases[] = {
      {"a FIFO by path",
       QFile::encodeName(fifoPath),
       {},
       "UTC0",
       true,
       0,
       0,
       0,
       StrId::kTimeZoneReasonNotFile,
       fifoPath},
      {"a FIFO by a ../ name",
       climbing,
       {},
       "UTC0",
       true,
       0,
       0,
       0,
       StrId::kTimeZoneReasonNoZone,
       {}},
      {"a FIFO under a zoneinfo folder",
       ":" + QFile::encodeName(zoneFifo),
       {},
       "UTC0",
       true,
       0,
       0,
       0,
       StrId::kTimeZoneReasonNotFile,
       zoneFifo},
      {"a 3 GB zone file",
       QFile::encodeName(big),
       {},
       "UTC0",
       true,
       0,
       0,
       0,
       StrId::kTimeZoneReasonTooLarge,
       big},
      {"a zone file named Asia/Tokyo holding Berlin",
       QFile::encodeName(tmp + "/zoneinfo/Asia/Tokyo"),
       {},
       "CET-1CEST,M3.5.0,M10.5.0/3",
       false,
       7200,
       60,
       60,
       StrId::kTimeZoneFromOffset,
       {}},
      {"/etc/localtime without a colon",
       "/etc/localtime",
       {},
       {},
       false,
       -1,
       -1,
       -1,
       StrId::kTimeZoneFromOffset,
       {}},
      {"a rule read in part",
       "EST5ED",
       {},
       "EST5",
       true,
       -18000,
       -300,
       0,
       StrId::kTimeZoneReasonNoZone,
       {}},
      {"a zone of TZDIR",
       "Mine/Berlin",
       QFile::encodeName(tmp + "/tzdir"),
       {},
       false,
       7200,
       60,
       60,
       StrId::kTimeZoneFromOffset,
       {}},
      {"a TZ of 10 kB", longTz, {}, "UTC0", true, 0, 0, 0, StrId::kTimeZoneReasonNoZone, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QString::fromLocal8Bit(c.tz));
    env.remove(QStringLiteral("TZDIR"));
    if (!c.tzdir.isEmpty()) env.insert(QStringLiteral("TZDIR"), QString::fromLocal8Bit(c.tzdir));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(QZ_TZ_START_CHILD),
                {QStringLiteral("-platform"), QStringLiteral("offscreen")});
    const bool ended = child.waitForFinished(10000);
    if (!ended) {
      child.kill();
      child.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "the start did not end within 10 s";
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    const auto value = [&lines](const QString &key) {
      for (const QString &line : lines)
        if (line.startsWith(key + '=')) return line.mid(key.size() + 1);
      return QString();
    };
    if (!c.settled.isEmpty()) {
      EXPECT_EQ(value("TZ"), QString::fromLocal8Bit(c.settled));
    }
    const QString numbers = value("fromOffset");
    EXPECT_TRUE(numbers.startsWith(c.fromOffset ? "1" : "0")) << numbers.toStdString();
    if (c.offset != -1) {
      EXPECT_EQ(value("offset").toLong(), c.offset);
    }
    if (c.timeDiff != -1) {
      EXPECT_EQ(numbers, QStringLiteral("%1 timeDiff=%2 dstBias=%3")
                             .arg(c.fromOffset ? 1 : 0)
                             .arg(c.timeDiff)
                             .arg(c.dstBias));
    }
    const QString notice = value("notice");
    if (c.reason == StrId::kTimeZoneFromOffset) {
      EXPECT_TRUE(notice.isEmpty()) << notice.toStdString();
      continue;
    }
    const QString expectedReason = FillResText(c.reason, {c.reasonValue.left(64)});
    EXPECT_TRUE(notice.endsWith("\\n" + expectedReason)) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("TZ=") + QString::fromLocal8Bit(c.tz.left(64))))
        << notice.toStdString();
    EXPECT_FALSE(notice.contains(QString::fromLocal8Bit(longTz.left(65))));
  }
}

}  // namespace
}  // namespace qz
