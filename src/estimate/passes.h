// The two passes over the Boltzmann-factor matrix c that every iteration of
// either stage makes: the sums P along each data point's row, and the sums
// F down each window's column. They are the whole of an iteration's memory
// traffic on large data, so they are written to run at the speed of a
// plain read of c, while every sum keeps the order the equations give it.
#pragma once

#include <cstddef>

#include "runstate.h"

namespace umbra {

namespace passes {

// Above this size c streams from memory rather than from the caches.
constexpr std::size_t cachedbytes = std::size_t(16) << 20;

// How far ahead of the rows being summed the next ones are asked for, in
// doubles (2 KiB). The hardware prefetcher alone leaves a pass over c a
// fifth slower than a plain read when it streams from memory.
constexpr std::size_t ahead = 256;

inline void hint(const double* c, std::size_t at, std::size_t count,
                 std::size_t size) noexcept {
  // One hint per cache line of [at, at + count), none beyond the array.
  const std::size_t end = at + count < size ? at + count : size;
  for (std::size_t k = at; k < end; k += 8) __builtin_prefetch(c + k);
}

// `lanes` rows side by side: independent addition chains hide each one's
// latency, and every sum still runs over i = 0 .. L-1 in order from 0.0, so
// the grouping does not change a bit. each(t, P) is called for t ascending.
template <std::size_t lanes, bool stream, class Each>
void rowsweep(const double* nf, const double* c, std::size_t L, std::size_t N,
              Each& each) {
  const std::size_t size = N * L;
  std::size_t t = 0;
  for (; t + lanes <= N; t += lanes) {
    const double* r = c + t * L;
    if constexpr (stream) hint(c, t * L + ahead, lanes * L, size);
    double a[lanes];
    for (std::size_t j = 0; j < lanes; ++j) a[j] = 0.0;
    for (std::size_t i = 0; i < L; ++i) {
      const double x = nf[i];
      for (std::size_t j = 0; j < lanes; ++j) a[j] += x * r[j * L + i];
    }
    for (std::size_t j = 0; j < lanes; ++j) each(t + j, a[j]);
  }
  for (; t < N; ++t) {
    const double* r = c + t * L;
    double a = 0.0;
    for (std::size_t i = 0; i < L; ++i) a += nf[i] * r[i];
    each(t, a);
  }
}

template <bool stream, class Weight>
void columnsweep(double* F, const double* c, std::size_t L, std::size_t N,
                 Weight& weight) {
  const std::size_t size = N * L;
  for (std::size_t i = 0; i < L; ++i) F[i] = 0.0;
  for (std::size_t t = 0; t < N; ++t) {
    const double* r = c + t * L;
    if constexpr (stream) hint(c, t * L + ahead, L, size);
    const double pt = weight(t);
    for (std::size_t i = 0; i < L; ++i) F[i] += pt * r[i];
  }
}

}  // namespace passes

// For every data point t ascending, each(t, P) with P the sum over windows
// i ascending of nf[i]*c[t][i], nf[i] = n[i]*f[i] formed beforehand. each is
// called as soon as its row is summed, so that the work done with P overlaps
// the loads of the next rows.
template <class Each>
void forrowsums(const runstate& s, Each&& each) {
  const std::size_t L = s.windows();
  const std::size_t N = s.rows();
  const double* nf = s.nf.data();
  const double* c = s.c.data();
  // Streaming from memory, four rows at a time keep up with the loads;
  // within the caches, where the additions set the pace, eight chains are
  // the faster.
  if (s.c.size() * sizeof(double) > passes::cachedbytes)
    passes::rowsweep<4, true>(nf, c, L, N, each);
  else
    passes::rowsweep<8, false>(nf, c, L, N, each);
}

// F[i], the sum over data points t ascending of weight(t)*c[t][i], for every
// window at once: one pass along the rows keeps each window's order over t.
// weight(t) is called once per data point, t ascending.
template <class Weight>
void forcolumnsums(runstate& s, Weight&& weight) {
  const std::size_t L = s.windows();
  const std::size_t N = s.rows();
  if (s.c.size() * sizeof(double) > passes::cachedbytes)
    passes::columnsweep<true>(s.F.data(), s.c.data(), L, N, weight);
  else
    passes::columnsweep<false>(s.F.data(), s.c.data(), L, N, weight);
}

// F[i] of the weights p as they stand.
inline void columnsums(runstate& s) {
  const double* p = s.p.data();
  forcolumnsums(s, [p](std::size_t t) { return p[t]; });
}

}  // namespace umbra
