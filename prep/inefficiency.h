// The statistical inefficiency of a correlated series and the subsample it
// allows.
//
// For a series a_0 .. a_{n-1} with mean m, the normalised autocorrelation at
// lag t is C(t) = r(t) / (n - t) / (r(0) / n) with r(t) = sum_s (a_s - m)
// (a_{s+t} - m), and the statistical inefficiency is
//
//   g = 1 + 2 sum_{t=1}^{T-1} (1 - t/n) C(t) = 1 + 2 sum_{t=1}^{T-1} r(t) / r(0),
//
// the sum taken up to the first lag T at which C(T) <= 0, where noise
// begins to dominate the estimate (the automatic window of Chodera, Swope,
// Pitera, Seok and Dill, J. Chem. Theory Comput. 3, 26 (2007), used with
// the binless estimators); g is at least 1, and 1 for a constant series.
// n / g independent samples carry about the information of the series, and
// every g-th point of it is nearly uncorrelated. The sums r(t) for all lags
// at once come from fast Fourier transforms (lagsums.h), so the cost is
// O(n log n) however long the correlation.
#pragma once

#include <cstddef>

#include "lagsums.h"

namespace umbra::prep {

using umbra::fftspace;

// g of a_0, a_stride, ..., a_{(n-1) stride}.
double inefficiency(const double* a, std::size_t n, std::size_t stride, fftspace& space);

// The subsample with interval g >= 1 of n points: those at the indices
// round(k g) = floor(k g + 1/2) below n, k = 0, 1, ... (distinct, since
// g >= 1). subsamplecount is their number, subsampleindex the k-th of them
// for k below that number.
std::size_t subsamplecount(std::size_t n, double g);
std::size_t subsampleindex(std::size_t k, double g);

}  // namespace umbra::prep
