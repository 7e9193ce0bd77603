// Loaded first (LD_PRELOAD) into a program under test: the resolver and the host name of the
// test. The name in QZ_TEST_RESOLVE_NAME (as the resolver is asked for it, in ASCII) is looked
// up as the addresses in QZ_TEST_RESOLVE_FIRST (one, or several apart by commas, in that order)
// the first time and as those in QZ_TEST_RESOLVE_LATER (default: the first) every later time;
// every other name as the system looks it up. With QZ_TEST_RESOLVE_HANG set, the look-up of that
// name never answers.
//
// With QZ_TEST_HOSTNAME set, the system's host name is that text (as UTF-8 bytes), and a look-up
// of that name finds 127.0.0.1 with the canonical name in QZ_TEST_CANONICAL_NAME, or nothing
// when that is not set (no look-up leaves the machine).

#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Lookup = int (*)(const char *, const char *, const addrinfo *, addrinfo **);

Lookup SystemLookup() {
  static const auto system = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return system;
}

// The numeric look-up of each address of `list` (apart by commas), chained in that order.
int LookUpAddresses(const char *list, const char *service, const addrinfo *hints,
                    addrinfo **result) {
  addrinfo numeric{};
  if (hints != nullptr) numeric = *hints;
  numeric.ai_flags = (numeric.ai_flags | AI_NUMERICHOST) & ~AI_CANONNAME;
  *result = nullptr;
  addrinfo **tail = result;
  const std::string addresses(list);
  std::size_t at = 0;
  while (at <= addresses.size()) {
    std::size_t comma = addresses.find(',', at);
    if (comma == std::string::npos) comma = addresses.size();
    const std::string address = addresses.substr(at, comma - at);
    addrinfo *found = nullptr;
    const int failed = SystemLookup()(address.c_str(), service, &numeric, &found);
    if (failed != 0) {
      if (*result != nullptr) freeaddrinfo(*result);
      *result = nullptr;
      return failed;
    }
    *tail = found;
    while (*tail != nullptr) tail = &(*tail)->ai_next;
    at = comma + 1;
  }
  return *result == nullptr ? EAI_NONAME : 0;
}

}  // namespace

extern "C" int gethostname(char *name, size_t length) {
  using Name = int (*)(char *, size_t);
  static const auto system = reinterpret_cast<Name>(dlsym(RTLD_NEXT, "gethostname"));
  const char *given = std::getenv("QZ_TEST_HOSTNAME");
  if (given == nullptr) return system == nullptr ? -1 : system(name, length);
  if (std::strlen(given) >= length) return -1;
  std::strcpy(name, given);
  return 0;
}

extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                           addrinfo **result) {
  static std::atomic<int> lookups{0};
  if (SystemLookup() == nullptr) return EAI_SYSTEM;
  const char *host = std::getenv("QZ_TEST_HOSTNAME");
  if (node != nullptr && host != nullptr && strcasecmp(node, host) == 0) {
    const char *canonical = std::getenv("QZ_TEST_CANONICAL_NAME");
    if (canonical == nullptr) return EAI_NONAME;
    const int failed = LookUpAddresses("127.0.0.1", service, hints, result);
    if (failed == 0 && hints != nullptr && (hints->ai_flags & AI_CANONNAME) != 0)
      (*result)->ai_canonname = strdup(canonical);
    return failed;
  }
  const char *name = std::getenv("QZ_TEST_RESOLVE_NAME");
  if (node == nullptr || name == nullptr || strcasecmp(node, name) != 0)
    return SystemLookup()(node, service, hints, result);
  if (std::getenv("QZ_TEST_RESOLVE_HANG") != nullptr) {
    for (;;) pause();
  }
  const char *first = std::getenv("QZ_TEST_RESOLVE_FIRST");
  const char *later = std::getenv("QZ_TEST_RESOLVE_LATER");
  const char *addresses = lookups++ == 0 || later == nullptr ? first : later;
  if (addresses == nullptr) return EAI_NONAME;
  return LookUpAddresses(addresses, service, hints, result);
}
