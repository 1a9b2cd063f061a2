// The exact profiles of the example systems: the free energies of the bins
// shifted so that the lowest is 0, and the table they are written as: a
// comment line, then one line "bin F centre" per bin, F and the bin's
// centre with ten significant digits.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "error.h"

namespace umbra::example {

// Subtracts the lowest value from every value; `notfinite` is the error
// when the lowest is not finite.
inline void lowestatzero(std::vector<double>& F, const char* notfinite) {
  const double lo = *std::min_element(F.begin(), F.end());
  if (!std::isfinite(lo)) throw error(notfinite);
  for (double& f : F) f -= lo;
}

// header, then bin b, F[b] and centre(b) for every bin.
template <class Centre>
std::string exacttable(const char* header, const std::vector<double>& F, Centre&& centre) {
  std::string out = header;
  char buf[48];
  for (int b = 0; b < int(F.size()); ++b) {
    out.append(buf, std::size_t(std::to_chars(buf, buf + sizeof buf, b).ptr - buf));
    out.push_back(' ');
    auto r = std::to_chars(buf, buf + sizeof buf, F[std::size_t(b)], std::chars_format::general, 10);
    out.append(buf, std::size_t(r.ptr - buf));
    out.push_back(' ');
    r = std::to_chars(buf, buf + sizeof buf, centre(b), std::chars_format::general, 10);
    out.append(buf, std::size_t(r.ptr - buf));
    out.push_back('\n');
  }
  return out;
}

}  // namespace umbra::example
