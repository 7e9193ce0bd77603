// Mail (through the real helper, qz800mail) and FTP uploads against local servers with TLS on
// 127.0.0.1, with a certificate authority the test makes: a login crosses the network only inside
// TLS, and stays plain only on the local network.

#include "common/folders.h"
#include "common/net/loginsecurity.h"
#include "common/net/tlsmemory.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "monitor/ftpcurl.h"
#include "monitor/ftpuploader.h"
#include "monitor/mailbody.h"
#include "monitor/mailjob.h"
#include "monitor/mailparams.h"
#include "tests/common/home_fixture.h"
#include "tests/common/test_users.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/local_mail_suite.h"
#include "tests/monitor/local_servers.h"
#include "tests/monitor/mail_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qz {
namespace {

const QString kUser = QStringLiteral("mailer");
const QByteArray kPassword = "Tr0ub4dor&3-secret";

test::TestCertificates *g_certificates = nullptr;

// The certificate authorities of the helper's environment: nothing named unless a case says so.
struct CaEnvironment {
  QString curlCaBundle, sslCertFile, sslCertDir;
};

class CaScope {
 public:
  explicit CaScope(const CaEnvironment &ca)
      : bundle_("CURL_CA_BUNDLE", ca.curlCaBundle),
        file_("SSL_CERT_FILE", ca.sslCertFile),
        dir_("SSL_CERT_DIR", ca.sslCertDir) {}

 private:
  test::ScopedEnvironment bundle_, file_, dir_;
};

bool IsCommand(const QJsonObject &e, const char *verb) {
  return e.value("event").toString() == "command" && e.value("verb").toString() == verb;
}

class MailTlsTest : public test::LocalMailSuite {
 protected:
  // Without the certificates the servers are not started.
  static void SetUpTestSuite() {
    g_certificates = new test::TestCertificates;
    if (g_certificates->Make()) StartServers(kUser, QString::fromLatin1(kPassword), g_certificates);
  }
  static void TearDownTestSuite() {
    LocalMailSuite::TearDownTestSuite();
    delete g_certificates;
    g_certificates = nullptr;
  }

  void SetUp() override {
    run_ = std::make_unique<ScopedTlsMemoryRun>();
    ASSERT_TRUE(Started()) << "the certificates or the local mail servers are missing";
    LocalMailSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Servers().SetTlsMode(QStringLiteral("starttls")));
    Servers().NewEvents();
    wireBefore_ = Servers().PlainWire().size();
  }
  void TearDown() override {
    EXPECT_EQ(test::FilesContaining(Tmp(), kPassword), QStringList());
    LocalMailSuite::TearDown();
  }

  PrmNetConfig Settings(int port, bool auth) const {
    PrmNetConfig c;
    CmdBase *n = c.GetNSRV().get();
    test::SetItem(n, "SMTPSV", "127.0.0.1");
    test::SetItem(n, "SMTPPT", QString::number(port));
    test::SetItem(n, "FROM", "logger@example.jp");
    if (auth) {
      test::SetItem(n, "AUTHEN", "1");
      test::SetItem(n, "AUTHID", kUser);
      test::SetItem(n, "AUTHPW", QString::fromLatin1(kPassword));
    }
    CmdBase *curp = c.GetCURP().get();
    test::SetItem(curp, "SBJ", QStringLiteral("現在値"));
    test::SetItem(curp, "TO1", "office@example.jp");
    return c;
  }

  // `server`, when given, receives the server the result tells of.
  int SendAndRead(const PrmNetConfig &settings, MailResult &result, QString *server = nullptr) {
    const QString body = folder_ + "cur_body";
    EXPECT_TRUE(test::WriteAll(body, "body\r\n"));
    EXPECT_TRUE(WriteMailLines(folder_ + "cur_attach", {}));
    MailJob job(settings);
    const int sent = SendMail(job, kMailCurrentReadings, folder_ + "cur_log", body,
                              folder_ + "cur_attach", 20000);
    EXPECT_EQ(sent, kSendMailFinished);
    if (sent != kSendMailFinished) return sent;
    const int read = ReadMailResult(job, result);
    if (server != nullptr) *server = MailResultServer(job, result);
    return read;
  }

  QByteArray ResultFile() const { return test::ReadAll(folder_ + "cur_log"); }

  // What clients sent to the STARTTLS and STLS servers before TLS, since this test began.
  QByteArray PlainWire() const { return Servers().PlainWire().mid(wireBefore_); }
  // Neither the password nor a login that carries it went out in the clear.
  void ExpectNoLoginInTheClear() const {
    const QByteArray wire = PlainWire();
    EXPECT_FALSE(wire.contains(kPassword));
    EXPECT_FALSE(wire.contains(kPassword.toBase64()));
    EXPECT_FALSE(wire.contains(("\0" + kUser.toLatin1() + "\0" + kPassword).toBase64()));
    for (const char *command : {"AUTH", "USER", "PASS", "APOP"})
      EXPECT_FALSE(wire.contains(command)) << wire.toStdString();
  }

  std::unique_ptr<ScopedTlsMemoryRun> run_;
  qsizetype wireBefore_ = 0;
};

// The server offers STARTTLS: the login goes only after it, inside TLS, whether the rule counts
// the server as local (TLS taken because it is offered) or not (TLS required).
TEST_F(MailTlsTest, StartTlsOfferedCarriesTheLoginInsideTls) {
  const CaScope ca({{}, g_certificates->CaFile(), {}});
  for (const bool distant : {false, true}) {
    SCOPED_TRACE(distant ? "outside the local network" : "on the local network");
    std::optional<ScopedNoLocalNetwork> rule;
    if (distant) rule.emplace();
    Servers().NewEvents();
    wireBefore_ = Servers().PlainWire().size();
    MailResult result;
    ASSERT_EQ(SendAndRead(Settings(Servers().smtpTls, true), result), kMailSent)
        << ResultFile().toStdString();
    EXPECT_EQ(result.stage, 2);

    const std::vector<QJsonObject> events = Servers().NewEvents();
    std::vector<std::string> order;
    for (const QJsonObject &e : events) {
      if (e.value("event").toString() == "command")
        order.push_back(e.value("verb").toString().toStdString() +
                        (e.value("tls").toBool() ? "+tls" : ""));
    }
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
              (std::vector<std::string>{"EHLO", "STARTTLS", "EHLO+tls", "AUTH+tls"}));
    const auto logins = test::EventsOfKind(events, "smtp-login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0].value("ok").toBool());
    EXPECT_TRUE(logins[0].value("tls").toBool());
    const auto mails = test::EventsOfKind(events, "mail");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].value("tls").toBool());
    ExpectNoLoginInTheClear();
  }
}

// A server outside the local network that offers no TLS (also one that knows HELO alone), or
// refuses STARTTLS with 454, never gets the login: the send ends with the TLS code, kept for a
// resend as any failed mail.
TEST_F(MailTlsTest, LoginIsNotSentWithoutTlsOutsideTheLocalNetwork) {
  const CaScope ca({{}, g_certificates->CaFile(), {}});
  const ScopedNoLocalNetwork distant;
  for (const char *mode : {"refused", "none", "helo"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(Servers().SetTlsMode(QString::fromLatin1(mode)));
    Servers().NewEvents();
    wireBefore_ = Servers().PlainWire().size();
    MailResult result;
    EXPECT_EQ(SendAndRead(Settings(Servers().smtpTls, true), result), kMailResultNoTls);
    EXPECT_FALSE(result.sent);
    EXPECT_EQ(result.code, -106);
    EXPECT_TRUE(ResultFile().contains("\r\n-106\r\n")) << ResultFile().toStdString();
    EXPECT_TRUE(ResultFile().endsWith("End\r\n"));
    const std::vector<QJsonObject> events = Servers().NewEvents();
    for (const QJsonObject &e : events) EXPECT_FALSE(IsCommand(e, "AUTH"));
    EXPECT_TRUE(test::EventsOfKind(events, "smtp-login").empty());
    EXPECT_TRUE(test::EventsOfKind(events, "mail").empty());
    const bool askedForTls = std::any_of(events.begin(), events.end(), [](const QJsonObject &e) {
      return IsCommand(e, "STARTTLS");
    });
    EXPECT_EQ(askedForTls, std::string(mode) == "refused");
    ExpectNoLoginInTheClear();
  }
}

// On the local network a login goes unencrypted only to a server that offers no TLS at all. One
// that offers it (STARTTLS in its EHLO reply, STLS in its CAPA reply) and then refuses it never
// sees the login: the send ends with the TLS code, and the message names that server; so does
// one that offered no TLS on the first connection and offers and refuses it on the second. One
// that offers none takes the plain login the settings ask for, as before, unless it offers TLS
// by the time the login is sent again; one that knows HELO alone (EHLO answered 502) has no
// login to take and gets the mail. Each case is a server never met before.
TEST_F(MailTlsTest, OfferedTlsIsUsedOrNoLoginIsSentOnTheLocalNetwork) {
  const CaScope ca({{}, g_certificates->CaFile(), {}});
  struct Case {
    const char *what;
    const char *mode;
    bool pop;
    int expected;
    const char *reply;  // the start of the refusing reply, for a refused TLS
    int logins;         // for a sent mail
    bool loginOverTls;  // for a sent mail with a login
  };
  const Case cases[] = {
      {"SMTP lists STARTTLS and answers it with 454", "refused", false, kMailResultNoTls, "454 ", 0,
       false},
      {"POP lists STLS and answers it with -ERR", "refused", true, kMailResultNoTls, "-ERR ", 0,
       false},
      {"SMTP offers no TLS", "none", false, kMailSent, nullptr, 1, false},
      {"POP offers no TLS", "none", true, kMailSent, nullptr, 1, false},
      {"SMTP offers no TLS, then offers it", "none-once", false, kMailSent, nullptr, 1, true},
      {"SMTP offers no TLS, then offers it and answers it with 454", "none-then-refused", false,
       kMailResultNoTls, "454 ", 0, false},
      {"POP offers no TLS, then offers it and answers it with -ERR", "none-then-refused", true,
       kMailResultNoTls, "-ERR ", 0, false},
      {"SMTP answers EHLO with 502 (HELO only)", "helo", false, kMailSent, nullptr, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(TlsMemoryPath());
    ASSERT_TRUE(Servers().SetTlsMode(QString::fromLatin1(c.mode)));
    PrmNetConfig settings = Settings(c.pop ? Servers().smtp : Servers().smtpTls, !c.pop);
    if (c.pop) {
      // Named otherwise than the SMTP server, so that the message tells which of them refused.
      CmdBase *n = settings.GetNSRV().get();
      test::SetItem(n, "BEFORE", "1");
      test::SetItem(n, "POPSV", "localhost");
      test::SetItem(n, "POPPT", QString::number(Servers().pop3Tls));
      test::SetItem(n, "POPID", kUser);
      test::SetItem(n, "POPPW", QString::fromLatin1(kPassword));
    }
    Servers().NewEvents();
    wireBefore_ = Servers().PlainWire().size();
    MailResult result;
    QString server;
    ASSERT_EQ(SendAndRead(settings, result, &server), c.expected) << ResultFile().toStdString();
    const std::vector<QJsonObject> events = Servers().NewEvents();
    const auto logins = test::EventsOfKind(events, c.pop ? "pop-login" : "smtp-login");
    if (c.expected == kMailSent) {
      ASSERT_EQ(logins.size(), static_cast<std::size_t>(c.logins));
      for (const QJsonObject &login : logins) {
        EXPECT_TRUE(login.value("ok").toBool());
        EXPECT_EQ(login.value("tls").toBool(), c.loginOverTls);
      }
      EXPECT_EQ(test::EventsOfKind(events, "mail").size(), 1u);
      if (c.loginOverTls || c.logins == 0) ExpectNoLoginInTheClear();
      continue;
    }
    EXPECT_EQ(result.code, -106);
    EXPECT_TRUE(logins.empty());
    EXPECT_TRUE(test::EventsOfKind(events, "mail").empty());
    const bool askedForTls = std::any_of(events.begin(), events.end(), [&](const QJsonObject &e) {
      return IsCommand(e, c.pop ? "STLS" : "STARTTLS");
    });
    EXPECT_TRUE(askedForTls);
    ExpectNoLoginInTheClear();
    // The result file keeps the reply that refused; the message names the server.
    EXPECT_EQ(result.response.rfind(c.reply, 0), 0u) << result.response;
    EXPECT_EQ(server, QLatin1String(c.pop ? "localhost" : "127.0.0.1"));
    const QString cause = DeliveryFailureCause(kMailResultNoTls, server);
    EXPECT_TRUE(cause.startsWith(LoadResString(StrId::kTlsUnavailable))) << cause.toStdString();
    EXPECT_TRUE(cause.contains(server)) << cause.toStdString();
  }
}

// A server that once offered TLS is remembered, as a browser remembers a site that asked for
// HTTPS: when it later offers none, or knows HELO alone, no login goes to it unencrypted, even on
// the local network. The memory is a file of the user's, readable by them alone, shared with the
// FTP upload, which runs in the program itself; a server it has not met gets the plain login.
TEST_F(MailTlsTest, AServerThatOfferedTlsNeverGetsAPlainLoginAgain) {
  const CaScope ca({{}, g_certificates->CaFile(), {}});
  struct Case {
    const char *what;
    bool rememberedByTheUpload;  // remembered by the program's own code, as the FTP upload does
    bool forget;                 // the memory emptied before the second send
    const char *later;           // the server's TLS at the second send
    int expected;
  };
  const Case cases[] = {
      {"offers none later", false, false, "none", kMailResultNoTls},
      {"knows HELO alone later", false, false, "helo", kMailResultNoTls},
      {"remembered by the program, offers none", true, false, "none", kMailResultNoTls},
      {"forgotten, offers none", false, true, "none", kMailSent},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(TlsMemoryPath());
    if (c.rememberedByTheUpload) {
      ASSERT_TRUE(RememberTlsOffered("127.0.0.1", Servers().smtpTls));
    } else {
      ASSERT_TRUE(Servers().SetTlsMode(QStringLiteral("starttls")));
      MailResult first;
      ASSERT_EQ(SendAndRead(Settings(Servers().smtpTls, true), first), kMailSent)
          << ResultFile().toStdString();
    }
    const QFileInfo memory(TlsMemoryPath());
    ASSERT_TRUE(memory.isFile());
    // Nobody but its owner reads it (the user flags say the same of the one running the test).
    EXPECT_EQ(memory.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_TRUE(test::ReadAll(TlsMemoryPath())
                    .contains("\n127.0.0.1 " + QByteArray::number(Servers().smtpTls) + "\n"));
    if (c.forget) {
      ASSERT_TRUE(QFile::remove(TlsMemoryPath()));
    }

    ASSERT_TRUE(Servers().SetTlsMode(QString::fromLatin1(c.later)));
    Servers().NewEvents();
    wireBefore_ = Servers().PlainWire().size();
    MailResult result;
    ASSERT_EQ(SendAndRead(Settings(Servers().smtpTls, true), result), c.expected)
        << ResultFile().toStdString();
    const std::vector<QJsonObject> events = Servers().NewEvents();
    if (c.expected == kMailSent) {
      EXPECT_EQ(test::EventsOfKind(events, "smtp-login").size(), 1u);
      EXPECT_EQ(test::EventsOfKind(events, "mail").size(), 1u);
      continue;
    }
    EXPECT_EQ(result.code, -106);
    for (const QJsonObject &e : events) EXPECT_FALSE(IsCommand(e, "AUTH"));
    EXPECT_TRUE(test::EventsOfKind(events, "smtp-login").empty());
    EXPECT_TRUE(test::EventsOfKind(events, "mail").empty());
    ExpectNoLoginInTheClear();
  }
}

// The certificate authorities: the system's store knows nothing of the test's own, another
// authority does not vouch for the server; the environment's variables, read as the curl tool
// reads them, make the site's authority trusted.
TEST_F(MailTlsTest, CertificateAuthoritiesComeFromTheEnvironment) {
  const QString ours = g_certificates->CaFile();
  const QString other = g_certificates->OtherCaFile();
  struct Case {
    const char *what;
    CaEnvironment ca;
    int expected;
  };
  const Case cases[] = {
      {"system store only", {}, kMailResultNoTls},
      {"SSL_CERT_FILE names another authority", {{}, other, {}}, kMailResultNoTls},
      {"SSL_CERT_FILE names the site's authority", {{}, ours, {}}, kMailSent},
      {"SSL_CERT_DIR holds the site's authority", {{}, {}, g_certificates->CaFolder()}, kMailSent},
      {"CURL_CA_BUNDLE comes before SSL_CERT_FILE", {ours, other, {}}, kMailSent},
      {"CURL_CA_BUNDLE names another authority", {other, ours, {}}, kMailResultNoTls},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const CaScope ca(c.ca);
    Servers().NewEvents();
    wireBefore_ = Servers().PlainWire().size();
    MailResult result;
    EXPECT_EQ(SendAndRead(Settings(Servers().smtpTls, true), result), c.expected)
        << ResultFile().toStdString();
    const std::vector<QJsonObject> events = Servers().NewEvents();
    EXPECT_EQ(test::EventsOfKind(events, "mail").size(), c.expected == kMailSent ? 1u : 0u);
    if (c.expected != kMailSent) {
      EXPECT_EQ(result.code, -106);
    }
    ExpectNoLoginInTheClear();
  }
}

// POP before SMTP follows the same rule; a mail without any login goes as it always did.
TEST_F(MailTlsTest, PopLoginNeedsTlsOutsideTheLocalNetworkAndMailWithoutLoginGoesAsBefore) {
  const CaScope ca({{}, g_certificates->CaFile(), {}});
  const ScopedNoLocalNetwork distant;
  struct Case {
    const char *what;
    int popPort;
    int expected;
  };
  const Case cases[] = {
      {"POP server with STLS", Servers().pop3Tls, kMailSent},
      {"POP server without TLS", Servers().pop3, kMailResultNoTls},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The plain SMTP server, without a login.
    PrmNetConfig settings = Settings(Servers().smtp, false);
    CmdBase *n = settings.GetNSRV().get();
    test::SetItem(n, "BEFORE", "1");
    test::SetItem(n, "POPSV", "127.0.0.1");
    test::SetItem(n, "POPPT", QString::number(c.popPort));
    test::SetItem(n, "POPID", kUser);
    test::SetItem(n, "POPPW", QString::fromLatin1(kPassword));
    Servers().NewEvents();
    MailResult result;
    EXPECT_EQ(SendAndRead(settings, result), c.expected) << ResultFile().toStdString();
    const std::vector<QJsonObject> events = Servers().NewEvents();
    const auto logins = test::EventsOfKind(events, "pop-login");
    if (c.expected == kMailSent) {
      EXPECT_EQ(result.stage, 1);
      ASSERT_EQ(logins.size(), 1u);
      EXPECT_TRUE(logins[0].value("tls").toBool());
      EXPECT_EQ(test::EventsOfKind(events, "mail").size(), 1u);
    } else {
      EXPECT_EQ(result.code, -106);
      EXPECT_TRUE(logins.empty());
      EXPECT_TRUE(test::EventsOfKind(events, "mail").empty());
    }
  }
  // No login at all: the plain server takes the mail, TLS or none.
  Servers().NewEvents();
  MailResult result;
  EXPECT_EQ(SendAndRead(Settings(Servers().smtp, false), result), kMailSent);
  EXPECT_EQ(test::EventsOfKind(Servers().NewEvents(), "mail").size(), 1u);
}

// The memory of the servers that offered TLS fails closed, for the mail helper too: where it
// cannot be read or written (a link to a file, a dangling link, a link to /dev/null, a folder, a
// FIFO, a file of mode 000, a folder in its lock's place), a server that offered STARTTLS and
// later offers none gets no AUTH, and the message window names the file.
TEST_F(MailTlsTest, AMemoryThatCannotBeKeptLetsNoPlainLoginOut) {
  const CaScope ca({{}, g_certificates->CaFile(), {}});
  const QString path = TlsMemoryPath();
  const QString folder = QFileInfo(path).absolutePath();
  const QString elsewhere = Tmp() + QStringLiteral("/elsewhere");
  const QByteArray line = "# remembered\n";
  const auto write = [&path](const QByteArray &text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  struct Case {
    const char *what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a link to a file",
       [&] {
         test::WriteAll(elsewhere, line);
         ASSERT_TRUE(QFile::link(elsewhere, path));
       }},
      {"a dangling link", [&] { ASSERT_TRUE(QFile::link(Tmp() + "/nothing", path)); }},
      {"a link to /dev/null", [&] { ASSERT_TRUE(QFile::link("/dev/null", path)); }},
      {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(path)); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
      {"mode 000",
       [&] {
         write(line);
         ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
       }},
      {"its lock a folder", [&] { ASSERT_TRUE(QDir().mkpath(path + ".lock")); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedTlsMemoryRun run;
    ASSERT_TRUE(QDir().mkpath(folder));
    c.make();
    RecordingNoticeSink sink;
    ScopedNoticeSink scope(&sink);

    ASSERT_TRUE(Servers().SetTlsMode(QStringLiteral("starttls")));
    MailResult first;
    EXPECT_EQ(SendAndRead(Settings(Servers().smtpTls, true), first), kMailSent)
        << ResultFile().toStdString();

    ASSERT_TRUE(Servers().SetTlsMode(QStringLiteral("none")));
    Servers().NewEvents();
    wireBefore_ = Servers().PlainWire().size();
    MailResult result;
    EXPECT_EQ(SendAndRead(Settings(Servers().smtpTls, true), result), kMailResultNoTls)
        << ResultFile().toStdString();
    const std::vector<QJsonObject> events = Servers().NewEvents();
    for (const QJsonObject &e : events) EXPECT_FALSE(IsCommand(e, "AUTH"));
    EXPECT_TRUE(test::EventsOfKind(events, "smtp-login").empty());
    ExpectNoLoginInTheClear();
    EXPECT_TRUE(test::WaitUntil([&sink] { return !sink.texts.empty(); }, std::chrono::seconds(5)));
    test::WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_TRUE(sink.texts[0].contains(QDir::toNativeSeparators(path)))
        << sink.texts[0].toStdString();

    QFile::remove(path);
    QFile::remove(elsewhere);
    QDir(path).removeRecursively();
    QDir(path + ".lock").removeRecursively();
    QFile::remove(path + ".lock");
  }
}

// The memory's lock is the user's own: another user's file in its place (put there while its
// folder was open to them) is not taken; the memory fails closed, every server counts as one that
// offered TLS, and the lock is named. The user's own lock there is taken.
class TlsMemoryLockTest : public qz::testing::TempHome {};

TEST_F(TlsMemoryLockTest, AnotherUsersLockIsNotTaken) {
  QZ_REQUIRE_TEST_USERS(first, second);
  (void)first;
  const QString path = TlsMemoryPath();
  const QString folder = QFileInfo(path).absolutePath();
  const QString lock = folder + QStringLiteral("/tls_servers.lock");
  ASSERT_TRUE(QDir().mkpath(folder));
  test::SetMode(folder, 0700);
  ASSERT_TRUE(test::WriteAll(lock, ""));
  test::SetMode(lock, 0666);
  test::GiveTo(lock, second);
  std::vector<QString> named;
  const TlsMemoryReporter before =
      SetTlsMemoryReporter([&named](const QString &at, const QString &reason) {
        named.push_back(at + QLatin1Char('\n') + reason);
      });
  {
    const ScopedTlsMemoryRun run;
    EXPECT_FALSE(CheckTlsMemory());
    EXPECT_TRUE(TlsMemoryFailed());
    EXPECT_TRUE(TlsRemembered("192.0.2.7", 25));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0],
              path + QLatin1Char('\n') +
                  FillResText(StrId::kTlsMemoryLockNotTaken, {QDir::toNativeSeparators(lock)}));
  }
  ASSERT_EQ(::lchown(QFile::encodeName(lock).constData(), ::geteuid(), ::getegid()), 0);
  {
    const ScopedTlsMemoryRun run;
    EXPECT_TRUE(CheckTlsMemory());
    EXPECT_FALSE(TlsRemembered("192.0.2.7", 25));
  }
  SetTlsMemoryReporter(before);
  EXPECT_EQ(named.size(), 1u);
}

// A memory that failed in the program (at its start, or in an FTP upload) has failed for the mail
// helper too, for the rest of the run: also once the file is whole again, a server that never
// offered TLS gets no plain login.
TEST_F(MailTlsTest, TheHelperLearnsThatTheProgramsMemoryFailed) {
  const QString path = TlsMemoryPath();
  ASSERT_TRUE(QDir().mkpath(path));
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  EXPECT_FALSE(CheckTlsMemory());
  ASSERT_TRUE(QDir(path).removeRecursively());
  ASSERT_TRUE(Servers().SetTlsMode(QStringLiteral("none")));
  MailResult result;
  EXPECT_EQ(SendAndRead(Settings(Servers().smtpTls, true), result), kMailResultNoTls)
      << ResultFile().toStdString();
  EXPECT_TRUE(test::EventsOfKind(Servers().NewEvents(), "smtp-login").empty());
  ExpectNoLoginInTheClear();
}

// Two users of one machine, the first under umask 000: the start makes the mail work folder
// 0700 and the product folder without write for others. Where the second user still could (a
// product folder an earlier version left open to all), they move the work folder away, plant a
// link to a folder of theirs and put there a parameter file of theirs naming their server. The
// program writes nothing there and sends nothing, the helper handed their file reads nothing
// from it, no login reaches their server, and the message window names the folder.
TEST_F(MailTlsTest, AWorkFolderAnotherUserTookGetsNothingAndTheirServerNoLogin) {
  QZ_REQUIRE_TEST_USERS(first, second);
  (void)first;
  const mode_t before = ::umask(0);
  CreateDataFolders();
  ::umask(before);
  const QString product = GetProductFolder();
  const QString work = GetMailWorkFolder();
  EXPECT_EQ(test::ModeOf(work), 0700u);
  EXPECT_EQ(test::ModeOf(product) & 022, 0u);

  test::SetMode(product, 0777);
  const QString theirs = Tmp() + QStringLiteral("/theirs");
  ASSERT_TRUE(QDir().mkpath(theirs));
  test::GiveTo(theirs, second);
  test::SetMode(theirs, 0777);
  ASSERT_TRUE(QFile::rename(work, work + QStringLiteral(".moved")));
  ASSERT_TRUE(QFile::link(theirs, work));
  ASSERT_EQ(::lchown(QFile::encodeName(work).constData(), second.uid, second.gid), 0);
  // Their parameter file: their server (the one that takes any login), their account.
  const QString theirParams = theirs + QStringLiteral("/em_mon.xml");
  PrmNetConfig their = Settings(Servers().smtpAuth, true);
  test::SetItem(their.GetNSRV().get(), "AUTHPW", QString());
  int state = 0;
  ASSERT_TRUE(WriteMailParamFile(their, theirParams, 0, kMailCurrentReadings, state));
  test::GiveTo(theirParams, second);
  test::SetMode(theirParams, 0644);
  const QByteArray theirBytes = test::ReadAll(theirParams);

  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  Servers().NewEvents();
  // The current-readings mail as the program sends it: body and attachment list first.
  const QString folder = MailTempFolder();
  EXPECT_FALSE(WriteMailLines(folder + "cur_attach", {}));
  MailJob job(Settings(Servers().smtpAuth, true));
  EXPECT_EQ(SendMail(job, kMailCurrentReadings, folder + "cur_log", folder + "cur_body",
                     folder + "cur_attach", 20000),
            kSendMailParamFile);
  EXPECT_EQ(QDir(theirs).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList{QStringLiteral("em_mon.xml")});
  EXPECT_EQ(test::ReadAll(theirParams), theirBytes);

  // The helper handed their file, the password on its input as the program gives it.
  QProcess helper;
  helper.setWorkingDirectory(Tmp());
  helper.start(QStringLiteral(QZ800MAIL_PATH),
               {theirParams, Tmp() + "/body", Tmp() + "/result", QString(), "0"});
  ASSERT_TRUE(helper.waitForStarted(5000));
  helper.write("AUTHPW\t" + kPassword.toPercentEncoding() + "\n");
  helper.closeWriteChannel();
  ASSERT_TRUE(helper.waitForFinished(20000));
  EXPECT_TRUE(test::ReadAll(Tmp() + "/result").contains("\r\n-101\r\n"));
  EXPECT_TRUE(QFileInfo::exists(theirParams));

  const std::vector<QJsonObject> events = Servers().NewEvents();
  EXPECT_TRUE(test::EventsOfKind(events, "smtp-login").empty());
  EXPECT_TRUE(test::EventsOfKind(events, "mail").empty());
  EXPECT_TRUE(test::WaitUntil(
      [&sink, &work] {
        for (const QString &text : sink.texts)
          if (text.contains(QDir::toNativeSeparators(work)) &&
              text.contains(LoadResString(StrId::kPathIsLink)))
            return true;
        return false;
      },
      std::chrono::seconds(5)));
}

// A mail without a login still takes the TLS a server offers.
TEST_F(MailTlsTest, MailWithoutALoginTakesOfferedTls) {
  const CaScope ca({{}, g_certificates->CaFile(), {}});
  ASSERT_TRUE(Servers().SetTlsMode(QStringLiteral("open")));
  MailResult result;
  ASSERT_EQ(SendAndRead(Settings(Servers().smtpTls, false), result), kMailSent)
      << ResultFile().toStdString();
  const auto mails = test::EventsOfKind(Servers().NewEvents(), "mail");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].value("tls").toBool());
}

// A libcurl that cannot give the helper a handle: the send ends with an error result.
TEST_F(MailTlsTest, HelperWithoutALibcurlHandleWritesAnErrorResult) {
  ASSERT_TRUE(test::WriteAll(folder_ + "cur_body", "body\r\n"));
  for (const bool pop : {false, true}) {
    SCOPED_TRACE(pop ? "POP before SMTP" : "SMTP");
    PrmNetConfig settings = Settings(Servers().smtp, false);
    if (pop) {
      CmdBase *n = settings.GetNSRV().get();
      test::SetItem(n, "BEFORE", "1");
      test::SetItem(n, "POPSV", "127.0.0.1");
      test::SetItem(n, "POPPT", QString::number(Servers().pop3));
      test::SetItem(n, "POPID", kUser);
      test::SetItem(n, "POPPW", "unused");
    }
    const QString param = folder_ + "em_mon.xml";
    int state = 0;
    ASSERT_TRUE(WriteMailParamFile(settings, param, 0, kMailCurrentReadings, state));
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QZ_CURL_INIT_FAILS));
    // A sanitizer build would refuse a library loaded before its own.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QStringLiteral(QZ800MAIL_PATH),
                 {param, folder_ + "cur_body", folder_ + "cur_log", QString(), "0"});
    ASSERT_TRUE(helper.waitForFinished(20000));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 1);
    const QByteArray written = ResultFile();
    // -1000 - CURLE_FAILED_INIT
    EXPECT_TRUE(written.contains("\r\n-1002\r\n")) << written.toStdString();
    EXPECT_TRUE(written.endsWith("End\r\n"));
    EXPECT_FALSE(written.contains("Send OK"));
  }
}

// ---------------------------------------------------------------------------------------------
// FTP.

using test::LocalFtpServer;

PrmNetConfig FtpSettings(const LocalFtpServer &server, bool passive) {
  PrmNetConfig config;
  CmdBase *nsrv = config.GetNSRV().get();
  test::SetItem(nsrv, "FTPSV", "127.0.0.1");
  test::SetItem(nsrv, "FTPPT", QString::number(server.port));
  test::SetItem(nsrv, "FTPID", "logger");
  test::SetItem(nsrv, "FTPPW", "s3cret");
  test::SetItem(nsrv, "PASV", passive ? "1" : "0");
  test::SetItem(config.GetSUCP().get(), "DIR", "up");
  return config;
}

// The servers that offered TLS are remembered in the user's folder: a home of the test's own.
class FtpTlsTest : public qz::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(certificates_.Make());
    ASSERT_TRUE(local_.isValid());
    localPath_ = local_.filePath(QStringLiteral("data.lgr"));
    ASSERT_TRUE(test::WriteAll(localPath_, content_));
  }
  QByteArray Landed(const LocalFtpServer &server, const QString &name) const {
    return test::ReadAll(QDir(server.Home()).filePath(QStringLiteral("up/") + name));
  }

  const ScopedTlsMemoryRun run_;
  test::TestCertificates certificates_;
  QTemporaryDir local_;
  QString localPath_;
  const QByteArray content_ = QByteArray(20000, 'q') + "\r\nend";
};

// The server offers AUTH TLS: the login goes inside TLS in passive and active mode, whether the
// rule counts the server as local or not, and the file arrives whole. The data connection is
// protected in passive mode, and in active mode where libcurl can protect it.
TEST_F(FtpTlsTest, AuthTlsOfferedCarriesLoginAndFileEncrypted) {
  const CaScope ca({{}, certificates_.CaFile(), {}});
  LocalFtpServer server;
  server.UseTls(certificates_);
  ASSERT_TRUE(server.Start());
  int n = 0;
  for (const bool distant : {false, true}) {
    std::optional<ScopedNoLocalNetwork> rule;
    if (distant) rule.emplace();
    for (const bool passive : {true, false}) {
      SCOPED_TRACE(std::string(distant ? "outside" : "on") + " the local network, " +
                   (passive ? "passive" : "active"));
      const QString name = QStringLiteral("tls%1.lgr").arg(++n);
      FtpUploader uploader(FtpSettings(server, passive));
      EXPECT_EQ(uploader.UploadFile(1, localPath_, name), kFtpUploaded);
      EXPECT_EQ(Landed(server, name), content_);
    }
  }
  EXPECT_EQ(server.Count(QStringLiteral("LOGIN ")), 4);
  EXPECT_EQ(server.Count(QStringLiteral("SECURE-LOGIN")), 4);
  EXPECT_EQ(server.Count(QStringLiteral("STOR ")), 4);
  EXPECT_EQ(server.Count(QStringLiteral("STOR-PROTECTED")),
            CurlFtpTransport::ProtectsActiveData() ? 4 : 2);
}

// A server outside the local network without TLS, or with a certificate no trusted authority
// signed, never gets the password; the TLS code is not worth a second try.
TEST_F(FtpTlsTest, PasswordIsNotSentWithoutTls) {
  struct Case {
    const char *what;
    bool tlsServer;
    bool distant;
    QString caFile;
    bool passive;
  };
  const Case cases[] = {
      {"plain server outside the local network", false, true, certificates_.CaFile(), true},
      {"plain server outside the local network, active", false, true, certificates_.CaFile(),
       false},
      {"unknown authority on the local network", true, false, certificates_.OtherCaFile(), true},
      {"unknown authority, active", true, false, certificates_.OtherCaFile(), false},
      {"unknown authority outside the local network", true, true, certificates_.OtherCaFile(),
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const CaScope ca({{}, c.caFile, {}});
    std::optional<ScopedNoLocalNetwork> rule;
    if (c.distant) rule.emplace();
    LocalFtpServer server;
    if (c.tlsServer) server.UseTls(certificates_);
    ASSERT_TRUE(server.Start());
    FtpUploader uploader(FtpSettings(server, c.passive));
    EXPECT_EQ(uploader.UploadFile(1, localPath_, QStringLiteral("x.lgr")), kFtpNoTls);
    EXPECT_EQ(server.Count(QStringLiteral("CONNECT")), 1);
    // The password never reached it.
    EXPECT_EQ(server.Count(QStringLiteral("PASS")), 0);
    EXPECT_EQ(server.Count(QStringLiteral("LOGIN ")), 0);
    EXPECT_EQ(server.Count(QStringLiteral("STOR")), 0);
  }
}

// A server on the local network that has TLS but refuses it (AUTH TLS and AUTH SSL answered
// 431) never sees the account, in passive or active mode: the upload ends with the TLS code.
// (One that does not know AUTH at all takes the plain login: see the upload tests.)
TEST_F(FtpTlsTest, RefusedAuthTlsOnTheLocalNetworkSendsNoLogin) {
  const CaScope ca({{}, certificates_.CaFile(), {}});
  LocalFtpServer server;
  server.UseTls(certificates_);
  server.RefuseAuth();
  ASSERT_TRUE(server.Start());
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    FtpUploader uploader(FtpSettings(server, passive));
    EXPECT_EQ(uploader.UploadFile(1, localPath_, QStringLiteral("x.lgr")), kFtpNoTls);
  }
  EXPECT_EQ(server.Count(QStringLiteral("CONNECT")), 2);
  EXPECT_GE(server.Count(QStringLiteral("AUTH-REFUSED")), 2);
  EXPECT_EQ(server.Count(QStringLiteral("USER")), 0);
  EXPECT_EQ(server.Count(QStringLiteral("PASS")), 0);
  EXPECT_EQ(server.Count(QStringLiteral("STOR")), 0);
}

// A server that offered no TLS on the first connection is asked once more, and that connection
// still takes the TLS the server offers now, in passive and active mode (where libcurl protects
// the login alone, that connection ends before the login and a third asks for TLS as the first
// did); a server that offers TLS and refuses it on the second connection never sees the account.
// The FTP upload runs in the program: once the memory of the servers that offered TLS has
// failed in the run, a server that never offered TLS gets no plain login either, also after the
// file is whole again; a run whose memory works gives it one.
TEST_F(FtpTlsTest, AFailedMemoryLetsNoPlainLoginOutForTheRestOfTheRun) {
  const CaScope ca({{}, certificates_.CaFile(), {}});
  for (const bool failed : {true, false}) {
    SCOPED_TRACE(failed ? "the memory failed" : "the memory works");
    const ScopedTlsMemoryRun run;
    if (failed) {
      ASSERT_TRUE(QDir().mkpath(TlsMemoryPath()));
      EXPECT_FALSE(CheckTlsMemory());
      ASSERT_TRUE(QDir(TlsMemoryPath()).removeRecursively());
    }
    LocalFtpServer server;
    server.UseTls(certificates_);
    ASSERT_TRUE(server.SetTlsMode(QStringLiteral("none-once")));
    ASSERT_TRUE(server.Start());
    FtpUploader uploader(FtpSettings(server, true));
    EXPECT_EQ(uploader.UploadFile(1, localPath_, QStringLiteral("plain.lgr")),
              failed ? kFtpNoTls : kFtpUploaded);
    EXPECT_EQ(server.Log().count(QStringLiteral("PASS")), failed ? 0 : 1);
  }
}

TEST_F(FtpTlsTest, ASecondConnectionTakesTlsOfferedNowOrSendsNoLogin) {
  const CaScope ca({{}, certificates_.CaFile(), {}});
  struct Case {
    const char *mode;
    bool passive;
    int expected;
  };
  const Case cases[] = {
      {"none-once", true, kFtpUploaded},
      {"none-once", false, kFtpUploaded},
      {"none-then-refused", true, kFtpNoTls},
      {"none-then-refused", false, kFtpNoTls},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.passive ? ", passive" : ", active"));
    LocalFtpServer server;
    server.UseTls(certificates_);
    ASSERT_TRUE(server.SetTlsMode(QString::fromLatin1(c.mode)));
    ASSERT_TRUE(server.Start());
    QFile::remove(TlsMemoryPath());
    const QString name = QStringLiteral("second%1.lgr").arg(++n);
    FtpUploader uploader(FtpSettings(server, c.passive));
    EXPECT_EQ(uploader.UploadFile(1, localPath_, name), c.expected);
    EXPECT_EQ(server.Count(QStringLiteral("AUTH-UNKNOWN")), 2);  // AUTH TLS, then AUTH SSL
    if (c.expected == kFtpUploaded) {
      EXPECT_EQ(Landed(server, name), content_);
      EXPECT_EQ(server.Log().count(QStringLiteral("PASS")), 1);
      EXPECT_EQ(server.Count(QStringLiteral("SECURE-LOGIN")), 1);
    } else {
      EXPECT_EQ(server.Count(QStringLiteral("AUTH-REFUSED")), 1);
      EXPECT_EQ(server.Count(QStringLiteral("USER")), 0);
      EXPECT_EQ(server.Log().count(QStringLiteral("PASS")), 0);
      EXPECT_EQ(server.Count(QStringLiteral("STOR")), 0);
    }
  }
}

// A server that offered TLS to an upload in one mode never gets the account in the clear in the
// other mode once it offers none: the memory holds for every later connection.
TEST_F(FtpTlsTest, TlsIsRememberedAcrossConnectionsAndModes) {
  const CaScope ca({{}, certificates_.CaFile(), {}});
  for (const bool firstPassive : {true, false}) {
    SCOPED_TRACE(firstPassive ? "passive, then active" : "active, then passive");
    LocalFtpServer server;
    server.UseTls(certificates_);
    ASSERT_TRUE(server.Start());
    QFile::remove(TlsMemoryPath());
    FtpUploader first(FtpSettings(server, firstPassive));
    ASSERT_EQ(first.UploadFile(1, localPath_, QStringLiteral("first.lgr")), kFtpUploaded);
    EXPECT_EQ(server.Count(QStringLiteral("SECURE-LOGIN")), 1);

    ASSERT_TRUE(server.SetTlsMode(QStringLiteral("none")));
    FtpUploader later(FtpSettings(server, !firstPassive));
    EXPECT_EQ(later.UploadFile(1, localPath_, QStringLiteral("later.lgr")), kFtpNoTls);
    EXPECT_EQ(server.Count(QStringLiteral("CONNECT")), 2);
    EXPECT_EQ(server.Count(QStringLiteral("USER")), 1);
    EXPECT_EQ(server.Log().count(QStringLiteral("PASS")), 1);
    EXPECT_EQ(Landed(server, QStringLiteral("later.lgr")), QByteArray());
  }
}

}  // namespace
}  // namespace qz
