// What the benchmarks that print ratios per round share: timed loops, which callgrind run with
// --collect-atstart=no counts alone (when the valgrind headers are installed), each loop's count
// dumped under its own name, and the median of the rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <ratio>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QZ_COLLECT() CALLGRIND_TOGGLE_COLLECT
#define QZ_DUMP(name) CALLGRIND_DUMP_STATS_AT(name)
#define QZ_UNDER_VALGRIND() RUNNING_ON_VALGRIND
#else
#define QZ_COLLECT() ((void)0)
#define QZ_DUMP(name) ((void)(name))
#define QZ_UNDER_VALGRIND() 0
#endif

namespace qz::bench {

// Under callgrind: the instructions counted since the last dump, written to a dump of their own
// named "<what> x<iterations>" (bench/instructions.py reads them). Nothing otherwise.
inline void DumpCount(const std::string &what, int iterations) {
  const std::string name = what + " x" + std::to_string(iterations);
  QZ_DUMP(name.c_str());
}

// Time per iteration of body over n iterations, in milliseconds (or the Period given).
template <typename Period = std::milli, typename Body>
double TimePerIteration(int n, Body &&body) {
  const auto start = std::chrono::steady_clock::now();
  QZ_COLLECT();
  for (int i = 0; i < n; ++i) body();
  QZ_COLLECT();
  return std::chrono::duration<double, Period>(std::chrono::steady_clock::now() - start).count() /
         n;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace qz::bench
