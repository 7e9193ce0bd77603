// The mail job: parameter files by kind, the checks before a send, the helper's arguments and the
// wait for its result file (with a recording helper runner).

#include "common/clock.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "monitor/mailbody.h"
#include "monitor/mailjob.h"
#include "monitor/mailparams.h"
#include "tests/common/stepping_clock.h"
#include "tests/common/test_users.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/mail_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qz {
namespace {

using namespace std::chrono_literals;

using test::ParsedEntry;

PrmNetConfig MailSettings() {
  PrmNetConfig c;
  CmdBase *n = c.GetNSRV().get();
  test::SetItem(n, "POPSV", "pop.example.jp");
  test::SetItem(n, "BEFORE", "2");
  test::SetItem(n, "POPPT", "110");
  test::SetItem(n, "SMTPSV", "smtp.example.jp");
  test::SetItem(n, "FROM", "logger@example.jp");
  test::SetItem(n, "POPID", "popuser");
  test::SetItem(n, "AUTHEN", "1");
  test::SetItem(n, "AUTHID", "smtpuser");
  test::SetItem(n, "SMTPPT", "587");
  test::SetItem(n, "POPPW", "pop-secret");
  test::SetItem(n, "AUTHPW", "smtp-secret");
  CmdBase *curp = c.GetCURP().get();
  test::SetItem(curp, "SBJ", QStringLiteral("現在値"));
  test::SetItem(curp, "TO1", "cur@example.jp");
  CmdBase *warp = c.GetWARP().get();
  test::SetItem(warp, "SBJ", QStringLiteral("警報"));
  test::SetItem(warp, "BODY", QStringLiteral("警報が発生しました"));
  for (int d = 1; d <= 4; ++d)
    test::SetItem(warp, ("TO" + std::to_string(d)).c_str(),
                  QStringLiteral("w%1@example.jp").arg(d));
  CmdBase *sucp = c.GetSUCP().get();
  test::SetItem(sucp, "SBJ", QStringLiteral("自動吸い上げ"));
  test::SetItem(sucp, "TO1", "adl@example.jp");
  return c;
}

std::vector<ParsedEntry> Expected(const std::string &subject, const std::string &context,
                                  const std::string &to, bool withPasswords = false) {
  return {
      {"POP3", "key1", "pop.example.jp"},
      {"POP3FLAG", "key1", "1"},
      {"POPPT", "key1", "110"},
      {"SMTP", "key1", "smtp.example.jp"},
      {"ACCOUNT", "key1", "logger@example.jp"},
      {"DISPLAY", "key1", ""},
      {"USERNAME", "key1", "popuser"},
      {"SUBJECT", "key1", subject},
      {"CONTEXT", "key1", context},
      {"SMTPAUTHFLAG", "key1", "1"},
      {"USERNAME_SMTP", "key1", "smtpuser"},
      {"SMTPPORTFLAG", "key1", "1"},
      {"SMTPPORTNUM", "key1", "587"},
      {"POPPW", "key1", withPasswords ? "pop-secret" : ""},
      {"AUTHPW", "key1", withPasswords ? "smtp-secret" : ""},
      {"TO_KEYCOUNT", "key1", "1"},
      {"TO", "key0a", "1"},
      {"TO", "key0b", ""},
      {"TO", "key0c", to},
      {"ATTACHFILE_KEYCOUNT", "key1", "0"},
      {"ATTACHFILE", "key1a", ""},
      {"ATTACHFILE", "key1b", ""},
      {"ATTACHFILE", "key1c", ""},
  };
}

class MailJobTest : public qz::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    helper_ = std::make_unique<ScopedMailHelperPath>(test::MakeFakeHelper(Tmp()));
    runnerScope_ = std::make_unique<ScopedMailHelperRunner>(&runner_);
    folder_ = MailTempFolder();
  }
  void TearDown() override {
    runnerScope_.reset();
    helper_.reset();
    TempHome::TearDown();
  }

  int Send(const PrmNetConfig &settings, short kind, unsigned waitMs = 20000) {
    MailJob job(settings);
    return SendMail(job, kind, folder_ + "cur_log", folder_ + "cur_body", folder_ + "cur_attach",
                    waitMs);
  }

  QStringList ParamFiles() const {
    return QDir(folder_).entryList({QStringLiteral("em_*")}, QDir::Files);
  }

  test::RecordingMailRunner runner_;
  std::unique_ptr<ScopedMailHelperPath> helper_;
  std::unique_ptr<ScopedMailHelperRunner> runnerScope_;
  QString folder_;
};

struct KindCase {
  short kind;
  const char *file;
  const char *subject;
  const char *context;
  const char *to;
};

TEST_F(MailJobTest, ParameterFileOfEveryKind) {
  const KindCase cases[] = {
      {0, "em_mon.xml", "現在値", "", "cur@example.jp"},
      {1, "em_warn.xml", "警報", "警報が発生しました", "w1@example.jp"},
      {2, "em_adl.xml", "自動吸い上げ", "", "adl@example.jp"},
      {7, "em_warn2.xml", "警報", "警報が発生しました", "w2@example.jp"},
      {8, "em_warn3.xml", "警報", "警報が発生しました", "w3@example.jp"},
      {9, "em_warn4.xml", "警報", "警報が発生しました", "w4@example.jp"},
  };
  const PrmNetConfig settings = MailSettings();
  for (const KindCase &c : cases) {
    SCOPED_TRACE(c.file);
    runner_.calls.clear();
    ASSERT_EQ(Send(settings, c.kind), kSendMailFinished);
    ASSERT_EQ(runner_.calls.size(), 1u);
    const auto &call = runner_.calls[0];
    EXPECT_EQ(call.arguments, QStringList({folder_ + c.file, folder_ + "cur_body",
                                           folder_ + "cur_log", folder_ + "cur_attach", "0"}));
    EXPECT_EQ(test::ParseParamXml(call.paramFile), Expected(c.subject, c.context, c.to));
    // The passwords reach the helper through its standard input, never through the file.
    EXPECT_EQ(call.input, QByteArray("POPPW\tpop-secret\nAUTHPW\tsmtp-secret\n"));
    EXPECT_FALSE(call.paramFile.contains("secret"));
    EXPECT_TRUE(
        call.paramFile.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
    // Readable by its owner only, in a folder for its owner only.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(call.paramPermissions & others, 0);
    EXPECT_EQ(call.folderPermissions & others, 0);
    EXPECT_TRUE(call.paramPermissions & QFileDevice::ReadOwner);
    EXPECT_EQ(call.program, MailHelperPath());
    EXPECT_EQ(call.workFolder, QFileInfo(MailHelperPath()).absolutePath());
    // The passwords do not stay on disk.
    EXPECT_TRUE(ParamFiles().isEmpty());
  }
}

TEST_F(MailJobTest, UnknownKindWritesNothing) {
  EXPECT_EQ(Send(MailSettings(), 5), kSendMailUnknownKind);
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_TRUE(ParamFiles().isEmpty());
}

TEST_F(MailJobTest, MissingDestinationIsNotTakenFromAnotherItem) {
  PrmNetConfig settings = MailSettings();
  test::SetItem(settings.GetWARP().get(), "TO2", "");
  EXPECT_EQ(Send(settings, kMailWarning2), kSendMailNoDestination);
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_TRUE(ParamFiles().isEmpty());
  int state = 0;
  EXPECT_FALSE(WriteMailParamFile(settings, folder_ + "x.xml", 0, kMailWarning2, state));
  EXPECT_EQ(state, -1);
  EXPECT_FALSE(QFileInfo::exists(folder_ + "x.xml"));
}

TEST_F(MailJobTest, MissingServerOrSenderIsRefusedBeforeAnythingIsWritten) {
  for (const char *item : {"FROM", "SMTPSV"}) {
    SCOPED_TRACE(item);
    PrmNetConfig settings = MailSettings();
    settings.GetNSRV()->paramMap.erase(item);
    EXPECT_EQ(Send(settings, kMailCurrentReadings), kSendMailNoServer);
    test::SetItem(settings.GetNSRV().get(), item, "");
    EXPECT_EQ(Send(settings, kMailCurrentReadings), kSendMailNoServer);
    EXPECT_TRUE(runner_.calls.empty());
    EXPECT_TRUE(ParamFiles().isEmpty());
  }
}

// A control character that XML cannot carry would leave the helper a file it cannot read: such a
// setting is refused before anything is written, with a code of its own. Tab, line feed and
// carriage return are carried.
TEST_F(MailJobTest, ControlCharactersXmlCannotCarryAreRefusedBeforeWriting) {
  struct Case {
    const char *command;
    const char *item;
    const char *value;
    short kind;
  } cases[] = {
      {"CURP", "SBJ", "report\x01", kMailCurrentReadings},
      {"NSRV", "POPPW", "pw\x1b[0m", kMailCurrentReadings},
      {"NSRV", "SMTPSV", "smtp\x0b.example.jp", kMailWarning1},
      {"WARP", "BODY", "alarm\x07", kMailWarning1},
      {"WARP", "TO2", "w2@example\x0c.jp", kMailWarning2},
      {"SUCP", "SBJ", "\x1f", kMailAutoDownload},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.item);
    PrmNetConfig settings = MailSettings();
    const std::string command = c.command;
    CmdBase *cmd = settings.GetSUCP().get();
    if (command == "NSRV") cmd = settings.GetNSRV().get();
    if (command == "CURP") cmd = settings.GetCURP().get();
    if (command == "WARP") cmd = settings.GetWARP().get();
    test::SetItem(cmd, c.item, QString::fromLatin1(c.value));
    runner_.calls.clear();
    EXPECT_EQ(Send(settings, c.kind), kSendMailBadSetting);
    EXPECT_TRUE(runner_.calls.empty());
    EXPECT_TRUE(ParamFiles().isEmpty());
  }
  PrmNetConfig settings = MailSettings();
  test::SetItem(settings.GetWARP().get(), "BODY", QStringLiteral("line 1\r\nline 2\tend\x7f"));
  runner_.calls.clear();
  ASSERT_EQ(Send(settings, kMailWarning1), kSendMailFinished);
  ASSERT_EQ(runner_.calls.size(), 1u);
  EXPECT_EQ(test::ParseParamXml(runner_.calls[0].paramFile),
            Expected("警報", "line 1\r\nline 2\tend\x7f", "w1@example.jp"));
}

TEST_F(MailJobTest, BindDecidesTheAttachmentOfTheCurrentReadingsMail) {
  struct Case {
    const char *bind;  // null: no BIND item
    short kind;
    bool attached;
  } cases[] = {
      {nullptr, 0, true}, {"1", 0, true}, {"0", 0, false}, {"2", 0, false}, {"0", 2, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bind ? c.bind : "none");
    PrmNetConfig settings = MailSettings();
    if (c.bind) test::SetItem(settings.GetCURP().get(), "BIND", c.bind);
    runner_.calls.clear();
    ASSERT_EQ(Send(settings, c.kind), kSendMailFinished);
    ASSERT_EQ(runner_.calls.size(), 1u);
    EXPECT_EQ(runner_.calls[0].arguments[3], c.attached ? folder_ + "cur_attach" : QString());
  }
}

TEST_F(MailJobTest, ShiftJisParameterFileHoldsTheSameEntries) {
  const PrmNetConfig settings = MailSettings();
  int state = 5;
  ASSERT_TRUE(WriteMailParamFile(settings, folder_ + "utf8.xml", 0, kMailWarning1, state));
  EXPECT_EQ(state, 0);
  ASSERT_TRUE(WriteMailParamFile(settings, folder_ + "sjis.xml", 1, kMailWarning1, state));
  const QByteArray sjis = test::ReadAll(folder_ + "sjis.xml");
  EXPECT_TRUE(sjis.startsWith("<?xml version=\"1.0\" encoding=\"Shift_JIS\" standalone=\"yes\"?>"));
  const std::string subject = WideToNarrow(QStringLiteral("警報が発生しました"), kCp932);
  EXPECT_TRUE(sjis.contains(QByteArray::fromStdString(subject)));
  EXPECT_EQ(test::ParseParamXml(sjis), test::ParseParamXml(test::ReadAll(folder_ + "utf8.xml")));
  EXPECT_EQ(test::ParseParamXml(sjis),
            Expected("警報", "警報が発生しました", "w1@example.jp", true));
}

TEST_F(MailJobTest, FlagsAndNumbersOfTheServerSettings) {
  struct Case {
    const char *before;
    const char *smtpPort;  // null: missing
    const char *popFlag;
    const char *portText;
  } cases[] = {{"0", "25", "0", "25"}, {"2", nullptr, "1", "0"}, {"x", "465", "0", "465"}};
  for (const Case &c : cases) {
    PrmNetConfig settings = MailSettings();
    test::SetItem(settings.GetNSRV().get(), "BEFORE", c.before);
    if (c.smtpPort)
      test::SetItem(settings.GetNSRV().get(), "SMTPPT", c.smtpPort);
    else
      settings.GetNSRV()->paramMap.erase("SMTPPT");
    MailParams params;
    ASSERT_TRUE(CollectMailParams(kMailCurrentReadings, settings, params));
    ASSERT_EQ(params.entries.size(), 16u);
    EXPECT_EQ(params.entries[1].second, c.popFlag);
    EXPECT_EQ(params.entries[12].second, c.portText);
    EXPECT_EQ(params.entries[5].second, QString());      // DISPLAY
    EXPECT_EQ(params.entries[11].second, QString("1"));  // SMTPPORTFLAG
  }
  MailParams params;
  EXPECT_FALSE(CollectMailParams(3, MailSettings(), params));
}

TEST_F(MailJobTest, HelperThatCannotStart) {
  runner_.start = false;
  EXPECT_EQ(Send(MailSettings(), kMailCurrentReadings), kSendMailNotStarted);
  EXPECT_TRUE(ParamFiles().isEmpty());

  runner_.start = true;
  runner_.calls.clear();
  ScopedMailHelperPath missing(Tmp() + "/no-such-helper");
  EXPECT_EQ(Send(MailSettings(), kMailCurrentReadings), kSendMailNotStarted);
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_TRUE(ParamFiles().isEmpty());
}

TEST_F(MailJobTest, OldResultFileIsRemovedBeforeTheHelperStarts) {
  // An old finished result file must not pass for this send's.
  ASSERT_TRUE(test::WriteAll(folder_ + "cur_log", "Init 2024/5/6 7:08:09\r\nSend OK\r\nEnd\r\n"));
  runner_.result.clear();
  TestClock clock(1000);
  ScopedClock scope(&clock);
  EXPECT_EQ(Send(MailSettings(), kMailCurrentReadings), kSendMailTimedOut);
  EXPECT_FALSE(QFileInfo::exists(folder_ + "cur_log"));

  // One that cannot be removed stops the send.
  ASSERT_TRUE(QDir().mkpath(folder_ + "cur_log/stuck"));
  runner_.calls.clear();
  EXPECT_EQ(Send(MailSettings(), kMailCurrentReadings), kSendMailNotStarted);
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_TRUE(ParamFiles().isEmpty());
}

TEST_F(MailJobTest, FinishedHelperWithoutSendOk) {
  runner_.result = "Init 2024/5/6 7:08:09\r\n550\r\nRES: 550 refused\r\nEnd\r\n";
  MailJob job(MailSettings());
  ASSERT_EQ(
      SendMail(job, kMailWarning1, folder_ + "warn_log", folder_ + "warn_body1", QString(), 20000),
      kSendMailFinished);
  MailResult result;
  EXPECT_EQ(ReadMailResult(job, result), kMailResultNotSent);
  EXPECT_EQ(result.code, 550);
  EXPECT_EQ(result.response, "550 refused");
  EXPECT_EQ(job.paramPath, folder_ + "em_warn.xml");
  EXPECT_EQ(job.resultPath, folder_ + "warn_log");
  EXPECT_EQ(job.bodyPath, folder_ + "warn_body1");
}

TEST_F(MailJobTest, HelperGoneWithoutEndFailsAtOnce) {
  runner_.result = "Init 2024/5/6 7:08:09\r\nSend OK\r\n";
  TestClock clock(1000);
  ScopedClock scope(&clock);
  EXPECT_EQ(Send(MailSettings(), kMailCurrentReadings, 20000), kSendMailTimedOut);
  EXPECT_LT(clock.NowMs(), 1000 * 1000 + 20000);
}

// A helper that runs on for a while: it writes its result file at the given look at it (the
// wait looks about every half second), or never (-1), and then stays until it is ended.
class SlowHelperRunner : public MailHelperRunner {
 public:
  class Process : public MailHelperProcess {
   public:
    Process(SlowHelperRunner &runner, QString resultPath)
        : runner_(runner), resultPath_(std::move(resultPath)) {}
    bool IsRunning() override {
      if (++looks_ == runner_.endAtLook)
        test::WriteAll(resultPath_, "Init 2024/5/6 7:08:09\r\nSend OK\r\nEnd\r\n");
      return true;
    }
    void End(int graceMs) override {
      runner_.endedAtMs = runner_.clock->Elapsed();
      runner_.graceMs = graceMs;
    }

   private:
    SlowHelperRunner &runner_;
    QString resultPath_;
    int looks_ = 0;
  };

  std::unique_ptr<MailHelperProcess> Start(const QString &, const QStringList &arguments,
                                           const QString &, const QByteArray &) override {
    return std::make_unique<Process>(*this, arguments.value(2));
  }

  testing::SteppingClock *clock = nullptr;
  int endAtLook = -1;
  std::int64_t endedAtMs = -1;
  int graceMs = -1;
};

// The wait for the helper is counted on the steady clock: a wall clock set back or forward
// while the helper runs neither ends the wait early nor stretches it.
TEST_F(MailJobTest, HelperWaitIsNotEndedOrStretchedByAClockSetBackOrForward) {
  struct Case {
    std::int64_t stepSeconds;
    int endAtLook;  // -1: the helper hangs
    int result;
    std::int64_t endedAtMs;
  };
  const Case cases[] = {
      {0, 5, kSendMailFinished, 2500},       {-1, 5, kSendMailFinished, 2500},
      {-5, 5, kSendMailFinished, 2500},      {-3600, 5, kSendMailFinished, 2500},
      {60, 5, kSendMailFinished, 2500},      {86400, 5, kSendMailFinished, 2500},
      {-3600, -1, kSendMailTimedOut, 20000}, {60, -1, kSendMailTimedOut, 20000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.stepSeconds) + " " + std::to_string(c.endAtLook));
    testing::SteppingClock clock(1'700'000'000);
    ScopedClock scope(&clock);
    SlowHelperRunner helper;
    helper.clock = &clock;
    helper.endAtLook = c.endAtLook;
    ScopedMailHelperRunner runner(&helper);
    // The step comes with the first half second of the wait.
    clock.StepAt(1, c.stepSeconds);
    EXPECT_EQ(Send(MailSettings(), kMailCurrentReadings, 20000), c.result);
    // The helper is ended once: after its end with time to exit, else at once at the limit.
    EXPECT_EQ(helper.endedAtMs, c.endedAtMs);
    EXPECT_EQ(helper.graceMs, c.result == kSendMailFinished ? 2000 : 0);
    EXPECT_TRUE(ParamFiles().isEmpty());
  }
}

// ---------------------------------------------------------------------------------------------
// The send as a job beside the patrol.

// A helper that runs until the test ends it or lets it go: it writes its result file when told.
class HeldHelperRunner : public MailHelperRunner {
 public:
  class Process : public MailHelperProcess {
   public:
    explicit Process(HeldHelperRunner &runner) : runner_(runner) {}
    bool IsRunning() override { return runner_.running; }
    void End(int graceMs) override {
      runner_.endGrace = graceMs;
      runner_.running = false;
      ++runner_.ends;
    }

   private:
    HeldHelperRunner &runner_;
  };

  std::unique_ptr<MailHelperProcess> Start(const QString &, const QStringList &arguments,
                                           const QString &, const QByteArray &) override {
    resultPath = arguments.value(2);
    paramFileThere = QFileInfo::exists(arguments.value(0));
    running = true;
    return std::make_unique<Process>(*this);
  }
  void Finish(const QByteArray &result) { test::WriteAll(resultPath, result); }

  QString resultPath;
  bool paramFileThere = false;
  bool running = false;
  int endGrace = -1;
  int ends = 0;
};

struct MailJobRun {
  MailSendJob job;
  bool ended = false;
  int result = 0;
  void Start(const PrmNetConfig &settings, const QString &folder, short kind,
             unsigned waitMs = 20000) {
    MailJob mail(settings);
    job.Start(mail, kind, folder + "cur_log", folder + "cur_body", folder + "cur_attach", waitMs,
              [this](int r) {
                ended = true;
                result = r;
              });
  }
  // Until the end is told, and what the job does after it (the parameter file's removal, off the
  // main thread) is done.
  ::testing::AssertionResult WaitForEnd() {
    const ::testing::AssertionResult told =
        test::WaitUntil([this] { return ended; }, 10s, test::kTestClockStands);
    if (!told) return told;
    return test::SettleBackgroundWork(10s);
  }
};

// The job writes its files on its own thread and starts the helper from the event loop.
::testing::AssertionResult WaitForHelper(const HeldHelperRunner &helper, const MailJobRun &run) {
  return test::WaitUntil([&] { return helper.running || run.ended; }, 10s, test::kTestClockStands);
}

// How the helper ends decides the result; the wait is counted on the steady clock (a wall clock
// set back or forward neither ends nor stretches it); the caller is told from the event loop and
// never waits; the parameter file is gone afterwards in every case.
TEST_F(MailJobTest, SendJobEndsAsTheHelperDoes) {
  struct Case {
    const char *what;
    bool finishesAtStart;  // the result file is complete at the first look
    bool goneAtStart;      // the helper is gone at the first look
    bool hangs;            // the helper never writes its "End"
    int result;
    int grace;  // what the helper is given to exit by itself
  };
  const Case cases[] = {
      {"finished at once", true, false, false, kSendMailFinished, 2000},
      {"gone without End", false, true, false, kSendMailTimedOut, 0},
      {"hangs until the limit", false, false, true, kSendMailTimedOut, 0},
      {"finishes later", false, false, false, kSendMailFinished, 2000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestClock clock(1'700'000'000);
    ScopedClock clockScope(&clock);
    HeldHelperRunner helper;
    ScopedMailHelperRunner runnerScope(&helper);
    MailJobRun run;
    run.Start(MailSettings(), folder_, kMailCurrentReadings);
    EXPECT_FALSE(run.ended);
    EXPECT_TRUE(run.job.Running());
    ASSERT_TRUE(WaitForHelper(helper, run));
    EXPECT_TRUE(helper.paramFileThere);
    if (c.finishesAtStart) helper.Finish("Init 2024/5/6 7:08:09\r\nSend OK\r\nEnd\r\n");
    if (c.goneAtStart) helper.running = false;
    if (c.hangs) {
      clock.StepSeconds(-3600);
      clock.StepSeconds(86400);
      clock.AdvanceMs(19999);
      EXPECT_FALSE(test::WaitUntil([&] { return run.ended; }, 700ms, test::kTestClockStands));
      clock.AdvanceMs(1);
    } else if (!c.finishesAtStart && !c.goneAtStart) {
      EXPECT_FALSE(test::WaitUntil([&] { return run.ended; }, 700ms, test::kTestClockStands));
      helper.Finish("Init 2024/5/6 7:08:09\r\nSend OK\r\nEnd\r\n");
    }
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(helper.ends, 1);
    EXPECT_EQ(helper.endGrace, c.grace);
    EXPECT_FALSE(run.job.Running());
    EXPECT_TRUE(ParamFiles().isEmpty());
    EXPECT_EQ(run.job.Job().resultPath, folder_ + "cur_log");
    if (c.result == kSendMailFinished) {
      MailResult result;
      EXPECT_EQ(ReadMailResult(run.job.Job(), result), kMailSent);
    }
    QFile::remove(folder_ + "cur_log");
  }
}

// What SendMail refuses before a helper starts, the job refuses the same way, and tells it from
// the event loop.
TEST_F(MailJobTest, SendJobRefusesWhatSendMailRefuses) {
  struct Case {
    const char *what;
    short kind;
    bool start;
    int result;
  };
  const Case cases[] = {
      {"unknown kind", 5, true, kSendMailUnknownKind},
      {"helper cannot start", kMailCurrentReadings, false, kSendMailNotStarted},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    runner_.start = c.start;
    MailJobRun run;
    run.Start(MailSettings(), folder_, c.kind);
    EXPECT_FALSE(run.ended);
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.result, c.result);
    EXPECT_TRUE(ParamFiles().isEmpty());
  }
  runner_.start = true;
}

// The mail carries only files of the user's own that no one else may write into: another user's
// file, one the group or others may write into, or a link in the attachment's place (a file
// renamed over the current-readings file in a monitoring folder shared with others) is named in
// the message window and refused before a password is written; no helper starts.
TEST_F(MailJobTest, AnAttachmentThatIsNotTheUsersOwnIsNotSent) {
  const std::optional<test::TestUser> other = test::FindTestUser("qz800test2");
  const QString mon = Tmp() + QStringLiteral("/mon");
  ASSERT_TRUE(QDir().mkpath(mon));
  struct Case {
    const char *what;
    mode_t mode;
    bool link;
    bool theirs;
    int result;
    StrId reason;
  };
  const Case cases[] = {
      {"the user's own, 0644", 0644, false, false, kSendMailFinished, StrId::kPathOtherOwner},
      {"0664", 0664, false, false, kMailAttachmentRefused, StrId::kPathOpenToOthers},
      {"0606", 0606, false, false, kMailAttachmentRefused, StrId::kPathOpenToOthers},
      {"a link to the user's file", 0644, true, false, kMailAttachmentRefused, StrId::kPathIsLink},
      {"another user's, 0644", 0644, false, true, kMailAttachmentRefused, StrId::kPathOtherOwner},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.theirs && !other) {
      std::printf("skipped \"%s\": needs root and the user qz800test2 (scripts/setup)\n", c.what);
      continue;
    }
    const QString own = mon + QStringLiteral("/own%1.xml").arg(++n);
    ASSERT_TRUE(test::WriteAll(own, "<readings/>"));
    test::SetMode(own, c.mode);
    QString path = own;
    if (c.link) {
      path = mon + QStringLiteral("/cur_%1.xml").arg(n);
      ASSERT_TRUE(QFile::link(own, path));
    }
    if (c.theirs) test::GiveTo(path, *other);
    QByteArray list;
    ASSERT_TRUE(MailLinesBytes({path}, list));
    RecordingNoticeSink sink;
    ScopedNoticeSink scope(&sink);
    runner_.calls.clear();
    MailJobRun run;
    run.job.Start(MailJob(MailSettings()), kMailCurrentReadings, folder_ + "cur_log",
                  folder_ + "cur_body", folder_ + "cur_attach", 20000,
                  [&run](int r) {
                    run.ended = true;
                    run.result = r;
                  },
                  {{folder_ + "cur_body", "body", kMailBodyFailed},
                   {folder_ + "cur_attach", list, kMailAttachListFailed}});
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.result, c.result);
    EXPECT_TRUE(ParamFiles().isEmpty());
    if (c.result == kSendMailFinished) {
      EXPECT_EQ(runner_.calls.size(), 1u);
      EXPECT_TRUE(sink.texts.empty());
    } else {
      EXPECT_TRUE(runner_.calls.empty());
      EXPECT_EQ(sink.texts, std::vector<QString>{FillResText(
                                StrId::kSendFileRefused,
                                {QDir::toNativeSeparators(path), LoadResString(c.reason)})});
      // The send made without the job refuses it the same way.
      ASSERT_TRUE(test::WriteAll(folder_ + "cur_attach", list));
      EXPECT_EQ(Send(MailSettings(), kMailCurrentReadings), kMailAttachmentRefused);
      EXPECT_TRUE(runner_.calls.empty());
    }
    QFile::remove(folder_ + "cur_log");
  }
}

TEST_F(MailJobTest, ACancelledSendEndsItsHelperAndTellsNothing) {
  HeldHelperRunner helper;
  ScopedMailHelperRunner runnerScope(&helper);
  {
    MailJobRun run;
    run.Start(MailSettings(), folder_, kMailWarning1);
    ASSERT_TRUE(WaitForHelper(helper, run));
    ASSERT_TRUE(helper.running);
    run.job.Cancel();
    EXPECT_FALSE(helper.running);
    EXPECT_EQ(helper.endGrace, 0);
    ASSERT_TRUE(test::SettleBackgroundWork(10s));
    EXPECT_TRUE(ParamFiles().isEmpty());
    EXPECT_FALSE(test::WaitUntil([&] { return run.ended; }, 700ms));
  }
  EXPECT_TRUE(test::SettleBackgroundWork(10s));
}

TEST_F(MailJobTest, JobTakesTheWarningSwitchesFromItsSettings) {
  PrmNetConfig settings = MailSettings();
  CmdBase *warp = settings.GetWARP().get();
  test::SetItem(warp, "FN2", "1");   // no limit warnings
  test::SetItem(warp, "FN3", "10");  // no sensor, no battery
  test::SetItem(warp, "TO4", "");    // nothing
  MailJob job(settings);
  using Row = std::array<std::uint8_t, 4>;
  EXPECT_EQ(job.sectionSwitch[0], (Row{1, 1, 1, 1}));
  EXPECT_EQ(job.sectionSwitch[1], (Row{0, 1, 1, 1}));
  EXPECT_EQ(job.sectionSwitch[2], (Row{1, 0, 1, 0}));
  EXPECT_EQ(job.sectionSwitch[3], (Row{0, 0, 0, 0}));
  EXPECT_EQ(job.sensorEvent + job.radioEvent + job.batteryEvent, 0);
  EXPECT_EQ(job.helperPath, MailHelperPath());
  EXPECT_TRUE(job.paramPath.isEmpty());
}

TEST_F(MailJobTest, WorkFolderIsMadeAgainWhenMissing) {
  ASSERT_TRUE(QDir(folder_).removeRecursively());
  EXPECT_EQ(Send(MailSettings(), kMailCurrentReadings), kSendMailFinished);
  EXPECT_TRUE(QFileInfo(folder_).isDir());
  EXPECT_EQ(folder_, Product() + "/mltmp/");
}

}  // namespace
}  // namespace qz
