#include "estimate/gibbs.h"

#include <cmath>
#include <string>

#include "estimate/exact.h"
#include "estimate/marginal.h"
#include "estimate/passes.h"
#include "estimate/random.h"
#include "format.h"
#include "input/restart.h"
#include "output.h"
#include "signals.h"

namespace umbra {

namespace {

std::string number(double v) {
  char text[numberwidth];
  return std::string(text, formatreal(text, v));
}

// Draws every data point's weight given the window weights, t ascending,
// and returns their sum.
double drawweights(runstate& s) {
  const double Ps = s.Ps;
  const double* w = s.w.data();
  double* p = s.p.data();
  double Pt = 0.0;
  forrowsums(s, [&](std::size_t t, double P) {
    distribution draw((Ps * w[t]) + 1, 1 / P);
    const double pt = draw(s.generator);
    p[t] = pt;
    Pt = Pt + pt;
  });
  return Pt;
}

}  // namespace

void checkshapes(const runstate& s) {
  if (s.IT < 1) return;
  checkexact(s);
  const std::size_t N = s.rows();
  for (std::size_t t = 0; t < N; ++t) {
    const double shape = (s.Ps * s.w[t]) + 1;
    // Written so that a shape that is not a number fails as well: the
    // gamma sampler would never accept a draw.
    if (!(shape > 0))
      throw error("data point " + std::to_string(t + 1) +
                  ": no gamma distribution for the Gibbs draw: shape "
                  "Ps*w+1 = " + number(shape) + " (prior count " +
                  number(s.w[t]) + ", --Prior " + number(s.Ps) + ")");
  }
}

void gibbs(runstate& s) {
  if (s.sampler == samplername::exact) {
    if (s.IT >= 1) exactsampler(s);
    return;
  }
  const std::size_t N = s.rows();
  const std::size_t L = s.windows();
  channel& err = standarderror();
  // Samples of earlier runs that this one continues (--sample-offset).
  const std::int64_t first = s.sampleoffset;
  for (std::int64_t k = 0; k < s.IT; ++k) {
    if (stoprequested()) interrupt(k, s.IT, "Gibbs samples", first);
    err.text("# Gibbs ");
    err.integer(first + k);
    err.character('\n');

    for (std::size_t i = 0; i < L; ++i) s.nf[i] = s.n[i] * s.f[i];
    s.Pt = drawweights(s);
    const double Pt = s.Pt;

    double mln = 0.0;
    double mld = 0.0;
    for (std::size_t t = 0; t < N; ++t) {
      const double pt = s.p[t] / Pt;
      s.p[t] = pt;
      resultrow(first + k + 1, s.W[t], s.T[t], pt);
      if (s.marginal != 0) {
        mln = mln + ((s.Ps * s.w[t]) * std::log(pt));
        if (!s.Clog) mld = mld + (pt * s.C[t]);
      }
    }
    if (s.marginal != 0) marginalline(s, mln, lnmld(s, mld));

    columnsums(s);
    s.freeenergyfile.block(first + k + 1, s.F.data(), s.beta);
    for (std::size_t i = 0; i < L; ++i) {
      if (s.n[i] == 0.0) {
        // A window without data points has no posterior of its own: it
        // takes the weight the data points give it, as in the
        // self-consistent stage.
        s.f[i] = 1.0 / s.F[i];
      } else {
        distribution draw(s.n[i], 1 / (s.F[i] * s.n[i]));
        s.f[i] = draw(s.generator);
      }
      windowline(std::int64_t(i), std::log(s.f[i]) / s.beta);
    }
    err.flush();
    checkpoint(s, k + 1);
  }
}

}  // namespace umbra
