// An exact profile to draw beside the estimate: lines "tag F [more
// columns]", "#" lines and blank lines skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace umbra::pmf {

// (tag, F) pairs, ascending.
using exactprofile = std::vector<std::pair<std::int64_t, double>>;

exactprofile readexact(const std::string& path);
// `name` is what messages call the text.
exactprofile parseexact(std::string_view text, const std::string& name);

}  // namespace umbra::pmf
