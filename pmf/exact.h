// An exact profile to draw beside the estimate: lines "tag F [more
// columns]", F in kcal/mol, "#" lines and blank lines skipped, each tag at
// most once, and at least one such line. Its bins are taken to cover the
// whole range of the data (as the example generator writes them), so that
// it can be normalised over its own rows like the estimate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "statistics.h"

namespace umbra::pmf {

// (tag, F) pairs, ascending.
using exactprofile = std::vector<std::pair<std::int64_t, double>>;

exactprofile readexact(const std::string& path);
// `name` is what messages call the text.
exactprofile parseexact(std::string_view text, const std::string& name);

// The exact profile with the profile's zero: normalised over its rows,
// -kT ln(probability of the bin), less the profile's constant; or, for a
// reference tag, less its own value at that tag (an error when it has none).
exactprofile placeexact(const exactprofile& e, const profile& p);

}  // namespace umbra::pmf
