// Loaded first (LD_PRELOAD) into a program under test: the resolver of the test. The name in
// QZ_TEST_RESOLVE_NAME (as the resolver is asked for it, in ASCII) is looked up as the address in
// QZ_TEST_RESOLVE_FIRST the first time and as the one in QZ_TEST_RESOLVE_LATER (default: the
// first) every later time; every other name as the system looks it up. With QZ_TEST_RESOLVE_HANG
// set, the look-up of that name never answers.

#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                           addrinfo **result) {
  using Lookup = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
  static const auto system = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  static std::atomic<int> lookups{0};
  if (system == nullptr) return EAI_SYSTEM;
  const char *name = std::getenv("QZ_TEST_RESOLVE_NAME");
  if (node == nullptr || name == nullptr || strcasecmp(node, name) != 0)
    return system(node, service, hints, result);
  if (std::getenv("QZ_TEST_RESOLVE_HANG") != nullptr) {
    for (;;) pause();
  }
  const char *first = std::getenv("QZ_TEST_RESOLVE_FIRST");
  const char *later = std::getenv("QZ_TEST_RESOLVE_LATER");
  const char *address = lookups++ == 0 || later == nullptr ? first : later;
  if (address == nullptr) return EAI_NONAME;
  addrinfo numeric{};
  if (hints != nullptr) numeric = *hints;
  numeric.ai_flags = (numeric.ai_flags | AI_NUMERICHOST) & ~AI_CANONNAME;
  return system(address, service, &numeric, result);
}
