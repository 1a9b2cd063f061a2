// The profile as a whitespace table with "#" comment lines on top, readable
// by numpy.loadtxt and gnuplot as it stands.
#pragma once

#include <string>

#include "statistics.h"

namespace umbra::pmf {

std::string formattable(const profile& p);

}  // namespace umbra::pmf
