#include "estimate/selfconsistent.h"

#include <cmath>
#include <cstring>

#include "output.h"

namespace umbra {

namespace {

// The sums P of rows [first, last), `lanes` rows side by side: independent
// addition chains hide each one's latency, and every sum still runs over
// i = 0 .. L-1 in order from 0.0, so the grouping does not change a bit.
template <std::size_t lanes>
void rowblock(const double* nf, const double* c, std::size_t L,
              std::size_t first, std::size_t last, double* P) noexcept {
  std::size_t t = first;
  for (; t + lanes <= last; t += lanes) {
    const double* r = c + t * L;
    double a[lanes];
    for (std::size_t j = 0; j < lanes; ++j) a[j] = 0.0;
    for (std::size_t i = 0; i < L; ++i) {
      const double x = nf[i];
      for (std::size_t j = 0; j < lanes; ++j) a[j] += x * r[j * L + i];
    }
    double* out = P + (t - first);
    for (std::size_t j = 0; j < lanes; ++j) out[j] = a[j];
  }
  for (; t < last; ++t) {
    const double* r = c + t * L;
    double a = 0.0;
    for (std::size_t i = 0; i < L; ++i) a += nf[i] * r[i];
    P[t - first] = a;
  }
}

// Above this size c streams from memory. There four rows at a time run
// at the speed of a plain read of c, while eight interleaved rows fall
// behind it by a third; within the caches, where the additions and not the
// loads set the pace, eight chains are the faster.
constexpr std::size_t cachedbytes = std::size_t(16) << 20;

}  // namespace

void rowsums(const runstate& s, std::size_t first, std::size_t last,
             double* P) noexcept {
  const std::size_t L = s.windows();
  const double* nf = s.nf.data();
  const double* c = s.c.data();
  if (s.c.size() * sizeof(double) > cachedbytes)
    rowblock<4>(nf, c, L, first, last, P);
  else
    rowblock<8>(nf, c, L, first, last, P);
}

void columnsums(runstate& s) noexcept {
  const std::size_t L = s.windows();
  const std::size_t N = s.rows();
  double* F = s.F.data();
  const double* p = s.p.data();
  const double* c = s.c.data();
  for (std::size_t i = 0; i < L; ++i) F[i] = 0.0;
  for (std::size_t t = 0; t < N; ++t) {
    const double pt = p[t];
    const double* r = c + t * L;
    for (std::size_t i = 0; i < L; ++i) F[i] += pt * r[i];
  }
}

namespace {

constexpr std::size_t block = 256;

void iterationline(std::int64_t k) {
  channel& err = standarderror();
  err.text("# iteration ");
  err.integer(k);
  err.character('\n');
}

// Un-normalised weights (ps*w[t])/P and their sum Pt, t ascending.
void weights(runstate& s) noexcept {
  const std::size_t N = s.rows();
  double P[block];
  double Pt = 0.0;
  for (std::size_t t0 = 0; t0 < N; t0 += block) {
    const std::size_t t1 = t0 + block < N ? t0 + block : N;
    rowsums(s, t0, t1, P);
    for (std::size_t t = t0; t < t1; ++t) {
      const double pt = (s.ps * s.w[t]) / P[t - t0];
      s.p[t] = pt;
      Pt = Pt + pt;
    }
  }
  s.Pt = Pt;
}

// Step 3 and the sums F of step 4 in one pass: p[t] = p[t]/Pt, then its
// terms p[t]*c[t][i], so that p is not read and written once more on its own.
// The values are those of the normalisation followed by columnsums.
void normalisedcolumnsums(runstate& s) noexcept {
  const std::size_t L = s.windows();
  const std::size_t N = s.rows();
  const double Pt = s.Pt;
  double* F = s.F.data();
  double* p = s.p.data();
  const double* c = s.c.data();
  for (std::size_t i = 0; i < L; ++i) F[i] = 0.0;
  for (std::size_t t = 0; t < N; ++t) {
    const double pt = p[t] / Pt;
    p[t] = pt;
    const double* r = c + t * L;
    for (std::size_t i = 0; i < L; ++i) F[i] += pt * r[i];
  }
}

// The first data point whose weight moved by |ln(p/p_)| >= df (or whose
// ratio has no logarithm), N when every one stayed within df.
std::size_t firstmoved(const runstate& s) noexcept {
  const std::size_t N = s.rows();
  for (std::size_t t = 0; t < N; ++t)
    if (!(std::fabs(std::log(s.p[t] / s.p_[t])) < s.df)) return t;
  return N;
}

}  // namespace

void selfconsistent(runstate& s) {
  if (s.it <= 0) return;
  const std::size_t N = s.rows();
  const std::size_t L = s.windows();
  channel& err = standarderror();
  std::int64_t k = 0;
  std::size_t tt = 0;
  while (tt < N && k < s.it) {
    iterationline(k);
    for (std::size_t i = 0; i < L; ++i) s.nf[i] = s.n[i] * s.f[i];
    weights(s);
    normalisedcolumnsums(s);
    for (std::size_t i = 0; i < L; ++i) {
      s.f[i] = 1.0 / s.F[i];
      windowline(std::int64_t(i), std::log(s.f[i]) / s.beta);
    }
    err.flush();
    // The first iteration has no previous weights to compare with.
    tt = k == 0 ? 0 : firstmoved(s);
    // The weights just made become the previous ones; p is written whole
    // before it is read in the next iteration.
    s.p.swap(s.p_);
    k = k + 1;
  }
  if (k > 0) s.p.swap(s.p_);  // p: the last weights; p_ the ones before

  for (std::size_t t = 0; t < N; ++t) resultrow(0, s.W[t], s.T[t], s.p[t]);
}

}  // namespace umbra
