// What the benchmarks that print ratios per round share: timed loops, which callgrind run with
// --collect-atstart=no counts alone (when the valgrind headers are installed), and the median of
// the rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <ratio>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QZ_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define QZ_COLLECT() ((void)0)
#endif

namespace qz::bench {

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
