#pragma once
// How long a mail may take: the waits of the mail helper (tools/qz800mail) for a server's
// replies, as RFC 5321 (4.5.3.2) gives them, and the program's wait for the helper above them.
// The helper and the program read them here, so that the program names the wait the helper
// kept and its own wait stays above the helper's.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace qz {

// The connection to a server (its name looked up and connected).
constexpr std::int64_t kMailConnectWaitMs = 5'000;
// Each reply to a command, the server's greeting included.
constexpr std::int64_t kMailReplyWaitMs = 5 * 60 * 1000;
// The reply to the final dot of the mail: a server that scans the mail's content answers late.
constexpr std::int64_t kMailFinalDotWaitMs = 10 * 60 * 1000;
// The helper's whole run, above those; it ends itself there.
constexpr std::int64_t kMailHelperRunLimitMs = 15 * 60 * 1000;
// The program's wait for the helper's result, above the helper's own limit.
constexpr std::int64_t kMailHelperWaitMs = kMailHelperRunLimitMs + 60'000;

// The reply waits can be shortened (never lengthened) through the environment, which the helper
// inherits from the program: QZ800MAIL_REPLY_WAIT_MS and QZ800MAIL_FINAL_DOT_WAIT_MS.
inline std::int64_t MailWaitFromEnvironment(const char *name, std::int64_t fallback) {
  const char *text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char *end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0) return fallback;
  return std::min<std::int64_t>(value, fallback);
}

inline std::int64_t MailReplyWaitMs() {
  return MailWaitFromEnvironment("QZ800MAIL_REPLY_WAIT_MS", kMailReplyWaitMs);
}

inline std::int64_t MailFinalDotWaitMs() {
  return MailWaitFromEnvironment("QZ800MAIL_FINAL_DOT_WAIT_MS", kMailFinalDotWaitMs);
}

}  // namespace qz
