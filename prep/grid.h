// The histogram grid that turns a point's coordinates into its tag.
//
// Coordinate k has the range [lo_k, hi_k] cut into bins_k equal bins; the
// bin of x is floor((x - lo) / (hi - lo) * bins), a value on an inner edge
// belonging to the bin above it and hi to the last bin (the range is
// closed). A periodic coordinate is first brought into [lo, lo + period)
// by a whole number of periods, so that -180 and 180 fall into one bin of
// a range -180:180 of period 360. A point outside the range in any
// coordinate has the tag outsidetag (tags.h); otherwise its tag is the
// row-major index of its bins, the last coordinate running fastest:
// tag = (b_1 bins_2 + b_2) bins_3 + b_3 ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace umbra {
class channel;
}

namespace umbra::prep {

struct grid {
  std::vector<double> lo, hi, period;  // period 0: not periodic
  std::vector<std::int32_t> bins;

  std::size_t dimensions() const noexcept { return bins.size(); }
  std::int64_t count() const noexcept;
  std::int32_t tag(const double* x) const noexcept;
  // The centre of bin b of coordinate k: lo + (hi - lo) / bins * (b + 1/2).
  double centre(std::size_t k, std::int32_t b) const noexcept;
};

// The bin map: two comment lines ("# tag name ..." the second, the names
// with blanks replaced by "_"), then for every tag in order the tag and the
// centre of its bin in every coordinate, to 15 significant digits.
void writebinmap(channel& out, const grid& g, const std::vector<std::string>& names);

}  // namespace umbra::prep
