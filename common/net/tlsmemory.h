#pragma once
// The servers that have offered TLS, remembered in a file of the user's (as a browser remembers
// a site that asked for HTTPS): no later connection to one of them sends a login unencrypted,
// whatever that connection offers. The mail helper and the FTP upload share it.

#include <QString>

#include <string>

namespace qz {

// "tls_servers" in the user's state folder (the program's own data folder, beside the warning
// recovery files): one line per server, "HOST PORT", the host as the address carries it (the
// ASCII form of a name, an IPv6 address in brackets). Empty when the user has no home.
QString TlsMemoryPath();

// Whether the server at `host` and `port` has offered TLS before. A memory that is there but
// cannot be read counts as remembering every server.
bool TlsRemembered(const std::string &host, int port);

// Remembers that the server offered TLS; the file is made readable by its owner only. False when
// the memory cannot be written (said on the common logging category).
bool RememberTlsOffered(const std::string &host, int port);

}  // namespace qz
