// Independent samples of harmonic oscillators, drawn from their analytical
// densities, for checks of the estimator's error bars against the analytical
// free energies and the asymptotic covariance.
//
// State i (i = 0 .. L-1) has the energy U_i(x) = 0.5 k_i (x - x_i)^2
// (kcal/mol, x in angstrom), springs k_i spaced evenly from kmin to kmax and
// centres x_i from xmin to xmax (both ends included). Its Boltzmann density
// is the normal density of mean x_i and variance kT/k_i, so every sample is
// an exact, independent normal variate; each data point carries its energy
// under every state. The free energy of state i is
//   A_i = -kT ln sqrt(2 pi kT / k_i),
// so A_i - A_0 = (kT/2) ln(k_i / k_0) exactly. The tag of a point is the
// state it was drawn in.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "random.h"
#include "units.h"

namespace umbra::harmonic {

struct params {
  int states = 20;        // L
  int samples = 500;      // independent samples per state
  double kmin = 1.0, kmax = 3.0;  // springs, kcal/(mol A^2)
  double xmin = 1.0, xmax = 5.0;  // centres, angstrom
  double temperature = 300.0;
  std::uint64_t seed = 1;
};

inline double between(double lo, double hi, int i, int n) {
  return n == 1 ? lo : lo + (hi - lo) * double(i) / double(n - 1);
}
inline double spring(const params& p, int i) { return between(p.kmin, p.kmax, i, p.states); }
inline double centre(const params& p, int i) { return between(p.xmin, p.xmax, i, p.states); }
inline double kT(const params& p) { return kB * p.temperature; }

// A_i - A_0, kcal/mol.
inline double freeenergy(const params& p, int i) {
  return 0.5 * kT(p) * std::log(spring(p, i) / spring(p, 0));
}

// Every sample, state by state: sink(state, x, energies[0..L-1]).
template <class Sink>
void generate(const params& p, Sink&& sink) {
  example::splitmix64 g(p.seed);
  std::vector<double> e(std::size_t(p.states));
  for (int i = 0; i < p.states; ++i) {
    const double sd = std::sqrt(kT(p) / spring(p, i));
    for (int n = 0; n < p.samples; ++n) {
      const double z = g.normal();
      const double x = centre(p, i) + sd * z;
      for (int j = 0; j < p.states; ++j) {
        const double d = x - centre(p, j);
        e[std::size_t(j)] = 0.5 * spring(p, j) * d * d;
      }
      sink(i, x, static_cast<const double*>(e.data()));
    }
  }
}

}  // namespace umbra::harmonic
