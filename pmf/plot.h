// The profile as a standalone SVG image.
#pragma once

#include <string>

#include "binmap.h"
#include "exact.h"
#include "statistics.h"

namespace umbra::pmf {

// A coordinate on the horizontal axis in place of the tags: the position
// of a tag (the centre of its bin), the axis title, and the room left at
// either end of the axis (half a bin).
struct xaxis {
  const binmap* map = nullptr;  // one coordinate; none: the tags, titled
  std::string title;
  double margin = 0.5;
};

// `exact` may be empty; without `axis` the horizontal axis is the tag.
std::string makesvg(const profile& p, const exactprofile& exact, const xaxis* axis = nullptr);

// A round step near span / count: 1, 2, 2.5 or 5 times a power of ten.
double nicestep(double span, double count);
// The number of a tick at v on an axis of the given step.
std::string ticklabel(double v, double step);

}  // namespace umbra::pmf
