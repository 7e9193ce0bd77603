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

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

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

  // The network of the records: ROOM1 (a QZ-821, serial 0x00B80001) and ROOM3 (a QZ-828,
  // 0x00C20003) in OFFICE.
  static PrmNetConfig Network() {
    test::MonNet net;
    net.AddGroup("OFFICE", 1, 2);
    net.nextSerial = 1;
    net.AddUnit("821", "ROOM1", 1);
    net.nextSerial = 3;
    net.AddUnit("828", "ROOM3", 3);
    return net.config;
  }

  // A start of the program as far as the warning records go.
  static Started Start(const PrmNetConfig &config = Network()) {
    Started out;
    RecordingNoticeSink sink;
    ScopedNoticeSink scope(&sink);
    MergeWarningRecovery(out.state, config);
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
// them go: the next start adds each record and line once, and says that it has them (a start
// ended there never said it).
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
  EXPECT_TRUE(Said(s, Merged(4)));
  EXPECT_EQ(s.state.journal->Held(), 0u);
  EXPECT_FALSE(Said(Start(), Merged(4)));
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
         header[8] = static_cast<char>(kJournalVersion + 1);
         const std::uint32_t crc =
             Crc32(reinterpret_cast<const std::uint8_t *>(header.constData()), 60);
         for (int i = 0; i < 4; ++i) header[60 + i] = static_cast<char>(crc >> (8 * i));
         Patch(path, 0, header);
       }},
      {"longer than its entries", Kept::kSetAside, StrId::kJournalSizeWrong, false,
       [now](const QString &path, const QString &) {
         // A journal of one entry, with one entry more after it.
         RealJournal(path, now);
         QByteArray header = Read(path).left(64);
         header[20] = 1;
         header[21] = header[22] = header[23] = 0;
         const std::uint32_t crc =
             Crc32(reinterpret_cast<const std::uint8_t *>(header.constData()), 60);
         for (int i = 0; i < 4; ++i) header[60 + i] = static_cast<char>(crc >> (8 * i));
         Patch(path, 0, header);
         ASSERT_TRUE(QFile::resize(path, 64 + 144 * 2));
       }},
      {"a reserved byte of the header", Kept::kSetAside, StrId::kJournalHeaderDamaged, false,
       [now](const QString &path, const QString &) {
         RealJournal(path, now);
         QByteArray header = Read(path).left(64);
         header[40] = 1;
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
    // Readable by others, as a file another program left.
    if (c.kept == Kept::kSetAside) {
      ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    }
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
      // Readable by its user alone, as the journal is.
      struct stat setAside {};
      ASSERT_EQ(::stat(QFile::encodeName(asidePath).constData(), &setAside), 0);
      EXPECT_EQ(setAside.st_mode & 0777, 0600u);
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

// A file system whose rename cannot refuse to replace (renameat2 with RENAME_NOREPLACE answers
// EINVAL there, as on some network file systems): the damaged journal is set aside all the same,
// by a link and an unlink, under a name of its own, readable by its user alone. The case runs in
// a second run of this program under strace, which makes every renameat2 answer so.
constexpr char kNoRenameNoReplaceVariable[] = "QZ_JOURNAL_WITHOUT_RENAME_NOREPLACE";

TEST(WarnJournalWithoutRenameNoReplace, TheDamagedJournalIsSetAsideByALink) {
  if (qEnvironmentVariableIsSet(kNoRenameNoReplaceVariable)) GTEST_SKIP() << "the traced run";
  const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
  if (strace.isEmpty()) GTEST_FAIL() << "strace is missing: scripts/setup installs it";
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString trace = tmp.filePath(QStringLiteral("trace"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QLatin1String(kNoRenameNoReplaceVariable), QStringLiteral("1"));
  env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
  env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
  // LeakSanitizer cannot run under a tracer.
  const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
  env.insert(QStringLiteral("ASAN_OPTIONS"), asan.isEmpty()
                                                 ? QStringLiteral("detect_leaks=0")
                                                 : asan + QStringLiteral(":detect_leaks=0"));
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), trace,
                       QStringLiteral("-e"), QStringLiteral("trace=renameat2"),
                       QStringLiteral("-e"), QStringLiteral("inject=renameat2:error=EINVAL"),
                       QCoreApplication::applicationFilePath(),
                       QStringLiteral("--gtest_filter=WarnJournalTracedRun.*")});
  ASSERT_TRUE(child.waitForFinished(240000)) << "the traced run did not end";
  const QByteArray out = child.readAll();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.constData();
  EXPECT_EQ(child.exitCode(), 0) << out.constData();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.constData();
  // The set-aside met the refusal.
  const QByteArray calls = Read(trace);
  EXPECT_TRUE(calls.contains("alarm_journal.lg.damaged-")) << calls.constData();
  EXPECT_TRUE(calls.contains("(INJECTED)")) << calls.constData();
}

class WarnJournalTracedRun : public WarnJournalTest {};

TEST_F(WarnJournalTracedRun, ADamagedJournalIsSetAsideReadableByItsUserAlone) {
  if (!qEnvironmentVariableIsSet(kNoRenameNoReplaceVariable)) GTEST_SKIP() << "runs under strace";
  const QString path = WarningJournalPath();
  const QByteArray text = QByteArray("2026-04-01 09:00 倉庫の温度を確認\r\n").repeated(40);
  Write(path, text);
  // Readable by others, as a file another program left.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
  const Started s = Start();
  const QStringList aside =
      QDir(WarningRecoveryFolder())
          .entryList({QStringLiteral("alarm_journal.lg.damaged-*")}, QDir::Files | QDir::System);
  ASSERT_EQ(aside.size(), 1);
  const QString asidePath = WarningRecoveryFolder() + QLatin1Char('/') + aside[0];
  EXPECT_EQ(Read(asidePath), text);
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(asidePath).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_TRUE(Said(s, FillResText(StrId::kJournalSetAside, {LoadResString(StrId::kJournalNoMark),
                                                            QDir::toNativeSeparators(asidePath)})));
  // A new journal in its place.
  ASSERT_NE(s.state.journal, nullptr);
  EXPECT_EQ(s.state.journal->Path(), path);
  EXPECT_EQ(QFileInfo(path).size(), kJournalFileSize);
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
  // Readable by its user alone, as the journal is.
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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
      {"a serial number whose top byte is set", [](AlarmLogRecord &r) { r.serial = 0x01B80001; }},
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

  // A full journal; a warning counts once however many of its entries could not be kept.
  std::vector<AlarmLogRecord> many;
  for (std::uint32_t i = 0; i < kJournalEntries + 2; ++i)
    many.push_back(PlausibleRecord(NowSeconds() - 600 - 60 * std::int64_t{i}, kWarnLimit));
  EXPECT_FALSE(next.state.journal->Keep(JournalList::kMailLimits, many));
  EXPECT_EQ(next.state.journal->LostThisRun(), 2u);
  EXPECT_FALSE(next.state.journal->Keep(JournalList::kText, {many.back()}));
  EXPECT_EQ(next.state.journal->LostThisRun(), 2u);
  next.state.journal.reset();
  Started third = Start();
  EXPECT_TRUE(Said(third, FillResText(StrId::kJournalLostRecords, {QStringLiteral("2"), path})));
  EXPECT_EQ(third.state.unmailedLimits.size(), static_cast<std::size_t>(kJournalEntries));
  EXPECT_FALSE(Said(third, FillResText(StrId::kJournalHadNoRoom, {path})));
  // Said once: the count is set back.
  third.state.journal.reset();
  const Started fourth = Start();
  EXPECT_FALSE(Said(fourth, FillResText(StrId::kJournalLostRecords, {QStringLiteral("2"), path})));
}

// No journal at all (its folder cannot be written): what the run could not keep is counted in
// the profile, a warning once, and the next start says it, once.
TEST_F(WarnJournalTest, ARunWithoutAnyJournalLeavesItsLossToTheNextStart) {
  const QString folder = WarningRecoveryFolder();
  ASSERT_TRUE(QDir(folder).removeRecursively());
  // A file where the folder should be: no journal can be made.
  Write(folder, "not a folder");
  {
    Started s = Start();
    EXPECT_EQ(s.state.journal, nullptr);
    const std::vector<AlarmLogRecord> two = Records(2, NowSeconds() - 600);
    JournalKeepAll(&s.state, {{JournalList::kLog, two}, {JournalList::kText, two}});
    JournalKeep(&s.state, JournalList::kMailOthers, two);
  }
  ASSERT_TRUE(QFile::remove(folder));
  Started next = Start();
  EXPECT_TRUE(Said(
      next, FillResText(StrId::kJournalLostRecords,
                        {QStringLiteral("2"), QDir::toNativeSeparators(WarningJournalPath())})))
      << (next.notices.empty() ? std::string() : next.notices[0].toStdString());
  next.state.journal.reset();
  EXPECT_TRUE(Start().notices.empty());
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

// The bytes of the journal's entry at `at` (its offset in the file) changed by `change`; with
// `sum` its check sum is made right again, as a program that writes such entries would.
void ChangeEntry(const QString &path, qsizetype at, const std::function<void(QByteArray &)> &change,
                 bool sum) {
  QByteArray entry = Read(path).mid(at, 144);
  ASSERT_EQ(entry.size(), 144);
  change(entry);
  if (sum) {
    const std::uint32_t crc = Crc32(reinterpret_cast<const std::uint8_t *>(entry.constData()), 140);
    for (int i = 0; i < 4; ++i) entry[140 + i] = static_cast<char>(crc >> (8 * i));
  }
  Patch(path, at, entry);
}

// The offset of the only entry of `list` in the journal file.
qsizetype EntryOf(const QString &path, JournalList list) {
  const QByteArray all = Read(path);
  for (qsizetype at = 64; at + 144 <= all.size(); at += 144)
    if (all[at + 8] == static_cast<char>(list) && all[at] != 0) return at;
  return -1;
}

// Where a record's unit name lies in its 128 bytes.
qsizetype UnitNameAt() {
  const auto bytes = EncodeAlarmLogRecord(PlausibleRecord(1700000000, kWarnLimit));
  const QByteArray record(reinterpret_cast<const char *>(bytes.data()), 128);
  return record.indexOf("ROOM1");
}

// Entries that no run of the program writes, each with a right check sum where the case says:
// the check covers the list byte and the sequence number too, the entry's spare bytes are
// zeros, the destinations byte belongs to the resend list alone, the record's reserved bytes are
// zeros and its bytes are as the program encodes a record. Each is named as damaged and let go;
// the record beside it is merged.
TEST_F(WarnJournalTest, EntriesNoRunWritesAreNamedAndLetGo) {
  struct Case {
    const char *what;
    bool sum;
    std::function<void(QByteArray &)> change;
  };
  const qsizetype name = UnitNameAt();
  ASSERT_GT(name, 0);
  const Case cases[] = {
      {"the list byte changed (text copy for log)", false, [](QByteArray &e) { e[8] = 2; }},
      {"the sequence number changed", false, [](QByteArray &e) { e[1] = 0x40; }},
      {"a spare byte of the entry", true, [](QByteArray &e) { e[10] = 1; }},
      {"the last spare byte of the entry", true, [](QByteArray &e) { e[11] = 1; }},
      {"destinations on a list that has none", true, [](QByteArray &e) { e[9] = 1; }},
      {"a reserved byte of the record", true, [](QByteArray &e) { e[12 + 79] = 1; }},
      {"the last reserved byte of the record", true, [](QByteArray &e) { e[12 + 127] = 1; }},
      {"a byte after the end of the unit name", true,
       [name](QByteArray &e) { e[12 + name + 6] = 'X'; }},
      {"list 6", true, [](QByteArray &e) { e[8] = 6; }},
  };
  const AlarmLogRecord good = PlausibleRecord(NowSeconds() - 600, kWarnLimit);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(AlarmLog::DefaultPath());
    QFile::remove(MonthlyLogFileName(true));
    for (const QString &n : QDir(WarningRecoveryFolder()).entryList(QDir::Files))
      QFile::remove(WarningRecoveryFolder() + QLatin1Char('/') + n);
    MakeJournal(WarningJournalPath(), {good});
    {
      // The record to spoil, kept after the good one.
      OpenedWarningJournal opened = OpenWarningJournal(WarningRecoveryFolder(), Network());
      ASSERT_NE(opened.journal, nullptr);
      ASSERT_TRUE(opened.journal->Keep(JournalList::kLog,
                                       {PlausibleRecord(NowSeconds() - 300, kWarnSensorError)}));
    }
    const QByteArray all = Read(WarningJournalPath());
    qsizetype spoiled = -1;
    for (qsizetype at = 64; at + 144 <= all.size(); at += 144) {
      if (all[at + 8] == 1 && all[at] == 2) spoiled = at;  // the second entry kept
    }
    ASSERT_GT(spoiled, 0);
    ChangeEntry(WarningJournalPath(), spoiled, c.change, c.sum);

    const Started s = Start();
    EXPECT_EQ(AlarmLog().Records(), std::vector<AlarmLogRecord>{good});
    EXPECT_FALSE(QFile::exists(MonthlyLogFileName(true)));
    const QStringList copies =
        QDir(WarningRecoveryFolder()).entryList({QStringLiteral("alarm_journal.lg.damaged-*")});
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(Said(
        s, FillResText(
               StrId::kJournalDamagedEntries,
               {QStringLiteral("1"), QDir::toNativeSeparators(WarningJournalPath()),
                QDir::toNativeSeparators(WarningRecoveryFolder() + QLatin1Char('/') + copies[0])})))
        << (s.notices.empty() ? std::string() : s.notices[0].toStdString());
    EXPECT_EQ(s.state.journal->Held(), 0u);
  }
}

// Journals that right entries make wrong as a whole, and what the start does with each: a
// warning of a unit outside the network waiting for its mail reaches the log and no mail; the
// same record twice in one list is taken once; sequence numbers at their end are given anew,
// so that the entry kept after them is no damaged one.
TEST_F(WarnJournalTest, ACraftedJournalIsMergedAsTheRunsWouldHaveIt) {
  const std::int64_t now = NowSeconds();
  const AlarmLogRecord room1 = PlausibleRecord(now - 600, kWarnBatteryLow);
  const AlarmLogRecord stranger = PlausibleRecord(now - 500, kWarnSensorError, 0x00B80007);
  {
    SCOPED_TRACE("a unit outside the network");
    MakeJournal(WarningJournalPath(), {room1, stranger}, {}, {room1, stranger});
    {
      auto journal = std::move(OpenWarningJournal(WarningRecoveryFolder(), Network()).journal);
      ASSERT_TRUE(journal->KeepForResend(1, {stranger}));
    }
    {
      // A start without any network (no settings file) keeps them for one that has it: the
      // stranger waits for its mail, which would take it to every destination, and so not for
      // its resend as well.
      const Started none = Start(PrmNetConfig());
      EXPECT_EQ(none.state.unmailedOthers.size(), 2u);
      EXPECT_TRUE(none.state.pending[0].Empty());
    }
    const Started s = Start();
    EXPECT_EQ(AlarmLog().Records(), (std::vector<AlarmLogRecord>{room1, stranger}));
    ASSERT_EQ(s.state.unmailedOthers.size(), 1u);
    EXPECT_EQ(static_cast<AlarmLogRecord>(s.state.unmailedOthers[0]), room1);
    EXPECT_TRUE(s.state.pending[0].Empty());
    EXPECT_EQ(s.state.journal->Entries(JournalList::kMailOthers).size(), 1u);
    EXPECT_TRUE(s.state.journal->Entries(JournalList::kResend).empty());
    s.state.journal->Release(JournalList::kMailOthers, {room1});
  }
  {
    SCOPED_TRACE("the same record twice in one list");
    QFile::remove(AlarmLog::DefaultPath());
    QFile::remove(MonthlyLogFileName(true));
    MakeJournal(WarningJournalPath(), {room1}, {room1}, {room1});
    // A second copy of each entry, under other sequence numbers and in other places.
    QByteArray all = Read(WarningJournalPath());
    std::vector<QByteArray> entries;
    for (qsizetype at = 64; at + 144 <= all.size(); at += 144)
      if (all[at] != 0) entries.push_back(all.mid(at, 144));
    ASSERT_EQ(entries.size(), 3u);
    qsizetype free = all.size() - 144;
    for (QByteArray e : entries) {
      e[0] = static_cast<char>(e[0] + 10);
      const std::uint32_t crc = Crc32(reinterpret_cast<const std::uint8_t *>(e.constData()), 140);
      for (int i = 0; i < 4; ++i) e[140 + i] = static_cast<char>(crc >> (8 * i));
      Patch(WarningJournalPath(), free, e);
      free -= 144;
    }
    const Started s = Start();
    EXPECT_EQ(AlarmLog().Records(), std::vector<AlarmLogRecord>{room1});
    EXPECT_EQ(TextLines().size(), 1);
    EXPECT_EQ(s.state.unmailedOthers.size(), 1u);
    EXPECT_TRUE(Said(s, Merged(1)));
    s.state.journal->Release(JournalList::kMailOthers, {room1});
  }
  {
    SCOPED_TRACE("sequence numbers at their end");
    QFile::remove(AlarmLog::DefaultPath());
    QFile::remove(MonthlyLogFileName(true));
    MakeJournal(WarningJournalPath(), {room1});
    const qsizetype at = EntryOf(WarningJournalPath(), JournalList::kLog);
    ASSERT_GT(at, 0);
    ChangeEntry(
        WarningJournalPath(), at,
        [](QByteArray &e) {
          for (int i = 0; i < 8; ++i) e[i] = static_cast<char>(0xFF);
        },
        true);
    const AlarmLogRecord later = PlausibleRecord(now - 60, kWarnRadioLost);
    {
      auto journal = std::move(OpenWarningJournal(WarningRecoveryFolder(), Network()).journal);
      ASSERT_TRUE(journal->Keep(JournalList::kLog, {later}));
      const std::vector<WarningJournal::Entry> held = journal->Entries(JournalList::kLog);
      ASSERT_EQ(held.size(), 2u);
      EXPECT_EQ(DecodeAlarmLogRecord(held[1].bytes.data()), later);
    }
    const Started s = Start();
    EXPECT_EQ(AlarmLog().Records(), (std::vector<AlarmLogRecord>{room1, later}));
    EXPECT_TRUE(Said(s, Merged(2)));
    EXPECT_EQ(s.notices.size(), 1u);
  }
}

// More records than the log keeps: the start says how many the log has now, not how many the
// journal held.
TEST_F(WarnJournalTest, TheMergeSaysWhatTheLogKeeps) {
  const std::int64_t count = static_cast<std::int64_t>(kRingLogLimit) + 2;
  MakeJournal(WarningJournalPath(), Records(static_cast<int>(count), NowSeconds() - 60 * count));
  const Started s = Start();
  EXPECT_EQ(AlarmLog().Size(), kRingLogLimit);
  EXPECT_TRUE(Said(s, Merged(kRingLogLimit))) << s.notices[0].toStdString();
}

// Of equal records the journal lets the oldest go, wherever its entry lies, also among as many
// equal records as it holds.
TEST_F(WarnJournalTest, TheOldestOfEqualRecordsGoesFirst) {
  auto journal = WarningJournal::Create(WarningJournalPath());
  ASSERT_NE(journal, nullptr);
  const AlarmLogRecord a = PlausibleRecord(NowSeconds() - 600, kWarnLimit);
  const AlarmLogRecord b = PlausibleRecord(NowSeconds() - 300, kWarnLimitRecovered);
  ASSERT_TRUE(journal->Keep(JournalList::kMailLimits, {a}));
  ASSERT_TRUE(journal->Keep(JournalList::kMailLimits, {b}));
  ASSERT_TRUE(journal->Keep(JournalList::kMailLimits, {a}));
  journal->Release(JournalList::kMailLimits, {a});
  EXPECT_EQ(JournalRecords(WarningJournalPath(), JournalList::kMailLimits),
            (std::vector<AlarmLogRecord>{b, a}));
  journal->Release(JournalList::kMailLimits, {a, b});
  EXPECT_EQ(journal->Held(), 0u);

  const std::vector<AlarmLogRecord> same(kJournalEntries, a);
  ASSERT_TRUE(journal->Keep(JournalList::kText, same));
  EXPECT_FALSE(journal->Keep(JournalList::kText, {b}));
  journal->Release(JournalList::kText, same);
  EXPECT_EQ(journal->Held(), 0u);
  EXPECT_TRUE(JournalRecords(WarningJournalPath(), JournalList::kText).empty());
}

// The earlier version's recovery files, with a start ended at each step of taking them over: the
// journal has them (the file still there), the log too, the text copy too. Each record reaches
// the log once and its line the text copy once.
TEST_F(WarnJournalTest, TheEarlierVersionsFilesAreTakenOnceWhereverAStartEnded) {
  const std::vector<AlarmLogRecord> records = Records(3, NowSeconds() - 600);
  const QString folder = WarningRecoveryFolder();
  enum Step { kJournalHasThem, kLogHasThem, kTextHasThem };
  for (const Step step : {kJournalHasThem, kLogHasThem, kTextHasThem}) {
    SCOPED_TRACE(static_cast<int>(step));
    QFile::remove(AlarmLog::DefaultPath());
    QFile::remove(MonthlyLogFileName(true));
    for (const QString &n : QDir(folder).entryList(QDir::Files))
      QFile::remove(folder + QLatin1Char('/') + n);
    for (const char *name : {"/alarm_recovery.lg", "/alarm_text_recovery.lg"}) {
      AlarmLog file(folder + name);
      for (const AlarmLogRecord &r : records) file.AddRecord(r);
      ASSERT_TRUE(file.Save());
    }
    // The start before took them into its journal, and went no further than `step`.
    MakeJournal(WarningJournalPath(), records, records);
    if (step != kJournalHasThem) {
      AlarmLog log;
      for (const AlarmLogRecord &r : records) log.AddRecord(r);
      ASSERT_TRUE(log.Save());
    }
    if (step == kTextHasThem) {
      AlarmLog log;
      for (const AlarmLogRecord &r : records) ASSERT_TRUE(log.AppendTextCopy(r));
    }
    Started s = Start();
    EXPECT_EQ(Bytes(AlarmLog().Records()), Bytes(records));
    EXPECT_EQ(TextLines().size(), 3);
    EXPECT_FALSE(QFile::exists(folder + "/alarm_recovery.lg"));
    EXPECT_FALSE(QFile::exists(folder + "/alarm_text_recovery.lg"));
    EXPECT_EQ(s.state.journal->Held(), 0u);
  }
}

// Warnings let go at a limit of what waits in memory are said at once, with their number and
// kinds, and again at the next start, once.
TEST_F(WarnJournalTest, WarningsLetGoAtALimitAreSaidNowAndAtTheNextStart) {
  Started s = Start();
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  for (std::size_t i = 0; i < kRingLogLimit + 3; ++i) {
    WarningEvent e;
    static_cast<AlarmLogRecord &>(e) =
        PlausibleRecord(NowSeconds() - 60 * static_cast<std::int64_t>(kRingLogLimit + 3 - i),
                        i == 1 ? kWarnBatteryLow : kWarnLimit);
    s.state.unmailedLimits.push_back(e);
  }
  KeepNewestUnmailed(s.state);
  EXPECT_EQ(s.state.unmailedLimits.size(), kRingLogLimit);
  const QString kinds = FillResText(StrId::kDroppedKindCount,
                                    {LoadResString(StrId::kLimitWarning), QStringLiteral("2")}) +
                        QStringLiteral("、") +
                        FillResText(StrId::kDroppedKindCount,
                                    {LoadResString(StrId::kBatteryWarning), QStringLiteral("1")});
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_EQ(sink.texts[0],
            FillResText(StrId::kWarningsDropped,
                        {LoadResString(StrId::kDroppedMailEvents), QString::number(kRingLogLimit),
                         QStringLiteral("3"), kinds}));
  s.state.journal.reset();
  const Started next = Start();
  EXPECT_TRUE(Said(next, FillResText(StrId::kWarningsDroppedBefore, {QStringLiteral("3"), kinds})))
      << (next.notices.empty() ? std::string() : next.notices[0].toStdString());
  EXPECT_FALSE(
      Said(Start(), FillResText(StrId::kWarningsDroppedBefore, {QStringLiteral("3"), kinds})));
}

// Events whose mail failed wait in the journal for the resend of their destinations: the next
// start puts them back on those destinations' lists, due at once, and says so; a mail to a
// destination lets it go there, and the entry goes with the last destination.
TEST_F(WarnJournalTest, EventsWaitingForTheirResendOutlastAnEnd) {
  const std::vector<AlarmLogRecord> records = Records(4, NowSeconds() - 600);
  {
    Started s = Start();
    ASSERT_TRUE(s.state.journal->KeepForResend(1, records));
    ASSERT_TRUE(s.state.journal->KeepForResend(3, {records[0], records[3]}));
    ASSERT_TRUE(s.state.journal->KeepForResend(3, {records[0]}));
    EXPECT_EQ(s.state.journal->Held(), 4u);
  }
  Started s = Start();
  EXPECT_TRUE(Said(s, FillResText(StrId::kResendAfterEnd, {QStringLiteral("4")})));
  EXPECT_GT(s.state.resendTime, 0);
  EXPECT_LE(s.state.resendTime, NowSeconds());
  const auto all = [](const PendingWarnings &p) {
    std::vector<AlarmLogRecord> out(p.limits.begin(), p.limits.end());
    out.insert(out.end(), p.others.begin(), p.others.end());
    return out.size();
  };
  EXPECT_EQ(all(s.state.pending[0]), 4u);
  EXPECT_EQ(s.state.pending[0].limits.size(), 1u);  // records[3], a limit warning
  EXPECT_EQ(all(s.state.pending[2]), 2u);
  EXPECT_TRUE(s.state.pending[1].Empty());
  s.state.journal->ReleaseResend(1, records);
  EXPECT_EQ(s.state.journal->Held(), 2u);
  s.state.journal->ReleaseResend(3, {records[0], records[3]});
  EXPECT_EQ(s.state.journal->Held(), 0u);
  s.state.journal.reset();
  const Started again = Start();
  EXPECT_TRUE(again.notices.empty());
  EXPECT_FALSE(again.state.HasPending());
}

// The header of the journal at `path` says `version`.
void SetVersion(const QString &path, std::uint32_t version) {
  QByteArray header = Read(path).left(64);
  for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<char>(version >> (8 * i));
  const std::uint32_t crc = Crc32(reinterpret_cast<const std::uint8_t *>(header.constData()), 60);
  for (int i = 0; i < 4; ++i) header[60 + i] = static_cast<char>(crc >> (8 * i));
  Patch(path, 0, header);
}

std::uint32_t VersionOf(const QString &path) {
  const QByteArray header = Read(path).left(12);
  std::uint32_t version = 0;
  for (int i = 3; i >= 0; --i) version = (version << 8) | static_cast<std::uint8_t>(header[8 + i]);
  return version;
}

// A journal that the version before wrote, entry by entry, may end with the first entries of a
// warning's keep, its other entries cut off by a kill: the warning, found for its mail (its
// mail result not given yet), has its entry for the log, perhaps the one for the text copy, and
// no entry for the mail. The start puts it into the log and the text copy and mails it late, once;
// a journal of this version, whose keeps are written whole, holds such a warning only once its
// mail has ended, and a warning of the version before whose keep was whole, or that was logged
// after its mail, is not mailed again.
TEST_F(WarnJournalTest, AWarningAKillCutOffFromItsMailInAJournalOfTheVersionBeforeIsMailedLate) {
  const std::int64_t now = NowSeconds();
  AlarmLogRecord cut = PlausibleRecord(now - 600, kWarnSensorError);
  cut.mailResult = 0;
  AlarmLogRecord other = PlausibleRecord(now - 300, kWarnLimit);
  other.mailResult = 0;
  const AlarmLogRecord mailedBefore = PlausibleRecord(now - 900, kWarnBatteryLow);  // result -21
  using Lists = std::vector<std::pair<JournalList, std::vector<AlarmLogRecord>>>;
  const struct {
    const char *name;
    std::uint32_t version;
    Lists keeps;    // in the order written, each entry by entry
    Lists release;  // then let go
    std::size_t logged;
    std::size_t lines;
    std::vector<AlarmLogRecord> mailed;  // what waits for the next mail
  } cases[] = {
      {"cut after the log's entry", 1, {{JournalList::kLog, {cut}}}, {}, 1, 1, {cut}},
      {"cut after the text copy's entry",
       1,
       {{JournalList::kLog, {cut}}, {JournalList::kText, {cut}}},
       {},
       1,
       1,
       {cut}},
      {"cut after the first warning's mail entry",
       1,
       {{JournalList::kLog, {other, cut}},
        {JournalList::kText, {other, cut}},
        {JournalList::kMailLimits, {other}}},
       {},
       2,
       2,
       {other, cut}},
      {"whole",
       1,
       {{JournalList::kLog, {cut}}, {JournalList::kText, {cut}}, {JournalList::kMailOthers, {cut}}},
       {},
       1,
       1,
       {cut}},
      {"logged after its mail",
       1,
       {{JournalList::kLog, {mailedBefore}}, {JournalList::kText, {mailedBefore}}},
       {},
       1,
       1,
       {}},
      {"an older keep whose mail ended, then a whole one",
       1,
       {{JournalList::kLog, {cut}},
        {JournalList::kText, {cut}},
        {JournalList::kMailOthers, {cut}},
        {JournalList::kLog, {other}},
        {JournalList::kText, {other}},
        {JournalList::kMailLimits, {other}}},
       {{JournalList::kMailOthers, {cut}}},
       2,
       2,
       {other}},
      {"an older keep copied and mailed while its log waited, then a whole one",
       1,
       {{JournalList::kLog, {cut}},
        {JournalList::kText, {cut}},
        {JournalList::kMailOthers, {cut}},
        {JournalList::kLog, {other}},
        {JournalList::kText, {other}},
        {JournalList::kMailLimits, {other}}},
       {{JournalList::kText, {cut}}, {JournalList::kMailOthers, {cut}}},
       2,
       1,
       {other}},
      {"this version's, its mail ended",
       kJournalVersion,
       {{JournalList::kLog, {cut}}, {JournalList::kText, {cut}}},
       {},
       1,
       1,
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(AlarmLog::DefaultPath());
    QFile::remove(MonthlyLogFileName(true));
    QFile::remove(WarningJournalPath());
    {
      auto journal = WarningJournal::Create(WarningJournalPath());
      ASSERT_NE(journal, nullptr);
      for (const auto &[list, records] : c.keeps) {
        for (const AlarmLogRecord &r : records) ASSERT_TRUE(journal->Keep(list, {r}));
      }
      for (const auto &[list, records] : c.release) journal->Release(list, records);
    }
    SetVersion(WarningJournalPath(), c.version);
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(start);
      const Started s = Start();
      EXPECT_EQ(AlarmLog().Size(), c.logged);
      EXPECT_EQ(TextLines().size(), static_cast<qsizetype>(c.lines));
      std::vector<AlarmLogRecord> waiting(s.state.unmailedLimits.begin(),
                                          s.state.unmailedLimits.end());
      waiting.insert(waiting.end(), s.state.unmailedOthers.begin(), s.state.unmailedOthers.end());
      std::vector<AlarmLogRecord> expected = c.mailed;
      const auto byTime = [](const AlarmLogRecord &a, const AlarmLogRecord &b) {
        return a.time < b.time;
      };
      std::sort(waiting.begin(), waiting.end(), byTime);
      std::sort(expected.begin(), expected.end(), byTime);
      EXPECT_EQ(Bytes(waiting), Bytes(expected));
      // Said once they have gone out, as for any warning an end kept from its mail.
      EXPECT_EQ(s.state.lateFromLastRun, c.mailed.size());
      EXPECT_EQ(VersionOf(WarningJournalPath()), kJournalVersion);
    }
  }
}

// An end between a failed mail and the end of the mails of its analysis leaves the warning both
// waiting for its resend and waiting for its mail: the next start mails it with the next mail, to
// each of its destinations, and never with a resend as well; a warning waiting for its resend
// alone is resent.
TEST_F(WarnJournalTest, AWarningWaitingForItsMailAndItsResendGoesWithTheMailAlone) {
  const std::vector<AlarmLogRecord> records = Records(2, NowSeconds() - 600);
  {
    Started s = Start();
    ASSERT_TRUE(s.state.journal->Keep(JournalList::kMailOthers, {records[0]}));
    ASSERT_TRUE(s.state.journal->KeepForResend(1, records));
    ASSERT_TRUE(s.state.journal->KeepForResend(2, {records[0]}));
  }
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    Started s = Start();
    ASSERT_EQ(s.state.unmailedOthers.size(), 1u);
    EXPECT_EQ(Bytes({s.state.unmailedOthers[0]}), Bytes({records[0]}));
    ASSERT_EQ(s.state.pending[0].others.size() + s.state.pending[0].limits.size(), 1u);
    EXPECT_TRUE(s.state.pending[1].Empty());
    EXPECT_TRUE(Said(s, FillResText(StrId::kResendAfterEnd, {QStringLiteral("1")})));
    EXPECT_EQ(Bytes(JournalRecords(WarningJournalPath(), JournalList::kResend)),
              Bytes({records[1]}));
    s.state.journal.reset();
  }
}

// A warning let go at the limit of more than one list (the records the log could not take, and
// their text lines, which have their mail result already) counts once in the next start's
// message.
TEST_F(WarnJournalTest, AWarningLetGoFromTwoListsCountsOnceAtTheNextStart) {
  Started s = Start();
  const std::vector<AlarmLogRecord> lines = Records(2, NowSeconds() - 600);
  std::vector<AlarmLogRecord> records = lines;
  for (AlarmLogRecord &r : records) r.mailResult = 0;
  {
    RecordingNoticeSink sink;
    ScopedNoticeSink scope(&sink);
    ReportDroppedWarnings(StrId::kDroppedLogRecords, records);
    ReportDroppedWarnings(StrId::kDroppedTextLines, lines);
    EXPECT_EQ(sink.texts.size(), 2u);
  }
  s.state.journal.reset();
  const QString kinds = FillResText(StrId::kDroppedKindCount,
                                    {LoadResString(StrId::kBatteryWarning), QStringLiteral("1")}) +
                        QStringLiteral("、") +
                        FillResText(StrId::kDroppedKindCount,
                                    {LoadResString(StrId::kSensorFault), QStringLiteral("1")});
  const Started next = Start();
  EXPECT_TRUE(Said(next, FillResText(StrId::kWarningsDroppedBefore, {QStringLiteral("2"), kinds})))
      << (next.notices.empty() ? std::string() : next.notices[0].toStdString());
}

// A warning's keep (its entries for the log, the text copy and the mail) goes to the file with
// one write where free entries that follow one another allow it; where they are scattered each
// warning still goes with one write, and only where not even that finds room, entry by entry. No
// entry is lost either way.
TEST_F(WarnJournalTest, AKeepGoesWithOneWriteWhereverTheFreeEntriesAllowIt) {
  const std::int64_t now = NowSeconds();
  std::vector<AlarmLogRecord> filling;
  for (std::uint32_t i = 0; i < kJournalEntries; ++i)
    filling.push_back(PlausibleRecord(now - 100000 + i, kWarnBatteryLow));
  const std::vector<AlarmLogRecord> warnings = {PlausibleRecord(now - 60, kWarnSensorError),
                                                PlausibleRecord(now - 30, kWarnRadioLost)};
  const struct {
    const char *name;
    std::vector<std::uint32_t> free;  // the entries let go before the keep
    int writes;
  } cases[] = {
      {"six free together", {100, 101, 102, 103, 104, 105}, 1},
      {"three and three", {100, 101, 102, 200, 201, 202}, 2},
      {"six apart", {100, 200, 300, 400, 500, 600}, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(WarningJournalPath());
    auto journal = WarningJournal::Create(WarningJournalPath());
    ASSERT_NE(journal, nullptr);
    ASSERT_TRUE(journal->Keep(JournalList::kLog, filling));
    for (std::uint32_t i : c.free) journal->Release(JournalList::kLog, {filling[i]});
    int writes = 0;
    {
      WriteFaults count;
      count.at = [&writes](const char *point, const QString &path) {
        if (std::strcmp(point, "journal-written") == 0 && path == WarningJournalPath()) ++writes;
      };
      ScopedWriteFaults scope(std::move(count));
      EXPECT_TRUE(journal->KeepAll({{JournalList::kLog, warnings},
                                    {JournalList::kText, warnings},
                                    {JournalList::kMailOthers, warnings}}));
    }
    EXPECT_EQ(writes, c.writes);
    journal.reset();
    EXPECT_EQ(Bytes(JournalRecords(WarningJournalPath(), JournalList::kText)), Bytes(warnings));
    EXPECT_EQ(Bytes(JournalRecords(WarningJournalPath(), JournalList::kMailOthers)),
              Bytes(warnings));
    EXPECT_EQ(JournalRecords(WarningJournalPath(), JournalList::kLog).size(),
              filling.size() - c.free.size() + warnings.size());
  }
}

}  // namespace
}  // namespace qz
