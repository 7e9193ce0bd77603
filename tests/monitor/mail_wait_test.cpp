// How long the real mail helper (qz800mail) waits for a server, and what the log says when a mail
// does not go: a server that answers the final dot late (as one that scans the mail does) has the
// mail once and the mail is reported sent; one that never answers it is named with its cause and
// has one copy; a helper whose program was killed ends by itself; a failed mail leaves one
// warning line that names the server, the port and the cause, never the login or password.

#include "common/logcat.h"
#include "common/mailwaits.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "monitor/mailbody.h"
#include "monitor/mailjob.h"
#include "tests/common/log_lines.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/local_mail_suite.h"
#include "tests/monitor/local_servers.h"
#include "tests/monitor/mail_fixture.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

using namespace std::chrono_literals;

namespace qz {
namespace {

const QString kWaitUser = QStringLiteral("mailer");
const QByteArray kWaitPassword = "Wait-and-s3e-secret";

// The lines of `category` among those taken.
QStringList Of(const test::LogLines &lines, const char *category) {
  QStringList out;
  for (const test::LogLine &line : lines.Taken())
    if (line.category == category) out << QString::fromStdString(line.text);
  return out;
}

class MailWaitTest : public test::LocalMailSuite {
 protected:
  static void SetUpTestSuite() { StartServers(kWaitUser, QString::fromLatin1(kWaitPassword)); }

  void TearDown() override {
    EXPECT_TRUE(test::SettleBackgroundWork());
    EXPECT_EQ(test::FilesContaining(Tmp(), kWaitPassword), QStringList());
    LocalMailSuite::TearDown();
  }

  static PrmNetConfig Settings(int port, bool login = false) {
    PrmNetConfig c;
    CmdBase *n = c.GetNSRV().get();
    test::SetItem(n, "SMTPSV", QStringLiteral("127.0.0.1"));
    test::SetItem(n, "SMTPPT", QString::number(port));
    test::SetItem(n, "FROM", "logger@example.jp");
    if (login) {
      test::SetItem(n, "AUTHEN", "1");
      test::SetItem(n, "AUTHID", kWaitUser);
      test::SetItem(n, "AUTHPW", QString::fromLatin1(kWaitPassword));
    }
    CmdBase *curp = c.GetCURP().get();
    test::SetItem(curp, "SBJ", QStringLiteral("現在値"));
    test::SetItem(curp, "TO1", "office@example.jp");
    return c;
  }

  struct Sent {
    int result = 0;  // the job's, then ReadMailResult's
    MailResult read;
  };

  // One current-values mail through the job, as the program sends it, waited for up to `limit`
  // of real time.
  Sent Send(const PrmNetConfig &settings, std::chrono::milliseconds limit = 60s) {
    MailSendJob job;
    bool ended = false;
    Sent out;
    job.Start(MailJob(settings), kMailCurrentReadings, folder_ + "cur_log", folder_ + "cur_body",
              folder_ + "cur_attach", static_cast<unsigned>(kMailHelperWaitMs),
              [&](int result) {
                ended = true;
                out.result = result;
              },
              {{folder_ + "cur_body", "body\r\n", kMailBodyFailed},
               {folder_ + "cur_attach", QByteArray(), kMailAttachListFailed}});
    EXPECT_TRUE(test::WaitUntil([&] { return ended; }, limit, test::kTestClockStands));
    if (out.result == kSendMailFinished) out.result = ReadMailResult(job.Job(), out.read);
    return out;
  }

  static std::vector<QJsonObject> MailsOf(const char *server) {
    std::vector<QJsonObject> out;
    for (const QJsonObject &m : Servers().Mails())
      if (m.value("server").toString() == QLatin1String(server)) out.push_back(m);
    return out;
  }
};

// A server that scans the mail and answers its final dot 15 s late, with the helper's waits as
// installed: the mail is reported sent and the server has it once.
TEST_F(MailWaitTest, AServerThatAnswersTheFinalDotLateHasTheMailOnceAndItIsSent) {
  ASSERT_EQ(MailReplyWaitMs(), kMailReplyWaitMs);
  ASSERT_EQ(MailFinalDotWaitMs(), kMailFinalDotWaitMs);
  const std::size_t before = MailsOf("late").size();
  test::LogLines log;
  const Sent sent = Send(Settings(Servers().smtpLate), 120s);
  EXPECT_EQ(sent.result, kMailSent);
  EXPECT_EQ(MailsOf("late").size(), before + 1);
  EXPECT_TRUE(Of(log, "qz.monitor.mail").isEmpty())
      << Of(log, "qz.monitor.mail").join('\n').toStdString();
}

// A server that never answers the final dot: the helper waits its wait for it (shortened here),
// ends its connection itself (no linger of libcurl's), and reports the mail as not sent with the
// cause; the server stored the one copy it was given.
TEST_F(MailWaitTest, AServerThatNeverAnswersTheFinalDotIsNamedAndGetsOneCopy) {
  test::ScopedEnvironment wait("QZ800MAIL_FINAL_DOT_WAIT_MS", "2000");
  const std::size_t before = MailsOf("no_dot").size();
  test::LogLines log;
  const auto start = std::chrono::steady_clock::now();
  const Sent sent = Send(Settings(Servers().smtpNoDot), 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  EXPECT_EQ(sent.result, kMailResultNotSent);
  EXPECT_EQ(sent.read.code, -108);
  EXPECT_EQ(MailsOf("no_dot").size(), before + 1);
  const QStringList lines = Of(log, "qz.monitor.mail");
  ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].contains(QStringLiteral("127.0.0.1:%1").arg(Servers().smtpNoDot)))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains(QStringLiteral("no reply to the final dot after 2 s")))
      << lines[0].toStdString();
  EXPECT_EQ(MailFailureCause(sent.result, QStringLiteral("127.0.0.1"), sent.read.code),
            FillResText(StrId::kDeliveryNoAnswer, {QStringLiteral("127.0.0.1")}));
}

// A server that takes the mail and then never answers the QUIT that ends the session: the mail
// is reported sent and the server has it once; the helper, left to itself (its program does not
// end it), waits 5 s for the goodbye, says so on its standard error and cuts its connection,
// instead of waiting out its limit for the goodbye.
TEST_F(MailWaitTest, AServerThatNeverSaysGoodbyeHasTheMailOnceAndTheHelperEnds) {
  ASSERT_GT(Servers().smtpNoBye, 0);
  // The real helper, which the job follows by its result file alone and never ends itself.
  class Followed : public MailHelperProcess {
   public:
    bool IsRunning() override { return true; }
    void End(int) override {}
  };
  class KeptRunner : public MailHelperRunner {
   public:
    std::unique_ptr<MailHelperProcess> Start(const QString &program, const QStringList &arguments,
                                             const QString &workFolder,
                                             const QByteArray &input) override {
      process = std::make_unique<QProcess>();
      process->setWorkingDirectory(workFolder);
      process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
      process->start(program, arguments);
      if (!process->waitForStarted(5000)) return nullptr;
      process->write(input);
      process->closeWriteChannel();
      return std::make_unique<Followed>();
    }
    std::unique_ptr<QProcess> process;
  };
  KeptRunner kept;
  ScopedMailHelperRunner runner(&kept);
  const std::size_t before = MailsOf("no_bye").size();
  test::LogLines log;
  const Sent sent = Send(Settings(Servers().smtpNoBye), 60s);
  EXPECT_EQ(sent.result, kMailSent);
  EXPECT_EQ(MailsOf("no_bye").size(), before + 1);
  EXPECT_TRUE(Of(log, "qz.monitor.mail").isEmpty())
      << Of(log, "qz.monitor.mail").join('\n').toStdString();
  ASSERT_NE(kept.process, nullptr);
  // Bounds, not a measure: the wait is the helper's own, on its clock.
  EXPECT_TRUE(kept.process->waitForFinished(20000));
  EXPECT_EQ(kept.process->exitStatus(), QProcess::NormalExit);
  const QByteArray said = kept.process->readAllStandardError();
  EXPECT_TRUE(said.contains("gave no answer to QUIT within 5 s: the connection is cut"))
      << said.constData();
}

// A server that gives each reply a second late: each within the reply wait (4 s here), all of
// them together beyond it. Each reply starts the wait anew, so the mail goes.
TEST_F(MailWaitTest, EachReplyStartsTheReplyWaitAnew) {
  ASSERT_GT(Servers().smtpSlow, 0);
  test::ScopedEnvironment wait("QZ800MAIL_REPLY_WAIT_MS", "4000");
  const std::size_t before = MailsOf("slow").size();
  test::LogLines log;
  const Sent sent = Send(Settings(Servers().smtpSlow), 60s);
  EXPECT_EQ(sent.result, kMailSent) << sent.read.code;
  EXPECT_EQ(MailsOf("slow").size(), before + 1);
  EXPECT_TRUE(Of(log, "qz.monitor.mail").isEmpty())
      << Of(log, "qz.monitor.mail").join('\n').toStdString();
}

// A server that sends what is no reply (a greeting or an answer to EHLO without its reply code,
// a greeting that never ends or comes as a flood, a line cut off by the end of the connection)
// is named as such at once, with the helper's waits as installed (5 minutes a reply): the
// result, the log line and the message window's cause say that its reply could not be read,
// apart from a server that does not answer.
TEST_F(MailWaitTest, WhatIsNoReplyIsNamedAsSuchAtOnce) {
  ASSERT_EQ(MailReplyWaitMs(), kMailReplyWaitMs);
  for (const char *mode :
       {"greeting-no-code", "reply-no-code", "long-line", "endless-line", "flood", "cut-line"}) {
    SCOPED_TRACE(mode);
    test::GarbageServer server{QString::fromLatin1(mode)};
    ASSERT_GT(server.port, 0);
    test::LogLines log;
    const Sent sent = Send(Settings(server.port), 60s);
    EXPECT_EQ(sent.result, kMailResultUnreadableReply);
    EXPECT_EQ(sent.read.code, -110);
    EXPECT_EQ(server.Connections(), 1);
    const QStringList lines = Of(log, "qz.monitor.mail");
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("current-values mail to 127.0.0.1:%1 failed (-15): helper code -110: the "
                       "server's reply could not be read")
            .arg(server.port)))
        << lines[0].toStdString();
    EXPECT_EQ(MailFailureCause(sent.result, QStringLiteral("127.0.0.1"), sent.read.code),
              FillResText(StrId::kDeliveryUnreadableReply, {QStringLiteral("127.0.0.1")}));
  }
  EXPECT_NE(FillResText(StrId::kDeliveryUnreadableReply, {QStringLiteral("127.0.0.1")}),
            FillResText(StrId::kDeliveryNoAnswer, {QStringLiteral("127.0.0.1")}));
}

// The same from the POP server logged in to before the mail (a greeting that never ends, comes as
// a flood or is cut off by the end of the connection): named at once as a reply that could not
// be read, with the POP server's port, and no mail goes.
TEST_F(MailWaitTest, WhatIsNoReplyFromThePopServerIsNamedAsSuch) {
  ASSERT_EQ(MailReplyWaitMs(), kMailReplyWaitMs);
  const std::size_t before = MailsOf("plain").size();
  for (const char *mode : {"long-line", "flood", "cut-line"}) {
    SCOPED_TRACE(mode);
    test::GarbageServer server{QString::fromLatin1(mode)};
    ASSERT_GT(server.port, 0);
    PrmNetConfig settings = Settings(Servers().smtp);
    CmdBase *n = settings.GetNSRV().get();
    test::SetItem(n, "BEFORE", "1");
    test::SetItem(n, "POPSV", "127.0.0.1");
    test::SetItem(n, "POPPT", QString::number(server.port));
    test::SetItem(n, "POPID", kWaitUser);
    test::SetItem(n, "POPPW", QString::fromLatin1(kWaitPassword));
    test::LogLines log;
    const Sent sent = Send(settings, 60s);
    EXPECT_EQ(sent.result, kMailResultUnreadableReply);
    EXPECT_EQ(sent.read.code, -110);
    EXPECT_EQ(server.Connections(), 1);
    const QStringList lines = Of(log, "qz.monitor.mail");
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("current-values mail to 127.0.0.1:%1 failed (-15): helper code -110: the "
                       "server's reply could not be read")
            .arg(server.port)))
        << lines[0].toStdString();
  }
  EXPECT_EQ(MailsOf("plain").size(), before);
}

// A mail to a closed port, one to a server that never answers and one whose POP login before
// it is refused, with the logging as installed: one warning line each, different, naming the
// server that failed, its port and the cause, and never the login or the password. A port left
// unset is named as the protocol's own.
TEST_F(MailWaitTest, AFailedMailLeavesOneLineNamingServerPortAndCause) {
  test::ScopedEnvironment wait("QZ800MAIL_REPLY_WAIT_MS", "2000");
  int closed = 0;
  {
    test::SilentServer grab;
    closed = grab.port;  // free again once it goes
  }
  test::SilentServer silent;
  ASSERT_GT(silent.port, 0);
  const auto popFirst = [] {
    PrmNetConfig settings = Settings(Servers().smtp, true);
    CmdBase *n = settings.GetNSRV().get();
    test::SetItem(n, "BEFORE", "1");
    test::SetItem(n, "POPSV", "127.0.0.1");
    test::SetItem(n, "POPPT", QString::number(Servers().pop3));
    test::SetItem(n, "POPID", kWaitUser);
    test::SetItem(n, "POPPW", QStringLiteral("Not-") + QString::fromLatin1(kWaitPassword));
    return settings;
  };
  struct Case {
    const char *what;
    PrmNetConfig settings;
    int port;  // the one named
    QString cause;
  };
  const Case cases[] = {
      {"a closed port", Settings(closed, true), closed,
       QStringLiteral("helper code -1007: libcurl 7: connection refused")},
      {"a server that never answers", Settings(silent.port, true), silent.port,
       QStringLiteral("helper code -107: no reply to a command after 2 s")},
      {"a POP login refused", popFirst(), Servers().pop3,
       QStringLiteral("helper code -105: the POP login was refused")},
  };
  QStringList all;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::LogLines log;
    const Sent sent = Send(c.settings, 60s);
    EXPECT_EQ(sent.result, kMailResultNotSent);
    const QStringList lines = Of(log, "qz.monitor.mail");
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    const QString &line = lines[0];
    EXPECT_TRUE(line.startsWith(
        QStringLiteral("current-values mail to 127.0.0.1:%1 failed (-13)").arg(c.port)))
        << line.toStdString();
    EXPECT_TRUE(line.contains(c.cause)) << line.toStdString();
    EXPECT_FALSE(line.contains(QString::fromLatin1(kWaitPassword)));
    EXPECT_FALSE(line.contains(kWaitUser));
    all << line;
  }
  all.removeDuplicates();
  EXPECT_EQ(all.size(), 3);

  // No port set: the line names SMTP's own, where the helper went.
  test::LogLines log;
  LogMailOutcome(MailJob(Settings(0)), kMailCurrentReadings, kSendMailTimedOut, 60000);
  const QStringList lines = Of(log, "qz.monitor.mail");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0], QStringLiteral("current-values mail to 127.0.0.1:25 failed (%1): the mail "
                                     "helper gave no result within 60 s")
                          .arg(kSendMailTimedOut));
}

// A connection of the program that its helper inherits (one not closed on exec, as libcurl's
// own are) is not cut when the helper cuts its own connection to a server that never answers.
TEST_F(MailWaitTest, TheHelpersCutLeavesTheProgramsConnectionsAlone) {
  test::ScopedEnvironment wait("QZ800MAIL_REPLY_WAIT_MS", "2000");
  test::SilentServer silent;
  ASSERT_GT(silent.port, 0);
  int pair[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const Sent sent = Send(Settings(silent.port), 60s);
  EXPECT_EQ(sent.result, kMailResultNotSent);
  EXPECT_EQ(sent.read.code, -107);
  char byte = 'x';
  EXPECT_EQ(::send(pair[0], &byte, 1, MSG_NOSIGNAL), 1);
  byte = 0;
  EXPECT_EQ(::recv(pair[1], &byte, 1, MSG_DONTWAIT), 1);
  EXPECT_EQ(byte, 'x');
  ::close(pair[0]);
  ::close(pair[1]);
}

// The helper of a program that was killed while the server held the final dot ends by itself
// (within a second or two of the end), cutting its connection; it does not wait out its limit.
TEST_F(MailWaitTest, AHelperWhoseProgramWasKilledEndsByItself) {
  // The helper's parent is a shell that then becomes `sleep`: killing it is the program's end.
  class Followed : public MailHelperProcess {
   public:
    bool IsRunning() override { return true; }
    void End(int) override {}
  };
  class ShellRunner : public MailHelperRunner {
   public:
    std::unique_ptr<MailHelperProcess> Start(const QString &program, const QStringList &arguments,
                                             const QString &, const QByteArray &) override {
      auto *shell = new QProcess;
      shell->setProgram(QStringLiteral("/bin/sh"));
      shell->setArguments(QStringList{QStringLiteral("-c"),
                                      QStringLiteral("\"$@\" </dev/null & echo $!; exec sleep 600"),
                                      QStringLiteral("sh"), program} +
                          arguments);
      shell->start();
      if (!shell->waitForStarted(5000) || !shell->waitForReadyRead(5000)) return nullptr;
      helperPid = shell->readLine().trimmed().toInt();
      process.reset(shell);
      // The job follows the helper by its result file alone.
      return std::make_unique<Followed>();
    }
    std::unique_ptr<QProcess> process;
    pid_t helperPid = 0;
  };
  ShellRunner shell;
  ScopedMailHelperRunner runner(&shell);
  const std::size_t before = MailsOf("no_dot").size();
  MailSendJob job;
  bool ended = false;
  job.Start(MailJob(Settings(Servers().smtpNoDot)), kMailCurrentReadings, folder_ + "cur_log",
            folder_ + "cur_body", folder_ + "cur_attach", static_cast<unsigned>(kMailHelperWaitMs),
            [&ended](int) { ended = true; },
            {{folder_ + "cur_body", "body\r\n", kMailBodyFailed},
             {folder_ + "cur_attach", QByteArray(), kMailAttachListFailed}});
  ASSERT_TRUE(test::WaitUntil([&] { return shell.helperPid > 0; }, 30s, test::kTestClockStands));
  // The server has the mail and holds its final dot: the program goes.
  ASSERT_TRUE(test::WaitUntil([&] { return MailsOf("no_dot").size() > before; }, 30s,
                              test::kTestClockStands));
  ASSERT_EQ(::kill(static_cast<pid_t>(shell.process->processId()), SIGKILL), 0);
  shell.process->waitForFinished(5000);
  const auto gone = [&] {
    QFile status(QStringLiteral("/proc/%1/stat").arg(shell.helperPid));
    if (!status.open(QIODevice::ReadOnly)) return true;
    const QByteArray fields = status.readAll();
    const qsizetype close = fields.lastIndexOf(')');
    return close < 0 || fields.mid(close + 2, 1) == "Z";
  };
  EXPECT_TRUE(test::WaitUntil(gone, 20s, test::kTestClockStands));
  EXPECT_TRUE(test::WaitUntil([&ended] { return ended; }, 20s, test::kTestClockStands));
  const QByteArray result = test::ReadAll(folder_ + "cur_log");
  EXPECT_TRUE(result.contains("\r\n-109\r\n")) << result.constData();
  EXPECT_FALSE(result.contains("Send OK")) << result.constData();
}

}  // namespace
}  // namespace qz
