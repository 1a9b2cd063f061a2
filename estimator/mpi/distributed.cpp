#include "mpi/distributed.h"
#include "mpi/shares.h"
#include "mpi/streamchain.h"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "data/passes.h"
#include "driver.h"
#include "estimate/selfconsistent.h"
#include "input/readdata.h"
#include "input/readpoints.h"
#include "input/restart.h"
#include "options.h"
#include "output.h"
#include "output/results.h"
#include "runstate.h"
#include "sampling/drawahead.h"
#include "sampling/gibbs.h"
#include "sampling/marginal.h"
#include "sampling/random.h"
#include "signals.h"

namespace umbra::mpi {

bool collective = false;
bool agreedstop = false;
bool threadmultiple = false;

namespace {

const MPI_Comm comm = MPI_COMM_WORLD;

// Message tags: one per kind of exchange, so that no two can be confused.
enum tag : int { tagsum = 1, tagcolumns = 2, tagrows = 3, tagfirstgroup = 16 };

// This rank and its share of the N data points.
struct world {
  int rank = 0;
  int size = 1;
  std::size_t N = 0;                 // the data points of the whole input
  std::size_t first = 0, last = 0;  // global rows [first, last)
  // Where row `first` stands in this rank's arrays: at first when every
  // rank holds every row, at 0 when the rank holds its share alone
  // (shared). Local rows [lo, hi()) are the share; global(t) the row.
  std::size_t lo = 0;
  bool shared = false;
  // Rank 0, with a share alone: every weight, gathered for the restart file
  // (and, for a marginal likelihood taken from logarithms, every C and a
  // scratch array).
  array<double> wholep, wholeC, wholescratch;
  bool tagsums = false;              // --tag-sums: every rank sums them
  bool overlap = false;              // --overlap (its file rank 0's alone)
  // Whether the input is a regular file that every rank opens; else rank 0
  // alone reads it from `source` (standard input, or an --input such as a
  // pipe, which only one reader may take).
  bool fileinput = false;
  int source = 0;
  // --harmonic: the windows of every group of columns (passes.h,
  // groupcolumns) as a bias of their own, whose factors are bit for bit
  // those of the whole bias for those windows (harmonic.h).
  std::vector<harmonicbias> groupbias;
  std::size_t count() const noexcept { return last - first; }
  std::size_t hi() const noexcept { return lo + count(); }
  std::size_t global(std::size_t t) const noexcept { return t - lo + first; }
  bool lastrank() const noexcept { return rank + 1 == size; }
};

// Runs f on rank 0 alone (a file only rank 0 makes or writes); an error
// there is every rank's error, with rank 0's message (agreed, shares.h: not
// MPI_Abort, which could end rank 0 before it writes the message).
template <class F>
void onrankzero(const world& w, F&& f) {
  agreed(comm, [&] {
    if (w.rank == 0) f();
  });
}

// A stop signal that any rank has taken, agreed at a clean point: every
// rank then stops here, with the same signal.
bool stopagreed() {
  int mine = stopsignal();
  int any = 0;
  MPI_Allreduce(&mine, &any, 1, MPI_INT, MPI_MAX, comm);
  if (any == 0) return false;
  int expected = 0;
  stopdetail::noted.compare_exchange_strong(expected, any);
  agreedstop = true;
  return true;
}

// The data on every rank: the --input file, which every rank opens, or
// standard input, which rank 0 reads and broadcasts block by block into a
// file in memory on every rank. fd() is the descriptor to read.
class sharedinput {
 public:
  sharedinput(const runstate& s, const world& w) {
    if (w.fileinput) {
      file_ = std::make_unique<inputfile>(s.input, 0);
      fd_ = file_->fd();
      return;
    }
    fd_ = ::memfd_create("umbra-input", MFD_CLOEXEC);
    const int made = fd_ < 0 ? errno : 0;
    owned_ = fd_ >= 0;
    // Rank 0 reads standard input a block at a time and broadcasts each
    // block as it comes (its size first: 0 at the end); every rank puts the
    // blocks into its file in memory.
    constexpr std::size_t blocksize = std::size_t(1) << 20;
    std::vector<char> block(blocksize);
    int failed = 0;
    for (;;) {
      std::uint64_t size = 0;
      // (A failed read ends the input here, as its end would.)
      int unread = 0;
      if (w.rank == 0) size = readblock(w.source, block.data(), blocksize, unread);
      MPI_Bcast(&size, 1, MPI_UINT64_T, 0, comm);
      if (size == 0) break;
      MPI_Bcast(block.data(), int(size), MPI_CHAR, 0, comm);
      if (failed == 0 && owned_) failed = writeall(fd_, block.data(), std::size_t(size));
    }
    if (!owned_) failed = made;
    // (A failure on any rank is every rank's: none may go on alone.)
    int any = 0;
    MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, comm);
    failed = any;
    if (failed != 0)
      throw error(std::string("cannot hold the data in memory: ") + std::strerror(failed));
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~sharedinput() {
    if (owned_) ::close(fd_);
  }
  int fd() const noexcept { return fd_; }

 private:
  std::unique_ptr<inputfile> file_;
  int fd_ = 0;
  bool owned_ = false;
};

// ---- the passes on the share --------------------------------------------

// each(t, P) for the rows of this rank's share (local t), on the team.
template <class Each>
void sharerowsums(runstate& s, const world& w, Each&& each) {
  const std::size_t n = w.count();
  const std::size_t L = s.windows();
  if (n * L < passes::parallelfactors || s.team.available() <= 1) {
    rowsums(s, w.lo, w.hi(), each);
    return;
  }
  forblocks(
      s.team, n, passes::blockrows(L),
      [&](std::size_t b, std::size_t e, std::size_t) {
        rowsums(s, w.lo + b, w.lo + e, each);
      },
      [](std::size_t, std::size_t, std::size_t) {});
}

// f(begin, end) for blocks of the share's rows (local), on the team.
template <class F>
void shareblocks(runstate& s, const world& w, F&& f) {
  const std::size_t n = w.count();
  if (n * s.windows() < passes::parallelfactors || s.team.available() <= 1) {
    if (n > 0) f(w.lo, w.hi());
    return;
  }
  forblocks(s.team, n, 4096, [&](std::size_t b, std::size_t e) { f(w.lo + b, w.lo + e); });
}

// The sum over every data point t ascending, from 0.0, of p[t], one chain
// through the ranks.
double orderedtotal(const runstate& s, const world& w) {
  double a[1];
  const double* p = s.p.data();
  orderedchains(comm, tagsum, a, [&](double (&v)[1]) {
    double sum = v[0];
    for (std::size_t t = w.lo; t < w.hi(); ++t) sum = sum + p[t];
    v[0] = sum;
  });
  return a[0];
}

// F[i], the sum over t ascending from 0.0 of weight(t)*c[t][i]: each column
// one chain, handed from rank to rank. The groups of columns go in batches
// (as many groups as the team has threads): rank r sums a batch over its
// rows as soon as rank r - 1 has passed on that batch's sums, so the ranks
// work on different batches at once; the last rank's sums go to every rank.
template <class Weight>
void batchcolumnsums(runstate& s, const world& w, Weight&& weight) {
  const std::size_t L = s.windows();
  const std::size_t groups = (L + passes::groupcolumns - 1) / passes::groupcolumns;
  double* F = s.F.data();
  // (The same choice on every rank: it depends on L and the library alone.
  // At most chunkedgroups groups, so that the tags stay far below the
  // smallest MPI_TAG_UB there may be, 32767.)
  if (!s.stored() && !w.groupbias.empty() && threadmultiple &&
      groups <= passes::chunkedgroups) {
    // Computed factors, a group of windows at a time: each group's chain
    // received from the rank before, its factors computed for the share
    // (those windows alone), summed and passed on, groups side by side on
    // the team (a tag per group, so that the threads' messages cannot be
    // taken for one another's). Rank r + 1 starts on group g when rank r
    // has passed it on: the wavefront of docs/mpi.md.
    const std::size_t D = s.bias.coordinates();
    const double* x = s.x.data();
    const auto group = [&](std::size_t g) {
      const std::size_t i0 = g * passes::groupcolumns;
      const std::size_t width = std::min(L, i0 + passes::groupcolumns) - i0;
      const int tag = tagfirstgroup + int(g);
      if (w.rank > 0)
        MPI_Recv(F + i0, int(width), MPI_DOUBLE, w.rank - 1, tag, comm, MPI_STATUS_IGNORE);
      else
        for (std::size_t i = i0; i < i0 + width; ++i) F[i] = 0.0;
      const harmonicbias& bias = w.groupbias[g];
      const std::size_t rows = factorblockrows(width);
      double* block = factorbuffer(rows * width);
      for (std::size_t b = w.lo; b < w.hi(); b += rows) {
        const std::size_t e = std::min(w.hi(), b + rows);
        bias.factors(x + b * D, e - b, s.beta, block);
        passes::columnrun(F + i0, block, width, b, e, 0, width, weight);
      }
      if (!w.lastrank())
        MPI_Send(F + i0, int(width), MPI_DOUBLE, w.rank + 1, tag, comm);
    };
    s.team.run(groups, group);
    MPI_Bcast(F, int(L), MPI_DOUBLE, w.size - 1, comm);
    return;
  }
  if (!s.stored()) {
    // Computed factors: every block made once, all the columns at once.
    if (w.rank > 0)
      MPI_Recv(F, int(L), MPI_DOUBLE, w.rank - 1, tagcolumns, comm, MPI_STATUS_IGNORE);
    else
      for (std::size_t i = 0; i < L; ++i) F[i] = 0.0;
    forfactorblocks(s, w.lo, w.hi(), [&](std::size_t b, std::size_t e, const double* rows) {
      passes::columnsweep<false>(F, rows, L, b, e, rows + (e - b) * L, weight);
    });
    if (!w.lastrank()) MPI_Send(F, int(L), MPI_DOUBLE, w.rank + 1, tagcolumns, comm);
    MPI_Bcast(F, int(L), MPI_DOUBLE, w.size - 1, comm);
    return;
  }
  const std::size_t batch = std::max<std::size_t>(1, s.team.available());
  const double* rows = s.c.data() + w.lo * L;
  const bool parallel = w.count() * passes::groupcolumns >= passes::parallelfactors;
  for (std::size_t g0 = 0; g0 < groups; g0 += batch) {
    const std::size_t g1 = std::min(groups, g0 + batch);
    const std::size_t i0 = g0 * passes::groupcolumns;
    const std::size_t i1 = std::min(L, g1 * passes::groupcolumns);
    if (w.rank > 0)
      MPI_Recv(F + i0, int(i1 - i0), MPI_DOUBLE, w.rank - 1, tagcolumns, comm,
               MPI_STATUS_IGNORE);
    else
      for (std::size_t i = i0; i < i1; ++i) F[i] = 0.0;
    if (w.count() > 0) {
      const auto group = [&](std::size_t j) {
        const std::size_t a = (g0 + j) * passes::groupcolumns;
        const std::size_t b = std::min(L, a + passes::groupcolumns);
        passes::columnrun(F, rows, L, w.lo, w.hi(), a, b, weight);
      };
      if (parallel)
        s.team.run(g1 - g0, group);
      else
        for (std::size_t j = 0; j < g1 - g0; ++j) group(j);
    }
    if (!w.lastrank())
      MPI_Send(F + i0, int(i1 - i0), MPI_DOUBLE, w.rank + 1, tagcolumns, comm);
  }
  MPI_Bcast(F, int(L), MPI_DOUBLE, w.size - 1, comm);
}

// The same sums as the one-process pass makes them on its team
// (parallelcolumnsums, passes.h), over this rank's share: the share's rows
// in chunks of blockrows(L), each streamed in by the thread that takes it,
// every group's chain handed from chunk to chunk; the thread of the first
// chunk receives each group's sums from the rank before (MPI_Recv) where
// the one-process pass would wait for the chunk before, and the thread of
// the last chunk passes each group's sums on as soon as they are made. So
// rank r + 1 starts on group g while rank r is still on the later groups.
// The other cases (few rows, few threads, very many windows, no
// MPI_THREAD_MULTIPLE) take batchcolumnsums.
template <class Weight>
void sharecolumnsums(runstate& s, const world& w, Weight&& weight) {
  const std::size_t L = s.windows();
  const std::size_t n = w.count();
  const std::size_t groups = (L + passes::groupcolumns - 1) / passes::groupcolumns;
  const std::size_t rows = passes::blockrows(L);
  const std::size_t chunks = (n + rows - 1) / rows;
  const unsigned threads = std::min({s.team.available(), s.team.cpus(),
                                     passes::columnthreads(L, groups)});
  if (!threadmultiple || chunks <= 1 || n * L < passes::parallelfactors || threads < 3 ||
      groups > passes::chunkedgroups || !s.stored()) {
    batchcolumnsums(s, w, weight);
    return;
  }
  double* F = s.F.data();
  passes::handover done[passes::chunkedgroups];
  event handed;
  s.team.run(chunks, [&](std::size_t k) {
    // (A chunk is one block of the data set: blockrows(L) rows, a view into
    // the table or computed into this thread's buffer.)
    forfactorblocks(s, w.lo + k * rows, std::min(w.hi(), w.lo + (k + 1) * rows),
                    [&](std::size_t first, std::size_t last, const double* block) {
    if (s.stored()) passes::stream(block, (last - first) * L);
    {
      double v = 0.0;
      for (std::size_t t = first; t < last; t += 4) v += weight(t);
      volatile double keep = v;
      (void)keep;
    }
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t i0 = g * passes::groupcolumns;
      const std::size_t i1 = std::min(L, i0 + passes::groupcolumns);
      if (k == 0) {
        if (w.rank > 0)
          MPI_Recv(F + i0, int(i1 - i0), MPI_DOUBLE, w.rank - 1, tagcolumns, comm,
                   MPI_STATUS_IGNORE);
        else
          for (std::size_t i = i0; i < i1; ++i) F[i] = 0.0;
      } else {
        waitfor(
            handed,
            [&] { return done[g].done.load(std::memory_order_acquire) == std::uint32_t(k); },
            passes::handoverspins);
      }
      passes::columnrun(F, block, L, first, last, i0, i1, weight);
      if (k + 1 == chunks && !w.lastrank())
        MPI_Send(F + i0, int(i1 - i0), MPI_DOUBLE, w.rank + 1, tagcolumns, comm);
      done[g].done.store(std::uint32_t(k + 1), std::memory_order_seq_cst);
      handed.notify();
    }
    });
  }, threads);
  MPI_Bcast(F, int(L), MPI_DOUBLE, w.size - 1, comm);
}

// The rows "k W T weight" of result block k on standard output of rank 0,
// in data-point order: every rank formats its share's rows on its team, a
// block of rowblock rows at a time, and sends each block to rank 0 as it is
// made; rank 0 writes its own, then every other rank's in rank order.
// weight(t) is called once for every row of the share (and sets p[t]);
// with back, back[t - first] is the weight as its row reads back (the tag
// sums).
template <class Weight>
void resultrowsout(runstate& s, const world& w, std::int64_t k, Weight&& weight,
                   double* back) {
  if (!s.table) {
    shareblocks(s, w, [&](std::size_t b, std::size_t e) {
      for (std::size_t t = b; t < e; ++t) {
        const double v = weight(t);
        if (back != nullptr) back[t - w.lo] = readback(v);
      }
    });
    return;
  }
  const std::int32_t* W = s.W.data() + w.lo;
  const std::int32_t* T = s.T.data() + w.lo;
  channel& out = standardoutput();
  // (The ordered calls are serialised, so one rank's sends go out one at a
  // time, in order.)
  char* const* buffers = rowbuffers();
  std::size_t used[blocksinflight];
  forblocks(
      s.team, w.count(), rowblock,
      [&](std::size_t begin, std::size_t end, std::size_t slot) {
        char* at = buffers[slot];
        for (std::size_t t = begin; t < end; ++t) {
          const double v = weight(w.lo + t);
          at = formatrow(at, k, W[t], T[t], v);
          if (back != nullptr) back[t] = readback(v);
        }
        used[slot] = std::size_t(at - buffers[slot]);
      },
      [&](std::size_t, std::size_t, std::size_t slot) {
        if (w.rank == 0)
          out.bulk(buffers[slot], used[slot]);
        else
          MPI_Send(buffers[slot], int(used[slot]), MPI_CHAR, 0, tagrows, comm);
      });
  if (w.rank != 0) return;
  char* buffer = buffers[0];
  const std::size_t N = w.N;
  for (int r = 1; r < w.size; ++r) {
    const std::size_t n = sharestart(N, r + 1, w.size) - sharestart(N, r, w.size);
    for (std::size_t done = 0; done < n; done += rowblock) {
      MPI_Status status;
      MPI_Recv(buffer, int(rowblock * rowroom), MPI_CHAR, r, tagrows, comm, &status);
      int got = 0;
      MPI_Get_count(&status, MPI_CHAR, &got);
      out.bulk(buffer, std::size_t(got));
    }
  }
}

// The --tag-sums lines of result block k: every tag's sum one chain in
// data-point order, continued by every rank over its share's read-back
// weights (back) from the sums of the rank before; rank 0 writes the last
// rank's sums.
void tagsumlines(runstate& s, const world& w, std::int64_t k, const double* back) {
  tagsumwriter& sums = s.tagsumfile;
  sums.clear();
  double* v = sums.sums();
  const int slots = int(sums.slots());
  if (w.rank > 0) MPI_Recv(v, slots, MPI_DOUBLE, w.rank - 1, tagsum, comm, MPI_STATUS_IGNORE);
  if (w.count() > 0) sums.add(back, w.lo, w.hi());
  if (!w.lastrank()) MPI_Send(v, slots, MPI_DOUBLE, w.rank + 1, tagsum, comm);
  if (w.lastrank() && w.rank != 0) MPI_Send(v, slots, MPI_DOUBLE, 0, tagsum, comm);
  if (w.rank == 0 && !w.lastrank())
    MPI_Recv(v, slots, MPI_DOUBLE, w.size - 1, tagsum, comm, MPI_STATUS_IGNORE);
  if (w.rank == 0) sums.write(k);
}

// A result block: its rows, and its tag sums when they are asked for.
template <class Weight>
void resultblockout(runstate& s, const world& w, std::int64_t k, Weight&& weight,
                    double* back) {
  const bool tags = w.tagsums;
  resultrowsout(s, w, k, weight, tags ? back : nullptr);
  if (tags) tagsumlines(s, w, k, back);
}

// Every rank's share of the N rows for the gathers: its size and its first
// row, rank by rank.
void sharelayout(std::size_t N, const world& w, std::vector<int>& counts,
                 std::vector<int>& starts) {
  counts.resize(std::size_t(w.size));
  starts.resize(std::size_t(w.size));
  for (int r = 0; r < w.size; ++r) {
    starts[std::size_t(r)] = int(sharestart(N, r, w.size));
    counts[std::size_t(r)] = int(sharestart(N, r + 1, w.size) - sharestart(N, r, w.size));
  }
}

// Every rank's share of the array v (p, or C) into rank 0's whole: its own
// v when every rank holds every row, else whole (made on first use).
void gathershares(const world& w, array<double>& v, array<double>& whole) {
  std::vector<int> counts, starts;
  sharelayout(w.N, w, counts, starts);
  if (w.rank != 0) {
    MPI_Gatherv(v.data() + w.lo, int(w.count()), MPI_DOUBLE, nullptr, nullptr, nullptr,
                MPI_DOUBLE, 0, comm);
    return;
  }
  if (!w.shared) {
    MPI_Gatherv(MPI_IN_PLACE, 0, MPI_DOUBLE, v.data(), counts.data(), starts.data(),
                MPI_DOUBLE, 0, comm);
    return;
  }
  if (whole.size() != w.N) whole.allocate(w.N, "the data-point weights");
  MPI_Gatherv(v.data(), int(w.count()), MPI_DOUBLE, whole.data(), counts.data(),
              starts.data(), MPI_DOUBLE, 0, comm);
}

// Every rank's share of p to rank 0 (for the restart file).
void gatherweights(runstate& s, world& w) { gathershares(w, s.p, w.wholep); }

// f() on rank 0 with s holding every data point's weight (gatherweights
// before): with a share alone, the gathered weights stand in for the
// share's for the call.
template <class F>
void withwhole(runstate& s, world& w, F&& f) {
  if (!w.shared || w.rank != 0) {
    f();
    return;
  }
  const std::int32_t N = s.N;
  s.p.swap(w.wholep);
  s.N = std::int32_t(w.N);
  struct back {
    runstate& s;
    world& w;
    std::int32_t N;
    ~back() {
      s.p.swap(w.wholep);
      s.N = N;
    }
  } restore{s, w, N};
  f();
}

// ---- the stages -----------------------------------------------------------

// The marginal likelihood's line of a Gibbs sample (sampleblock.cpp): its
// two sums in data-point order over the normalised weights p and the terms
// (Ps*w[t])*ln(p[t]) in s.p_, chained over the ranks. When ln(mld) cannot
// be taken from the sum (logarithms of the products, or a sum out of the
// normal range), rank 0 takes it from every rank's weights with the
// one-process function.
void marginalsample(runstate& s, world& w) {
  const double* p = s.p.data();
  const double* terms = s.p_.data();
  const double* C = s.C.data();
  const bool Clog = s.Clog;
  double sums[2];
  orderedchains(comm, tagsum, sums, [&](double (&a)[2]) {
    double m = a[0];
    for (std::size_t t = w.lo; t < w.hi(); ++t) m = m + terms[t];
    a[0] = m;
    if (Clog) return;
    double d = a[1];
    for (std::size_t t = w.lo; t < w.hi(); ++t) d = d + (p[t] * C[t]);
    a[1] = d;
  });
  const double mln = sums[0], mld = sums[1];
  double lnm = 0.0;
  if (w.N == 0 || (!Clog && std::isnormal(mld))) {
    lnm = std::log(mld);
  } else {
    gatherweights(s, w);
    if (w.shared) {
      gathershares(w, s.C, w.wholeC);
      if (w.rank == 0) {
        if (w.wholescratch.size() != w.N) w.wholescratch.allocate(w.N, "the data-point weights");
        withwhole(s, w, [&] {
          s.C.swap(w.wholeC);
          lnm = lnmld(s, mld, w.wholescratch.data());
          s.C.swap(w.wholeC);
        });
      }
    } else if (w.rank == 0) {
      lnm = lnmld(s, mld, s.p_.data());
    }
    MPI_Bcast(&lnm, 1, MPI_DOUBLE, 0, comm);
  }
  marginalline(s, mln, lnm);
}

// The fixed-point iteration, as selfconsistent() makes it on one process.
void selfconsistentstage(runstate& s, world& w, double* back) {
  if (s.it <= 0) return;
  s.steps = 0;
  s.distance = NAN;
  const std::size_t N = w.N;
  const std::size_t L = s.windows();
  channel& err = standarderror();
  const double tolerance = kB * s.df;
  const double ps = s.ps;
  std::int64_t k = 0;
  std::size_t tt = 0;
  while (tt < N && k < s.it) {
    if (stopagreed()) {
      if (k > 0) s.p.swap(s.p_);
      interrupt(k, "self-consistent iterations");
    }
    iterationheader(k);
    for (std::size_t i = 0; i < L; ++i) s.nf[i] = s.n[i] * s.f[i];
    const double* wt = s.w.data();
    double* p = s.p.data();
    if (s.weighted) {
      const double* a = s.lw.data();
      sharerowsums(s, w, [=](std::size_t t, double P) { p[t] = ((ps * wt[t]) * a[t]) / P; });
    } else {
      sharerowsums(s, w, [=](std::size_t t, double P) { p[t] = (ps * wt[t]) / P; });
    }
    const double Pt = orderedtotal(s, w);
    s.Pt = Pt;
    const double* old = s.p_.data();
    const bool test = k != 0;
    std::atomic<std::size_t> moved{test ? N : 0};
    shareblocks(s, w, [&](std::size_t begin, std::size_t end) {
      for (std::size_t t = begin; t < end; ++t) p[t] = p[t] / Pt;
      for (std::size_t t = begin; t < end; ++t) {
        const std::size_t g = w.global(t);
        std::size_t seen = moved.load(std::memory_order_relaxed);
        if (g >= seen) break;
        if (!(std::fabs(std::log(p[t] / old[t])) < tolerance)) {
          while (g < seen &&
                 !moved.compare_exchange_weak(seen, g, std::memory_order_relaxed)) {
          }
          break;
        }
      }
    });
    std::uint64_t mine = moved.load(std::memory_order_relaxed), first = 0;
    MPI_Allreduce(&mine, &first, 1, MPI_UINT64_T, MPI_MIN, comm);
    tt = std::size_t(first);
    sharecolumnsums(s, w, [p](std::size_t t) { return p[t]; });
    for (std::size_t i = 0; i < L; ++i) {
      s.f[i] = 1.0 / s.F[i];
      windowline(std::int64_t(i), std::log(s.f[i]) / s.beta);
    }
    err.flush();
    s.p.swap(s.p_);
    k = k + 1;
  }
  if (k > 0) s.p.swap(s.p_);
  s.steps = k;
  s.distance = NAN;
  if (tt < N && s.df > 0.0) iterationlimit(s.it);
  const double* p = s.p.data();
  resultblockout(s, w, 0, [p](std::size_t t) { return p[t]; }, back);
  if (k > 0 && w.rank == 0) s.freeenergyfile.block(0, s.F.data(), s.beta);
}

// The Gibbs chain, as gibbs() makes it on one process. Every rank draws the
// whole stream of the stage in stream order (one thread's rate, as the
// one-process run's draws) and keeps the draws of its share's rows and of
// the windows; the scales 1/P of its rows are applied on its team. With
// ahead (drawahead.h, started before the estimate), the stream is drawn on
// a thread of the team beside the passes, as in one process; otherwise on
// this thread as each sample begins.
void gibbsstage(runstate& s, world& w, double* back, drawahead* ahead, streamchain& chain) {
  if (s.IT < 1) return;
  const std::size_t L = s.windows();
  channel& err = standarderror();
  const std::int64_t first = s.sampleoffset;
  const double Ps = s.Ps;
  for (std::int64_t k = 0; k < s.IT; ++k) {
    if (stopagreed()) interrupt(k, s.IT, "Gibbs samples", first);
    gibbsheader(first + k);
    for (std::size_t i = 0; i < L; ++i) s.nf[i] = s.n[i] * s.f[i];
    double* p = s.p.data();
    const double* wt = s.w.data();
    const std::size_t n = w.count();
    const std::uint64_t base = ahead != nullptr ? std::uint64_t(k) * ahead->periteration() : 0;
    if (ahead != nullptr) {
      // The share's draws in segments of at most a quarter of the ring.
      const std::size_t block = passes::blockrows(L);
      const std::size_t segment = std::max(block, ahead->capacity() / 4 / block * block);
      for (std::size_t at = 0; at < n; at += segment) {
        const std::size_t end = std::min(n, at + segment);
        ahead->await(base + end);
        for (std::size_t t = at; t < end; ++t) p[w.lo + t] = (*ahead)[base + t];
        ahead->release(base + end);
      }
      ahead->release(base + n);
    } else {
      // The share's draws on this thread, from the state the rank before
      // leaves; then the state after every point's.
      s.generator.seed(chain.before(k, s.generator.state()));
      for (std::size_t t = w.lo; t < w.hi(); ++t) {
        distribution draw((Ps * wt[t]) + 1, 1.0);
        p[t] = draw.standard(s.generator);
      }
      s.generator.seed(chain.after(k, s.generator.state()));
    }
    sharerowsums(s, w, [p](std::size_t t, double P) { p[t] = p[t] * (1 / P); });
    const double total = orderedtotal(s, w);
    s.Pt = total;
    const bool marginal = s.marginal != 0;
    double* terms = s.p_.data();
    resultblockout(s, w, first + k + 1, [=](std::size_t t) {
      const double pt = p[t] / total;
      p[t] = pt;
      if (marginal) terms[t] = (Ps * wt[t]) * std::log(pt);
      return pt;
    }, back);
    if (marginal) marginalsample(s, w);
    sharecolumnsums(s, w, [p](std::size_t t) { return p[t]; });
    if (w.rank == 0) s.freeenergyfile.block(first + k + 1, s.F.data(), s.beta);
    if (ahead != nullptr) {
      ahead->await(base + ahead->periteration());
      std::uint64_t at = base + n;
      for (std::size_t i = 0; i < L; ++i)
        if (s.n[i] != 0.0) s.f[i] = (*ahead)[at++] * (1 / (s.F[i] * s.n[i]));
    } else {
      for (std::size_t i = 0; i < L; ++i) {
        if (s.n[i] == 0.0) continue;
        distribution draw(s.n[i], 1 / (s.F[i] * s.n[i]));
        s.f[i] = draw(s.generator);
      }
    }
    for (std::size_t i = 0; i < L; ++i) {
      if (s.n[i] == 0.0) s.f[i] = 1.0 / s.F[i];
      windowline(std::int64_t(i), std::log(s.f[i]) / s.beta);
    }
    if (ahead != nullptr) {
      ahead->release(base + ahead->periteration());
      // The engine state after the sample, as the draws on this thread
      // leave it.
      s.generator.seed(ahead->finish(k));
    }
    err.flush();
    const std::int64_t done = k + 1;
    if (s.checkpoint > 0 && s.restart && done % s.checkpoint == 0 && done < s.IT) {
      gatherweights(s, w);
      onrankzero(w, [&] { withwhole(s, w, [&] { checkpoint(s, done); }); });
    }
  }
}

// Every rank's share of p into every rank's p: a stage that runs whole on
// every rank (checkoverlap, the exact sampler) after the fixed-point
// iteration, which leaves each rank the weights of its share alone.
void shareweights(runstate& s, const world& w) {
  std::vector<int> counts, starts;
  sharelayout(w.N, w, counts, starts);
  MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DOUBLE, s.p.data(), counts.data(), starts.data(),
                 MPI_DOUBLE, comm);
}

}  // namespace

void distributedrun(int argc, const char* const* argv) {
  world w;
  MPI_Comm_rank(comm, &w.rank);
  MPI_Comm_size(comm, &w.size);
  runstate s;
  readoptions(argc, argv, s);
  if (s.help || s.version) {
    standardoutput().text(s.help ? usage : "umbra " UMBRA_VERSION "\n");
    return;
  }
  reportoptions(s);
  if (s.windowsfile) readharmonic(s);
  // Only rank 0 makes the files.
  w.tagsums = s.tagsums.has_value();
  w.overlap = s.overlap.has_value();
  if (w.rank != 0) {
    s.freeenergies.reset();
    s.tagsums.reset();
    s.overlap.reset();
  }
  collective = true;
  std::unique_ptr<inputfile> input;
  onrankzero(w, [&] {
    input = std::make_unique<inputfile>(s.input, 0);
    openoutputs(s, input->fd());
  });
  // (rank 0 keeps the input open: a pipe opened and closed again could lose
  // its writer.)
  if (s.input) {
    int regular = 0;
    struct stat st;
    if (w.rank == 0) regular = ::fstat(input->fd(), &st) == 0 && S_ISREG(st.st_mode);
    MPI_Bcast(&regular, 1, MPI_INT, 0, comm);
    w.fileinput = regular != 0;
    if (!w.fileinput && w.rank == 0) w.source = input->fd();
  }
  if (w.fileinput) input.reset();
  {
    signalblock workersblock;
    s.team.start(s.threads > 0 ? s.threads : availablecpus(), availablecpus());
  }
  w.N = s.rows();
  // Every rank reads its own share of an --input file and holds it alone,
  // unless a stage that runs whole on every rank needs all the data.
  const bool wholestages = s.solver == solvername::fast || s.sampler == samplername::exact ||
                           w.overlap || s.likelihoodweights || s.start;
  std::unique_ptr<inputfile> sharefile;
  int routed = -1;  // standard input's share, in a file in memory
  sharebytes at;
  const std::uint64_t fields =
      s.source == factorsource::harmonic ? 0
                                         : std::uint64_t(s.windows()) + 2 + (s.priorcount ? 1 : 0);
  if (w.fileinput && !wholestages && w.N > 0) {
    agreed(comm, [&] { sharefile = std::make_unique<inputfile>(s.input, 0); });
    at = placeshares(sharefile->fd(), w.N, fields, comm);
    w.shared = at.placed;
    if (!w.shared) sharefile.reset();
  }
  // From standard input, rank 0 sends every rank its share's bytes.
  const bool routing = !w.fileinput && !wholestages && w.N > 0;
  if (routing) w.shared = true;
  w.first = sharestart(w.N, w.rank, w.size);
  w.last = sharestart(w.N, w.rank + 1, w.size);
  w.lo = w.shared ? 0 : w.first;
  if (w.shared) s.N = std::int32_t(w.count());
  allocate(s);
  onrankzero(w, [&] {
    preparerestart(s);
    if (w.N > 0 && !s.input && ::isatty(0) == 1) {
      channel& err = standarderror();
      err.text("# Reading the data points from the terminal (standard input); "
               "end with Ctrl-D, or see umbra --help\n");
      err.flush();
    }
  });
  if (routing) agreed(comm, [&] { at = routeshares(w.N, fields, comm, routed, w.source); });
  if (w.shared) {
    struct closing {
      int fd;
      ~closing() {
        if (fd >= 0) ::close(fd);
      }
    } routedfile{routed};
    readshare(s, routed >= 0 ? routed : sharefile->fd(), at, w.first, w.N, comm);
    sharefile.reset();
    collective = false;
  } else {
    collective = false;
    const sharedinput data(s, w);
    if (s.source == factorsource::harmonic)
      readpoints(s, data.fd());
    else
      readdata(s, data.fd());
  }
  if (s.source == factorsource::harmonic) {
    const std::size_t L = s.windows();
    const std::size_t D = s.bias.coordinates();
    std::vector<double> period(D);
    for (std::size_t d = 0; d < D; ++d) period[d] = s.bias.period(d);
    for (std::size_t i0 = 0; i0 < L; i0 += passes::groupcolumns) {
      const std::size_t i1 = std::min(L, i0 + passes::groupcolumns);
      std::vector<double> centre, spring;
      for (std::size_t i = i0; i < i1; ++i)
        for (std::size_t d = 0; d < D; ++d) {
          centre.push_back(s.bias.centre(i, d));
          spring.push_back(s.bias.spring(i, d));
        }
      w.groupbias.emplace_back(D, std::move(centre), std::move(spring), period);
    }
  }
  if (w.rank != 0 && w.tagsums) s.tagsumfile.keep();
  if (w.shared && w.tagsums)
    s.tagsumfile.settags(s.T.data(), s.rows(), alltags(s.T.data(), s.rows(), comm));
  else
    s.tagsumfile.settags(s.T.data(), s.rows());
  // (Every rank reads the start file, as it reads the data.)
  if (s.start) readstart(s);
  checkshapes(s);
  collective = true;
  // The Gibbs chain's stream, every rank drawing its share's part.
  streamchain chain(comm);
  if (s.seed)
    s.generator.seed(*s.seed);
  else
    seedfromclock(s.generator);
  std::uint64_t state = s.generator.state();
  MPI_Bcast(&state, 1, MPI_UINT64_T, 0, comm);
  s.generator.seed(state);
  // The share's read-back weights of a result block, for the tag sums.
  array<double> back;
  back.allocate(w.tagsums ? w.count() : 0, "the read-back weights");
  // The Gibbs stage's draws, made meanwhile on a thread of the team (when
  // it has one to spare), from the state the estimate leaves (it draws
  // nothing).
  std::unique_ptr<drawahead> ahead;
  // (The drawing thread passes the engine state on itself: MPI calls from
  // more than one thread.)
  if (s.IT >= 1 && s.sampler == samplername::gibbs && s.team.size() >= 2 &&
      s.factorcount() >= passes::parallelfactors && threadmultiple) {
    ahead = std::make_unique<drawahead>(s, w.count(), s.w.data() + w.lo, &chain);
    chain.watch(ahead.get());
    if (!ahead->start()) {
      ahead.reset();
      chain.watch(nullptr);
    }
  }
  bool estimated = false;
  // The stages that run whole on every rank (the fast solver, the overlap,
  // the exact sampler) stop where every rank agrees to.
  s.stoptest = stopagreed;
  try {
    // The fast solver runs whole on every rank, which then holds the same
    // iterate bit for bit; only rank 0's streams and files are written.
    if (s.solver == solvername::fast)
      selfconsistent(s);
    else
      selfconsistentstage(s, w, back.data());
    estimated = s.it > 0 && w.N > 0;
    const bool exact = s.sampler == samplername::exact;
    if (s.solver != solvername::fast && s.it > 0 && (w.overlap || (exact && s.IT >= 1)))
      shareweights(s, w);
    // (Rank 0 alone makes the overlap and writes its file and warnings.)
    onrankzero(w, [&] { checkoverlap(s); });
    if (exact) {
      // Rank 0 alone writes the checkpoints.
      if (w.rank != 0) s.checkpoint = 0;
      gibbs(s);
    } else {
      gibbsstage(s, w, back.data(), ahead.get(), chain);
    }
    if (ahead) ahead->stop();
  } catch (const interrupted& stop) {
    if (ahead) ahead->stop();
    gatherweights(s, w);
    // The restart file first: mpirun, when it takes the stop signal itself,
    // passes it on, stops forwarding the ranks' output and ends the job soon
    // after; the file is then whole whatever becomes of the last lines,
    // which rank 0's streams hold meanwhile (heldoutput.h).
    if (w.rank == 0) withwhole(s, w, [&] { finishrun(s, &stop, estimated, true); });
    throw;
  }
  gatherweights(s, w);
  onrankzero(w, [&] { withwhole(s, w, [&] { finishrun(s, nullptr, estimated); }); });
}

}  // namespace umbra::mpi
