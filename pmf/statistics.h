// The free-energy profile over tags and its posterior summary.
//
// In each block F(T) = -kT ln( sum of the weights of the rows with tag T ),
// in kcal/mol. The estimate is shifted so that its lowest finite value is 0;
// every sample is shifted by its own lowest finite value, the same rule. A
// tag without weight in a block has F = inf there. For every tag the
// posterior mean, standard deviation (n - 1 in the denominator) and a
// central credible interval (quantiles by linear interpolation between order
// statistics) are taken over the samples in which the tag had weight; the
// number of samples without weight is reported beside them. Without block 0
// the mean and the interval are shifted once more, so that the lowest
// posterior mean is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "table.h"

namespace umbra::pmf {

struct row {
  std::int64_t tag = 0;
  double estimate = 0;  // inf without weight; nan without block 0
  double mean = 0, sd = 0, lower = 0, upper = 0;  // nan when undefined
  std::int64_t unweighted = 0;  // samples in which the tag had no weight
};

struct profile {
  std::vector<row> rows;  // ascending tags
  bool hasestimate = false;
  std::size_t samples = 0;  // Gibbs blocks
  double temperature = 300, level = 0.95;
};

profile computeprofile(const sums& s, double temperature, double level);

// Quantile q of ascending values, linear between order statistics:
// position (n - 1) q.
double quantile(const std::vector<double>& sorted, double q);

}  // namespace umbra::pmf
