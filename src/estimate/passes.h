// The passes over the Boltzmann-factor matrix c that every iteration of
// either stage makes, serial and on the run's team of threads (workers.h):
// the sums P along each data point's row, the sums F down each window's
// column, and the block pipeline, ordered sums and reductions the stages
// build on. Every figure they give is the same at every thread count.
//
// The contract of every pass here:
// - P of data point t is the sum over windows i = 0 .. L-1 ascending, from
//   0.0, of nf[i]*c[t][i] (nf[i] = n[i]*f[i] formed beforehand); F of window i
//   is the sum over data points t = 0 .. N-1 ascending, from 0.0, of
//   weight(t)*c[t][i]. No term is skipped, rescaled or summed pairwise, and no
//   partial sums are combined: rows are split among threads (each row summed
//   whole by one thread), columns are split among threads by groups of
//   columns (each column summed whole, t ascending, by one thread).
// - Work is cut by the data: blocks of rows whose size depends on L alone
//   (blockrows), groups of columns, fixed chunks given by the caller. Never by
//   the number of threads.
// - forblocks(team, n, block, work, ordered) calls work(begin, end, slot) for
//   the blocks [0, block), [block, 2 block), ... of [0, n), concurrently, and
//   ordered(begin, end, slot) once per block, in ascending order, one at a
//   time, each after that block's work has returned. The ordered calls of
//   early blocks overlap the work of later ones, so a sum in data-point order
//   (Pt, the marginal-likelihood sums, the result rows written in order)
//   costs no pass of its own. slot (below inflight) names a per-block buffer:
//   no two blocks whose ordered call is pending share a slot.
// - Callbacks run concurrently on different threads: work, each, weight and
//   term must only write what belongs to their own rows (or slot), and
//   weight(t) and term(t) must be pure (a column pass calls weight(t) once per
//   group of columns). ordered calls are serialised and see everything that
//   the work of their block and the ordered calls before them wrote.
// - The serial forms (forrowsums, forcolumnsums) call each(t, P) and
//   weight(t) once per data point, t ascending, on the calling thread, as the
//   one-thread run does.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "estimate/workers.h"
#include "runstate.h"

namespace umbra {

namespace passes {

// Above this size c streams from memory rather than from the caches.
constexpr std::size_t cachedbytes = std::size_t(16) << 20;

// How far ahead of the rows being summed the next ones are asked for, in
// doubles (2 KiB). The hardware prefetcher alone leaves a pass over c a
// fifth slower than a plain read when it streams from memory.
constexpr std::size_t ahead = 256;

// Below this many factors a pass runs on the calling thread: handing it to
// the team would cost more than it saves.
constexpr std::size_t parallelfactors = std::size_t(1) << 15;

// Blocks whose ordered call may be pending at once (forblocks), and so the
// number of per-block buffers a caller needs.
constexpr std::size_t inflight = 32;

// Rows per block of a parallel row pass: about 256 KiB of c, at least one
// row. A function of L alone.
constexpr std::size_t blockrows(std::size_t L) noexcept {
  return L >= 32768 ? 1 : 32768 / (L == 0 ? 1 : L);
}

// Columns per group of a parallel column pass: one cache line of a row.
constexpr std::size_t groupcolumns = 8;

inline void hint(const double* c, std::size_t at, std::size_t count,
                 std::size_t size) noexcept {
  // One hint per cache line of [at, at + count), none beyond the array.
  const std::size_t end = at + count < size ? at + count : size;
  for (std::size_t k = at; k < end; k += 8) __builtin_prefetch(c + k);
}

// Rows [first, last) `lanes` side by side: independent addition chains hide
// each one's latency, and every sum still runs over i = 0 .. L-1 in order
// from 0.0, so the grouping does not change a bit. each(t, P) is called for
// t ascending. size is the whole of c, for the prefetch bound.
template <std::size_t lanes, bool stream, class Each>
void rowsweep(const double* nf, const double* c, std::size_t L,
              std::size_t first, std::size_t last, std::size_t size,
              Each& each) {
  std::size_t t = first;
  for (; t + lanes <= last; t += lanes) {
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
  for (; t < last; ++t) {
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

// Columns [first, last) of F, at most groupcolumns of them, t ascending.
template <class Weight>
void columngroup(double* F, const double* c, std::size_t L, std::size_t N,
                 std::size_t first, std::size_t last, Weight& weight) {
  double a[groupcolumns];
  const std::size_t width = last - first;
  for (std::size_t j = 0; j < groupcolumns; ++j) a[j] = 0.0;
  const double* r = c + first;
  if (width == groupcolumns) {
    for (std::size_t t = 0; t < N; ++t, r += L) {
      const double pt = weight(t);
      for (std::size_t j = 0; j < groupcolumns; ++j) a[j] += pt * r[j];
    }
  } else {
    for (std::size_t t = 0; t < N; ++t, r += L) {
      const double pt = weight(t);
      for (std::size_t j = 0; j < width; ++j) a[j] += pt * r[j];
    }
  }
  for (std::size_t j = 0; j < width; ++j) F[first + j] = a[j];
}

// The hand-over between the blocks of forblocks: which blocks' work is done,
// how many have had their ordered call, and who is making those calls.
struct blockorder {
  std::atomic<std::size_t> done[inflight];  // block + 1 once its work returned
  std::atomic<std::size_t> finished{0};     // blocks whose ordered call ran
  std::atomic<bool> owner{false};           // a thread is making ordered calls
  std::atomic<bool> failed{false};
  event progress;                           // bumped when finished moves

  blockorder() noexcept {
    for (auto& d : done) d.store(0, std::memory_order_relaxed);
  }

  // Makes every ordered call that is due, unless another thread is making
  // them; that thread then sees what this one marked done.
  template <class Ordered>
  void drive(std::size_t blocks, Ordered& ordered) {
    for (;;) {
      if (owner.exchange(true, std::memory_order_seq_cst)) return;
      std::size_t f = finished.load(std::memory_order_relaxed);
      const std::size_t before = f;
      try {
        while (f < blocks &&
               done[f % inflight].load(std::memory_order_seq_cst) == f + 1) {
          ordered(f);
          ++f;
          finished.store(f, std::memory_order_release);
        }
      } catch (...) {
        failed.store(true, std::memory_order_seq_cst);
        owner.store(false, std::memory_order_seq_cst);
        progress.bump();
        throw;
      }
      owner.store(false, std::memory_order_seq_cst);
      if (f != before) progress.bump();
      if (!(f < blocks &&
            done[f % inflight].load(std::memory_order_seq_cst) == f + 1))
        return;
    }
  }
};

}  // namespace passes

// ---- the block pipeline ---------------------------------------------------

// See the contract at the top. work(begin, end, slot), then, in block order,
// ordered(begin, end, slot). On one thread (or n small enough for one block)
// the blocks run one after another, each ordered call right after its work.
template <class Work, class Ordered>
void forblocks(const workers& team, std::size_t n, std::size_t block,
               Work&& work, Ordered&& ordered) {
  if (n == 0) return;
  if (block == 0) block = 1;
  const std::size_t blocks = (n + block - 1) / block;
  if (blocks == 1 || team.available() <= 1) {
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t begin = b * block;
      const std::size_t end = std::min(n, begin + block);
      work(begin, end, b % passes::inflight);
      ordered(begin, end, b % passes::inflight);
    }
    return;
  }
  passes::blockorder order;
  auto call = [&](std::size_t b) {
    const std::size_t begin = b * block;
    const std::size_t end = std::min(n, begin + block);
    ordered(begin, end, b % passes::inflight);
  };
  team.run(blocks, [&](std::size_t b) {
    // The slot of block b is free once block b - inflight has had its call.
    waitfor(order.progress, [&] {
      return order.failed.load(std::memory_order_acquire) ||
             b < order.finished.load(std::memory_order_acquire) +
                     passes::inflight;
    });
    if (order.failed.load(std::memory_order_acquire)) return;
    const std::size_t begin = b * block;
    const std::size_t end = std::min(n, begin + block);
    try {
      work(begin, end, b % passes::inflight);
    } catch (...) {
      order.failed.store(true, std::memory_order_seq_cst);
      order.progress.bump();
      throw;
    }
    order.done[b % passes::inflight].store(b + 1, std::memory_order_seq_cst);
    order.drive(blocks, call);
  });
}

// Blocks of [0, n) with no ordered part: work(begin, end) concurrently.
template <class Work>
void forblocks(const workers& team, std::size_t n, std::size_t block,
               Work&& work) {
  if (n == 0) return;
  if (block == 0) block = 1;
  const std::size_t blocks = (n + block - 1) / block;
  team.run(blocks, [&](std::size_t b) {
    const std::size_t begin = b * block;
    work(begin, std::min(n, begin + block));
  });
}

// The sum over t = 0 .. n-1 ascending, from 0.0, of term(t): the terms are
// formed concurrently into scratch (n doubles, for instance a work array of
// the run state that the caller does not need meanwhile), and added in order
// as their blocks are ready.
template <class Term>
double orderedsum(const workers& team, std::size_t n, double* scratch,
                  Term&& term, std::size_t block = 4096) {
  double sum = 0.0;
  forblocks(
      team, n, block,
      [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t t = begin; t < end; ++t) scratch[t] = term(t);
      },
      [&](std::size_t begin, std::size_t end, std::size_t) {
        double a = sum;
        for (std::size_t t = begin; t < end; ++t) a = a + scratch[t];
        sum = a;
      });
  return sum;
}

// A deterministic reduction: partial(begin, end) over fixed chunks of
// [0, n), concurrently, then acc = combine(acc, partial) in chunk order from
// init. The result depends on chunk, never on the number of threads.
template <class T, class Partial, class Combine>
T reduce(const workers& team, std::size_t n, std::size_t chunk, T init,
         Partial&& partial, Combine&& combine) {
  T acc = init;
  T parts[passes::inflight];
  forblocks(
      team, n, chunk,
      [&](std::size_t begin, std::size_t end, std::size_t slot) {
        parts[slot] = partial(begin, end);
      },
      [&](std::size_t, std::size_t, std::size_t slot) {
        acc = combine(acc, parts[slot]);
      });
  return acc;
}

// The smallest t in [0, n) for which test(t) holds, n when there is none.
// test may be skipped for indices above one already found.
template <class Test>
std::size_t firstindex(const workers& team, std::size_t n, Test&& test,
                       std::size_t block = 4096) {
  std::atomic<std::size_t> found{n};
  forblocks(team, n, block, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      if (t >= found.load(std::memory_order_relaxed)) return;
      if (test(t)) {
        std::size_t seen = found.load(std::memory_order_relaxed);
        while (t < seen &&
               !found.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
        }
        return;
      }
    }
  });
  return found.load(std::memory_order_relaxed);
}

// ---- sums along the rows --------------------------------------------------

// P of the rows [first, last) on the calling thread, each(t, P) for t
// ascending, with the current nf.
template <class Each>
void rowsums(const runstate& s, std::size_t first, std::size_t last,
             Each&& each) {
  const std::size_t L = s.windows();
  const double* nf = s.nf.data();
  const double* c = s.c.data();
  const std::size_t size = s.c.size();
  // Streaming from memory, four rows at a time keep up with the loads;
  // within the caches, where the additions set the pace, eight chains are
  // the faster.
  if (size * sizeof(double) > passes::cachedbytes)
    passes::rowsweep<4, true>(nf, c, L, first, last, size, each);
  else
    passes::rowsweep<8, false>(nf, c, L, first, last, size, each);
}

// For every data point t ascending, each(t, P) with P the sum over windows
// i ascending of nf[i]*c[t][i], nf[i] = n[i]*f[i] formed beforehand. each is
// called as soon as its row is summed, so that the work done with P overlaps
// the loads of the next rows. Serial: on the calling thread.
template <class Each>
void forrowsums(const runstate& s, Each&& each) {
  rowsums(s, 0, s.rows(), each);
}

// The row sums on the team: each(t, P) for every t, concurrently for rows of
// different blocks (t ascending within a block), and ordered(begin, end) for
// the blocks in ascending order, one at a time, after each(t, P) has returned
// for every t of the block (see forblocks).
template <class Each, class Ordered>
void parallelrowsums(const runstate& s, Each&& each, Ordered&& ordered) {
  const std::size_t N = s.rows();
  const std::size_t block =
      s.c.size() < passes::parallelfactors ? N : passes::blockrows(s.windows());
  forblocks(
      s.team, N, block,
      [&](std::size_t begin, std::size_t end, std::size_t) {
        rowsums(s, begin, end, each);
      },
      [&](std::size_t begin, std::size_t end, std::size_t) {
        ordered(begin, end);
      });
}

// ---- sums down the columns ------------------------------------------------

// F[i], the sum over data points t ascending of weight(t)*c[t][i], for every
// window at once: one pass along the rows keeps each window's order over t.
// weight(t) is called once per data point, t ascending. Serial.
template <class Weight>
void forcolumnsums(runstate& s, Weight&& weight) {
  const std::size_t L = s.windows();
  const std::size_t N = s.rows();
  if (s.c.size() * sizeof(double) > passes::cachedbytes)
    passes::columnsweep<true>(s.F.data(), s.c.data(), L, N, weight);
  else
    passes::columnsweep<false>(s.F.data(), s.c.data(), L, N, weight);
}

// The same sums F on the team: the windows split into groups of
// groupcolumns, each group summed over all t by one thread. weight(t) must
// be pure: it is called once per data point and group, concurrently.
template <class Weight>
void parallelcolumnsums(runstate& s, Weight&& weight) {
  const std::size_t L = s.windows();
  const std::size_t N = s.rows();
  const std::size_t groups =
      (L + passes::groupcolumns - 1) / passes::groupcolumns;
  if (groups <= 1 || s.c.size() < passes::parallelfactors ||
      s.team.available() <= 1) {
    forcolumnsums(s, weight);
    return;
  }
  double* F = s.F.data();
  const double* c = s.c.data();
  s.team.run(groups, [&](std::size_t g) {
    const std::size_t first = g * passes::groupcolumns;
    const std::size_t last = std::min(L, first + passes::groupcolumns);
    passes::columngroup(F, c, L, N, first, last, weight);
  });
}

// F[i] of the weights p as they stand, on the team.
inline void columnsums(runstate& s) {
  const double* p = s.p.data();
  parallelcolumnsums(s, [p](std::size_t t) { return p[t]; });
}

}  // namespace umbra
