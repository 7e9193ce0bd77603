// The name the mail helper greets a server with: which host names are fully qualified domain
// names a greeting may carry, and the address literals of the local end.

#include "tools/qz800mail/greeting.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <string>

namespace qz::mail {
namespace {

TEST(GreetingName, OnlyAFullyQualifiedDomainNameInAsciiIsOne) {
  const std::string label63(63, 'a');
  struct Case {
    std::string name;
    bool fullyQualified;
  };
  const Case cases[] = {
      {"pc1.example.test", true},
      {"PC-1.Example.Test", true},
      {"xn--bro-pc-3ya.example.test", true},
      {"a.b", true},
      {label63 + ".example", true},
      {label63 + "a.example", false},  // a label of 64
      {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'd'), true},  // 253
      {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'd'), false},
      {"pc1", false},
      {"", false},
      {"My PC.example.test", false},
      {"my_pc.example.test", false},
      {"-pc1.example.test", false},
      {"pc1-.example.test", false},
      {"pc1..example.test", false},
      {".example.test", false},
      {"pc1.example.test.", false},  // the final dot is not part of the name
      {"192.0.2.1", false},
      {"pc1.123", false},
      {"büro-pc.example.test", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(IsFullyQualifiedName(c.name), c.fullyQualified) << c.name;
  }
}

TEST(GreetingName, AddressLiteralsOfBothFamilies) {
  sockaddr_storage address{};
  auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
  v4->sin_family = AF_INET;
  ASSERT_EQ(inet_pton(AF_INET, "192.0.2.1", &v4->sin_addr), 1);
  EXPECT_EQ(AddressLiteral(address), "[192.0.2.1]");
  address = sockaddr_storage{};
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
  v6->sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &v6->sin6_addr), 1);
  EXPECT_EQ(AddressLiteral(address), "[IPv6:2001:db8::1]");
  address = sockaddr_storage{};
  address.ss_family = AF_UNIX;
  EXPECT_EQ(AddressLiteral(address), "");
}

}  // namespace
}  // namespace qz::mail
