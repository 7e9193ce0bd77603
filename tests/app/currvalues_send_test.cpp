// The current-values step of a pass: the file's name and place, keeping or deleting it, and its
// delivery to real local mail and FTP servers, with the resends of a failed delivery.

#include "app/currvalues.h"
#include "app/msgdlg.h"
#include "common/clock.h"
#include "common/commbusy.h"
#include "common/folders.h"
#include "common/net/loginsecurity.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "monitor/ftpuploader.h"
#include "monitor/mailbody.h"
#include "monitor/mailjob.h"
#include "tests/app/currvalues_doctext.h"
#include "tests/app/currvalues_fixture.h"
#include "tests/common/home_fixture.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/local_servers.h"
#include "tests/monitor/mail_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace qz::test {
namespace {

const QString kSendFailedPrefix = QStringLiteral("現在値データファイルの送信に失敗しました。");
const QString kSaveFailed = QStringLiteral("現在値データファイルの保存に失敗しました。");

// Route settings: QZ800Prm "SendMonitoringFile" on and CURP "ROUTE" = route; -1: sending off.
void SetRoute(PrmNetConfig &c, int route) {
  SetText(c.GetQZ800Prm().get(), "SendMonitoringFile", route < 0 ? "0" : "1");
  SetText(c.GetCURP().get(), "ROUTE", QString::number(route < 0 ? 0 : route));
}

void SetKeep(PrmNetConfig &c, bool keep) {
  SetText(c.GetQZ800Prm().get(), "SaveMonitoringFile", keep ? "1" : "0");
}

class CurrentValuesSendTest : public qz::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    CreateDataFolders();
    monFolder_ = GetMonitoringFolder(FolderItems());
    ASSERT_TRUE(QFileInfo(monFolder_).isDir());
    net_ = MakeNetwork(SampleUnits());
    readings_ = {Qz852Light(net_), Qz852Climate(net_), Qz826(net_)};
  }

  // Runs the step of one pass with the network's settings; the file is written and delivered
  // beside the patrol, and the pass goes on at once.
  void HandOverPass(std::uint32_t baseSerial = kBaseSerial) {
    CurrentValuesContext context{net_.config, net_.tree, state_, nullptr, {}};
    context.showProgress = [this](const QString &text) { progress_.push_back(text); };
    SaveAndSendCurrentValuesFile(context, schedule_, baseSerial, readings_);
  }
  // The same, until the file is written and delivered.
  void RunPass(std::uint32_t baseSerial = kBaseSerial) {
    HandOverPass(baseSerial);
    EXPECT_TRUE(SettleBackgroundWork());
  }
  void RunResend() {
    CurrentValuesContext context{net_.config, net_.tree, state_, nullptr, {}};
    ResendCurrentValuesFile(context);
    EXPECT_TRUE(SettleBackgroundWork());
  }
  QStringList MonFiles() const { return QDir(monFolder_).entryList(QDir::Files); }

  TestClock clock_{kNow};
  ScopedClock clockScope_{&clock_};
  RecordingNoticeSink notices_;
  ScopedNoticeSink noticeScope_{&notices_};
  QString monFolder_;
  Network net_;
  std::vector<CurrentReading> readings_;
  CurrentValuesResendState state_;
  FixedSchedule schedule_;
  std::vector<QString> progress_;
};

// ---------------------------------------------------------------------------------------------
// Name and place.

TEST_F(CurrentValuesSendTest, FileNameComesFromTheRouteTemplateAndStaysInTheMonitoringFolder) {
  struct Case {
    const char *what;
    int route;
    QString fname;
    QString attach;
    QString baseName;
    QString expected;
  };
  const Case cases[] = {
      {"sending off, empty FNAME", -1, "", "a.xml", "本社", "本社.xml"},
      {"FTP, empty FNAME", 1, "", "a.xml", "本社", "本社.xml"},
      {"mail uses ATTACH, empty", 0, "f.xml", "", "本社", "本社.xml"},
      {"mail uses ATTACH", 0, "f.xml", "*Y*m*d_*B.xml", "本社", "20260401_本社.xml"},
      {"FTP uses FNAME", 1, "cur_*H*i.xml", "a.xml", "本社", "cur_0900.xml"},
      {"HTTP uses FNAME", 2, "h.xml", "a.xml", "本社", "h.xml"},
      {"parent folders in the template", 1, "../../etc/*B.xml", "", "本社", ".._.._etc_本社.xml"},
      {"absolute path in the template", 1, "/tmp/x.xml", "", "本社", "_tmp_x.xml"},
      {"separators in the base name", -1, "", "", "../up\\x", ".._up_x.xml"},
      {"dots only", 1, "..", "", "本社", "__"},
      {"no remote name", 1, "*C*B*Y.xml", "", "本社", "本社2026.xml"},
      {"placeholders in the base name stay", 1, "", "", "*Y*C", "_Y_C.xml"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PrmNetConfig config = net_.config;
    SetRoute(config, c.route);
    SetText(config.GetCURP().get(), "FNAME", c.fname);
    SetText(config.GetCURP().get(), "ATTACH", c.attach);
    SetText(config.GetUINF().get(), "NAME", c.baseName);
    CurrentValuesResendState state;
    QString path, name;
    MakeCurrentValuesFilePath(config, state, path, name);
    EXPECT_EQ(name, c.expected);
    EXPECT_EQ(QFileInfo(path).absolutePath(), monFolder_);
    EXPECT_EQ(QFileInfo(path).fileName(), c.expected);
    EXPECT_EQ(state.lastPath, path);
    EXPECT_EQ(state.lastName, name);
  }
}

TEST_F(CurrentValuesSendTest, MonitoringSaveDirSettingChoosesTheFolder) {
  const QString folder = Tmp() + QStringLiteral("/監視");
  SetText(net_.config.GetQZ800Prm().get(), "MonitoringSaveDir", folder);
  CurrentValuesResendState state;
  QString path, name;
  MakeCurrentValuesFilePath(net_.config, state, path, name);
  EXPECT_EQ(path, folder + QStringLiteral("/本社.xml"));
}

// ---------------------------------------------------------------------------------------------
// Due test, keeping and deleting, save failures.

TEST_F(CurrentValuesSendTest, NothingHappensUntilTheFileIsDue) {
  SetKeep(net_.config, true);
  schedule_.due = false;
  RunPass();
  EXPECT_EQ(schedule_.advances, 0);
  EXPECT_TRUE(MonFiles().isEmpty());
  schedule_.due = true;
  RunPass();
  EXPECT_EQ(schedule_.advances, 1);
  EXPECT_EQ(MonFiles(), QStringList{QStringLiteral("本社.xml")});
  LoadedDoc doc;
  ASSERT_TRUE(LoadDoc(monFolder_ + QStringLiteral("/本社.xml"), doc));
  EXPECT_EQ(doc.fileName, QStringLiteral("本社.xml"));
  EXPECT_EQ(doc.groups.size(), 2u);
  EXPECT_TRUE(notices_.texts.empty());
  EXPECT_TRUE(progress_.empty());  // sending off: no notice text
}

TEST_F(CurrentValuesSendTest, KeepingSettingDecidesWhetherTheFileStays) {
  struct Case {
    const char *what;
    bool keep;
    int route;
    int ftpResult;
    bool stays;
    bool armed;
  };
  const Case cases[] = {
      {"kept, sending off", true, -1, 0, true, false},
      {"not kept, sending off: written and deleted", false, -1, 0, false, false},
      {"not kept, sent", false, 1, 0, false, false},
      {"kept, sent", true, 1, 0, true, false},
      {"not kept, sending failed: stays for the resend", false, 1, -3, true, true},
      {"HTTP sends nothing", false, 2, 0, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const QString &f : MonFiles()) QFile::remove(monFolder_ + "/" + f);
    notices_.texts.clear();
    state_ = CurrentValuesResendState();
    SetKeep(net_.config, c.keep);
    SetRoute(net_.config, c.route);
    SetText(net_.config.GetNSRV().get(), "FTPSV", "127.0.0.1");
    SetText(net_.config.GetNSRV().get(), "FTPID", "logger");
    SetText(net_.config.GetNSRV().get(), "FTPPW", "pw");
    RecordingFtpTransport ftp;
    ftp.results = {c.ftpResult};
    ScopedFtpTransport ftpScope(&ftp);
    RunPass();
    EXPECT_EQ(ftp.requests.size(), c.route == 1 ? 1u : 0u);
    EXPECT_EQ(MonFiles().size(), c.stays ? 1u : 0u);
    EXPECT_EQ(state_.resendTime != 0, c.armed);
    EXPECT_EQ(notices_.texts.size(), c.armed ? 1u : 0u);
  }
}

TEST_F(CurrentValuesSendTest, SaveFailureIsReportedWhenTheFileWasToBeKeptOrDelivered) {
  struct Case {
    const char *what;
    bool keep;
    int route;
    bool reported;
  };
  const Case cases[] = {
      {"kept, sending off", true, -1, true},
      {"not kept, sending off", false, -1, false},
      {"not kept, FTP", false, 1, true},
      {"not kept, mail", false, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    notices_.texts.clear();
    state_ = CurrentValuesResendState();
    SetKeep(net_.config, c.keep);
    SetRoute(net_.config, c.route);
    SetText(net_.config.GetQZ800Prm().get(), "MonitoringSaveDir", Tmp() + "/missing");
    RecordingFtpTransport ftp;
    ScopedFtpTransport ftpScope(&ftp);
    RecordingMailRunner mail;
    ScopedMailHelperRunner mailScope(&mail);
    RunPass();
    // With the path and what to check.
    const QString text = kSaveFailed + QLatin1Char('\n') + Tmp() +
                         QStringLiteral("/missing/本社.xml\n") + LoadResString(StrId::kCheckFolder);
    EXPECT_EQ(notices_.texts, c.reported ? std::vector<QString>{text} : std::vector<QString>());
    EXPECT_TRUE(ftp.requests.empty());
    EXPECT_TRUE(mail.calls.empty());
    EXPECT_EQ(state_.resendTime, 0);
  }
}

TEST_F(CurrentValuesSendTest, RefusedFileIsReportedWithPathAndReasonOncePerRunOfFailures) {
  SetKeep(net_.config, true);
  SetRoute(net_.config, -1);
  QString longFolder = Tmp();
  while (longFolder.size() < 260) longFolder += QStringLiteral("/abcdefghijklmnopqrstuvwxyz");
  ASSERT_TRUE(QDir().mkpath(longFolder));
  ASSERT_TRUE(QDir().mkpath(Tmp() + QStringLiteral("/Ä")));
  struct Case {
    const char *what;
    QString folder;
    QString reason;
  };
  const QString tooLong = longFolder + QStringLiteral("/本社.xml");
  // As the settings file gives it: a text the ANSI code page cannot hold comes whole.
  const auto setFolder = [this](const QString &folder) {
    SetText(net_.config.GetQZ800Prm().get(), "MonitoringSaveDir", folder);
    net_.config.GetQZ800Prm()->wideItems["MonitoringSaveDir"] = folder;
  };
  const Case cases[] = {
      {"a character the ANSI code page lacks", Tmp() + QStringLiteral("/Ä"),
       AnsiRefusalReason(QStringLiteral("Ä"))},
      {"longer than the document library takes", longFolder,
       QStringLiteral("パスが ANSI で %1 バイトあり、最大の 259 バイトを超えています。")
           .arg(WideToAnsi(tooLong).size())},
      {"a folder that does not exist", Tmp() + QStringLiteral("/missing"),
       LoadResString(StrId::kCheckFolder)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    notices_.texts.clear();
    state_ = CurrentValuesResendState();
    setFolder(c.folder);
    RunPass();
    RunPass();  // the same failure again: not reported again
    const QString path = c.folder + QStringLiteral("/本社.xml");
    ASSERT_EQ(notices_.texts.size(), 1u);
    EXPECT_EQ(notices_.texts[0],
              kSaveFailed + QLatin1Char('\n') + path + QLatin1Char('\n') + c.reason);
    EXPECT_FALSE(QFileInfo::exists(path));
  }
  // After a save that succeeded, the next failure is reported again.
  setFolder(monFolder_);
  RunPass();
  EXPECT_TRUE(QFileInfo::exists(monFolder_ + QStringLiteral("/本社.xml")));
  setFolder(Tmp() + QStringLiteral("/Ä"));
  RunPass();
  EXPECT_EQ(notices_.texts.size(), 2u);
}

TEST_F(CurrentValuesSendTest, UnwritableMailFolderGivesMinus21WithoutStartingTheHelper) {
  // The mail work folder's name is taken by a file.
  const QString work = Product() + QStringLiteral("/mltmp");
  ASSERT_TRUE(QDir(work).removeRecursively());
  ASSERT_TRUE(WriteAll(work, "x"));
  SetRoute(net_.config, 0);
  SetText(net_.config.GetCURP().get(), "TO1", "office@example.jp");
  RecordingMailRunner mail;
  ScopedMailHelperRunner mailScope(&mail);
  RunPass();
  EXPECT_TRUE(mail.calls.empty());
  // The failed send, and the folder named with what to do; the mail's own thread finds the
  // folder, so the two may come in either order.
  ASSERT_TRUE(test::WaitUntil([this] { return notices_.texts.size() >= 2; },
                              std::chrono::seconds(10), test::kTestClockStands));
  ASSERT_EQ(notices_.texts.size(), 2u);
  const bool failedFirst = notices_.texts[0] == kSendFailedPrefix + QStringLiteral("(Code : -21)");
  EXPECT_EQ(notices_.texts[failedFirst ? 0 : 1],
            kSendFailedPrefix + QStringLiteral("(Code : -21)"));
  const QString &named = notices_.texts[failedFirst ? 1 : 0];
  EXPECT_TRUE(named.contains(QDir::toNativeSeparators(work))) << named.toStdString();
  EXPECT_EQ(state_.resendTime, kNow + 600);
  EXPECT_EQ(progress_, std::vector<QString>{QStringLiteral("現在値データファイル転送中...")});
}

// Notes whether the program was busy during each transfer.
class BusyProbeTransport : public RecordingFtpTransport {
 public:
  int Send(const FtpSendRequest &request) override {
    busy.push_back(CommBusy());
    return RecordingFtpTransport::Send(request);
  }
  std::vector<bool> busy;
};

TEST_F(CurrentValuesSendTest, ResendUsesTheKeptReadingsAndTheBaseUnitOfThePass) {
  SetKeep(net_.config, true);
  SetRoute(net_.config, 1);
  SetText(net_.config.GetNSRV().get(), "FTPSV", "127.0.0.1");
  SetText(net_.config.GetNSRV().get(), "FTPID", "logger");
  SetText(net_.config.GetNSRV().get(), "FTPPW", "pw");
  BusyProbeTransport ftp;
  ftp.results = {-3, 0};
  ScopedFtpTransport ftpScope(&ftp);
  constexpr std::uint32_t kPassBase = 0x009A0777;
  RunPass(kPassBase);
  ASSERT_EQ(state_.resendTime, kNow + 600);
  EXPECT_EQ(state_.keptBaseSerial, kPassBase);
  ASSERT_EQ(state_.keptReadings.size(), 3u);

  // The tree's first item names another base unit, and a new pass reading list is not involved.
  net_.tree[0].key = QStringLiteral("12345678");
  clock_.SetSeconds(kNow + 600);
  EXPECT_FALSE(state_.IsResendDue(NowSeconds()));
  clock_.SetSeconds(kNow + 601);
  ASSERT_TRUE(state_.IsResendDue(NowSeconds()));
  RunResend();
  EXPECT_EQ(state_.resendTime, 0);
  EXPECT_EQ(state_.resendCount, 0);
  ASSERT_EQ(ftp.requests.size(), 2u);
  EXPECT_EQ(ftp.requests[1].fileName, QStringLiteral("本社.xml"));
  LoadedDoc doc;
  ASSERT_TRUE(LoadDoc(state_.lastPath, doc));
  EXPECT_EQ(doc.serial, "009A0777");
  EXPECT_EQ(doc.groups[1].remotes.size(), 2u);  // the QZ-852 and the QZ-826 of the kept readings
  EXPECT_EQ(notices_.texts.size(), 1u);         // the resend shows nothing
  // The transfers run beside the patrol: they hold no patrol action, in the pass or the resend.
  EXPECT_EQ(ftp.busy, (std::vector<bool>{false, false}));
  EXPECT_FALSE(CommBusy());
}

TEST_F(CurrentValuesSendTest, NewDueStepDropsAPendingResend) {
  SetKeep(net_.config, false);
  SetRoute(net_.config, 1);
  SetText(net_.config.GetCURP().get(), "FNAME", "cur_*H*i*s.xml");
  SetText(net_.config.GetNSRV().get(), "FTPSV", "127.0.0.1");
  SetText(net_.config.GetNSRV().get(), "FTPID", "logger");
  SetText(net_.config.GetNSRV().get(), "FTPPW", "pw");
  RecordingFtpTransport ftp;
  ftp.results = {-3, 0};
  ScopedFtpTransport ftpScope(&ftp);
  RunPass();
  ASSERT_NE(state_.resendTime, 0);
  EXPECT_EQ(MonFiles(), QStringList{QStringLiteral("cur_090000.xml")});
  clock_.Advance(300);
  RunPass();
  // Delivered; the old file, kept only for its resend, went with it.
  EXPECT_EQ(state_.resendTime, 0);
  EXPECT_EQ(state_.resendCount, 0);
  EXPECT_TRUE(MonFiles().isEmpty());
}

// Holds its first transfer until the test lets it go, then answers `firstResult`; the others go
// through at once.
class HeldFirstTransport : public FtpTransport {
 public:
  explicit HeldFirstTransport(int first) : firstResult(first) {}
  int Send(const FtpSendRequest &) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (calls++ > 0) return kFtpSent;
    holding = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return firstResult;
  }
  bool Holding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return holding;
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  const int firstResult;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls = 0;
  bool holding = false;
  bool released_ = false;
};

// The delivery of one pass is still under way when the next pass hands over its file: the newer
// file waits for it, and the older delivery's failure, which ends after the newer file was made,
// is reported but arms no resend (the newer file replaces it); both files go as not kept.
TEST_F(CurrentValuesSendTest, AFailureEndingAfterANewerFileWasMadeArmsNoResend) {
  SetKeep(net_.config, false);
  SetRoute(net_.config, 1);
  SetText(net_.config.GetNSRV().get(), "FTPSV", "127.0.0.1");
  SetText(net_.config.GetNSRV().get(), "FTPID", "logger");
  SetText(net_.config.GetNSRV().get(), "FTPPW", "pw");
  HeldFirstTransport ftp(kFtpLoginRefused);
  ScopedFtpTransport ftpScope(&ftp);
  HandOverPass();
  ASSERT_TRUE(
      WaitUntil([&ftp] { return ftp.Holding(); }, std::chrono::minutes(1), kTestClockStands));
  // The next pass's file is made later on the wall clock; the held try stays within its own
  // limit on the steady clock, however long the machine takes to let it go.
  clock_.StepSeconds(300);
  HandOverPass();
  EXPECT_TRUE(state_.Busy());
  EXPECT_EQ(ftp.Calls(), 1);  // the newer file waits for the delivery under way
  ftp.Release();
  ASSERT_TRUE(SettleBackgroundWork());
  EXPECT_EQ(ftp.Calls(), 2);
  EXPECT_EQ(notices_.texts,
            std::vector<QString>{kSendFailedPrefix + QStringLiteral("(Code : -3)")});
  EXPECT_EQ(state_.resendTime, 0);
  EXPECT_TRUE(MonFiles().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Real local servers.

void SetFtp(PrmNetConfig &c, int port, const QString &password) {
  SetRoute(c, 1);
  CmdBase *n = c.GetNSRV().get();
  SetText(n, "FTPSV", "127.0.0.1");
  SetText(n, "FTPPT", QString::number(port));
  SetText(n, "FTPID", "logger");
  SetText(n, "FTPPW", password);
  SetText(n, "PASV", "1");
  SetText(c.GetCURP().get(), "DIR", QStringLiteral("現在値/mon"));
}

TEST_F(CurrentValuesSendTest, MailArrivesWithTheFileAttachedOnlyWhenBindIsOne) {
  LocalMailServers servers;
  ASSERT_TRUE(servers.Start());
  ScopedMailHelperPath helper(QStringLiteral(QZ800MAIL_PATH));
  // The helper runs in real time: waits must not move the test clock.
  clock_.advanceOnWait = false;
  SetKeep(net_.config, true);
  SetRoute(net_.config, 0);
  CmdBase *n = net_.config.GetNSRV().get();
  SetText(n, "SMTPSV", "127.0.0.1");
  SetText(n, "SMTPPT", QString::number(servers.smtp));
  SetText(n, "FROM", "logger@example.jp");
  CmdBase *curp = net_.config.GetCURP().get();
  SetText(curp, "SBJ", QStringLiteral("現在値データ"));
  SetText(curp, "TO1", "office@example.jp");
  SetText(curp, "ATTACH", "*B_*Y*m*d.xml");

  for (const char *bind : {"1", "0"}) {
    SCOPED_TRACE(bind);
    SetText(curp, "BIND", bind);
    const std::size_t before = servers.Mails().size();
    RunPass();
    EXPECT_TRUE(notices_.texts.empty());
    EXPECT_EQ(state_.resendTime, 0);
    const QString path = monFolder_ + QStringLiteral("/本社_20260401.xml");
    ASSERT_TRUE(QFile::exists(path));
    // The attachment list names the file whatever BIND says.
    EXPECT_EQ(ReadAll(MailTempFolder() + "cur_attach"),
              QByteArray::fromStdString(WideToAnsi(path)) + "\r\n");
    const auto mails = servers.Mails();
    ASSERT_EQ(mails.size(), before + 1);
    const QJsonObject &m = mails.back();
    EXPECT_EQ(m.value("subject").toString(), QStringLiteral("現在値データ"));
    EXPECT_EQ(m.value("rcpt_tos").toArray(), QJsonArray({"office@example.jp"}));
    EXPECT_TRUE(m.value("body").toString().contains(QStringLiteral("照度1")));
    const QJsonArray attachments = m.value("attachments").toArray();
    if (std::string(bind) == "1") {
      ASSERT_EQ(attachments.size(), 1);
      EXPECT_EQ(attachments[0].toObject().value("filename").toString(),
                QStringLiteral("本社_20260401.xml"));
      EXPECT_EQ(
          QByteArray::fromBase64(attachments[0].toObject().value("data").toString().toLatin1()),
          ReadFileBytes(path));
    } else {
      EXPECT_TRUE(attachments.isEmpty());
    }
  }
  EXPECT_EQ(progress_.size(), 2u);
}

TEST_F(CurrentValuesSendTest, FtpPutsTheFileIntoTheConfiguredFolder) {
  LocalFtpServer server;
  ASSERT_TRUE(server.Start());
  SetFtp(net_.config, server.port, "s3cret");
  SetText(net_.config.GetCURP().get(), "FNAME", "cur_*B.xml");

  SetKeep(net_.config, true);
  RunPass();
  EXPECT_TRUE(notices_.texts.empty());
  const QString local = monFolder_ + QStringLiteral("/cur_本社.xml");
  const QString remote = server.Home() + QStringLiteral("/現在値/mon/cur_本社.xml");
  ASSERT_TRUE(QFile::exists(local));
  EXPECT_EQ(ReadFileBytes(remote), ReadFileBytes(local));
  LoadedDoc doc;
  ASSERT_TRUE(LoadDoc(remote, doc));
  EXPECT_EQ(doc.serial, "009A0001");

  // Not kept: deleted once it was delivered.
  QFile::remove(remote);
  SetKeep(net_.config, false);
  RunPass();
  EXPECT_TRUE(notices_.texts.empty());
  EXPECT_TRUE(QFile::exists(remote));
  EXPECT_FALSE(QFile::exists(local));
}

TEST_F(CurrentValuesSendTest, FailedDeliveryIsReportedOnceResentTwiceThenGivenUp) {
  LocalFtpServer server;
  ASSERT_TRUE(server.Start());
  SetFtp(net_.config, server.port, "wrong");
  SetKeep(net_.config, false);
  CMsgAndErrDlg window;
  ScopedNoticeSink windowScope(&window);

  RunPass();
  ASSERT_EQ(window.ReportCount(), 1u);
  EXPECT_EQ(window.Text(), kSendFailedPrefix + QStringLiteral("(Code : -3)"));
  EXPECT_EQ(server.Count("PASS"), 1);
  EXPECT_EQ(state_.resendTime, kNow + 600);
  const QString local = state_.lastPath;
  EXPECT_TRUE(QFile::exists(local));  // kept while a resend is pending

  // The patrol's ticks, one second apart, run action 5 whenever it is due.
  std::vector<std::int64_t> attempts;
  int gaveUpAt = 0;
  for (int second = 1; second <= 2400; ++second) {
    clock_.SetSeconds(kNow + second);
    if (!state_.IsResendDue(NowSeconds())) continue;
    const int before = server.Count("PASS");
    RunResend();
    if (server.Count("PASS") > before) {
      attempts.push_back(second);
    } else if (gaveUpAt == 0) {
      gaveUpAt = second;
    }
  }
  EXPECT_EQ(attempts, (std::vector<std::int64_t>{601, 1202}));
  EXPECT_EQ(gaveUpAt, 1803);
  EXPECT_EQ(state_.resendTime, 0);
  EXPECT_EQ(state_.resendCount, 0);
  EXPECT_EQ(window.ReportCount(), 1u);  // the resends show nothing
  EXPECT_EQ(server.Count("LOGIN "), 0);
  // Given up: the file that was kept only for the resends is gone.
  EXPECT_FALSE(QFile::exists(local));
}

// FTP to a server outside the local network that offers no TLS: the password stays home, the
// message window says why, and the file waits for its resend.
TEST_F(CurrentValuesSendTest, FtpWithoutTlsOutsideTheLocalNetworkIsReportedWithItsCause) {
  LocalFtpServer server;
  ASSERT_TRUE(server.Start());
  SetFtp(net_.config, server.port, "s3cret");
  SetKeep(net_.config, false);
  CMsgAndErrDlg window;
  ScopedNoticeSink windowScope(&window);
  const ScopedNoLocalNetwork distant;

  RunPass();
  // The cause, with the server it concerns, under the failure it explains.
  EXPECT_TRUE(window.Text().contains(
      kSendFailedPrefix + QStringLiteral("(Code : -14)\n") + LoadResString(StrId::kTlsUnavailable) +
      LoadResString(StrId::kTlsUnavailableServer)
          .replace(QStringLiteral("%s"), QStringLiteral("127.0.0.1"))))
      << window.Text().toStdString();
  EXPECT_EQ(server.Count("CONNECT"), 1);
  EXPECT_EQ(server.Count("PASS"), 0);
  EXPECT_EQ(state_.resendTime, kNow + 600);
  EXPECT_TRUE(QFile::exists(state_.lastPath));
}

// A mail whose login would leave the local network without TLS is not sent either; the message
// window says why and names the mail server.
TEST_F(CurrentValuesSendTest, MailWithoutTlsOutsideTheLocalNetworkIsReportedWithItsCause) {
  LocalMailServers servers;
  ASSERT_TRUE(servers.Start(QStringLiteral("mailer"), QStringLiteral("s3cret")));
  ScopedMailHelperPath helper(QStringLiteral(QZ800MAIL_PATH));
  clock_.advanceOnWait = false;
  SetKeep(net_.config, false);
  SetRoute(net_.config, 0);
  CmdBase *n = net_.config.GetNSRV().get();
  SetText(n, "SMTPSV", "localhost");
  SetText(n, "SMTPPT", QString::number(servers.smtpAuth));
  SetText(n, "FROM", "logger@example.jp");
  SetText(n, "AUTHEN", "1");
  SetText(n, "AUTHID", "mailer");
  SetText(n, "AUTHPW", "s3cret");
  SetText(net_.config.GetCURP().get(), "TO1", "office@example.jp");
  CMsgAndErrDlg window;
  ScopedNoticeSink windowScope(&window);
  const ScopedNoLocalNetwork distant;

  RunPass();
  EXPECT_TRUE(window.Text().contains(
      kSendFailedPrefix + QStringLiteral("(Code : -14)\n") + LoadResString(StrId::kTlsUnavailable) +
      LoadResString(StrId::kTlsUnavailableServer)
          .replace(QStringLiteral("%s"), QStringLiteral("localhost"))))
      << window.Text().toStdString();
  EXPECT_TRUE(servers.Mails().empty());
  EXPECT_EQ(state_.resendTime, kNow + 600);
}

// A mail or FTP server that sends what is no reply (it answers a command with a line without
// its reply code): the message window says that the server's reply could not be read and names
// the server, apart from one that does not answer, and the file waits for its resend.
TEST_F(CurrentValuesSendTest, AServerWhoseReplyCannotBeReadIsReportedWithItsCause) {
  ScopedMailHelperPath helper(QStringLiteral(QZ800MAIL_PATH));
  clock_.advanceOnWait = false;
  SetKeep(net_.config, false);
  for (const int route : {0, 1}) {
    SCOPED_TRACE(route == 0 ? "mail" : "FTP");
    GarbageServer server(QStringLiteral("reply-no-code"));
    ASSERT_GT(server.port, 0);
    if (route == 0) {
      SetRoute(net_.config, 0);
      CmdBase *n = net_.config.GetNSRV().get();
      SetText(n, "SMTPSV", "127.0.0.1");
      SetText(n, "SMTPPT", QString::number(server.port));
      SetText(n, "FROM", "logger@example.jp");
      SetText(net_.config.GetCURP().get(), "TO1", "office@example.jp");
    } else {
      SetFtp(net_.config, server.port, "s3cret");
    }
    state_ = CurrentValuesResendState();
    CMsgAndErrDlg window;
    ScopedNoticeSink windowScope(&window);

    RunPass();
    EXPECT_TRUE(window.Text().contains(kSendFailedPrefix + QStringLiteral("(Code : -15)")))
        << window.Text().toStdString();
    EXPECT_TRUE(window.Text().contains(
        FillResText(StrId::kDeliveryUnreadableReply, {QStringLiteral("127.0.0.1")})))
        << window.Text().toStdString();
    EXPECT_FALSE(window.Text().contains(
        FillResText(StrId::kDeliveryNoAnswer, {QStringLiteral("127.0.0.1")})))
        << window.Text().toStdString();
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(state_.resendTime, kNow + 600);
  }
}

}  // namespace
}  // namespace qz::test
