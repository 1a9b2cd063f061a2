// The window free energies of umbra's --free-energies file and their
// posterior summary relative to one window.
//
// The file holds "#" lines and one line per result block: the sample index
// k (0 the estimate, k >= 1 posterior sample k) and the free energy G[i] of
// every window in kcal/mol. Every line has the same number of windows, and
// each block appears once. For a reference window I, every block's values
// become G[i] - G[I] (the free-energy differences a user of umbrella or
// alchemical windows reads), and each window gets the estimate, the
// posterior mean, standard deviation, central credible interval and
// effective sample size over the samples after the burn-in (statistics.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "statistics.h"

namespace umbra::pmf {

struct windowtable {
  std::size_t windows = 0;
  std::vector<std::int64_t> blocks;       // ascending
  std::vector<std::vector<double>> G;     // [block][window], same order
};

// The longest line accepted: about a million windows.
constexpr std::size_t windowlinelimit = std::size_t(1) << 24;

windowtable readwindowtable(const std::string& path);
// `name` is what messages call the text.
windowtable parsewindowtable(std::string_view text, const std::string& name);

// Consumes the table. Throws umbra::error for a reference outside the
// windows or not finite in a block, and a burn-in that leaves no sample.
profile computewindows(windowtable t, std::int64_t reference, const settings& o);

}  // namespace umbra::pmf
