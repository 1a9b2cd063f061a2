// The integrated autocorrelation time and effective sample size of the
// profile tool, against series whose time is known.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <iostream>
#include <numbers>
#include <vector>

#include "autocorrelation.h"

namespace {

// splitmix64 normals (Box-Muller): reproducible with any library.
struct normals {
  std::uint64_t state;
  double next() {
    auto bits = [this] {
      std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      return z ^ (z >> 31);
    };
    const double u1 = (double(bits() >> 11) + 0.5) * 0x1.0p-53, u2 = (double(bits() >> 11) + 0.5) * 0x1.0p-53;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
  }
};

// x[t] = phi x[t-1] + e[t], started in its stationary distribution. Its
// autocorrelation is phi^k and its integrated time (1 + phi) / (1 - phi).
std::vector<double> ar1(double phi, std::size_t n, std::uint64_t seed) {
  normals g{seed};
  std::vector<double> x(n);
  x[0] = g.next() / std::sqrt(1 - phi * phi);
  for (std::size_t t = 1; t < n; ++t) x[t] = phi * x[t - 1] + g.next();
  return x;
}

TEST(Autocorrelation, IntegratedTimeOfAutoregressiveSeries) {
  // Relative error of the estimate over five series each: within a few
  // times its spread of about sqrt(4 M / n) for a window of M lags.
  struct tcase {
    double phi;
    std::size_t n;
    double tolerance;  // relative
  };
  const std::vector<tcase> cases = {
      {0.0, 1 << 14, 0.08},  {0.5, 1 << 15, 0.08},   {0.9, 1 << 16, 0.12},
      {0.99, 1 << 18, 0.2},  {-0.5, 1 << 15, 0.12},
  };
  for (const tcase& c : cases) {
    const double tau = (1 + c.phi) / (1 - c.phi);
    double mean = 0;
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
      const std::vector<double> x = ar1(c.phi, c.n, seed);
      const double est = umbra::pmf::integratedtime(x.data(), x.size());
      SCOPED_TRACE(testing::Message() << "phi " << c.phi << " seed " << seed);
      EXPECT_NEAR(est / tau, 1.0, c.tolerance) << est << " against " << tau;
      EXPECT_NEAR(umbra::pmf::effectivesize(x.data(), x.size()), double(c.n) / est, 1e-9 * double(c.n));
      mean += est / 5;
    }
    // The mean of five: no bias beyond its own spread.
    EXPECT_NEAR(mean / tau, 1.0, c.tolerance / 2) << "phi " << c.phi;
    std::cout << "phi " << c.phi << ", n " << c.n << ": tau " << tau << ", mean estimate " << mean << "\n";
  }
}

TEST(Autocorrelation, SeriesWithoutATime) {
  const std::vector<double> constant(100, 2.5), shortone = {1, 2, 3};
  std::vector<double> infinite = ar1(0.5, 100, 1);
  infinite[50] = INFINITY;
  EXPECT_TRUE(std::isnan(umbra::pmf::integratedtime(constant.data(), constant.size())));
  EXPECT_TRUE(std::isnan(umbra::pmf::integratedtime(shortone.data(), shortone.size())));
  EXPECT_TRUE(std::isnan(umbra::pmf::integratedtime(infinite.data(), infinite.size())));
  EXPECT_TRUE(std::isnan(umbra::pmf::effectivesize(constant.data(), constant.size())));
  // A series that alternates exactly has a bounded size.
  std::vector<double> alternating(1000);
  for (std::size_t t = 0; t < alternating.size(); ++t) alternating[t] = t % 2 ? 1 : -1;
  EXPECT_LE(umbra::pmf::effectivesize(alternating.data(), 1000), 1000 * 3 + 1e-9);
}

TEST(Autocorrelation, FourierAutocovarianceEqualsTheDirectSums) {
  // Lengths that are and are not powers of two, against the plain O(n^2)
  // sums with divisor n.
  for (std::size_t n : {1u, 2u, 7u, 64u, 1000u}) {
    const std::vector<double> x = ar1(0.7, n, 3);
    std::vector<double> c;
    umbra::pmf::autocovariance(x.data(), n, c);
    ASSERT_EQ(c.size(), n);
    double mean = 0;
    for (double v : x) mean += v;
    mean /= double(n);
    for (std::size_t k = 0; k < n; ++k) {
      double s = 0;
      for (std::size_t t = 0; t + k < n; ++t) s += (x[t] - mean) * (x[t + k] - mean);
      EXPECT_NEAR(c[k], s / double(n), 1e-12 * (1 + std::fabs(c[0]))) << n << " " << k;
    }
  }
}

}  // namespace
