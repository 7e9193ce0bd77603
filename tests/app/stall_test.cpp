// The environments that used to hold the patrol, as a table: the data folder's file system frozen
// for two intervals (the warning log, its text copy and the battery list with it), a mail server
// that accepts and never answers, an FTP server that does the same, and a name look-up that never
// answers, for the mail helper and for the FTP upload (which runs in this process). Two passes
// run one interval apart, each with its warning step (a new limit warning mailed to a local SMTP
// server), its current-values step (the file uploaded to a local FTP server), its monitoring CSV
// row and a unit's low battery (its time in log/batinfolog.INI). In every case each step returns
// at once, the warning notice is shown with its sound at its pass, the warning is kept in the
// recovery journal until the log has it and mailed at its pass where the mail server answers,
// the stuck delivery or write is named in the message window, and once it clears nothing is
// lost: every warning is mailed once, every record is in alarm.lg and its line in the text copy
// once, in order, with its mail result, the current values arrive, both rows are in the CSV file
// in their order, and the battery list has each unit's time. The warning and current-values
// steps run on a thread of their own, as on the patrol's; the windows (the notice, the message
// window, the battery list) and the monitoring CSV are the windows' thread's (this one's).

#include "app/currvalues.h"
#include "app/msgdlg.h"
#include "common/clock.h"
#include "common/datawriter.h"
#include "common/folders.h"
#include "common/jobtools.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "monitor/alarmlog.h"
#include "monitor/batinfolog.h"
#include "monitor/mailjob.h"
#include "monitor/monmodel.h"
#include "monitor/ui/batinfoview.h"
#include "monitor/ui/warnoccur.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnloglane.h"
#include "monitor/warnmaillane.h"
#include "monitor/warnrecovery.h"
#include "monitor/warnsound.h"
#include "tests/app/currvalues_fixture.h"
#include "tests/common/frozen_folder.h"
#include "tests/common/home_fixture.h"
#include "tests/common/home_thread.h"
#include "tests/common/scoped_tz.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/journal_file.h"
#include "tests/monitor/local_servers.h"
#include "tests/monitor/monfixture.h"
#include "tests/monitor/warn_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

using namespace std::chrono_literals;

namespace {

// The name look-up of this process for one name of the test's: while it is held, a look-up of
// it never answers (and stays unanswered, EAI_AGAIN, once it is let go); otherwise it is the
// loopback address.
constexpr char kHeldName[] = "ftp.stall.test";
std::mutex g_lookupMutex;
std::condition_variable g_lookupChanged;
bool g_lookupHeld = false;
int g_lookupsWaiting = 0;

void HoldLookups(bool held) {
  std::lock_guard<std::mutex> lock(g_lookupMutex);
  g_lookupHeld = held;
  g_lookupChanged.notify_all();
}

int LookupsWaiting() {
  std::lock_guard<std::mutex> lock(g_lookupMutex);
  return g_lookupsWaiting;
}

}  // namespace

extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                           addrinfo **result) {
  using Lookup = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
  static const auto system = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (system == nullptr) return EAI_SYSTEM;
  if (node == nullptr || strcasecmp(node, kHeldName) != 0)
    return system(node, service, hints, result);
  {
    std::unique_lock<std::mutex> lock(g_lookupMutex);
    if (g_lookupHeld) {
      ++g_lookupsWaiting;
      g_lookupChanged.wait(lock, [] { return !g_lookupHeld; });
      --g_lookupsWaiting;
      return EAI_AGAIN;
    }
  }
  addrinfo numeric{};
  if (hints != nullptr) numeric = *hints;
  numeric.ai_flags = (numeric.ai_flags | AI_NUMERICHOST) & ~AI_CANONNAME;
  return system("127.0.0.1", service, &numeric, result);
}

namespace qz::test {
namespace {

constexpr int kInterval = 30;  // the monitoring interval of these tests, s
constexpr char kMailName[] = "smtp.stall.test";

LocalMailServers *g_mail = nullptr;
LocalFtpServer *g_ftp = nullptr;
bool g_serversStarted = false;

int Occurrences(const QString &text, const QString &part) {
  int n = 0;
  for (qsizetype at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + 1)) ++n;
  return n;
}

// The notice as the patrol's thread shows it: handed to the windows' thread.
class HandedNotice : public WarningNotice {
 public:
  explicit HandedNotice(CWarnOccur *notice) : notice_(notice) {}
  void ShowWarningNotice() override {
    PostToMainThread([notice = notice_] {
      if (notice) notice->ShowWarningNotice();
    });
  }

 private:
  QPointer<CWarnOccur> notice_;  // made on the windows' thread
};

class StallTest : public qz::testing::TempHome {
 protected:
  static void SetUpTestSuite() {
    g_mail = new LocalMailServers;
    g_ftp = new LocalFtpServer;
    g_serversStarted = g_mail->Start() && g_ftp->Start();
  }
  static void TearDownTestSuite() {
    g_mail->Stop();
    delete g_mail;
    delete g_ftp;
  }

  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(g_serversStarted) << "the local SMTP or FTP server did not start";
    clock_.advanceOnWait = false;  // the helper and the servers run in real time
    // The mail helper's own waits for a server (real time) end a silent mail long before the
    // program's wait for the helper (the test clock's, above the helper's limit): the outcome
    // is the helper's whatever the machine's speed.
    replyWait_ = std::make_unique<ScopedEnvironment>("QZ800MAIL_REPLY_WAIT_MS", "2000");
    CreateDataFolders();
    messages_ = new CMsgAndErrDlg;
    sinkScope_ = std::make_unique<ScopedNoticeSink>(messages_);
    notice_ = new CWarnOccur;
    handed_ = std::make_unique<HandedNotice>(notice_);
    patrol_ = std::make_unique<HomeThread>();
    WriteProfileWarnSound({1, 0, QString(), 30});
    g_mail->NewMails();
  }
  void TearDown() override {
    EXPECT_TRUE(SettleBackgroundWork());
    // What the steps' thread made goes there, with the thread.
    patrol_->Stop([this] {
      state_ = WarningMailState();
      currentValues_ = CurrentValuesResendState();
    });
    handed_.reset();
    replyWait_.reset();
    delete notice_;
    sinkScope_.reset();
    delete messages_;
    TempHome::TearDown();
  }

  // `work` on the steps' thread, waited for; then what it handed to the windows has reached them.
  template <typename Work>
  auto OnSteps(Work work) {
    using Result = decltype(work());
    if constexpr (std::is_void_v<Result>) {
      patrol_->Run(work);
      SyncWindows();
    } else {
      Result result{};
      patrol_->Run([&] { result = work(); });
      SyncWindows();
      return result;
    }
  }
  // Until what the steps' thread has handed to the windows' thread so far has run.
  void SyncWindows() {
    auto reached = std::make_shared<std::atomic<bool>>(false);
    patrol_->Run([reached] { PostToMainThread([reached] { reached->store(true); }); });
    EXPECT_TRUE(WaitUntil([reached] { return reached->load(); }, std::chrono::minutes(1),
                          kTestClockStands));
  }
  bool MailsUnderWay() {
    return OnSteps([this] { return WarningMailsUnderWay(state_); });
  }
  // Where the data folder's files of this case go: `root` is the data root (the warning log and
  // its text copy), with the monitoring folder (current values) and the CSV folder under it.
  void UseDataFolder(const QString &root) {
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/mon")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/csv")));
    ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath), root);
    ASSERT_TRUE(QDir().mkpath(GetLogFolder()));
    ASSERT_TRUE(QDir().mkpath(GetAutoLogTextFolder()));
    monFolder_ = root + QStringLiteral("/mon");
    csvFolder_ = root + QStringLiteral("/csv");
    WriteProfileCsvFolder(csvFolder_);
  }

  // The settings of the case: warnings mailed to destination 1 through `smtpServer`:`smtpPort`,
  // current values uploaded to `ftpServer`:`ftpPort` and not kept.
  void Configure(const QString &smtpServer, int smtpPort, const QString &ftpServer, int ftpPort) {
    warn_ = WarnConfig();
    for (const char *key : {"TO2", "TO3", "TO4"}) SetWarpItem(warn_, key, QString());
    SetText(warn_.GetQZ800Prm().get(), "MonitorInterval", QString::number(kInterval));
    SetMailServer(smtpServer, smtpPort);
    net_ = MakeNetwork(SampleUnits());
    SetText(net_.config.GetQZ800Prm().get(), "MonitorInterval", QString::number(kInterval));
    SetText(net_.config.GetQZ800Prm().get(), "SendMonitoringFile", "1");
    SetText(net_.config.GetQZ800Prm().get(), "SaveMonitoringFile", "0");
    SetText(net_.config.GetQZ800Prm().get(), "MonitoringSaveDir", monFolder_);
    SetText(net_.config.GetCURP().get(), "ROUTE", "1");
    SetText(net_.config.GetCURP().get(), "DIR", QStringLiteral("stall"));
    CmdBase *n = net_.config.GetNSRV().get();
    SetText(n, "FTPID", "logger");
    SetText(n, "FTPPW", "s3cret");
    SetText(n, "PASV", "1");
    SetFtpServer(ftpServer, ftpPort);
    readings_ = {Qz852Light(net_), Qz852Climate(net_), Qz826(net_)};
    csvNet_ = MonNet();
    const int group = csvNet_.AddGroup("G", 1, 2);
    room_ = csvNet_.AddUnit("821", "ROOM", 1);
    csv_ = std::make_unique<MonitorModel>(csvNet_.Shared(), group, kInterval, 0);
    battery_.reset();
    // The recovery journal, in the user's own data folder, away from the data folder.
    const QString journals = Tmp() + QStringLiteral("/journal");
    QDir(journals).removeRecursively();
    bool opened = false;
    OnSteps([&] {
      state_ = WarningMailState();
      state_.unitStates = {WarnState(1), WarnState(2)};
      state_.journal = std::shared_ptr<WarningJournal>(OpenWarningJournal(journals, warn_).journal);
      opened = state_.journal != nullptr;
      currentValues_ = CurrentValuesResendState();
    });
    ASSERT_TRUE(opened);
  }
  void SetMailServer(const QString &server, int port) {
    const auto set = [&](const char *key, const QString &text) {
      warn_.GetNSRV()->paramMap[key] = TextToItemBytes(WideToAnsi(text));
    };
    set("SMTPSV", server);
    set("SMTPPT", QString::number(port));
    set("FROM", QStringLiteral("logger@example.jp"));
  }
  void SetFtpServer(const QString &server, int port) {
    SetText(net_.config.GetNSRV().get(), "FTPSV", server);
    SetText(net_.config.GetNSRV().get(), "FTPPT", QString::number(port));
  }

  // One pass: unit `unit` goes into a limit warning (those before it stay in theirs), the
  // current-values file is due, and the monitoring CSV gets its row. Each step must return at
  // once, whatever the data folder, the servers or the name look-up do.
  void Pass(std::uint8_t unit, std::uint16_t temperature) {
    ReadingList basic, details;
    for (std::uint8_t n = 1; n <= 2; ++n) {
      CurrentReading reading = WarnReading(n, NowSeconds());
      if (n <= unit) {
        reading.format1.flag4 = 1;
        CurrentReading detail = WarnReading(n, NowSeconds());
        detail.format2.flag4 = 1;
        detail.format2.warningCount = 1;
        detail.format2.valueA1 = 1400;
        details.push_back(detail);
      }
      basic.push_back(reading);
    }
    notice_->hide();
    OnSteps([&] {
      ShowAndLogWarnings(state_, warn_, basic, true, details, {}, handed_.get());
      CurrentValuesContext context{net_.config, net_.tree, currentValues_, nullptr, {}};
      SaveAndSendCurrentValuesFile(context, schedule_, kBaseSerial, readings_);
    });
    csv_->SetCurrentRecords({csvNet_.Reading(room_, temperature, 0xEEEE, NowSeconds(), kDescTemp)});
    csv_->RefreshMonitor(NowSeconds() + kInterval, true);
    // The unit that went into its warning has a low battery too: listed once a day.
    if (!battery_) battery_ = std::make_unique<CBatInfoView>(net_.config);
    ReportLowBattery(8, "Unit", battery_.get(), "G", WarnSerial(unit));
  }

  std::vector<QJsonObject> MailsToDestination1() const {
    std::vector<QJsonObject> out;
    for (const QJsonObject &m : g_mail->NewMails()) {
      if (m.value("rcpt_tos").toArray().first().toString() == QStringLiteral("dest1@example.jp"))
        out.push_back(m);
    }
    return out;
  }
  // The records of the warning state kept in the journal or in the log (each once).
  std::size_t RecordsKeptOrLogged() const {
    std::set<std::array<std::uint8_t, kAlarmLogRecordSize>> records;
    for (const AlarmLogRecord &r : JournalRecords(state_.journal->Path(), JournalList::kLog))
      records.insert(EncodeAlarmLogRecord(r));
    for (const AlarmLogRecord &r : AlarmLog().Records()) records.insert(EncodeAlarmLogRecord(r));
    return records.size();
  }
  QString CurrentValuesPath() const { return monFolder_ + QStringLiteral("/本社.xml"); }
  QString CsvPath() const { return csvFolder_ + QLatin1Char('/') + csv_->CsvFileName(); }

  TestClock clock_{kNow};
  ScopedClock clockScope_{&clock_};
  qz::testing::ScopedTimeZone zone_{"Asia/Tokyo"};
  RecordingSoundPlayer player_;
  ScopedSoundPlayer playerScope_{&player_};
  ScopedMailHelperPath helper_{QStringLiteral(QZ800MAIL_PATH)};
  CMsgAndErrDlg *messages_ = nullptr;
  std::unique_ptr<ScopedEnvironment> replyWait_;
  std::unique_ptr<ScopedNoticeSink> sinkScope_;
  QPointer<CWarnOccur> notice_;
  std::unique_ptr<HandedNotice> handed_;
  std::unique_ptr<HomeThread> patrol_;
  QString monFolder_;
  QString csvFolder_;
  PrmNetConfig warn_;
  Network net_;
  std::vector<CurrentReading> readings_;
  MonNet csvNet_;
  int room_ = 0;
  std::unique_ptr<MonitorModel> csv_;
  // The steps' thread's.
  WarningMailState state_;
  std::unique_ptr<CBatInfoView> battery_;
  CurrentValuesResendState currentValues_;  // the steps' thread's
  FixedSchedule schedule_;
};

// What a case does to the environment. `stuck` makes the environment stick (false, with why,
// where the system cannot); `named` gives the lines the message window must show once two
// intervals have passed (as patterns); `clear` ends what stuck.
struct EnvironmentCase {
  const char *what;
  // Whether the warning mails and the uploads go out meanwhile (they run in real time: the test
  // clock waits for them), and whether the warning log's folder is stuck.
  bool mailsGo;
  bool uploadsGo;
  bool logStuck;
  // The mail result the records get from their pass's mail.
  std::int8_t mailResult;
  std::function<bool(QString &why)> stuck;
  std::function<std::vector<QRegularExpression>()> named;
  std::function<void()> clear;
};

// A pattern of the text `id` with its "%d" fields any number and its "%s" fields the texts given.
QRegularExpression TextPattern(StrId id, const QStringList &texts = {}) {
  const QString text = LoadResString(id);
  QString pattern;
  int next = 0;
  for (qsizetype at = 0; at < text.size(); ++at) {
    if (text[at] == QLatin1Char('%') && at + 1 < text.size() &&
        (text[at + 1] == QLatin1Char('d') || text[at + 1] == QLatin1Char('s'))) {
      pattern += text[at + 1] == QLatin1Char('d') ? QStringLiteral("-?\\d+")
                                                  : QRegularExpression::escape(texts.value(next++));
      ++at;
    } else {
      pattern += QRegularExpression::escape(QString(text[at]));
    }
  }
  return QRegularExpression(pattern);
}
QRegularExpression Exactly(const QString &text) {
  return QRegularExpression(QRegularExpression::escape(text));
}

class StallCases : public StallTest {};

TEST_F(StallCases, PassesGoOnTheWarningComesOnTimeTheStuckPartIsNamedAndNothingIsLost) {
  std::unique_ptr<FreezableFolder> frozen;
  std::unique_ptr<SilentServer> silent;
  std::unique_ptr<ScopedEnvironment> preload, asan, lookupName, lookupAddress, lookupHang;
  const QString root = Tmp() + QStringLiteral("/data");
  // The helper ends the silent mail and says so in its result.
  const QString mailFailed =
      LoadResString(StrId::kWarnMailFailed).replace(QStringLiteral("%d"), QStringLiteral("-13"));
  const QString uploadFailed = LoadResString(StrId::kCurrentValuesSendFailed)
                                   .replace(QStringLiteral("%d"), QStringLiteral("-4"));
  const auto noAnswer = [](const QString &server) {
    return FillResText(StrId::kDeliveryNoAnswer, {server});
  };
  const EnvironmentCase cases[] = {
      {"the data folder's file system frozen, the warning log with it", true, false, true, 1,
       [&](QString &why) {
         frozen = std::make_unique<FreezableFolder>();
         if (!frozen->Mount(why)) return false;
         UseDataFolder(frozen->Path());
         Configure(QStringLiteral("127.0.0.1"), g_mail->smtp, QStringLiteral("127.0.0.1"),
                   g_ftp->port);
         return frozen->Freeze();
       },
       [&] {
         // The first write of the data folder, the warning log's, with the writes waiting behind
         // it then.
         return std::vector<QRegularExpression>{TextPattern(
             StrId::kDataWriteWaiting, {QDir::toNativeSeparators(AlarmLog::DefaultPath())})};
       },
       [&] { EXPECT_TRUE(frozen->Thaw()); }},
      {"a mail server that never answers", false, true, false, -13,
       [&](QString &) {
         silent = std::make_unique<SilentServer>();
         UseDataFolder(root);
         Configure(QStringLiteral("127.0.0.1"), silent->port, QStringLiteral("127.0.0.1"),
                   g_ftp->port);
         return silent->port > 0;
       },
       [&] {
         return std::vector<QRegularExpression>{Exactly(mailFailed),
                                                Exactly(noAnswer(QStringLiteral("127.0.0.1")))};
       },
       [&] {
         // The helper's own waits end both mails (the second was handed over with the server's
         // settings of its pass); then it answers again (the local server).
         EXPECT_TRUE(WaitUntil([&] { return !MailsUnderWay(); }, 60s, kTestClockStands));
         SetMailServer(QStringLiteral("127.0.0.1"), g_mail->smtp);
         silent.reset();
       }},
      {"an FTP server that never answers", true, false, false, 1,
       [&](QString &) {
         silent = std::make_unique<SilentServer>();
         UseDataFolder(root);
         Configure(QStringLiteral("127.0.0.1"), g_mail->smtp, QStringLiteral("127.0.0.1"),
                   silent->port);
         return silent->port > 0;
       },
       [&] {
         return std::vector<QRegularExpression>{Exactly(uploadFailed),
                                                Exactly(noAnswer(QStringLiteral("127.0.0.1")))};
       },
       [&] {
         SetFtpServer(QStringLiteral("127.0.0.1"), g_ftp->port);
         silent.reset();
       }},
      {"a name look-up of the mail helper that never answers", false, true, false, -13,
       [&](QString &) {
         preload =
             std::make_unique<ScopedEnvironment>("LD_PRELOAD", QStringLiteral(QZ_TEST_RESOLVER));
         // A sanitizer build would refuse a library loaded before its own.
         const QString options = qEnvironmentVariable("ASAN_OPTIONS");
         asan = std::make_unique<ScopedEnvironment>(
             "ASAN_OPTIONS",
             options + (options.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
         lookupName = std::make_unique<ScopedEnvironment>("QZ_TEST_RESOLVE_NAME",
                                                          QString::fromLatin1(kMailName));
         lookupAddress = std::make_unique<ScopedEnvironment>("QZ_TEST_RESOLVE_FIRST", "127.0.0.1");
         lookupHang = std::make_unique<ScopedEnvironment>("QZ_TEST_RESOLVE_HANG", "1");
         UseDataFolder(root);
         Configure(QString::fromLatin1(kMailName), g_mail->smtp, QStringLiteral("127.0.0.1"),
                   g_ftp->port);
         return true;
       },
       [&] {
         return std::vector<QRegularExpression>{Exactly(mailFailed),
                                                Exactly(noAnswer(QString::fromLatin1(kMailName)))};
       },
       [&] {
         // The helper's own waits end both mails before the look-up answers again.
         EXPECT_TRUE(WaitUntil([&] { return !MailsUnderWay(); }, 60s, kTestClockStands));
         lookupHang.reset();
       }},
      {"a name look-up of the FTP upload that never answers", true, false, false, 1,
       [&](QString &) {
         HoldLookups(true);
         UseDataFolder(root);
         Configure(QStringLiteral("127.0.0.1"), g_mail->smtp, QString::fromLatin1(kHeldName),
                   g_ftp->port);
         return true;
       },
       [&] {
         return std::vector<QRegularExpression>{Exactly(uploadFailed),
                                                Exactly(noAnswer(QString::fromLatin1(kHeldName)))};
       },
       [&] { HoldLookups(false); }},
  };

  for (const EnvironmentCase &c : cases) {
    SCOPED_TRACE(c.what);
    if (qEnvironmentVariableIsSet("STALL_ONLY") &&
        !QString::fromLatin1(c.what).contains(qEnvironmentVariable("STALL_ONLY")))
      continue;
    QFile::remove(AlarmLog::DefaultPath());
    QDir(root).removeRecursively();
    QDir(g_ftp->Home() + QStringLiteral("/stall")).removeRecursively();
    messages_->OnOk();
    g_mail->NewMails();
    QString why;
    if (!c.stuck(why)) {
      ADD_FAILURE() << "the case could not be set up: " << why.toStdString();
      if (frozen) frozen.reset();
      continue;
    }

    // Two passes, one interval apart: each step returns; the notice, its sound and the record
    // (in the journal or the log) are there at once, the mail, where its server answers, before
    // the next pass.
    std::vector<QJsonObject> mails;
    const std::size_t playsBefore = player_.plays.size();
    const std::int64_t firstPass = NowSeconds();
    const auto goingOut = [&](std::size_t pass) {
      if (c.mailsGo) {
        EXPECT_TRUE(WaitUntil([&] { return !MailsUnderWay(); }, 60s, kTestClockStands));
        for (const QJsonObject &m : MailsToDestination1()) mails.push_back(m);
        EXPECT_EQ(mails.size(), pass);
      }
      if (c.uploadsGo) {
        EXPECT_TRUE(WaitUntil([&] { return !OnSteps([&] { return currentValues_.Busy(); }); }, 60s,
                              kTestClockStands));
      }
    };
    for (std::uint8_t pass = 1; pass <= 2; ++pass) {
      SCOPED_TRACE(pass);
      Pass(pass, 1240 + 10 * pass);
      EXPECT_TRUE(notice_->isVisible());
      EXPECT_EQ(player_.plays.size(), playsBefore + pass);
      EXPECT_EQ(RecordsKeptOrLogged(), pass);
      EXPECT_GT(BackgroundWorkCount(), 0);
      goingOut(pass);
      if (c.logStuck) {
        // The log has not been written; the journal holds the records meanwhile.
        EXPECT_EQ(AlarmLog().Size(), 0u);
        EXPECT_EQ(JournalRecords(state_.journal->Path(), JournalList::kLog).size(), pass);
        EXPECT_TRUE(OnSteps([&] { return WarningLogUnderWay(state_); }));
      }
      if (pass == 1) clock_.Advance(kInterval);
    }

    if (c.logStuck) {
      // A close now finds the records not in the log after its short wait (and asks), and
      // the journal still holds them: it lets go only what the log took.
      EXPECT_FALSE(OnSteps([&] { return SaveUnsavedWarningRecords(state_, warn_, 200); }));
      EXPECT_EQ(OnSteps([&] { return WarningRecordsNotInLog(state_); }), 2u);
      EXPECT_EQ(JournalRecords(state_.journal->Path(), JournalList::kLog).size(), 2u);
    }

    // Two intervals: what is stuck is named.
    clock_.Advance(kInterval);
    const std::vector<QRegularExpression> named = c.named();
    EXPECT_TRUE(WaitUntil(
        [&] {
          for (const QRegularExpression &line : named)
            if (!messages_->Text().contains(line)) return false;
          return true;
        },
        30s, kTestClockStands))
        << messages_->Text().toStdString();

    // It clears: what was under way ends (what still went to the stuck server or look-up times
    // out, a second try has its second), then the resends go out when their time has come.
    c.clear();
    for (int i = 0; i < 40 && !SettleBackgroundWork(300ms); ++i) clock_.Advance(5);
    for (int round = 0; round < 4; ++round) {
      std::int64_t due = 0;
      const std::pair<std::int64_t, std::int64_t> times =
          OnSteps([&] { return std::make_pair(state_.resendTime, currentValues_.resendTime); });
      for (const std::int64_t t : {times.first, times.second}) {
        if (t != 0 && (due == 0 || t < due)) due = t;
      }
      if (due == 0) break;
      if (due >= NowSeconds()) clock_.Advance(due + 1 - NowSeconds());
      OnSteps([&] {
        CurrentValuesContext context{net_.config, net_.tree, currentValues_, nullptr, {}};
        if (state_.resendTime != 0 && state_.resendTime < NowSeconds())
          ResendWarningMails(state_, warn_);
        if (currentValues_.IsResendDue(NowSeconds())) ResendCurrentValuesFile(context);
      });
      ASSERT_TRUE(SettleBackgroundWork());
    }
    // Their ends have reached the steps' thread.
    OnSteps([] {});
    for (const QJsonObject &m : MailsToDestination1()) mails.push_back(m);
    QString bodies;
    for (const QJsonObject &m : mails) bodies += m.value("body").toString();
    EXPECT_EQ(Occurrences(bodies, QStringLiteral("Unit1 40.0 C")), 1) << bodies.toStdString();
    EXPECT_EQ(Occurrences(bodies, QStringLiteral("Unit2 40.0 C")), 1) << bodies.toStdString();
    EXPECT_FALSE(state_.HasPending());
    EXPECT_EQ(state_.resendTime, 0);
    // Each record once in the log, in order, with its pass's mail result, and its line once in
    // the text copy; the journal has let them go.
    const std::vector<AlarmLogRecord> records = AlarmLog().Records();
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].unitName, "Unit" + std::to_string(i + 1));
      EXPECT_EQ(records[i].mailResult, c.mailResult);
    }
    QFile text(MonthlyLogFileName(true));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QList<QByteArray> copy = text.readAll().split('\n');
    ASSERT_EQ(copy.size(), 3);  // two lines and the end
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(NarrowToCString(copy[static_cast<qsizetype>(i)].toStdString()) + QLatin1Char('\n'),
                FormatAlarmLogRecord(records[i], warn_, 1, 0));
    }
    EXPECT_TRUE(state_.unsavedRecords.empty());
    EXPECT_TRUE(state_.unwrittenTextLines.empty());
    EXPECT_EQ(state_.journal->Held(), 0u);
    for (std::uint32_t unit = 1; unit <= 2; ++unit) {
      EXPECT_EQ(ReadBatteryShowTime(BatInfoLogPath(), WarnSerial(unit)),
                firstPass + (unit - 1) * kInterval);
    }
    EXPECT_TRUE(QFile::exists(g_ftp->Home() + QStringLiteral("/stall/本社.xml")));
    EXPECT_EQ(currentValues_.resendTime, 0);
    EXPECT_FALSE(QFile::exists(CurrentValuesPath()));  // delivered, not kept
    QFile csv(CsvPath());
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    ASSERT_EQ(lines.size(), 6);  // the header's three lines, two rows and the end
    EXPECT_TRUE(lines[3].endsWith(",25.0,\r"));
    EXPECT_TRUE(lines[4].endsWith(",26.0,\r"));
    EXPECT_FALSE(messages_->Text().contains(LoadResString(StrId::kSaveFailedOriginalKept).left(8)))
        << messages_->Text().toStdString();
    EXPECT_EQ(LookupsWaiting(), 0);

    frozen.reset();
    silent.reset();
    preload.reset();
    asan.reset();
    lookupName.reset();
    lookupAddress.reset();
    lookupHang.reset();
    HoldLookups(false);
  }
}

}  // namespace
}  // namespace qz::test
