// Umbrella sampling of a dihedral angle: a periodic coordinate in degrees,
// springs in kJ/mol per radian squared, and correlated samples.
//
// The system is an angle phi (degrees, period 360) in the butane-like
// torsion potential
//
//   U0(phi) = A1/2 (1 + cos phi) + A3/2 (1 + cos 3 phi),  kcal/mol,
//
// lowest at phi = 180 (trans), with two gauche wells at +-60 and barriers
// near +-120 and at 0. Window i adds the bias 0.5 K D^2 with K in kJ/mol
// per rad^2 and D the minimum image of phi - c_i in radians; the centres
// c_i = -180 + 360 i / L go once round the circle.
//
// Each window's series is a trajectory of overdamped Langevin dynamics
// with a Metropolis test on every step (the Metropolis-adjusted Langevin
// algorithm): from theta (radians) the proposal is
//
//   theta' = theta - (eps^2 / 2) beta E'(theta) + eps xi,  xi standard normal,
//
// accepted with probability min(1, exp(-beta (E(theta') - E(theta))) q(theta | theta') /
// q(theta' | theta)), q the proposal's normal density, E = U0 + bias. The
// test makes the biased Boltzmann density exactly the stationary density of
// the chain (on the circle too, since E is periodic), so the samples follow
// it exactly while successive ones are correlated, as in a simulation. The
// chain starts at the window's centre and runs `burnin` steps before the
// first sample is kept; every step is one sample, one picosecond apart.
//
// The tag of a point is its bin among `bins` equal bins over [-180, 180);
// the exact free energy of a bin, -kT ln of the integral of exp(-beta U0)
// over it (lowest bin 0), is what an estimator fed these data should
// recover.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "error.h"
#include "exacttable.h"
#include "random.h"
#include "units.h"

namespace umbra::example::torsion {

struct params {
  int windows = 24;           // L
  int points = 1000;          // samples per window
  double A1 = 1.0;            // kcal/mol
  double A3 = 3.0;            // kcal/mol
  double K = 100.0;           // spring constant, kJ/(mol rad^2)
  double step = 0.15;         // eps, radians
  int burnin = 1000;          // steps before the first sample
  int bins = 36;              // over [-180, 180): the tags
  std::uint64_t seed = 1;
  double temperature = 300;   // kelvin
  int decimals = 3;           // of the angles written, degrees
};

inline constexpr double pi = 3.14159265358979323846;
inline constexpr int maxexactbins = 1 << 20;

inline double beta(const params& p) { return 1.0 / (kB * p.temperature); }

inline void check(const params& p) {
  if (p.windows < 1) throw error("the number of windows must be at least 1");
  if (p.points < 0) throw error("the number of points per window must not be negative");
  if (!(std::isfinite(p.A1) && std::isfinite(p.A3) && p.A1 >= 0 && p.A3 >= 0))
    throw error("A1 and A3 must be finite and not negative");
  if (!(std::isfinite(p.K) && p.K >= 0)) throw error("K must be finite and not negative");
  if (!(std::isfinite(p.step) && p.step > 0 && p.step <= pi))
    throw error("the Langevin step must lie in (0, pi] radians");
  if (p.burnin < 0) throw error("the burn-in must not be negative");
  if (p.bins < 1 || p.bins > maxexactbins)
    throw error("the number of bins must lie between 1 and " + std::to_string(maxexactbins));
  if (!(std::isfinite(p.temperature) && p.temperature > 0))
    throw error("the temperature must be positive");
  if (!std::isfinite(beta(p))) throw error("the temperature is too low");
  if (!std::isfinite(beta(p) * (p.A1 + p.A3 + p.K / kJperkcal * pi * pi)))
    throw error("the energies in kT are beyond the range of a double");
  if (p.decimals < 0 || p.decimals > 9) throw error("the decimals must lie between 0 and 9");
  if (double(p.windows) * double(p.points) > 2147483647.0) throw error("too many data points");
}

// The centre of window i, degrees.
inline double centre(const params& p, int i) { return -180.0 + 360.0 * double(i) / double(p.windows); }

// U0 and its derivative at theta (radians), kcal/mol and kcal/(mol rad).
inline double U0(const params& p, double theta) {
  return 0.5 * p.A1 * (1.0 + std::cos(theta)) + 0.5 * p.A3 * (1.0 + std::cos(3.0 * theta));
}
inline double dU0(const params& p, double theta) {
  return -0.5 * p.A1 * std::sin(theta) - 1.5 * p.A3 * std::sin(3.0 * theta);
}

// theta brought into [-pi, pi).
inline double wrap(double theta) {
  theta -= 2.0 * pi * std::floor((theta + pi) / (2.0 * pi));
  return theta < pi ? theta : theta - 2.0 * pi;
}

// The Metropolis-adjusted Langevin chain of window i.
class chain {
 public:
  chain(const params& p, int i)
      : p_(p), c_(centre(p, i) * pi / 180.0), k_(p.K / kJperkcal), beta_(beta(p)) {
    theta_ = wrap(c_);
    energy_ = E(theta_);
    gradient_ = dE(theta_);
  }

  // One step; returns the angle afterwards, degrees in [-180, 180).
  double step(splitmix64& g) {
    const double eps = p_.step, h = 0.5 * eps * eps * beta_;
    const double mean = theta_ - h * gradient_;
    const double next = mean + eps * g.normal();
    const double e = E(next), de = dE(next);
    const double back = next - h * de;
    const double logratio = -beta_ * (e - energy_) -
                            (theta_ - back) * (theta_ - back) / (2 * eps * eps) +
                            (next - mean) * (next - mean) / (2 * eps * eps);
    const double u = 1.0 - g.uniform();  // (0, 1]
    if (std::log(u) < logratio) {
      theta_ = wrap(next);
      energy_ = e;
      gradient_ = de;
      ++accepted_;
    }
    ++steps_;
    return theta_ * 180.0 / pi;
  }

  double acceptance() const { return steps_ > 0 ? double(accepted_) / double(steps_) : 0.0; }

 private:
  double D(double theta) const {
    double d = theta - c_;
    d -= 2.0 * pi * std::nearbyint(d / (2.0 * pi));
    return d;
  }
  double E(double theta) const {
    const double d = D(theta);
    return U0(p_, theta) + 0.5 * k_ * d * d;
  }
  double dE(double theta) const { return dU0(p_, theta) + k_ * D(theta); }

  const params& p_;
  double c_, k_, beta_;
  double theta_ = 0, energy_ = 0, gradient_ = 0;
  std::int64_t accepted_ = 0, steps_ = 0;
};

// Runs every window's chain, window by window with one generator, and hands
// every sample to sink(window, index, phi in degrees).
template <class Sink>
void generate(const params& p, Sink&& sink) {
  check(p);
  splitmix64 g(p.seed);
  for (int i = 0; i < p.windows; ++i) {
    chain c(p, i);
    for (int n = 0; n < p.burnin; ++n) c.step(g);
    for (int n = 0; n < p.points; ++n) sink(i, n, c.step(g));
  }
}

// The bin of phi (degrees) among p.bins over [-180, 180).
inline int bin(const params& p, double phi) {
  double r = phi + 180.0;
  r -= 360.0 * std::floor(r / 360.0);
  int b = int(std::floor(r / 360.0 * double(p.bins)));
  return std::clamp(b, 0, p.bins - 1);
}

// Exact free energy of every bin, kcal/mol, lowest bin 0: composite
// Simpson rule with 400 intervals a bin.
inline std::vector<double> exactprofile(const params& p) {
  check(p);
  const double bt = beta(p);
  std::vector<double> F(std::size_t(p.bins));
  const double w = 2.0 * pi / double(p.bins);
  const int n = 400;
  for (int b = 0; b < p.bins; ++b) {
    const double a = -pi + w * double(b), h = w / n;
    double s = 0;
    for (int k = 0; k <= n; ++k) {
      const double f = std::exp(-bt * U0(p, a + h * double(k)));
      s += f * ((k == 0 || k == n) ? 1.0 : (k % 2 == 1) ? 4.0 : 2.0);
    }
    F[std::size_t(b)] = -std::log(s * h / 3.0) / bt;
  }
  lowestatzero(F, "the exact profile is not finite for these parameters");
  return F;
}

// The exact profile as a table: "bin F phi_centre", one comment line first.
inline std::string exacttext(const params& p) {
  return exacttable("# bin F_kcal_per_mol phi_centre_degrees\n", exactprofile(p),
                    [&](int b) { return -180.0 + 360.0 * (double(b) + 0.5) / double(p.bins); });
}

}  // namespace umbra::example::torsion
