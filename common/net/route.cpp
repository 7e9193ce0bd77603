/*
 * Finds the local address the system would send from to reach a server, and turns an IPv6 zone
 * text into an interface index. RouteSource connects a datagram socket, which picks a route
 * without sending anything, then reads the socket's own address back.
 */
#include "common/net/route.h"

#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace qz {

unsigned ZoneIndex(std::string_view zone) {
  const std::string text(zone);
  if (text.empty()) return 0;
  // A zone of digits only is the index itself ("3" gives 3); anything else is looked up as an
  // interface name, 0 when unknown.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
  return ::if_nametoindex(text.c_str());
}

bool RouteSource(const sockaddr_storage &server, unsigned scope, sockaddr_storage &local) {
  if (server.ss_family != AF_INET && server.ss_family != AF_INET6) return false;
  sockaddr_storage to = server;
  socklen_t size = sizeof(sockaddr_in);
  if (to.ss_family == AF_INET6) {
    size = sizeof(sockaddr_in6);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&to);
    // A link-local address cannot be routed without its interface, so `scope` fills in only a
    // missing one.
    if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) && v6->sin6_scope_id == 0) v6->sin6_scope_id = scope;
  }
  const int probe = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  local = sockaddr_storage{};
  socklen_t localSize = sizeof local;
  const bool routed = ::connect(probe, reinterpret_cast<const sockaddr *>(&to), size) == 0 &&
                      ::getsockname(probe, reinterpret_cast<sockaddr *>(&local), &localSize) == 0 &&
                      local.ss_family == to.ss_family;
  ::close(probe);
  return routed;
}

}  // namespace qz
