// The profile as a standalone SVG image.
#pragma once

#include <string>

#include "exact.h"
#include "statistics.h"

namespace umbra::pmf {

// The plot of a profile over tags or of window free energies: the credible
// band, the posterior mean, the estimate and `exact` (may be empty; drawn as
// given, placeexact gives it the profile's zero), on axes with ticks.
std::string makesvg(const profile& p, const exactprofile& exact);

// A tick's number: as many decimals as the step needs ("2.5", "0.25", "5"),
// the same for every tick of an axis; %g beyond 1e15.
std::string ticklabel(double v, double step);
int tickdecimals(double step);

}  // namespace umbra::pmf
