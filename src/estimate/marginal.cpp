#include "estimate/marginal.h"

#include <cmath>

#include "output.h"

namespace umbra {

double lngamma(double x) noexcept {
  const double g = std::tgamma(x);
  if (std::isinf(g) && x > 1) return std::lgamma(x);
  return std::log(g);
}

namespace {

// Sum of exp(x_t) carried as exp(m) * (sum + compensation): the running
// maximum m keeps every term at most 1, Kahan compensation keeps the sum of
// a million terms exact to a few ulps.
struct logsum {
  double m = -INFINITY;
  double sum = 0.0;
  double comp = 0.0;

  void add(double x) noexcept {
    if (std::isnan(x)) {
      m = x;
      return;
    }
    if (std::isnan(m) || x == -INFINITY) return;
    if (x > m) {
      const double scale = std::exp(m - x);
      sum *= scale;
      comp *= scale;
      m = x;
    }
    const double term = std::exp(x - m) - comp;
    const double next = sum + term;
    comp = (next - sum) - term;
    sum = next;
  }
  double value() const noexcept {
    if (std::isnan(m) || m == -INFINITY || m == INFINITY) return m;
    return m + std::log(sum);
  }
};

}  // namespace

double lnmld(const runstate& s, double mld) noexcept {
  const std::size_t N = s.rows();
  if (N == 0) return std::log(mld);
  if (!s.Clog && std::isnormal(mld)) return std::log(mld);
  logsum acc;
  for (std::size_t t = 0; t < N; ++t) {
    const double lnC = s.Clog ? s.C[t] : std::log(s.C[t]);
    acc.add(std::log(s.p[t]) + lnC);
  }
  return acc.value();
}

void marginalline(const runstate& s, double mln, double lnmld) {
  const double tp = s.totalprior;
  const double S = ((tp - 0.5) * std::log(tp)) - tp;
  const double ML = (S - s.multiprior) + (mln - lnmld);
  channel& err = standarderror();
  err.text("# Marginal likelihood: ");
  for (double v : {ML, mln, lnmld, S, s.multiprior}) {
    err.real(v);
    err.character(' ');
  }
  err.character('\n');
}

}  // namespace umbra
