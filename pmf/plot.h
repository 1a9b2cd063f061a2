// The profile as a standalone SVG image.
#pragma once

#include <string>

#include "exact.h"
#include "statistics.h"

namespace umbra::pmf {

// `exact` may be empty.
std::string makesvg(const profile& p, const exactprofile& exact);

}  // namespace umbra::pmf
