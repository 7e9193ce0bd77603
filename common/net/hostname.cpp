#include "common/net/hostname.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace qz {
namespace {

// libcurl keeps at most 15 characters of a zone, the length of an interface name.
constexpr std::size_t kZoneMax = 15;

bool IsZoneCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::string UrlHostName(std::string_view name) {
  std::string_view bare = name;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  if (bare.empty()) return {};
  // A colon belongs to an IPv6 address only, which a zone may follow after its '%'.
  if (bare.find(':') != std::string_view::npos) {
    const std::size_t percent = bare.find('%');
    const std::string address(bare.substr(0, percent));
    in6_addr parsed{};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return {};
    if (percent == std::string_view::npos) return "[" + address + "]";
    const std::string_view zone = bare.substr(percent + 1);
    if (zone.empty() || zone.size() > kZoneMax ||
        !std::all_of(zone.begin(), zone.end(), IsZoneCharacter))
      return {};
    return "[" + address + "%25" + std::string(zone) + "]";
  }
  if (bare.find('%') != std::string_view::npos) return {};
  if (std::all_of(bare.begin(), bare.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(bare);
  // Converted here rather than by libcurl, whose conversion follows the process's locale.
  return QUrl::toAce(QString::fromUtf8(bare.data(), static_cast<qsizetype>(bare.size())))
      .toStdString();
}

std::string UrlHostZone(std::string_view urlHost) {
  const std::size_t at = urlHost.find("%25");
  if (at == std::string_view::npos) return {};
  std::string_view zone = urlHost.substr(at + 3);
  if (!zone.empty() && zone.back() == ']') zone.remove_suffix(1);
  return std::string(zone);
}

}  // namespace qz
