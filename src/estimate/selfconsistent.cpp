#include "estimate/selfconsistent.h"

#include <cmath>
#include <cstring>

#include "output.h"

namespace umbra {

void rowsums(const runstate& s, std::size_t first, std::size_t last,
             double* P) noexcept {
  const std::size_t L = s.windows();
  const double* nf = s.nf.data();
  const double* c = s.c.data();
  std::size_t t = first;
  // Eight independent sums in flight hide the latency of each addition
  // chain; every sum still runs over i = 0 .. L-1 in order from 0.0.
  for (; t + 8 <= last; t += 8) {
    const double* r = c + t * L;
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double a4 = 0.0, a5 = 0.0, a6 = 0.0, a7 = 0.0;
    for (std::size_t i = 0; i < L; ++i) {
      const double x = nf[i];
      a0 += x * r[i];
      a1 += x * r[L + i];
      a2 += x * r[2 * L + i];
      a3 += x * r[3 * L + i];
      a4 += x * r[4 * L + i];
      a5 += x * r[5 * L + i];
      a6 += x * r[6 * L + i];
      a7 += x * r[7 * L + i];
    }
    double* out = P + (t - first);
    out[0] = a0; out[1] = a1; out[2] = a2; out[3] = a3;
    out[4] = a4; out[5] = a5; out[6] = a6; out[7] = a7;
  }
  for (; t < last; ++t) {
    const double* r = c + t * L;
    double a = 0.0;
    for (std::size_t i = 0; i < L; ++i) a += nf[i] * r[i];
    P[t - first] = a;
  }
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
    const double Pt = s.Pt;
    for (std::size_t t = 0; t < N; ++t) s.p[t] = s.p[t] / Pt;
    columnsums(s);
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
