// A standard test system with analytical free energies: K one-dimensional
// harmonic oscillators, state i with the energy u_i(x) = K_i (x - c_i)^2 / 2
// (kcal/mol, x in angstrom), springs K_i evenly from kmin to kmax and
// centres c_i evenly from cmin to cmax. Every sample of state i is an
// independent draw of x from its Boltzmann density, the normal distribution
// of mean c_i and variance kT/K_i, and carries its energy under every state.
// The free energy of state i is -kT ln sqrt(2 pi kT / K_i), so that
//
//   G_i - G_j = (kT / 2) ln(K_i / K_j).
//
// The random numbers are splitmix64 turned into doubles here (Box-Muller
// for the normals), so a seed gives the same data with any library.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "units.h"

namespace umbra::test {

struct oscillators {
  int states = 20;
  int samples = 500;  // per state
  double kmin = 1, kmax = 3;
  double cmin = 1, cmax = 5;
  double temperature = 300;
  std::uint64_t seed = 1;

  double kT() const { return kB * temperature; }
  double spring(int i) const { return states == 1 ? kmin : kmin + (kmax - kmin) * i / (states - 1); }
  double centre(int i) const { return states == 1 ? cmin : cmin + (cmax - cmin) * i / (states - 1); }
  double energy(int i, double x) const { return 0.5 * spring(i) * (x - centre(i)) * (x - centre(i)); }
  // The analytical G_i - G_0.
  double exact(int i) const { return 0.5 * kT() * std::log(spring(i) / spring(0)); }

  // The x of every sample, state by state.
  std::vector<double> draw() const {
    std::uint64_t state = seed;
    auto next = [&state] {
      std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      return z ^ (z >> 31);
    };
    auto uniform = [&] { return (double(next() >> 11) + 0.5) * 0x1.0p-53; };  // in (0, 1)
    std::vector<double> x;
    x.reserve(std::size_t(states) * std::size_t(samples));
    for (int i = 0; i < states; ++i) {
      const double sd = std::sqrt(kT() / spring(i));
      for (int n = 0; n < samples; ++n) {
        const double z = std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
        x.push_back(centre(i) + sd * z);
      }
    }
    return x;
  }

  // umbra's input: "state tag u_0 ... u_{K-1}" per sample (tag: the state),
  // every energy written to round-trip.
  std::string text(const std::vector<double>& x) const {
    std::string out;
    char buf[32];
    for (std::size_t t = 0; t < x.size(); ++t) {
      const int i = int(t / std::size_t(samples));
      out += std::to_string(i) + ' ' + std::to_string(i);
      for (int j = 0; j < states; ++j) {
        out += ' ';
        out.append(buf, std::to_chars(buf, buf + sizeof buf, energy(j, x[t])).ptr);
      }
      out += '\n';
    }
    return out;
  }
};

}  // namespace umbra::test
