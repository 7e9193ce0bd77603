// Sends through the real helper (qz800mail) to local SMTP and POP3 servers on 127.0.0.1, started
// and stopped by this test program.

#include "common/clock.h"
#include "common/textconv.h"
#include "model/prmxml.h"
#include "monitor/mailbody.h"
#include "monitor/mailjob.h"
#include "monitor/mailparams.h"
#include "tests/monitor/local_mail_suite.h"
#include "tests/monitor/local_servers.h"
#include "tests/monitor/mail_fixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>

namespace qz {
namespace {

// Both local servers accept this account; TearDown searches the files for kPassword to show none
// of them keeps it.
const QString kUser = QStringLiteral("mailer");
const QByteArray kPassword = "Tr0ub4dor&3-secret";

// The servers of mail_servers.py with the test account, shared by every test of this program.
class MailSendTest : public test::LocalMailSuite {
 protected:
  // Starts the servers once for the whole suite, so tests share them and each test checks only the
  // events NewEvents hands back after its own send.
  static void SetUpTestSuite() { StartServers(kUser, QString::fromLatin1(kPassword)); }

  void TearDown() override {
    // No file left behind holds the password, in the work folder or anywhere under the home.
    EXPECT_EQ(test::FilesContaining(Tmp(), kPassword), QStringList());
    // The Base64 form is searched too, so the password is caught whether it was stored plain or
    // encoded.
    EXPECT_EQ(test::FilesContaining(Tmp(), kPassword.toBase64()), QStringList());
    LocalMailSuite::TearDown();
  }

  PrmNetConfig Settings(int port) const {
    PrmNetConfig c;
    CmdBase *n = c.GetNSRV().get();
    test::SetItem(n, "SMTPSV", "127.0.0.1");
    test::SetItem(n, "SMTPPT", QString::number(port));
    test::SetItem(n, "FROM", "logger@example.jp");
    CmdBase *curp = c.GetCURP().get();
    test::SetItem(curp, "SBJ",
                  QStringLiteral("現在値データ 本社 2024年5月6日の記録です（テスト）"));
    test::SetItem(curp, "TO1", "office@example.jp");
    test::SetItem(curp, "BIND", "1");
    return c;
  }

  // Turns on SMTP login with the suite's user and the given password, which may be wrong on
  // purpose.
  void WithAuth(PrmNetConfig &c, const QByteArray &password) const {
    test::SetItem(c.GetNSRV().get(), "AUTHEN", "1");
    test::SetItem(c.GetNSRV().get(), "AUTHID", kUser);
    test::SetItem(c.GetNSRV().get(), "AUTHPW", QString::fromLatin1(password));
  }

  // Writes a body and an empty attachment list, sends a current-readings mail and reads its result.
  int SendAndRead(const PrmNetConfig &settings, MailResult &result,
                  const QStringList &attachments = {}) {
    const QString body = folder_ + "cur_body";
    // The body file is written in the ANSI code page, not UTF-8; the check at the server compares
    // it as text after folding CRLF into LF.
    EXPECT_TRUE(test::WriteAll(
        body, QByteArray::fromStdString(WideToAnsi(QStringLiteral("一行目\r\n二行目\r\n")))));
    EXPECT_TRUE(WriteMailLines(folder_ + "cur_attach", attachments));
    MailJob job(settings);
    const int sent = SendMail(job, kMailCurrentReadings, folder_ + "cur_log", body,
                              folder_ + "cur_attach", 20000);
    EXPECT_EQ(sent, kSendMailFinished);
    // Whatever the outcome, SendMail must leave no em_* work file in the folder.
    EXPECT_TRUE(QDir(folder_).entryList({"em_*"}, QDir::Files).isEmpty());
    // When the helper did not finish, SendMail's own code is returned instead of a result code, so
    // a comparison with a kMail* value fails visibly.
    return sent == kSendMailFinished ? ReadMailResult(job, result) : sent;
  }

  QByteArray ResultFile() const { return test::ReadAll(folder_ + "cur_log"); }

  // Keeps only delivery events and drops others, such as the pop-login event a POP-before-SMTP
  // send adds.
  std::vector<QJsonObject> Mails(const std::vector<QJsonObject> &events) const {
    std::vector<QJsonObject> mails;
    for (const QJsonObject &e : events)
      if (e.value("event").toString() == "mail") mails.push_back(e);
    return mails;
  }
};

TEST_F(MailSendTest, MailWithJapaneseSubjectBodyAndAttachmentArrives) {
  QByteArray bytes;
  // Every byte value from 0 to 255 in the attachment checks that its content arrives byte for
  // byte, and the non-ASCII file name checks that the name is kept.
  for (int i = 0; i < 256; ++i) bytes.append(static_cast<char>(i));
  const QString attachment = Tmp() + QStringLiteral("/genzai_値.xml");
  ASSERT_TRUE(test::WriteAll(attachment, bytes));

  MailResult result;
  ASSERT_EQ(SendAndRead(Settings(Servers().smtp), result, {attachment}), kMailSent);
  EXPECT_TRUE(result.sent);
  EXPECT_EQ(result.stage, 9);
  EXPECT_EQ(result.address, "office@example.jp");
  EXPECT_GT(result.startTime, 0);
  EXPECT_TRUE(ResultFile().contains("\r\nSend OK\r\n"));
  EXPECT_TRUE(ResultFile().endsWith("End\r\n"));

  const auto mails = Mails(Servers().NewEvents());
  // The server saw exactly one delivery, and both its envelope and its header addresses come from
  // the settings.
  ASSERT_EQ(mails.size(), 1u);
  const QJsonObject &m = mails[0];
  EXPECT_EQ(m.value("mail_from").toString(), "logger@example.jp");
  EXPECT_EQ(m.value("rcpt_tos").toArray(), QJsonArray({"office@example.jp"}));
  EXPECT_EQ(m.value("from").toString(), "logger@example.jp");
  EXPECT_EQ(m.value("to").toString(), "office@example.jp");
  EXPECT_EQ(m.value("subject").toString(),
            QStringLiteral("現在値データ 本社 2024年5月6日の記録です（テスト）"));
  EXPECT_EQ(m.value("body").toString().replace("\r\n", "\n"), QStringLiteral("一行目\n二行目\n"));
  const QJsonArray attachments = m.value("attachments").toArray();
  ASSERT_EQ(attachments.size(), 1);
  EXPECT_EQ(attachments[0].toObject().value("filename").toString(),
            QStringLiteral("genzai_値.xml"));
  EXPECT_EQ(QByteArray::fromBase64(attachments[0].toObject().value("data").toString().toLatin1()),
            bytes);
}

// A subject the settings file gives in UTF-8 goes out in UTF-8, whole, also where the ANSI code
// page lacks its characters: the parameter file is UTF-8.
TEST_F(MailSendTest, Utf8SubjectOfTheSettingsFileArrivesWhole) {
  const QString subject = QStringLiteral("Warnung Ä😀€ Größe");
  PrmNetConfig settings = Settings(Servers().smtp);
  const QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R><CURP><SBJ>" +
                         subject.toUtf8() + "</SBJ></CURP></R>";
  // The XML sets only the CURP subject, loaded over what Settings made; the subject that reaches
  // the server must be this UTF-8 text.
  ASSERT_EQ(LoadFromXmlBuffer(settings, Bytes(doc.begin(), doc.end())), kPrmXmlOk);
  MailResult result;
  ASSERT_EQ(SendAndRead(settings, result), kMailSent);
  const auto mails = Mails(Servers().NewEvents());
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].value("subject").toString(), subject);
}

// A warning mail carries the user's warning text in its parameter file (CONTEXT) and at the
// head of its body file, as the body writer puts it there: the delivered body is the body file,
// word for word, with that text once.
TEST_F(MailSendTest, WarningMailBodyIsTheBodyFileAsWritten) {
  PrmNetConfig settings = Settings(Servers().smtp);
  CmdBase *warp = settings.GetWARP().get();
  test::SetItem(warp, "TO1", "warn@example.jp");
  test::SetItem(warp, "SBJ", QStringLiteral("警報メール"));
  // BODY is the same sentence that opens the body file, and the expected text holds it once, so
  // the helper must not add BODY again.
  test::SetItem(warp, "BODY", QStringLiteral("倉庫の温度を確認して下さい"));
  const QString text = QStringLiteral(
      "\n倉庫の温度を確認して下さい\n\n2024-05-06 07:08:09\n[親機:BASE]\n\n<子機>\n"
      "[上下限値警報]\n<OFFICE>\nROOM1 14.0 C 5-6 07:07\n\nEnd of mail\n");
  QString fileText = text;
  // The file has CRLF line ends and the expected text has LF, to match the fold done on the
  // received body.
  fileText.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  const QString body = folder_ + "warn_body1";
  ASSERT_TRUE(test::WriteAll(body, QByteArray::fromStdString(WideToAnsi(fileText))));
  MailJob job(settings);
  // A warning mail is sent here with no attachment list.
  ASSERT_EQ(SendMail(job, kMailWarning1, folder_ + "warn_log", body, QString(), 20000),
            kSendMailFinished);
  MailResult result;
  ASSERT_EQ(ReadMailResult(job, result), kMailSent);
  const auto mails = Mails(Servers().NewEvents());
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].value("subject").toString(), QStringLiteral("警報メール"));
  EXPECT_EQ(mails[0].value("body").toString().replace("\r\n", "\n"), text);
}

// The helper judges the very file it reads: an attachment that the group or others may write
// into (such as one that another user renamed over a current-readings file after the program
// looked at it) is not sent, the helper names it, and nothing reaches the server; the same file
// closed to others goes.
TEST_F(MailSendTest, TheHelperSendsNoAttachmentThatOthersMayWriteInto) {
  const PrmNetConfig settings = Settings(Servers().smtp);
  const QString attachment = Tmp() + QStringLiteral("/cur_20240506.xml");
  ASSERT_TRUE(test::WriteAll(attachment, "<readings/>"));
  const QString body = folder_ + "cur_body";
  ASSERT_TRUE(test::WriteAll(body, "body\r\n"));
  ASSERT_TRUE(WriteMailLines(folder_ + "cur_attach", {attachment}));
  // Runs the helper directly instead of through SendMail: it writes the parameter file, starts the
  // helper with the parameter, body, result and attachment-list paths, hands the secrets over
  // standard input and closes it so the helper sees the end of its input.
  const auto run = [&] {
    const QString param = folder_ + "em_mon.xml";
    int state = 0;
    QByteArray secrets;
    EXPECT_TRUE(WriteMailParamFile(settings, param, 0, kMailCurrentReadings, state, &secrets));
    QProcess helper;
    helper.start(QStringLiteral(QZ800MAIL_PATH),
                 {param, body, folder_ + "cur_log", folder_ + "cur_attach", "0"});
    EXPECT_TRUE(helper.waitForStarted(10000));
    helper.write(secrets);
    helper.closeWriteChannel();
    EXPECT_TRUE(helper.waitForFinished(30000));
    MailJob job(settings);
    job.resultPath = folder_ + "cur_log";
    MailResult result;
    const int read = ReadMailResult(job, result);
    // A sent mail maps to 0, any other outcome to its result code; the helper's standard error
    // comes with it so that its refusal message can be checked.
    return std::make_pair(read == kMailSent ? 0 : result.code,
                          QString::fromLocal8Bit(helper.readAllStandardError()));
  };
  // 0664 lets the group write and 0646 lets others write; each must give code -104, the message
  // and no mail.
  for (const mode_t mode : {mode_t{0664}, mode_t{0646}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(QFile::encodeName(attachment).constData(), mode), 0);
    const auto [code, said] = run();
    EXPECT_EQ(code, -104);
    EXPECT_EQ(said, QStringLiteral("qz800mail: ") + attachment +
                        QStringLiteral(": not attached: writable by other users\n"));
    EXPECT_TRUE(Mails(Servers().NewEvents()).empty());
  }
  // At 0644 only the owner may write, so the same file is attached and delivered.
  ASSERT_EQ(::chmod(QFile::encodeName(attachment).constData(), 0644), 0);
  EXPECT_EQ(run().first, 0);
  const std::vector<QJsonObject> mails = Mails(Servers().NewEvents());
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].value("attachments").toArray().size(), 1);
}

TEST_F(MailSendTest, WithoutBindNoAttachmentIsSent) {
  const QString attachment = Tmp() + "/data.xml";
  ASSERT_TRUE(test::WriteAll(attachment, "<x/>"));
  PrmNetConfig settings = Settings(Servers().smtp);
  // BIND 0 drops the attachment list even though one is written.
  test::SetItem(settings.GetCURP().get(), "BIND", "0");
  MailResult result;
  ASSERT_EQ(SendAndRead(settings, result, {attachment}), kMailSent);
  const auto mails = Mails(Servers().NewEvents());
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].value("attachments").toArray().isEmpty());
}

TEST_F(MailSendTest, SmtpAuthWithTheRightPassword) {
  PrmNetConfig settings = Settings(Servers().smtpAuth);
  WithAuth(settings, kPassword);
  MailResult result;
  ASSERT_EQ(SendAndRead(settings, result), kMailSent);
  // A send that logs in over SMTP reports stage 2, and the server tags the mail as received by its
  // login-requiring listener.
  EXPECT_EQ(result.stage, 2);
  EXPECT_TRUE(ResultFile().contains("\r\nSMTP auth OK\r\n"));
  const auto events = Servers().NewEvents();
  ASSERT_EQ(Mails(events).size(), 1u);
  EXPECT_EQ(Mails(events)[0].value("server").toString(), "auth");
}

TEST_F(MailSendTest, SmtpAuthWithAWrongPasswordDeliversNothing) {
  PrmNetConfig settings = Settings(Servers().smtpAuth);
  WithAuth(settings, "wrong-password");
  MailResult result;
  ASSERT_EQ(SendAndRead(settings, result), kMailResultNotSent);
  EXPECT_FALSE(result.sent);
  EXPECT_EQ(result.code, 535);
  EXPECT_TRUE(ResultFile().contains("\r\n535\r\n"));
  EXPECT_FALSE(ResultFile().contains("auth OK"));
  EXPECT_TRUE(Mails(Servers().NewEvents()).empty());
  // The wrong password must not be left in any file either.
  EXPECT_EQ(test::FilesContaining(Tmp(), "wrong-password"), QStringList());
}

// POP-before-SMTP reports stage 1, and the server sees exactly two events in order: the successful
// POP login, then the mail.
TEST_F(MailSendTest, PopBeforeSmtpLogsInFirst) {
  PrmNetConfig settings = Settings(Servers().smtp);
  CmdBase *n = settings.GetNSRV().get();
  test::SetItem(n, "BEFORE", "1");
  test::SetItem(n, "POPSV", "127.0.0.1");
  test::SetItem(n, "POPPT", QString::number(Servers().pop3));
  test::SetItem(n, "POPID", kUser);
  test::SetItem(n, "POPPW", QString::fromLatin1(kPassword));
  MailResult result;
  ASSERT_EQ(SendAndRead(settings, result), kMailSent);
  EXPECT_EQ(result.stage, 1);
  EXPECT_TRUE(ResultFile().contains("\r\nPOP auth OK\r\n"));
  const auto events = Servers().NewEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].value("event").toString(), "pop-login");
  EXPECT_TRUE(events[0].value("ok").toBool());
  EXPECT_EQ(events[1].value("event").toString(), "mail");

  // A refused POP login stops the send.
  test::SetItem(n, "POPPW", "wrong-password");
  // n still points into settings, so the changed POP password applies to this second send, which
  // stops with -105 before any mail.
  ASSERT_EQ(SendAndRead(settings, result), kMailResultNotSent);
  EXPECT_EQ(result.code, -105);
  EXPECT_TRUE(Mails(Servers().NewEvents()).empty());
}

TEST_F(MailSendTest, HeaderInjectionIsRefused) {
  PrmNetConfig settings = Settings(Servers().smtp);
  test::SetItem(settings.GetCURP().get(), "SBJ", "report\r\nBcc: victim@example.jp");
  MailResult result;
  ASSERT_EQ(SendAndRead(settings, result), kMailResultNotSent);
  EXPECT_EQ(result.code, -103);
  // The settings are built again so that only the recipient is bad here; a CR LF in the subject
  // and a bare LF in a recipient are both refused with -103.
  settings = Settings(Servers().smtp);
  test::SetItem(settings.GetCURP().get(), "TO1", "a@example.jp\nRCPT TO:<b@example.jp>");
  ASSERT_EQ(SendAndRead(settings, result), kMailResultNotSent);
  EXPECT_EQ(result.code, -103);
  EXPECT_TRUE(Mails(Servers().NewEvents()).empty());
}

TEST_F(MailSendTest, NoServerListeningFailsCleanly) {
  // Port 1 on the loopback: nothing listens there.
  MailResult result;
  ASSERT_EQ(SendAndRead(Settings(1), result), kMailResultNotSent);
  // A failed connection reports a code below -1000, apart from server replies and the helper's
  // other negative codes, and the result file still ends with End.
  EXPECT_LT(result.code, -1000);
  EXPECT_TRUE(ResultFile().endsWith("End\r\n"));
}

TEST_F(MailSendTest, HelperReadsAShiftJisParameterFileAndDeletesIt) {
  PrmNetConfig settings = Settings(Servers().smtp);
  const QString param = folder_ + "em_mon.xml";
  int state = 0;
  // Without the secrets argument the password-free settings go to the helper by the file alone;
  // the file must be Shift_JIS.
  ASSERT_TRUE(WriteMailParamFile(settings, param, 1, kMailCurrentReadings, state));
  ASSERT_TRUE(test::ReadAll(param).contains("encoding=\"Shift_JIS\""));
  ASSERT_TRUE(test::WriteAll(folder_ + "cur_body", "body\r\n"));

  QProcess helper;
  // The helper's output goes straight to the test's console, where it helps when the run fails.
  helper.setProcessChannelMode(QProcess::ForwardedChannels);
  helper.start(QStringLiteral(QZ800MAIL_PATH),
               {param, folder_ + "cur_body", folder_ + "cur_log", QString(), "0"});
  ASSERT_TRUE(helper.waitForFinished(20000));
  EXPECT_EQ(helper.exitCode(), 0);
  // The helper deletes the parameter file once it has read it.
  EXPECT_FALSE(QFileInfo::exists(param));
  const auto mails = Mails(Servers().NewEvents());
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].value("subject").toString(),
            QStringLiteral("現在値データ 本社 2024年5月6日の記録です（テスト）"));
  EXPECT_TRUE(test::ReadAll(folder_ + "cur_log").contains("\r\nSend OK\r\n"));
}

// The Shift_JIS parameter file is written and read with one table, CP932: a backslash, a tilde
// and the signs that table alone has arrive as they were set.
TEST_F(MailSendTest, ShiftJisParameterFileKeepsBackslashTildeAndCp932Signs) {
  PrmNetConfig settings = Settings(Servers().smtp);
  const QString subject = QStringLiteral("C:\\log\\ ~ ￢ ∥ － ～ ① ㈱");
  test::SetItem(settings.GetCURP().get(), "SBJ", subject);
  const QString param = folder_ + "em_mon.xml";
  int state = 0;
  ASSERT_TRUE(WriteMailParamFile(settings, param, 1, kMailCurrentReadings, state));
  const QByteArray written = test::ReadAll(param);
  // The file holds the subject as raw CP932 bytes, with no &# character reference, so nothing was
  // escaped to survive a narrower table.
  EXPECT_TRUE(written.contains(QByteArray::fromStdString(WideToNarrow(subject, kCp932))));
  EXPECT_FALSE(written.contains("&#"));
  ASSERT_TRUE(test::WriteAll(folder_ + "cur_body", "body\r\n"));

  QProcess helper;
  helper.setProcessChannelMode(QProcess::ForwardedChannels);
  helper.start(QStringLiteral(QZ800MAIL_PATH),
               {param, folder_ + "cur_body", folder_ + "cur_log", QString(), "0"});
  ASSERT_TRUE(helper.waitForFinished(20000));
  EXPECT_EQ(helper.exitCode(), 0);
  const auto mails = Mails(Servers().NewEvents());
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].value("subject").toString(), subject);
}

// Waits, after the helper has started, until it has written its process id.
class PidRunner : public MailHelperRunner {
 public:
  // Wraps the real runner: Start returns only after the started script has written its process id,
  // or after 10 seconds, so the test later knows which process must be gone.
  PidRunner(MailHelperRunner &real, QString pidFile) : real_(real), pidFile_(std::move(pidFile)) {}
  std::unique_ptr<MailHelperProcess> Start(const QString &program, const QStringList &arguments,
                                           const QString &workFolder,
                                           const QByteArray &input) override {
    auto process = real_.Start(program, arguments, workFolder, input);
    // Sleeps without delivering events: the program's own call is under way here.
    QElapsedTimer timer;
    timer.start();
    while (process && test::ReadAll(pidFile_).trimmed().isEmpty() && timer.elapsed() < 10000)
      QThread::msleep(5);
    return process;
  }

 private:
  MailHelperRunner &real_;
  QString pidFile_;
};

TEST_F(MailSendTest, HangingHelperIsEndedWhenTheWaitEnds) {
  const QString pidFile = Tmp() + "/pid";
  const QString script = Tmp() + "/hanging-helper";
  // The script writes its own process id and then execs sleep, so the recorded id belongs to the
  // process that hangs.
  ASSERT_TRUE(test::WriteAll(
      script, QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 60\n").arg(pidFile).toUtf8()));
  // Owner-only permissions that include execute, so the script can run as the helper.
  QFile::setPermissions(script,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  ScopedMailHelperPath hanging(script);
  PidRunner runner(GetMailHelperRunner(), pidFile);
  ScopedMailHelperRunner scope(&runner);
  TestClock clock(1000);
  ScopedClock clockScope(&clock);

  ASSERT_TRUE(test::WriteAll(folder_ + "cur_body", "body\r\n"));
  MailJob job(Settings(Servers().smtp));
  // With the test clock and the hanging script in place, SendMail must give up with a timeout
  // rather than wait out the 60-second sleep.
  EXPECT_EQ(SendMail(job, kMailCurrentReadings, folder_ + "cur_log", folder_ + "cur_body",
                     QString(), 20000),
            kSendMailTimedOut);
  const pid_t pid = test::ReadAll(pidFile).trimmed().toInt();
  ASSERT_GT(pid, 0);
  // Ended and reaped: the process id no longer exists.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(QDir(folder_).entryList({"em_*"}, QDir::Files).isEmpty());
}

TEST_F(MailSendTest, MissingHelperFailsCleanly) {
  // The helper path names a file that does not exist, so SendMail must report that nothing
  // started.
  ScopedMailHelperPath missing(Tmp() + "/qz800mail");
  MailJob job(Settings(Servers().smtp));
  EXPECT_EQ(SendMail(job, kMailCurrentReadings, folder_ + "cur_log", folder_ + "cur_body",
                     QString(), 20000),
            kSendMailNotStarted);
  EXPECT_TRUE(QDir(folder_).entryList({"em_*"}, QDir::Files).isEmpty());
  MailResult result;
  // No helper ran, so no result file exists and reading it reports a file error.
  EXPECT_EQ(ReadMailResult(job, result), kMailResultFileError);
}

}  // namespace
}  // namespace qz
