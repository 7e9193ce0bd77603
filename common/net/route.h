#pragma once
// Which local address a connection to a server goes out from, as the system routes it: the mail
// helper names it in its greeting, the FTP upload listens on it in active mode.

#include <sys/socket.h>

#include <string_view>

namespace qz {

// The interface index of an IPv6 zone (an interface name, or its number); 0 for none or for a
// name the system does not know.
unsigned ZoneIndex(std::string_view zone);

// The local address a connection to `server` goes out from (a datagram socket connected to it;
// nothing is sent). A link-local IPv6 address without its interface takes `scope`. False when
// there is no route.
bool RouteSource(const sockaddr_storage &server, unsigned scope, sockaddr_storage &local);

}  // namespace qz
