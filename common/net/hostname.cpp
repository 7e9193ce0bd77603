#include "common/net/hostname.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace qz {

std::string UrlHostName(std::string_view name) {
  std::string_view bare = name;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  if (bare.empty()) return {};
  // A colon belongs to an IPv6 address only (a zone may follow its '%').
  if (bare.find(':') != std::string_view::npos) {
    const std::string address(bare.substr(0, bare.find('%')));
    in6_addr parsed{};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return {};
    return "[" + std::string(bare) + "]";
  }
  if (std::all_of(bare.begin(), bare.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(bare);
  // Converted here rather than by libcurl, whose conversion follows the process's locale.
  return QUrl::toAce(QString::fromUtf8(bare.data(), static_cast<qsizetype>(bare.size())))
      .toStdString();
}

}  // namespace qz
