#include "autocorrelation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lagsums.h"

namespace umbra::pmf {

void autocovariance(const double* x, std::size_t n, std::vector<double>& c) {
  c.assign(n, 0.0);
  if (n == 0) return;
  // The transforms' arrays, kept from one tag's series to the next.
  thread_local fftspace space;
  const std::size_t size = lagsums(x, n, 1, space);
  const double scale = 1.0 / (double(size) * double(n));
  for (std::size_t k = 0; k < n; ++k) c[k] = space.data[k].real() * scale;
}

double integratedtime(const double* x, std::size_t n) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (n < 4) return nan;
  for (std::size_t t = 0; t < n; ++t)
    if (!std::isfinite(x[t])) return nan;
  bool varies = false;
  for (std::size_t t = 1; t < n && !varies; ++t) varies = x[t] != x[0];
  if (!varies) return nan;
  std::vector<double> c;
  autocovariance(x, n, c);
  if (!(c[0] > 0)) return nan;
  double sum = 0;
  double last = std::numeric_limits<double>::infinity();
  for (std::size_t m = 0; 2 * m + 1 < n; ++m) {
    double pair = (c[2 * m] + c[2 * m + 1]) / c[0];
    if (!(pair > 0)) break;
    if (pair > last) pair = last;
    sum += pair;
    last = pair;
  }
  // A strongly alternating series can make the sum small or negative;
  // the bound keeps its size within n log10(n).
  return std::max(2 * sum - 1, 1 / std::log10(double(n)));
}

double effectivesize(const double* x, std::size_t n) { return double(n) / integratedtime(x, n); }

}  // namespace umbra::pmf
