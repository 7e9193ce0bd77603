// The recovery journal of the warning records as the next start finds it: merged once, whatever
// its records hold and wherever a run before ended; a file that is not a whole journal set
// aside, one that cannot be used left as it is with the journal beside it, each named in the
// message window with what is wrong; the warning log untouched by anything it cannot trust.

#include "monitor/warnjournal.h"
#include "common/logcat.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "monitor/alarmlog.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnrecovery.h"
#include "tests/common/file_helpers.h"
#include "tests/monitor/journal_file.h"
#include "tests/monitor/monfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace qz {
namespace {

using test::JournalRecords;
using test::PlausibleRecord;
using test::Read;
using test::Write;

// What a start leaves: the state of the run and the message window's texts.
struct Started {
  WarningMailState state;
  std::vector<QString> notices;
};

// The lines qz.monitor.warnlog writes to standard error while it lives.
class WarnLogLines {
 public:
  WarnLogLines() {
    lines_ = {};
    previous_ = qInstallMessageHandler(&Handler);
  }
  ~WarnLogLines() { qInstallMessageHandler(previous_); }
  static const QStringList &Lines() { return lines_; }

 private:
  static void Handler(QtMsgType, const QMessageLogContext &context, const QString &text) {
    if (context.category != nullptr && std::strcmp(context.category, "qz.monitor.warnlog") == 0)
      lines_ << text;
  }
  static inline QStringList lines_;
  QtMessageHandler previous_ = nullptr;
};

class WarnJournalTest : public test::MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    savedData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (Home() + QStringLiteral("/.local/share")).toLocal8Bit());
    ASSERT_TRUE(QDir().mkpath(Root() + QStringLiteral("/log")));
    ASSERT_TRUE(QDir().mkpath(Root() + QStringLiteral("/log_auto_save")));
    ASSERT_TRUE(QDir().mkpath(WarningRecoveryFolder()));
  }
  void TearDown() override {
    if (savedData_.isNull()) {
      qunsetenv("XDG_DATA_HOME");
    } else {
      qputenv("XDG_DATA_HOME", savedData_);
    }
    MonTest::TearDown();
  }

  static std::vector<AlarmLogRecord> Records(int count, std::int64_t from) {
    static const std::uint16_t kinds[] = {kWarnBatteryLow, kWarnSensorError, kWarnRadioLost,
                                          kWarnLimit};
    std::vector<AlarmLogRecord> out;
    for (int i = 0; i < count; ++i) out.push_back(PlausibleRecord(from + 60 * i, kinds[i % 4]));
    return out;
  }

  // A journal at `path` holding the lists given.
  static void MakeJournal(const QString &path, const std::vector<AlarmLogRecord> &records,
                          const std::vector<AlarmLogRecord> &lines = {},
                          const std::vector<AlarmLogRecord> &mails = {}) {
    auto journal = WarningJournal::Create(path);
    ASSERT_NE(journal, nullptr);
    ASSERT_EQ(journal->Capacity(), kJournalEntries);
    ASSERT_TRUE(journal->Keep(JournalList::kLog, records));
    ASSERT_TRUE(journal->Keep(JournalList::kText, lines));
    ASSERT_TRUE(journal->Keep(JournalList::kMailOthers, mails));
  }

  // A start of the program as far as the warning records go.
  static Started Start() {
    Started out;
    RecordingNoticeSink sink;
    ScopedNoticeSink scope(&sink);
    MergeWarningRecovery(out.state, PrmNetConfig());
    out.notices = sink.texts;
    return out;
  }

  static bool Said(const Started &s, const QString &text) {
    return std::find(s.notices.begin(), s.notices.end(), text) != s.notices.end();
  }

  // The lines of this month's text copy, each with its CR.
  static QList<QByteArray> TextLines() {
    QByteArray all = Read(MonthlyLogFileName(true));
    if (all == "<missing>") return {};
    EXPECT_TRUE(all.endsWith("\r\n"));
    QList<QByteArray> lines = all.split('\n');
    lines.removeLast();
    return lines;
  }

  // Records as their bytes, which compare equal also when a scaling value is not a number.
  static std::vector<std::array<std::uint8_t, kAlarmLogRecordSize>> Bytes(
      const std::vector<AlarmLogRecord> &records) {
    std::vector<std::array<std::uint8_t, kAlarmLogRecordSize>> out;
    for (const AlarmLogRecord &r : records) out.push_back(EncodeAlarmLogRecord(r));
    return out;
  }

  static QString Merged(std::size_t count) {
    return FillResText(StrId::kAlarmRecoveryMerged, {QString::number(count)});
  }

  QByteArray savedData_;
};

// Records, lines and events waiting for a mail are each taken once: a second start adds
// nothing, also for a record whose scaling values are not numbers (compared by its bytes). The
// message counts the records, not the lines.
TEST_F(WarnJournalTest, AJournalIsMergedOnceWhateverItsRecordsHold) {
  std::vector<AlarmLogRecord> records = Records(3, NowSeconds() - 600);
  records[2].serial = 0x00C20003;  // a QZ-828, which fills the scaling fields
  records[2].slope = std::numeric_limits<double>::quiet_NaN();
  records[2].offset = -std::numeric_limits<double>::quiet_NaN();
  // An older record that reached the log, but not its line.
  const AlarmLogRecord older = PlausibleRecord(NowSeconds() - 3600, kWarnLimitRecovered);
  AlarmLog before;
  before.AddRecord(older);
  ASSERT_TRUE(before.Save());
  std::vector<AlarmLogRecord> lines = {older};
  lines.insert(lines.end(), records.begin(), records.end());
  const std::vector<AlarmLogRecord> mails = Records(2, NowSeconds() - 300);
  MakeJournal(WarningJournalPath(), records, lines, mails);

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    const Started s = Start();
    std::vector<AlarmLogRecord> logged = {older};
    logged.insert(logged.end(), records.begin(), records.end());
    EXPECT_EQ(Bytes(AlarmLog().Records()), Bytes(logged));
    const QList<QByteArray> copy = TextLines();
    ASSERT_EQ(copy.size(), 4);
    AlarmLog format;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(NarrowToCString(copy[i].toStdString()) + QLatin1Char('\n'),
                format.FormatRecord(lines[static_cast<std::size_t>(i)], 1, 0));
    }
    // Three records were added (four lines).
    EXPECT_EQ(Said(s, Merged(3)), start == 1);
    EXPECT_EQ(s.notices.size(), start == 1 ? 1u : 0u);
    EXPECT_TRUE(s.state.unsavedRecords.empty());
    EXPECT_TRUE(s.state.unwrittenTextLines.empty());
    // Until a mail takes them, the events wait in the state and in the journal.
    ASSERT_EQ(s.state.unmailedOthers.size(), 2u);
    EXPECT_EQ(static_cast<AlarmLogRecord>(s.state.unmailedOthers[1]), mails[1]);
    EXPECT_TRUE(JournalRecords(WarningJournalPath(), JournalList::kLog).empty());
    EXPECT_TRUE(JournalRecords(WarningJournalPath(), JournalList::kText).empty());
    EXPECT_EQ(JournalRecords(WarningJournalPath(), JournalList::kMailOthers), mails);
  }
}

// A FIFO where the warning log should be (a disk of another program's making): the start's
// merge neither waits on it for ever nor takes what a writer puts into it; the records wait.
TEST_F(WarnJournalTest, AFifoInThePlaceOfTheLogHoldsNothingUp) {
  const std::vector<AlarmLogRecord> records = Records(2, NowSeconds() - 600);
  MakeJournal(WarningJournalPath(), records);
  const QByteArray log = QFile::encodeName(AlarmLog::DefaultPath());
  ASSERT_EQ(::mkfifo(log.constData(), 0600), 0);
  // Should the start open it, a writer comes along after a while, puts a garbage record into it
  // and goes, so that the test ends either way.
  std::atomic<bool> started{false};
  std::thread writer([&log, &started] {
    bool written = false;
    while (!started) {
      const int fd = ::open(log.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        if (!written) written = ::write(fd, QByteArray(128, 'g').constData(), 128) == 128;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const Started s = Start();
  started = true;
  writer.join();
  EXPECT_EQ(s.state.unsavedRecords, records);
  EXPECT_TRUE(Said(s, FillResText(StrId::kAlarmRecoveryPending, {QStringLiteral("2")})));
  EXPECT_EQ(JournalRecords(WarningJournalPath(), JournalList::kLog), records);
}

// A run ended after it had saved the log and added some of the lines, before the journal let
// them go: the next start adds each record and line once.
TEST_F(WarnJournalTest, AStartEndedInTheMiddleOfTheMergeAddsNothingTwice) {
  std::vector<AlarmLogRecord> records = Records(4, NowSeconds() - 600);
  // Found again in the log by its bytes, though its scaling values equal nothing.
  records[3].serial = 0x00C20003;
  records[3].slope = std::numeric_limits<double>::quiet_NaN();
  MakeJournal(WarningJournalPath(), records, records);
  AlarmLog log;
  for (const AlarmLogRecord &r : records) log.AddRecord(r);
  ASSERT_TRUE(log.Save());
  ASSERT_TRUE(log.AppendTextCopy(records[0]));
  ASSERT_TRUE(log.AppendTextCopy(records[1]));

  const Started s = Start();
  EXPECT_EQ(Bytes(AlarmLog().Records()), Bytes(records));
  const QList<QByteArray> lines = TextLines();
  ASSERT_EQ(lines.size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(NarrowToCString(lines[i].toStdString()) + QLatin1Char('\n'),
              log.FormatRecord(records[static_cast<std::size_t>(i)], 1, 0));
  }
  EXPECT_FALSE(Said(s, Merged(4)));
  EXPECT_EQ(s.state.journal->Held(), 0u);
}

enum class Kept { kSetAside, kLeft };

struct Damage {
  const char *name;
  Kept kept;
  StrId reason;
  bool needsRoot;
  // Puts the damaged journal at `path` (the test's own other files under `tmp`).
  std::function<void(const QString &path, const QString &tmp)> make;
};

QByteArray RealJournal(const QString &path, std::int64_t now) {
  auto journal = WarningJournal::Create(path);
  journal->Keep(JournalList::kLog, {PlausibleRecord(now, kWarnBatteryLow)});
  journal.reset();
  return Read(path);
}

void Patch(const QString &path, qint64 at, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.seek(at));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// Whatever stands at the journal's place, nothing of it reaches the log or its text copy unless
// it is a whole journal of checked records; each is named with what is wrong, at every start
// for a file that cannot be used, and new records go into a journal beside it.
TEST_F(WarnJournalTest, AJournalThatIsNotOneIsNamedAndNeverMerged) {
  const std::int64_t now = NowSeconds();
  const Damage cases[] = {
      {"zero-filled", Kept::kSetAside, StrId::kJournalNoMark, false,
       [](const QString &path, const QString &) {
         Write(path, QByteArray(static_cast<qsizetype>(kJournalFileSize), '\0'));
       }},
      {"random bytes", Kept::kSetAside, StrId::kJournalNoMark, false,
       [](const QString &path, const QString &) {
         QByteArray bytes(256 * 1024, '\0');
         QRandomGenerator generator(71);
         for (char &c : bytes) c = static_cast<char>(generator.bounded(256));
         Write(path, bytes);
       }},
      {"text", Kept::kSetAside, StrId::kJournalNoMark, false,
       [](const QString &path, const QString &) {
         Write(
             path,
             QByteArray("買い物: 牛乳、卵\r\n2026-04-01 09:00 倉庫の温度を確認\r\n").repeated(40));
       }},
      {"truncated", Kept::kSetAside, StrId::kJournalSizeWrong, false,
       [now](const QString &path, const QString &) {
         RealJournal(path, now);
         ASSERT_TRUE(QFile::resize(path, 64 + 144 * 2 + 50));
       }},
      {"damaged header", Kept::kSetAside, StrId::kJournalHeaderDamaged, false,
       [now](const QString &path, const QString &) {
         RealJournal(path, now);
         Patch(path, 24, QByteArray(1, '\x07'));
       }},
      {"unknown version", Kept::kSetAside, StrId::kJournalUnknownVersion, false,
       [now](const QString &path, const QString &) {
         RealJournal(path, now);
         QByteArray header = Read(path).left(64);
         header[8] = 2;
         const std::uint32_t crc =
             Crc32(reinterpret_cast<const std::uint8_t *>(header.constData()), 60);
         for (int i = 0; i < 4; ++i) header[60 + i] = static_cast<char>(crc >> (8 * i));
         Patch(path, 0, header);
       }},
      {"64 MB", Kept::kSetAside, StrId::kJournalTooLarge, false,
       [](const QString &path, const QString &) { Write(path, QByteArray(64 << 20, 'x')); }},
      {"200 MB sparse", Kept::kSetAside, StrId::kJournalTooLarge, false,
       [](const QString &path, const QString &) {
         Write(path, QByteArray(kJournalMark));
         ASSERT_TRUE(QFile::resize(path, qint64{200} << 20));
       }},
      {"mode 000", Kept::kLeft, StrId::kJournalNoAccess, false,
       [now](const QString &path, const QString &) {
         RealJournal(path, now);
         ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
       }},
      // Only root gives a file away; as another user the test cannot make this case.
      {"another user's", Kept::kLeft, StrId::kJournalOtherOwner, true,
       [now](const QString &path, const QString &) {
         RealJournal(path, now);
         ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
       }},
      {"a folder", Kept::kLeft, StrId::kJournalNotAFile, false,
       [](const QString &path, const QString &) { ASSERT_TRUE(QDir().mkpath(path + "/x")); }},
      {"a link to another file", Kept::kLeft, StrId::kJournalIsLink, false,
       [](const QString &path, const QString &tmp) {
         Write(tmp + "/note.txt", "2026-04-01 倉庫の温度を確認すること\r\n");
         ASSERT_TRUE(QFile::link(tmp + "/note.txt", path));
       }},
      {"a FIFO", Kept::kLeft, StrId::kJournalNotAFile, false,
       [](const QString &path, const QString &) {
         ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
       }},
  };
  const std::vector<AlarmLogRecord> real = Records(2, now - 3600);
  for (const Damage &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    ASSERT_TRUE(QDir(WarningRecoveryFolder()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(WarningRecoveryFolder()));
    QFile::remove(MonthlyLogFileName(true));
    QFile::remove(Tmp() + "/note.txt");
    AlarmLog log;
    log.Clear();
    for (const AlarmLogRecord &r : real) log.AddRecord(r);
    ASSERT_TRUE(log.Save());
    const QByteArray logBytes = Read(AlarmLog::DefaultPath());
    const QString path = WarningJournalPath();
    c.make(path, Tmp());
    struct stat before {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);

    Started s = Start();
    EXPECT_EQ(Read(AlarmLog::DefaultPath()), logBytes);
    EXPECT_TRUE(s.state.unsavedRecords.empty());
    EXPECT_FALSE(QFile::exists(MonthlyLogFileName(true)));
    const QString reason = LoadResString(c.reason);
    ASSERT_NE(s.state.journal, nullptr);
    if (c.kept == Kept::kSetAside) {
      const QStringList aside = QDir(WarningRecoveryFolder())
                                    .entryList({QStringLiteral("alarm_journal.lg.damaged-*")},
                                               QDir::Files | QDir::System);
      ASSERT_EQ(aside.size(), 1);
      const QString asidePath = WarningRecoveryFolder() + QLatin1Char('/') + aside[0];
      EXPECT_EQ(QFileInfo(asidePath).size(), static_cast<qint64>(before.st_size));
      EXPECT_TRUE(Said(
          s, FillResText(StrId::kJournalSetAside, {reason, QDir::toNativeSeparators(asidePath)})))
          << (s.notices.empty() ? std::string() : s.notices[0].toStdString());
      // A new journal in its place.
      EXPECT_EQ(s.state.journal->Path(), path);
      EXPECT_EQ(QFileInfo(path).size(), kJournalFileSize);
    } else {
      const QString beside = WarningRecoveryFolder() + QStringLiteral("/alarm_journal-2.lg");
      const QString named =
          FillResText(StrId::kJournalUnusable,
                      {reason, QDir::toNativeSeparators(path), QDir::toNativeSeparators(beside)});
      EXPECT_TRUE(Said(s, named)) << (s.notices.empty() ? std::string()
                                                        : s.notices[0].toStdString());
      EXPECT_EQ(s.state.journal->Path(), beside);
      // Left as it was.
      struct stat after {};
      ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_size, before.st_size);
      if (QFile::exists(Tmp() + "/note.txt")) {
        EXPECT_EQ(Read(Tmp() + "/note.txt"), QByteArray("2026-04-01 倉庫の温度を確認すること\r\n"));
      }
      // A record kept in this run goes beside it and reaches the log at the next start, which
      // names the file again.
      const AlarmLogRecord kept = PlausibleRecord(now, kWarnRadioLost);
      EXPECT_TRUE(s.state.journal->Keep(JournalList::kLog, {kept}));
      s.state.journal.reset();
      const Started next = Start();
      EXPECT_TRUE(Said(next, named));
      std::vector<AlarmLogRecord> all = real;
      all.push_back(kept);
      EXPECT_EQ(AlarmLog().Records(), all);
      EXPECT_TRUE(Said(next, Merged(1)));
    }
  }
}

// A whole journal with an entry whose check fails, and one whose record cannot be a warning
// (written as such by a program of another version, say): the other records are merged, the
// two are named, and a copy of the file as it was is kept.
TEST_F(WarnJournalTest, DamagedEntriesAreNamedAndTheOthersMerged) {
  const std::vector<AlarmLogRecord> records = Records(3, NowSeconds() - 600);
  {
    auto journal = WarningJournal::Create(WarningJournalPath());
    ASSERT_TRUE(journal->Keep(JournalList::kLog, records));
    AlarmLogRecord garbage;  // time 0, kind 0, serial 0
    ASSERT_TRUE(journal->Keep(JournalList::kLog, {garbage}));
  }
  // The second record's entry gets a byte of another.
  QByteArray all = Read(WarningJournalPath());
  qsizetype second = -1;
  for (qsizetype at = 64; at < all.size(); at += 144) {
    if (static_cast<std::uint8_t>(all[at]) == 2 && all[at + 8] == 1) second = at;
  }
  ASSERT_GT(second, 0);
  Patch(WarningJournalPath(), second + 12 + 20, QByteArray(1, 'Z'));

  const Started s = Start();
  EXPECT_EQ(AlarmLog().Records(), (std::vector<AlarmLogRecord>{records[0], records[2]}));
  EXPECT_TRUE(Said(s, Merged(2)));
  const QStringList copies =
      QDir(WarningRecoveryFolder()).entryList({QStringLiteral("alarm_journal.lg.damaged-*")});
  ASSERT_EQ(copies.size(), 1);
  const QString copy = WarningRecoveryFolder() + QLatin1Char('/') + copies[0];
  EXPECT_EQ(Read(copy).size(), all.size());
  EXPECT_TRUE(
      Said(s, FillResText(StrId::kJournalDamagedEntries,
                          {QStringLiteral("2"), QDir::toNativeSeparators(WarningJournalPath()),
                           QDir::toNativeSeparators(copy)})));
  EXPECT_EQ(s.state.journal->Held(), 0u);
  // Said once: the entries are gone.
  EXPECT_TRUE(Start().notices.empty());
}

// Entries whose check sums are right but which hold no warning record, one rule broken in each:
// the entry is named as damaged and left out, the record beside it merged.
TEST_F(WarnJournalTest, EntriesThatHoldNoWarningRecordAreLeftOut) {
  struct Case {
    const char *what;
    std::function<void(AlarmLogRecord &)> spoil;
  };
  const Case cases[] = {
      {"a time before 2000", [](AlarmLogRecord &r) { r.time = 946684799; }},
      {"a time after 2099", [](AlarmLogRecord &r) { r.time = 4102444800; }},
      {"kind 0", [](AlarmLogRecord &r) { r.kind = 0; }},
      {"a kind after the last", [](AlarmLogRecord &r) { r.kind = kWarnIntegLimit + 1; }},
      {"a serial number of no remote unit", [](AlarmLogRecord &r) { r.serial = 0x7F000001; }},
      {"an unknown-moment flag of 2", [](AlarmLogRecord &r) { r.pastFlag = 2; }},
  };
  const AlarmLogRecord good = PlausibleRecord(NowSeconds() - 600, kWarnLimit);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(AlarmLog::DefaultPath());
    for (const QString &name : QDir(WarningRecoveryFolder()).entryList(QDir::Files))
      QFile::remove(WarningRecoveryFolder() + QLatin1Char('/') + name);
    AlarmLogRecord bad = PlausibleRecord(NowSeconds() - 300, kWarnSensorError);
    c.spoil(bad);
    MakeJournal(WarningJournalPath(), {good, bad});

    const Started s = Start();
    EXPECT_EQ(AlarmLog().Records(), std::vector<AlarmLogRecord>{good});
    EXPECT_TRUE(Said(s, Merged(1)));
    const QStringList copies =
        QDir(WarningRecoveryFolder()).entryList({QStringLiteral("alarm_journal.lg.damaged-*")});
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(
        Said(s, FillResText(StrId::kJournalDamagedEntries,
                            {QStringLiteral("1"), QDir::toNativeSeparators(WarningJournalPath()),
                             QDir::toNativeSeparators(WarningRecoveryFolder() + QLatin1Char('/') +
                                                      copies[0])})));
  }
}

// No room for the journal at the start (the home disk is full): the run says so, a record it
// keeps then cannot be kept, which the end says on standard error, and the next start, with
// room, says that records may have been lost. A journal that is full counts what it could not
// take the same way.
TEST_F(WarnJournalTest, RecordsThatCouldNotBeKeptAreSaidAtTheEndAndAtTheNextStart) {
  const AlarmLogRecord record = PlausibleRecord(NowSeconds(), kWarnSensorError);
  const QString folder = QDir::toNativeSeparators(WarningRecoveryFolder());
  const QString path = QDir::toNativeSeparators(WarningJournalPath());
  {
    // Room for the journal's header, not for the journal.
    ScopedWriteFaults full({1000, {}});
    Started s = Start();
    EXPECT_TRUE(Said(s, FillResText(StrId::kJournalUnavailable, {folder})));
    ASSERT_NE(s.state.journal, nullptr);
    EXPECT_EQ(s.state.journal->Capacity(), 0u);
    WarnLogLines stderrLines;
    s.state.unsavedRecords = {record};
    JournalKeep(&s.state, JournalList::kLog, {record});
    EXPECT_FALSE(WarningRecordsKeptForNextStart(s.state));
    NoteWarningRecordsAtEnd(s.state);
    EXPECT_TRUE(WarnLogLines::Lines().contains(
        QStringLiteral("1 warning records could not be kept in %1 and may be lost")
            .arg(WarningJournalPath())))
        << WarnLogLines::Lines().join(QLatin1Char('\n')).toStdString();
  }
  Started next = Start();
  EXPECT_TRUE(Said(next, FillResText(StrId::kJournalHadNoRoom, {path})));
  EXPECT_TRUE(Said(next, FillResText(StrId::kJournalLostRecords, {QStringLiteral("1"), path})));
  EXPECT_EQ(next.state.journal->Capacity(), kJournalEntries);
  EXPECT_EQ(QFileInfo(WarningJournalPath()).size(), kJournalFileSize);

  // A full journal.
  std::vector<AlarmLogRecord> many(kJournalEntries + 2, record);
  EXPECT_FALSE(next.state.journal->Keep(JournalList::kMailLimits, many));
  EXPECT_EQ(next.state.journal->LostThisRun(), 2u);
  next.state.journal.reset();
  const Started third = Start();
  EXPECT_TRUE(Said(third, FillResText(StrId::kJournalLostRecords, {QStringLiteral("2"), path})));
  EXPECT_EQ(third.state.unmailedLimits.size(), static_cast<std::size_t>(kJournalEntries));
  EXPECT_FALSE(Said(third, FillResText(StrId::kJournalHadNoRoom, {path})));
}

// The recovery files of the earlier version: read checked like the journal, merged once and
// removed; one whose records are not warnings is set aside. What a write of theirs left half
// made goes.
TEST_F(WarnJournalTest, RecoveryFilesOfTheEarlierVersionAreMergedChecked) {
  const std::vector<AlarmLogRecord> records = Records(2, NowSeconds() - 600);
  const QString folder = WarningRecoveryFolder();
  for (const char *name : {"/alarm_recovery.lg", "/alarm_text_recovery.lg"}) {
    AlarmLog file(folder + name);
    for (const AlarmLogRecord &r : records) file.AddRecord(r);
    ASSERT_TRUE(file.Save());
  }
  Write(folder + "/.alarm_recovery.lg.Ab12Cd.tmp", QByteArray(128, 'r'));
  Started s = Start();
  EXPECT_EQ(AlarmLog().Records(), records);
  EXPECT_EQ(TextLines().size(), 2);
  EXPECT_TRUE(Said(s, Merged(2)));
  EXPECT_FALSE(QFile::exists(folder + "/alarm_recovery.lg"));
  EXPECT_FALSE(QFile::exists(folder + "/alarm_text_recovery.lg"));
  EXPECT_FALSE(QFile::exists(folder + "/.alarm_recovery.lg.Ab12Cd.tmp"));
  s.state.journal.reset();

  Write(folder + "/alarm_recovery.lg", QByteArray(128 * 3, '\0'));
  const Started garbage = Start();
  EXPECT_EQ(AlarmLog().Records(), records);
  const QStringList aside = QDir(folder).entryList({QStringLiteral("alarm_recovery.lg.damaged-*")});
  ASSERT_EQ(aside.size(), 1);
  EXPECT_TRUE(Said(garbage, FillResText(StrId::kJournalSetAside,
                                        {LoadResString(StrId::kJournalBadRecords),
                                         QDir::toNativeSeparators(folder + '/' + aside[0])})));
}

}  // namespace
}  // namespace qz
