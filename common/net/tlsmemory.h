#pragma once
// The servers that have offered TLS, remembered in a file of the user's (as a browser remembers
// a site that asked for HTTPS): no later connection to one of them sends a login unencrypted,
// whatever that connection offers. The mail helper and the FTP upload share it.
//
// The memory fails closed: once it cannot be read or written (a link, a folder or another kind
// of file in its place, another user's file, a lock that cannot be taken, a full disk, a line
// it cannot read), every server counts as remembered for the rest of the run, so that no plain
// login goes to any server, and the file is named once (SetTlsMemoryReporter).

#include <QString>

#include <functional>
#include <string>

namespace qz {

// "tls_servers" in the user's data folder (the program's own, beside the recovery journal; a
// private folder, common/privatefolder.h): one line per server, "HOST PORT", the host as the
// address carries it (the ASCII form of a name, an IPv6 address in brackets). Lines are matched
// as a person may write them: the host in any case, host and port apart by spaces or tabs;
// empty lines and lines starting with "#" say nothing. Empty when the user has no home.
QString TlsMemoryPath();

// Whether the server at `host` and `port` may not get a plain login: it has offered TLS before,
// or the memory has failed (also now: it is read, and written back, under its lock, before the
// answer is no).
bool TlsRemembered(const std::string &host, int port);

// Remembers that the server offered TLS; the file is made readable by its owner only. False when
// the memory cannot be written: it has failed then.
bool RememberTlsOffered(const std::string &host, int port);

// Looks at the memory as a whole (its folder, its lock, the file read whole): false when it has
// failed. The program does it at the start, away from the main thread.
bool CheckTlsMemory();

// Whether the memory has failed in this run.
bool TlsMemoryFailed();
// Counts the memory as failed without naming it again: the mail helper told by the program that
// the program's memory failed.
void SetTlsMemoryFailed();
// The memory failed in another process of the program's (the mail helper): failed here too,
// named once with that reason.
void TlsMemoryFailedInHelper();

// Where the failure of the memory is named, once per run, from any thread: `reason` in the
// program's language. Without a reporter it is logged (qz.common) and, in a program with an
// application object, put in the message window from the main thread. Returns the reporter
// installed before.
using TlsMemoryReporter = std::function<void(const QString &path, const QString &reason)>;
TlsMemoryReporter SetTlsMemoryReporter(TlsMemoryReporter reporter);

// For tests: a run of its own, the failure of the memory forgotten when it begins and ends.
class ScopedTlsMemoryRun {
 public:
  ScopedTlsMemoryRun();
  ~ScopedTlsMemoryRun();
  ScopedTlsMemoryRun(const ScopedTlsMemoryRun &) = delete;
  ScopedTlsMemoryRun &operator=(const ScopedTlsMemoryRun &) = delete;
};

}  // namespace qz
