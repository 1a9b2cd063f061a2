#include "autocorrelation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace umbra::pmf {

void fft(std::vector<std::complex<double>>& a, bool inverse) {
  const std::size_t n = a.size();
  // Bit-reversal permutation.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Every twiddle factor from its own angle, not by repeated products, so
  // the rounding does not grow with the length. Real and imaginary parts
  // apart, and each stage's factors side by side.
  const double sign = inverse ? 1.0 : -1.0;
  std::vector<double> re(n), im(n);
  for (std::size_t k = 0; k < n; ++k) {
    re[k] = a[k].real();
    im[k] = a[k].imag();
  }
  std::vector<double> wr(n / 2 + 1), wi(n / 2 + 1);
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    for (std::size_t k = 0; k < half; ++k) {
      const double angle = sign * 2.0 * std::numbers::pi * double(k) / double(len);
      wr[k] = std::cos(angle);
      wi[k] = std::sin(angle);
    }
    for (std::size_t s = 0; s < n; s += len) {
      double* ur = re.data() + s;
      double* ui = im.data() + s;
      double* vr = ur + half;
      double* vi = ui + half;
      for (std::size_t k = 0; k < half; ++k) {
        const double tr = vr[k] * wr[k] - vi[k] * wi[k];
        const double ti = vr[k] * wi[k] + vi[k] * wr[k];
        vr[k] = ur[k] - tr;
        vi[k] = ui[k] - ti;
        ur[k] = ur[k] + tr;
        ui[k] = ui[k] + ti;
      }
    }
  }
  for (std::size_t k = 0; k < n; ++k) a[k] = std::complex<double>(re[k], im[k]);
}

void autocovariance(const double* x, std::size_t n, std::vector<double>& c) {
  c.assign(n, 0.0);
  if (n == 0) return;
  double mean = 0;
  for (std::size_t t = 0; t < n; ++t) mean += x[t];
  mean /= double(n);
  std::size_t size = 1;
  while (size < 2 * n) size <<= 1;
  std::vector<std::complex<double>> a(size);
  for (std::size_t t = 0; t < n; ++t) a[t] = x[t] - mean;
  fft(a, false);
  for (auto& z : a) z = z.real() * z.real() + z.imag() * z.imag();  // not std::norm: a hypot
  fft(a, true);
  const double scale = 1.0 / (double(size) * double(n));
  for (std::size_t k = 0; k < n; ++k) c[k] = a[k].real() * scale;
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
