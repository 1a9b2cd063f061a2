#include "prep/inefficiency.h"

#include <cmath>

namespace umbra::prep {

double inefficiency(const double* a, std::size_t n, std::size_t stride, fftspace& space) {
  if (n < 2) return 1.0;
  lagsums(a, n, stride, space);
  const double r0 = space.data[0].real();
  if (!(r0 > 0)) return 1.0;
  double sum = 0;
  for (std::size_t t = 1; t < n; ++t) {
    const double r = space.data[t].real();
    if (r <= 0) break;
    sum += r;
  }
  const double g = 1.0 + 2.0 * (sum / r0);
  return g > 1.0 ? g : 1.0;
}

std::size_t subsampleindex(std::size_t k, double g) {
  return std::size_t(std::floor(double(k) * g + 0.5));
}

std::size_t subsamplecount(std::size_t n, double g) {
  std::size_t k = 0;
  while (std::floor(double(k) * g + 0.5) < double(n)) ++k;
  return k;
}

}  // namespace umbra::prep
