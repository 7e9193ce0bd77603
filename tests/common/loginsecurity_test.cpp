#include "common/net/loginsecurity.h"
#include "common/net/hostname.h"
#include "common/net/tlsmemory.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "tests/common/home_fixture.h"
#include "tests/common/test_users.h"
#include "tests/common/wait_until.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qz {
namespace {

sockaddr_storage Address(const char *text) {
  sockaddr_storage out{};
  auto *v4 = reinterpret_cast<sockaddr_in *>(&out);
  if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    return out;
  }
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&out);
  EXPECT_EQ(inet_pton(AF_INET6, text, &v6->sin6_addr), 1) << text;
  v6->sin6_family = AF_INET6;
  return out;
}

bool Local(const char *text) {
  const sockaddr_storage a = Address(text);
  return IsLocalNetworkAddress(reinterpret_cast<const sockaddr *>(&a));
}

TEST(LocalNetworkRule, LoopbackPrivateAndLinkLocalAddressesOnly) {
  struct Case {
    const char *address;
    bool local;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"10.0.0.1", true},
      {"10.255.255.255", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.15.255.255", false},
      {"172.32.0.1", false},
      {"192.168.1.20", true},
      {"192.169.0.1", false},
      {"169.254.10.1", true},
      {"100.64.0.1", false},
      {"8.8.8.8", false},
      {"0.0.0.0", false},
      {"255.255.255.255", false},
      {"::1", true},
      {"fc00::1", true},
      {"fd12:3456::7", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"2001:db8::1", false},
      {"::", false},
      {"::ffff:192.168.0.9", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:203.0.113.5", false},
  };
  for (const Case &c : cases) EXPECT_EQ(Local(c.address), c.local) << c.address;
}

// A name with several addresses takes a plain login only when every one of them is local:
// whichever the connection reaches must be.
TEST(LocalNetworkRule, EveryAddressOfTheServerMustBeLocal) {
  struct Case {
    std::vector<const char *> addresses;
    bool allowed;
  };
  const Case cases[] = {
      {{"192.168.0.5"}, true},
      {{"127.0.0.1", "::1"}, true},
      {{"192.168.0.5", "203.0.113.5"}, false},
      {{"2001:db8::5", "10.1.1.1"}, false},
      {{}, false},
  };
  for (const Case &c : cases) {
    std::vector<sockaddr_storage> list;
    for (const char *a : c.addresses) list.push_back(Address(a));
    EXPECT_EQ(PlainLoginAllowed(list), c.allowed) << c.addresses.size();
  }
  const ScopedNoLocalNetwork distant;
  EXPECT_FALSE(PlainLoginAllowed({Address("127.0.0.1")}));
}

struct EasyHandle {
  EasyHandle() : handle(curl_easy_init()) {}
  ~EasyHandle() { curl_easy_cleanup(handle); }
  CURL *handle;
};

// The handle is tied to the addresses the rule was decided on, and TLS is required exactly for
// a login that would leave the local network.
TEST(LoginSecurity, DecidesOnTheAddressesTheHandleIsTiedTo) {
  EasyHandle easy;
  ASSERT_NE(easy.handle, nullptr);
  {
    // The program's own rule: the loopback name is local, with every address it has.
    LoginSecurity security;
    ASSERT_EQ(security.Prepare(easy.handle, "localhost", 2525, true, false), CURLE_OK);
    EXPECT_FALSE(security.TlsRequired());
    ASSERT_FALSE(security.Addresses().empty());
    const std::string &entry = security.ResolveEntry();
    EXPECT_EQ(entry.rfind("localhost:2525:", 0), 0u) << entry;
    EXPECT_NE(entry.find("127.0.0.1"), std::string::npos) << entry;
    EXPECT_EQ(std::count(entry.begin(), entry.end(), ',') + 1,
              static_cast<long>(security.Addresses().size()));
  }
  struct Case {
    const char *host;
    bool login;
    bool distant;
    bool required;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false, false},   {"[::1]", true, false, false},
      {"127.0.0.1", true, true, true},     {"192.0.2.10", true, false, true},
      {"192.0.2.10", false, false, false}, {"10.1.2.3", true, false, false},
      {"localhost", true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.login ? " login" : " no login") +
                 (c.distant ? " distant" : ""));
    std::unique_ptr<ScopedNoLocalNetwork> rule;
    if (c.distant) rule = std::make_unique<ScopedNoLocalNetwork>();
    LoginSecurity security;
    ASSERT_EQ(security.Prepare(easy.handle, c.host, 25, c.login, false), CURLE_OK);
    EXPECT_EQ(security.TlsRequired(), c.required);
    // An address is connected to as it is.
    if (std::string(c.host) != "localhost") {
      EXPECT_TRUE(security.ResolveEntry().empty());
    }
  }
  LoginSecurity security;
  EXPECT_EQ(security.Prepare(easy.handle, "", 25, true, false), CURLE_COULDNT_RESOLVE_HOST);
}

// The server names of the settings as an address carries them. A percent sign would be decoded
// from the address (the name judged would not be the name reached): it stands only before the
// zone of an IPv6 address, which the address carries as "%25".
TEST(UrlHostName, AsciiFormAndBracketedIpv6Addresses) {
  struct Case {
    const char *name;
    const char *host;
  };
  const Case cases[] = {
      {"mail.example.jp", "mail.example.jp"},
      {"192.168.0.5", "192.168.0.5"},
      {"例え.example", "xn--r8jz45g.example"},
      {"メール.例え.jp", "xn--4dkua4c.xn--r8jz45g.jp"},
      {"fd77::5", "[fd77::5]"},
      {"[fd77::5]", "[fd77::5]"},
      {"::1", "[::1]"},
      {"fd77::5::1", ""},
      {"fe80::1%eth0", "[fe80::1%25eth0]"},
      {"[fe80::1%eth0]", "[fe80::1%25eth0]"},
      {"fe80::1%2", "[fe80::1%252]"},
      {"::1%lo", "[::1%25lo]"},
      {"fe80::1%", ""},
      {"fe80::1%eth0/x", ""},
      {"fe80::1%eth0%x", ""},
      {"fe80::1%interface-named-16", ""},
      {"fe80::1%interface-nam15", "[fe80::1%25interface-nam15]"},
      {"mail%2eexample.net", ""},
      {"mail.example.jp%", ""},
      {"例え%2e.example", ""},
      {"192.168.0.5%eth0", ""},
      {"mail.example.jp:25", ""},
      {"[]", ""},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(UrlHostName(c.name), c.host) << c.name;
}

class EnvironmentScope {
 public:
  EnvironmentScope(const char *name, const char *value) : name_(name) {
    wasSet_ = qEnvironmentVariableIsSet(name);
    previous_ = qgetenv(name);
    if (value == nullptr) {
      qunsetenv(name);
    } else {
      qputenv(name, value);
    }
  }
  ~EnvironmentScope() {
    if (wasSet_) {
      qputenv(name_, previous_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  const char *name_;
  bool wasSet_ = false;
  QByteArray previous_;
};

// As the curl tool reads them: CURL_CA_BUNDLE alone when set, else SSL_CERT_FILE and SSL_CERT_DIR.
TEST(LoginSecurity, CertificateAuthoritiesAsTheCurlToolReadsThem) {
  struct Case {
    const char *bundle, *file, *dir;
    std::string wantFile, wantDir;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "", ""},
      {"/ca/bundle.pem", "/ca/file.pem", "/ca/dir", "/ca/bundle.pem", ""},
      {nullptr, "/ca/file.pem", "/ca/dir", "/ca/file.pem", "/ca/dir"},
      {nullptr, nullptr, "/ca/dir", "", "/ca/dir"},
      {"", "/ca/file.pem", nullptr, "/ca/file.pem", ""},
  };
  for (const Case &c : cases) {
    const EnvironmentScope bundle("CURL_CA_BUNDLE", c.bundle);
    const EnvironmentScope file("SSL_CERT_FILE", c.file);
    const EnvironmentScope dir("SSL_CERT_DIR", c.dir);
    const CaLocations ca = CaLocationsFromEnvironment();
    EXPECT_EQ(ca.file, c.wantFile);
    EXPECT_EQ(ca.folder, c.wantDir);
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The memory of the servers that offered TLS, in a home of the test's own, in a run of its own.
class TlsMemoryTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    run_ = std::make_unique<ScopedTlsMemoryRun>();
    path_ = TlsMemoryPath();
    ASSERT_FALSE(path_.isEmpty());
    ASSERT_TRUE(path_.startsWith(Home()));
    folder_ = QFileInfo(path_).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder_));
    ASSERT_EQ(::chmod(QFile::encodeName(folder_).constData(), 0700), 0);
  }
  void TearDown() override {
    run_.reset();
    TempHome::TearDown();
  }

  void WriteMemory(const QByteArray &text) {
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path_).constData(), 0600), 0);
  }

  std::unique_ptr<ScopedTlsMemoryRun> run_;
  QString path_;
  QString folder_;
};

// Lines as the README describes them, also as a person edits them: the host in any case, host
// and port apart by tabs or several spaces; a server is remembered with its port only.
TEST_F(TlsMemoryTest, LinesAreMatchedAsAPersonWritesThem) {
  WriteMemory(
      "# Servers that have offered TLS\n"
      "Mail.Example.JP\t587\n"
      "   smtp.example.jp    25   \n"
      "\n"
      "[FE80::1%25eth0] 25\r\n");
  struct Case {
    const char *host;
    int port;
    bool remembered;
  };
  const Case cases[] = {
      {"mail.example.jp", 587, true},  {"MAIL.example.jp", 587, true},
      {"mail.example.jp", 25, false},  {"smtp.example.jp", 25, true},
      {"smtp.example.jp", 587, false}, {"other.example.jp", 25, false},
      {"[fe80::1%25eth0]", 25, true},  {"fe80::1%25eth0", 25, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(TlsRemembered(c.host, c.port), c.remembered) << c.host << " " << c.port;
  EXPECT_FALSE(TlsMemoryFailed());
  // What is remembered later is added beside the lines as they were written.
  ASSERT_TRUE(RememberTlsOffered("New.Example.JP", 465));
  EXPECT_TRUE(TlsRemembered("new.example.jp", 465));
  EXPECT_TRUE(TlsRemembered("mail.example.jp", 587));
  EXPECT_EQ(QFileInfo(path_).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// A memory that cannot be read or written whole fails closed: every server counts as
// remembered (no plain login goes anywhere) for the rest of the run, nothing is remembered
// through it, and the message window names the file once.
TEST_F(TlsMemoryTest, AMemoryThatCannotBeUsedFailsClosedAndIsNamedOnce) {
  const QString elsewhere = Tmp() + QStringLiteral("/elsewhere");
  const QByteArray line = "mail.example.jp 25\n";
  QByteArray large = "# " + QByteArray(520 * 1024, 'x') + "\n" + line;
  struct Case {
    const char *what;
    std::function<void()> make;
    const char *reason;  // a text the message holds
  };
  const Case cases[] = {
      {"a link to a file",
       [&] {
         WriteMemory(line);
         ASSERT_TRUE(QFile::rename(path_, elsewhere));
         ASSERT_TRUE(QFile::link(elsewhere, path_));
       },
       "シンボリックリンク"},
      {"a dangling link", [&] { ASSERT_TRUE(QFile::link(Tmp() + "/nothing", path_)); },
       "シンボリックリンク"},
      {"a link to /dev/null", [&] { ASSERT_TRUE(QFile::link("/dev/null", path_)); },
       "シンボリックリンク"},
      {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(path_)); }, "ファイルではありません"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path_).constData(), 0600), 0); },
       "ファイルではありません"},
      {"mode 000",
       [&] {
         WriteMemory(line);
         ASSERT_EQ(::chmod(QFile::encodeName(path_).constData(), 0), 0);
       },
       "読み込めません"},
      {"its lock a folder", [&] { ASSERT_TRUE(QDir().mkpath(path_ + ".lock")); }, ".lock"},
      {"a line after 512 KB", [&] { WriteMemory(large); }, "512 KB"},
      {"a line that is no server", [&] { WriteMemory("mail.example.jp:25\n"); },
       "mail.example.jp:25"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTlsMemoryRun run;
    c.make();
    RecordingNoticeSink sink;
    ScopedNoticeSink scope(&sink);
    EXPECT_TRUE(TlsRemembered("other.example.jp", 25));
    EXPECT_TRUE(TlsMemoryFailed());
    EXPECT_FALSE(RememberTlsOffered("other.example.jp", 587));
    EXPECT_TRUE(TlsRemembered("mail.example.jp", 25));
    ASSERT_TRUE(test::WaitUntil([&sink] { return !sink.texts.empty(); }, std::chrono::seconds(5)));
    test::WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_TRUE(sink.texts[0].contains(QDir::toNativeSeparators(path_)))
        << sink.texts[0].toStdString();
    EXPECT_TRUE(sink.texts[0].contains(QString::fromUtf8(c.reason))) << sink.texts[0].toStdString();
    // Left as it was for the user to look at.
    QFile::remove(elsewhere);
    QFile::remove(path_);
    QDir(path_).removeRecursively();
    QDir(path_ + ".lock").removeRecursively();
    QFile::remove(path_ + ".lock");
  }
  // A run whose memory works remembers and forgets nothing more than it was told.
  ScopedTlsMemoryRun run;
  EXPECT_FALSE(TlsRemembered("other.example.jp", 25));
  EXPECT_TRUE(CheckTlsMemory());
}

// A memory that cannot be written (a full disk) cannot keep a server that offers TLS: no plain
// login goes anywhere for the rest of the run, also once the disk has room again.
TEST_F(TlsMemoryTest, AFullDiskFailsTheMemoryClosed) {
  WriteMemory("# nothing remembered yet\n");
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  {
    ScopedWriteFaults full({0, {}});
    EXPECT_FALSE(RememberTlsOffered("mail.example.jp", 587));
  }
  EXPECT_TRUE(TlsMemoryFailed());
  EXPECT_TRUE(TlsRemembered("other.example.jp", 25));
  ASSERT_TRUE(test::WaitUntil([&sink] { return !sink.texts.empty(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(sink.texts[0].contains(LoadResString(StrId::kTlsMemoryUnwritable)));

  // Before a plain login the memory is written back: a full disk then refuses it as well.
  ScopedTlsMemoryRun next;
  ScopedWriteFaults full({0, {}});
  EXPECT_TRUE(TlsRemembered("other.example.jp", 25));
}

// The memory of another user (a folder shared with them) is theirs: not used.
TEST_F(TlsMemoryTest, AnotherUsersMemoryIsNotUsed) {
  QZ_REQUIRE_TEST_USERS(first, second);
  (void)first;
  WriteMemory("# nothing remembered\n");
  test::GiveTo(path_, second);
  EXPECT_FALSE(CheckTlsMemory());
  EXPECT_TRUE(TlsRemembered("never.example.jp", 25));
}

}  // namespace
}  // namespace qz
