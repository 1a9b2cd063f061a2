// The reading of a share of the data points on a rank of umbra-mpi (shares.h).
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>

#include "error.h"
#include "input/datamessages.h"
#include "input/readdata.h"
#include "input/readpoints.h"
#include "input/windowgroups.h"
#include "mpi/distributed.h"
#include "mpi/shares.h"
#include "output.h"
#include "sampling/marginal.h"
#include "signals.h"
#include "team/workers.h"

namespace umbra::mpi {

namespace {

constexpr int tagtotals = 10;

// The window groups of every rank's share joined: a union-find over the
// windows whose links go from the larger root to the smaller, so that every
// window's group is named by its smallest window, as windowgroups names it.
std::vector<std::uint32_t> joingroups(const std::vector<std::uint32_t>& mine, MPI_Comm comm) {
  int R = 1;
  MPI_Comm_size(comm, &R);
  const std::size_t L = mine.size();
  std::vector<std::uint32_t> all(L * std::size_t(R));
  MPI_Allgather(mine.data(), int(L), MPI_UINT32_T, all.data(), int(L), MPI_UINT32_T, comm);
  std::vector<std::uint32_t> parent(L);
  std::iota(parent.begin(), parent.end(), 0u);
  const auto find = [&](std::uint32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (std::size_t k = 0; k < all.size(); ++k) {
    const std::uint32_t g = all[k];
    if (g == nogroup) continue;
    std::uint32_t a = find(std::uint32_t(k % L)), b = find(g);
    if (a == b) continue;
    if (a < b) std::swap(a, b);
    parent[a] = b;
  }
  std::vector<std::uint32_t> joined(L, nogroup);
  for (std::size_t i = 0; i < L; ++i)
    if (mine[i] != nogroup) joined[i] = find(std::uint32_t(i));
  return joined;
}

}  // namespace

void agreed(MPI_Comm comm, void (*f)(void*), void* context) {
  int rank = 0, R = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &R);
  std::string message;
  std::int64_t facts[3] = {0, 0, 0};  // kind (1 error, 2 interruption), signal, done
  try {
    f(context);
  } catch (const interrupted& stop) {
    message = stop.what();
    facts[0] = 2;
    facts[1] = stop.signal();
    facts[2] = stop.done();
  } catch (const error& e) {
    message = e.what();
    facts[0] = 1;
  }
  int mine = facts[0] != 0 ? rank : R, lowest = R;
  MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, comm);
  if (lowest == R) return;
  MPI_Bcast(facts, 3, MPI_INT64_T, lowest, comm);
  int length = int(message.size());
  MPI_Bcast(&length, 1, MPI_INT, lowest, comm);
  message.resize(std::size_t(length));
  MPI_Bcast(message.data(), length, MPI_CHAR, lowest, comm);
  // Every rank has the error: the job ends as a whole.
  collective = false;
  if (facts[0] == 2) {
    int none = 0;
    stopdetail::noted.compare_exchange_strong(none, int(facts[1]));
    agreedstop = true;
    throw interrupted(int(facts[1]), message, facts[2]);
  }
  throw error(message);
}

void readshare(runstate& s, int fd, const sharebytes& at, std::size_t first, std::size_t N,
               MPI_Comm comm) {
  int rank = 0, R = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &R);
  channel& err = standarderror();
  err.text("# Reading data points starts...\n");
  err.flush();

  const std::size_t n = s.rows();
  const std::size_t L = s.windows();
  const bool harmonic = s.source == factorsource::harmonic;
  s.Clog = false;
  s.groups.clear();
  s.F.fill(0.0);
  reading::sharenumbering() = {first, N, at.line};
  struct reset {
    ~reset() { reading::sharenumbering() = {}; }
  } numbered;

  // The points: the first error of the input is the lowest rank's.
  reading::totals acc;
  acc.firstbreak = n;
  bool more = false;
  agreed(comm, [&] {
    if (::lseek(fd, off_t(at.offset), SEEK_SET) < 0)
      throw error(std::string("could not read standard input: ") + std::strerror(errno));
    if (n == 0) return;
    if (harmonic) {
      more = readpointrows(s, fd);
    } else {
      acc = readrows(s, fd);
      more = acc.more;
    }
  });
  MPI_Allreduce(MPI_IN_PLACE, s.n.data(), int(L), MPI_DOUBLE, MPI_SUM, comm);

  // The factors of the whole: the column maxima, a window without any.
  std::size_t firstbreak = n;
  if (harmonic) {
    factorfindings found{n, n, n};
    agreed(comm, [&] {
      if (n == 0) return;
      found = scanfactors(s);
      refusepoints(s, found);
    });
    firstbreak = found.firstbreak;
    MPI_Allreduce(MPI_IN_PLACE, s.F.data(), int(L), MPI_DOUBLE, MPI_MAX, comm);
  } else {
    firstbreak = acc.firstbreak;
    MPI_Allreduce(MPI_IN_PLACE, s.F.data(), int(L), MPI_DOUBLE, MPI_MAX, comm);
  }

  if (s.marginal) {
    // The prior totals in data-point order, one chain through the ranks;
    // the terms ln Gamma(Ps*w) made first, on the team.
    const double Ps = s.Ps;
    const double* w = s.w.data();
    std::vector<double> lngammas(n);
    forblocks(s.team, n, 4096, [&](std::size_t b, std::size_t e) {
      for (std::size_t t = b; t < e; ++t) lngammas[t] = lngamma(Ps * w[t]);
    });
    double sums[2];
    orderedchains(comm, tagtotals, sums, [&](double (&a)[2]) {
      double total = a[0], multi = a[1];
      for (std::size_t t = 0; t < n; ++t) {
        total = total + Ps * w[t];
        multi = multi + lngammas[t];
      }
      a[0] = total;
      a[1] = multi;
    });
    s.totalprior += sums[0];
    s.multiprior += sums[1];
    // C in logarithmic form from the first row of the input whose product
    // left the normal doubles.
    std::uint64_t mine = firstbreak < n ? first + firstbreak : N, least = N;
    MPI_Allreduce(&mine, &least, 1, MPI_UINT64_T, MPI_MIN, comm);
    if (least < N) {
      s.Clog = true;
      const std::size_t from = least <= first ? 0 : std::min<std::size_t>(n, least - first);
      for (std::size_t t = 0; t < from; ++t) s.C[t] = std::log(s.C[t]);
      for (std::size_t t = from; t < n; ++t) s.C[t] = s.p_[t];
    }
  }
  int any = 0, anywhere = 0;
  if (s.priorcount && s.it > 0) {
    for (std::size_t t = 0; t < n && any == 0; ++t) any = s.w[t] != 0.0;
    MPI_Allreduce(&any, &anywhere, 1, MPI_INT, MPI_MAX, comm);
  }
  // (The same on every rank; agreed, so that the job ends as a whole.)
  agreed(comm, [&] {
    if (harmonic) {
      refusewindows(s);
    } else {
      for (std::size_t i = 0; i < L; ++i)
        if (!(s.F[i] > 0.0)) reading::windowunderflows(i);
    }
    if (s.priorcount && s.it > 0 && anywhere == 0) reading::nopriors();
  });
  int follows = more ? 1 : 0;
  MPI_Bcast(&follows, 1, MPI_INT, R - 1, comm);

  // The window groups, with the whole data's column maxima and counts.
  std::vector<std::uint32_t> groups;
  if (n == 0) {
    groups.assign(L, nogroup);
    for (std::size_t i = 0; i < L; ++i)
      if (s.n[i] != 0.0) groups[i] = std::uint32_t(i);
  } else if (harmonic) {
    groups = windowgroups(s.team, s, s.F.data());
  } else {
    groups = windowgroups(s.team, s.c.data(), n, L, s.F.data(), s.n.data());
  }
  s.groups = joingroups(groups, comm);

  reading::sharenumbering() = {};
  const std::int32_t share = s.N;
  s.N = std::int32_t(N);
  readingsummary(s, follows != 0);
  s.N = share;
}

std::vector<std::int32_t> alltags(const std::int32_t* T, std::size_t n, MPI_Comm comm) {
  int R = 1;
  MPI_Comm_size(comm, &R);
  std::vector<std::int32_t> mine(T, T + n);
  std::sort(mine.begin(), mine.end());
  mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
  int count = int(mine.size());
  std::vector<int> counts(static_cast<std::size_t>(R)), starts(static_cast<std::size_t>(R));
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, comm);
  std::size_t total = 0;
  for (int r = 0; r < R; ++r) {
    starts[std::size_t(r)] = int(total);
    total += std::size_t(counts[std::size_t(r)]);
  }
  std::vector<std::int32_t> all(total);
  MPI_Allgatherv(mine.data(), count, MPI_INT32_T, all.data(), counts.data(), starts.data(),
                 MPI_INT32_T, comm);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace umbra::mpi
