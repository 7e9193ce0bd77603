#include "tools/qz800mail/greeting.h"

#include <QString>
#include <QUrl>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace qz::mail {
namespace {

constexpr std::size_t kNameMax = 253;
constexpr std::size_t kLabelMax = 63;

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The labels of `name` are letters, digits and hyphens, 1 to 63 of them, with no hyphen at
// either end; `labels` receives how many there are.
bool HasHostLabels(std::string_view name, int &labels) {
  labels = 0;
  if (name.empty() || name.size() > kNameMax) return false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t dot = name.find('.', at);
    const std::string_view label =
        name.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (label.empty() || label.size() > kLabelMax || label.front() == '-' || label.back() == '-')
      return false;
    for (const char c : label) {
      if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') return false;
    }
    ++labels;
    if (dot == std::string_view::npos) return true;
    at = dot + 1;
  }
}

// `name` without its final dot, in ASCII (an international name in its A-label form); empty
// when it has no ASCII form.
std::string AsciiName(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (IsAscii(name)) return name;
  const std::string ace =
      QUrl::toAce(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))
          .toStdString();
  return IsAscii(ace) ? ace : std::string();
}

}  // namespace

bool IsFullyQualifiedName(std::string_view name) {
  int labels = 0;
  if (!HasHostLabels(name, labels) || labels < 2) return false;
  const std::string_view last = name.substr(name.rfind('.') + 1);
  return !std::all_of(last.begin(), last.end(),
                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string HostDomainName() {
  char buffer[256] = {0};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  const std::string name = AsciiName(buffer);
  if (IsFullyQualifiedName(name)) return name;
  // A name of one label is looked up for the name it stands for (the hosts file's first name,
  // the domain's search list); anything else that is no host name is not looked up at all.
  int labels = 0;
  if (!HasHostLabels(name, labels)) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo *found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  std::string canonical;
  if (found->ai_canonname != nullptr) canonical = AsciiName(found->ai_canonname);
  ::freeaddrinfo(found);
  return IsFullyQualifiedName(canonical) ? canonical : std::string();
}

std::string AddressLiteral(const sockaddr_storage &address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.ss_family == AF_INET) {
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return {};
    return std::string("[") + text + "]";
  }
  if (address.ss_family != AF_INET6) return {};
  const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
  if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return {};
  return std::string("[IPv6:") + text + "]";
}

}  // namespace qz::mail
