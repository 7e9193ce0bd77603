// How the real helper (qz800mail) and the FTP upload reach their servers: international names
// and IPv6 addresses, the reply that refused a mail, and the connection that goes to the
// addresses the login rule was decided on, never to a proxy. The servers run on the loopback;
// the names of the test are looked up by a resolver of the test's own loaded into the helper.

#include "monitor/ftpuploader.h"
#include "monitor/mailbody.h"
#include "monitor/mailjob.h"
#include "tests/monitor/local_mail_suite.h"
#include "tests/monitor/local_servers.h"
#include "tests/monitor/mail_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qz {
namespace {

const QString kNetUser = QStringLiteral("mailer");
const QByteArray kNetPassword = "Tr0ub4dor&3-secret";

// The sanitizer options with which a library of the test's may be loaded before the
// sanitizer's own.
QString AsanOptions() {
  const QString options = qEnvironmentVariable("ASAN_OPTIONS");
  return options + (options.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0");
}

// The helper looks `name` up as `first` (addresses apart by commas), and as `later` from its
// second look-up on.
class TestResolver {
 public:
  TestResolver(const char *name, const char *first, const char *later = nullptr)
      : preload_("LD_PRELOAD", QStringLiteral(QZ_TEST_RESOLVER)),
        asan_("ASAN_OPTIONS", AsanOptions()),
        name_("QZ_TEST_RESOLVE_NAME", QString::fromLatin1(name)),
        first_("QZ_TEST_RESOLVE_FIRST", QString::fromLatin1(first)),
        later_("QZ_TEST_RESOLVE_LATER", QString::fromLatin1(later)) {}

 private:
  test::ScopedEnvironment preload_, asan_, name_, first_, later_;
};

// The helper runs on a host the system names `name`, whose look-up gives `canonical` as its
// canonical name (nothing is found when it is null).
class TestHost {
 public:
  explicit TestHost(const char *name, const char *canonical = nullptr)
      : preload_("LD_PRELOAD", QStringLiteral(QZ_TEST_RESOLVER)),
        asan_("ASAN_OPTIONS", AsanOptions()),
        name_("QZ_TEST_HOSTNAME", QString::fromUtf8(name)),
        canonical_("QZ_TEST_CANONICAL_NAME", QString::fromLatin1(canonical)) {}

 private:
  test::ScopedEnvironment preload_, asan_, name_, canonical_;
};

// Whether something listens on `address` at `port` (TCP).
bool Listening(const char *address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address, &a.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  ::close(fd);
  return connected;
}

// A listener on an IPv4 address that must see no connection: it counts and drops each one
// while events flow (as they do while the program waits for a send).
class Decoy {
 public:
  ~Decoy() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Listen(const char *address, int port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t size = sizeof a;
    if (fd_ < 0 || inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &size) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drop(); });
    return true;
  }
  int Port() const { return port_; }
  int Connections() {
    QCoreApplication::processEvents();
    Drop();
    return connections_;
  }

 private:
  void Drop() {
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ++connections_;
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  int connections_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
};

class MailNetTest : public test::LocalMailSuite {
 protected:
  static void SetUpTestSuite() { StartServers(kNetUser, QString::fromLatin1(kNetPassword)); }

  void SetUp() override {
    LocalMailSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Servers().Refuse(QString()));
    Servers().NewEvents();
    Servers().NewGreetings();
  }
  void TearDown() override {
    EXPECT_EQ(test::FilesContaining(Tmp(), kNetPassword), QStringList());
    LocalMailSuite::TearDown();
  }

  static PrmNetConfig Settings(const QString &server, int port) {
    PrmNetConfig c;
    CmdBase *n = c.GetNSRV().get();
    test::SetItem(n, "SMTPSV", server);
    test::SetItem(n, "SMTPPT", QString::number(port));
    test::SetItem(n, "FROM", "logger@example.jp");
    CmdBase *curp = c.GetCURP().get();
    test::SetItem(curp, "SBJ", QStringLiteral("現在値"));
    test::SetItem(curp, "TO1", "office@example.jp");
    return c;
  }
  static void WithAuth(PrmNetConfig &c, const QByteArray &password) {
    test::SetItem(c.GetNSRV().get(), "AUTHEN", "1");
    test::SetItem(c.GetNSRV().get(), "AUTHID", kNetUser);
    test::SetItem(c.GetNSRV().get(), "AUTHPW", QString::fromLatin1(password));
  }
  static void WithPop(PrmNetConfig &c, const QString &server) {
    CmdBase *n = c.GetNSRV().get();
    test::SetItem(n, "BEFORE", "1");
    test::SetItem(n, "POPSV", server);
    test::SetItem(n, "POPPT", QString::number(Servers().pop3));
    test::SetItem(n, "POPID", kNetUser);
    test::SetItem(n, "POPPW", QString::fromLatin1(kNetPassword));
  }

  int SendAndRead(const PrmNetConfig &settings, MailResult &result) {
    const QString body = folder_ + "cur_body";
    EXPECT_TRUE(test::WriteAll(body, "body\r\n"));
    EXPECT_TRUE(WriteMailLines(folder_ + "cur_attach", {}));
    MailJob job(settings);
    const int sent = SendMail(job, kMailCurrentReadings, folder_ + "cur_log", body,
                              folder_ + "cur_attach", 20000);
    EXPECT_EQ(sent, kSendMailFinished);
    return sent == kSendMailFinished ? ReadMailResult(job, result) : sent;
  }
  std::string ResultFile() const { return test::ReadAll(folder_ + "cur_log").toStdString(); }

  // The one greeting (EHLO) the servers saw since the last look.
  static QJsonObject Greeting() {
    const auto greetings = Servers().NewGreetings();
    EXPECT_EQ(greetings.size(), 1u);
    return greetings.empty() ? QJsonObject() : greetings[0];
  }
};

// Servers named in Japanese are looked up, and reached, by their ASCII form: the POP server
// before SMTP and the SMTP server alike.
TEST_F(MailNetTest, InternationalServerNamesAreReachedByTheirAsciiForm) {
  const TestResolver resolver("xn--r8jz45g.example", "127.0.0.1");
  PrmNetConfig settings = Settings(QStringLiteral("例え.example"), Servers().smtp);
  WithPop(settings, QStringLiteral("例え.example"));
  MailResult result;
  ASSERT_EQ(SendAndRead(settings, result), kMailSent) << ResultFile();
  EXPECT_EQ(result.stage, 1);
  const std::vector<QJsonObject> events = Servers().NewEvents();
  const auto logins = test::EventsOfKind(events, "pop-login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_TRUE(logins[0].value("ok").toBool());
  EXPECT_EQ(test::EventsOfKind(events, "mail").size(), 1u);
}

// An IPv6 address is taken with or without its brackets, and with the zone (the interface) it
// is reached through.
TEST_F(MailNetTest, Ipv6AddressWithOrWithoutBracketsReachesTheServer) {
  if (Servers().smtp6 == 0) GTEST_SKIP() << "this system has no IPv6 loopback";
  for (const char *server : {"::1", "[::1]", "::1%lo", "[::1%lo]"}) {
    SCOPED_TRACE(server);
    MailResult result;
    ASSERT_EQ(SendAndRead(Settings(QString::fromLatin1(server), Servers().smtp6), result),
              kMailSent)
        << ResultFile();
    const auto mails = test::EventsOfKind(Servers().NewEvents(), "mail");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].value("server").toString(), "plain6");
  }
}

// A name that cannot stand in an address is not a missing setting. A percent escape is refused
// before any look-up: the address would decode it and reach another name than the one judged.
TEST_F(MailNetTest, UnusableServerNameIsNotAMissingSetting) {
  for (const char *server :
       {"mail server.example", "fd77::5::1", "host/path", "mail%2eexample.net", "::1%no/zone"}) {
    SCOPED_TRACE(server);
    MailResult result;
    ASSERT_EQ(SendAndRead(Settings(QString::fromLatin1(server), Servers().smtp), result),
              kMailResultNotSent);
    EXPECT_EQ(result.code, -1003) << ResultFile();
  }
}

// The result file keeps the reply that refused the mail, not the goodbye after it.
TEST_F(MailNetTest, ResultKeepsTheReplyThatRefused) {
  struct Case {
    const char *what;
    bool refuseRecipient;
    bool wrongPassword;
    short code;
  };
  const Case cases[] = {
      {"refused recipient", true, false, 550},
      {"refused login", false, true, 535},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(
        Servers().Refuse(c.refuseRecipient ? QStringLiteral("office@example.jp") : QString()));
    PrmNetConfig settings = Settings(QStringLiteral("127.0.0.1"), Servers().smtpAuth);
    WithAuth(settings, c.wrongPassword ? QByteArray("wrong-password") : kNetPassword);
    MailResult result;
    ASSERT_EQ(SendAndRead(settings, result), kMailResultNotSent) << ResultFile();
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.response.rfind(std::to_string(c.code) + " ", 0), 0u) << ResultFile();
    EXPECT_TRUE(test::EventsOfKind(Servers().NewEvents(), "mail").empty());
  }
}

// The login rule is decided on the addresses of one look-up, and the connection goes to them: a
// name that a second look-up would give another address still reaches the judged one.
TEST_F(MailNetTest, ConnectionGoesToTheAddressesTheRuleWasDecidedOn) {
  Decoy elsewhere;
  ASSERT_TRUE(elsewhere.Listen("127.0.0.2", Servers().smtpAuth));
  const TestResolver resolver("mail.pinned.example", "127.0.0.1", "127.0.0.2");
  PrmNetConfig settings = Settings(QStringLiteral("mail.pinned.example"), Servers().smtpAuth);
  WithAuth(settings, kNetPassword);
  MailResult result;
  ASSERT_EQ(SendAndRead(settings, result), kMailSent) << ResultFile();
  EXPECT_EQ(result.stage, 2);
  EXPECT_EQ(elsewhere.Connections(), 0);
  const std::vector<QJsonObject> events = Servers().NewEvents();
  ASSERT_EQ(test::EventsOfKind(events, "mail").size(), 1u);
  EXPECT_EQ(test::EventsOfKind(events, "mail")[0].value("server").toString(), "auth");
}

// A proxy that the environment names is not used: the mail helper (POP and SMTP) and the FTP
// upload connect to their servers themselves.
TEST_F(MailNetTest, ProxyOfTheEnvironmentIsNotUsed) {
  Decoy proxy;
  ASSERT_TRUE(proxy.Listen("127.0.0.1"));
  const QString url = QStringLiteral("http://127.0.0.1:%1").arg(proxy.Port());
  std::vector<std::unique_ptr<test::ScopedEnvironment>> environment;
  for (const char *name : {"all_proxy", "ALL_PROXY", "https_proxy", "HTTPS_PROXY", "http_proxy",
                           "smtp_proxy", "pop3_proxy", "ftp_proxy", "FTP_PROXY"})
    environment.push_back(std::make_unique<test::ScopedEnvironment>(name, url));
  for (const char *name : {"no_proxy", "NO_PROXY"})
    environment.push_back(std::make_unique<test::ScopedEnvironment>(name, QString()));

  PrmNetConfig settings = Settings(QStringLiteral("127.0.0.1"), Servers().smtp);
  WithPop(settings, QStringLiteral("127.0.0.1"));
  MailResult result;
  EXPECT_EQ(SendAndRead(settings, result), kMailSent) << ResultFile();
  EXPECT_EQ(test::EventsOfKind(Servers().NewEvents(), "mail").size(), 1u);

  test::LocalFtpServer ftp;
  ASSERT_TRUE(ftp.Start());
  QTemporaryDir local;
  const QString path = local.filePath(QStringLiteral("data.lgr"));
  ASSERT_TRUE(test::WriteAll(path, "data\r\n"));
  PrmNetConfig config;
  CmdBase *nsrv = config.GetNSRV().get();
  test::SetItem(nsrv, "FTPSV", "127.0.0.1");
  test::SetItem(nsrv, "FTPPT", QString::number(ftp.port));
  test::SetItem(nsrv, "FTPID", "logger");
  test::SetItem(nsrv, "FTPPW", "s3cret");
  test::SetItem(nsrv, "PASV", "1");
  test::SetItem(config.GetSUCP().get(), "DIR", "up");
  FtpUploader uploader(config);
  EXPECT_EQ(uploader.UploadFile(1, path, QStringLiteral("x.lgr")), kFtpUploaded);
  EXPECT_EQ(test::ReadAll(QDir(ftp.Home()).filePath(QStringLiteral("up/x.lgr"))), "data\r\n");

  EXPECT_EQ(proxy.Connections(), 0);
}

// The helper greets the server (EHLO) with the host's fully qualified name, in its ASCII form,
// or, for a host that has none, with the address literal of its end of the connection: never a
// name cut at its first dot, one with a blank or a byte outside ASCII.
TEST_F(MailNetTest, GreetingIsTheFullyQualifiedNameOrTheLiteralOfTheLocalEnd) {
  struct Case {
    const char *host;
    const char *canonical;  // the look-up's canonical name of the host, if any
    const char *greeting;
  };
  const Case cases[] = {
      {"pc1.example.test", nullptr, "pc1.example.test"},
      {"pc1.example.test.", nullptr, "pc1.example.test"},
      {"pc1", "pc1.example.test", "pc1.example.test"},
      {"pc1", nullptr, "[127.0.0.1]"},
      {"vm", "vm", "[127.0.0.1]"},
      {"My PC", nullptr, "[127.0.0.1]"},
      {"büro-pc", nullptr, "[127.0.0.1]"},
      {"büro-pc.example.test", nullptr, "xn--bro-pc-3ya.example.test"},
      {"-pc1.example.test", nullptr, "[127.0.0.1]"},
      {"192.0.2.1", nullptr, "[127.0.0.1]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    const TestHost host(c.host, c.canonical);
    MailResult result;
    ASSERT_EQ(SendAndRead(Settings(QStringLiteral("127.0.0.1"), Servers().smtp), result), kMailSent)
        << ResultFile();
    const QJsonObject greeting = Greeting();
    EXPECT_EQ(greeting.value("verb").toString(), "EHLO");
    EXPECT_EQ(greeting.value("name").toString(), QString::fromLatin1(c.greeting));
    EXPECT_EQ(greeting.value("peer").toString(), "127.0.0.1");
  }
}

// The literal is the helper's end of the connection, not the server's: a server on 127.0.0.2
// is reached from another loopback address, and is greeted with the address it sees the
// connection come from.
TEST_F(MailNetTest, TheLiteralIsTheAddressTheConnectionComesFrom) {
  if (Servers().smtpLo2 == 0) GTEST_SKIP() << "this system does not take 127.0.0.2";
  const TestHost host("My PC");
  MailResult result;
  ASSERT_EQ(SendAndRead(Settings(QStringLiteral("127.0.0.2"), Servers().smtpLo2), result),
            kMailSent)
      << ResultFile();
  const QJsonObject greeting = Greeting();
  EXPECT_EQ(greeting.value("server").toString(), "plain_lo2");
  const QString peer = greeting.value("peer").toString();
  ASSERT_NE(peer, "127.0.0.2") << "the system sends from the server's own address";
  EXPECT_EQ(greeting.value("name").toString(), QLatin1Char('[') + peer + QLatin1Char(']'));
}

// Over IPv6 the literal is the IPv6 address of the local end: to an IPv6 address, and to a name
// whose IPv4 address refuses the connection, where the connection goes out from the next local
// address with that address's literal.
TEST_F(MailNetTest, OverIpv6TheGreetingIsTheIpv6LiteralOfTheLocalEnd) {
  if (Servers().smtp6 == 0) GTEST_SKIP() << "this system has no IPv6 loopback";
  const TestHost host("My PC");
  MailResult result;
  ASSERT_EQ(SendAndRead(Settings(QStringLiteral("::1"), Servers().smtp6), result), kMailSent)
      << ResultFile();
  QJsonObject greeting = Greeting();
  EXPECT_EQ(greeting.value("name").toString(), "[IPv6:::1]");
  EXPECT_EQ(greeting.value("peer").toString(), "::1");
  Servers().NewEvents();

  if (Listening("127.0.0.1", Servers().smtp6))
    GTEST_SKIP() << "a server of another listens on 127.0.0.1 at the IPv6 server's port";
  const TestResolver resolver("mail6.example.test", "127.0.0.1,::1");
  ASSERT_EQ(SendAndRead(Settings(QStringLiteral("mail6.example.test"), Servers().smtp6), result),
            kMailSent)
      << ResultFile();
  greeting = Greeting();
  EXPECT_EQ(greeting.value("name").toString(), "[IPv6:::1]");
  EXPECT_EQ(greeting.value("peer").toString(), "::1");
  const auto mails = test::EventsOfKind(Servers().NewEvents(), "mail");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].value("server").toString(), "plain6");
}

// The helper as installed, on this machine's own name: the greeting is the machine's fully
// qualified name (its name or its canonical name), or where it has none the literal of the
// connection's local end.
TEST_F(MailNetTest, GreetingOnThisMachinesOwnName) {
  const test::ScopedEnvironment nothingLoaded("LD_PRELOAD", QString());
  MailResult result;
  ASSERT_EQ(SendAndRead(Settings(QStringLiteral("127.0.0.1"), Servers().smtp), result), kMailSent)
      << ResultFile();
  const QString name = Greeting().value("name").toString();
  char buffer[256] = {0};
  ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
  QStringList own{QString::fromUtf8(buffer)};
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo *found = nullptr;
  if (::getaddrinfo(buffer, nullptr, &hints, &found) == 0) {
    if (found->ai_canonname != nullptr) own << QString::fromUtf8(found->ai_canonname);
    ::freeaddrinfo(found);
  }
  SCOPED_TRACE(own.join(QLatin1Char(' ')).toStdString());
  EXPECT_FALSE(name.isEmpty());
  for (const QChar c : name) {
    EXPECT_TRUE(c.unicode() > 0x20 && c.unicode() < 0x7F) << name.toStdString();
  }
  if (name.startsWith(QLatin1Char('['))) {
    EXPECT_EQ(name, "[127.0.0.1]");
  } else {
    EXPECT_TRUE(name.contains(QLatin1Char('.'))) << name.toStdString();
    EXPECT_TRUE(own.contains(name, Qt::CaseInsensitive) ||
                own.contains(name + QLatin1Char('.'), Qt::CaseInsensitive))
        << name.toStdString();
  }
}

}  // namespace
}  // namespace qz
