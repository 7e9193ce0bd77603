#include "common/net/loginsecurity.h"
#include "common/net/hostname.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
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
