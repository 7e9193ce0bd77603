#pragma once
// The name the mail helper greets a mail server with (EHLO): the host's fully qualified domain
// name, or, for a host that has none, the address literal of the local end of the connection
// (RFC 5321, 4.1.1.1 and 4.1.3).

#include <sys/socket.h>

#include <string>
#include <string_view>

namespace qz::mail {

// Whether `name` is a fully qualified domain name in ASCII: two labels at least, each of 1 to 63
// letters, digits and hyphens that neither begins nor ends with a hyphen, the last not all
// digits (that would be an address), 253 characters at most. A final dot is not part of it.
bool IsFullyQualifiedName(std::string_view name);

// The host's fully qualified name in ASCII (an international name in its A-label form): the
// name the system gives the host when it is one, else the canonical name the resolver gives for
// it; empty when neither is one.
std::string HostDomainName();

// The address literal of an IPv4 or IPv6 address: "[192.0.2.1]", "[IPv6:2001:db8::1]". Empty
// for another kind of address.
std::string AddressLiteral(const sockaddr_storage &address);

}  // namespace qz::mail
