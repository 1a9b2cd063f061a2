#include "input/readdata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/datamessages.h"
#include "input/likelihoodweights.h"
#include "input/pipeline.h"
#include "input/sequential.h"
#include "input/windowgroups.h"
#include "output.h"
#include "scanner.h"
#include "team/workers.h"

namespace umbra {

reading::totals readrows(runstate& s, int fd, const inputlimits& limits) {
  const std::size_t N = s.rows();
  reading::totals acc;
  acc.firstbreak = N;
  // The column maxima stand in F, a work array of the stages.
  s.F.fill(0.0);
  bool parallel = s.team.size() >= 2 && !s.team.busy() && !workers::injob();
  if (parallel) {
    struct stat st;
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && here >= 0 &&
        std::uint64_t(st.st_size) < std::uint64_t(here) + limits.parallelbytes)
      parallel = false;
  }
  if (parallel) {
    reading::readparallel(s, fd, limits, acc);
  } else {
    scanner in(fd, "standard input", {}, reading::sharenumbering().line);
    reading::readsequential(s, in, 0, acc, s.F.data(), true);
    acc.more = in.more();
  }
  return acc;
}

void logform(runstate& s, std::size_t firstbreak) {
  const std::size_t N = s.rows();
  if (firstbreak >= N) return;
  // Every C in logarithmic form: the logarithm of the products that stayed
  // normal, the sum of the exponents from the first that did not.
  s.Clog = true;
  for (std::size_t t = 0; t < firstbreak; ++t) s.C[t] = std::log(s.C[t]);
  for (std::size_t t = firstbreak; t < N; ++t) s.C[t] = s.p_[t];
}

void readdata(runstate& s, int fd, const inputlimits& limits) {
  channel& err = standarderror();
  err.text("# Reading data points starts...\n");
  err.flush();

  const std::size_t N = s.rows();
  const std::size_t L = s.windows();
  s.Clog = false;
  bool more = false;
  s.groups.clear();

  if (N > 0) {
    const reading::totals acc = readrows(s, fd, limits);
    if (s.marginal) {
      s.totalprior += acc.totalprior;
      s.multiprior += acc.multiprior;
      logform(s, acc.firstbreak);
    }
    for (std::size_t i = 0; i < L; ++i) {
      if (!(s.F[i] > 0.0)) reading::windowunderflows(i);
    }
    if (s.priorcount && s.it > 0 && !acc.anyprior) reading::nopriors();
    more = acc.more;
    // The column maxima are still in F.
    s.groups = windowgroups(s.team, s.c.data(), N, L, s.F.data(), s.n.data());
  }

  readingsummary(s, more);
}

void readingsummary(runstate& s, bool more) {
  const std::size_t L = s.windows();
  channel& err = standarderror();
  err.text("# Done reading ");
  err.integer(s.N);
  err.text(" data points.\n");
  for (std::size_t i = 0; i < L; ++i) {
    err.text("# window ");
    err.integer(std::int64_t(i));
    err.text(" : ");
    err.real(s.n[i]);
    err.text(" samples\n");
  }
  effectivecounts(s);
  if (more) reading::moredata(err, s.rows());
  if (groupcount(s.groups) > 1) reading::disconnected(err, s.groups);
  err.flush();
}

}  // namespace umbra
