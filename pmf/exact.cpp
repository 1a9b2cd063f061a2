#include "exact.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "error.h"
#include "text.h"
#include "units.h"

namespace umbra::pmf {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

class exactreader {
 public:
  explicit exactreader(const std::string& name) : name_(name), lines(1 << 20, name + " ") {}
  void operator()(const char* b, const char* e) {
    std::string_view f[2];
    const int n = split(b, e, f, 2);
    if (n == 0 || f[0][0] == '#') return;
    const std::string at = name_ + " line " + std::to_string(lines.lineno()) + ": ";
    std::int64_t tag = 0;
    double F = 0;
    if (n < 2) throw error(at + "expected a tag and a free energy");
    if (!whole(f[0], tag)) throw error(at + "bad tag " + quoted(f[0]));
    if (!whole(f[1], F) || std::isnan(F) || F == -inf) throw error(at + "bad free energy " + quoted(f[1]));
    out.emplace_back(tag, F);
  }
  exactprofile finish() {
    if (out.empty()) throw error(name_ + " holds no profile rows (lines \"tag F\")");
    std::sort(out.begin(), out.end());
    for (std::size_t k = 1; k < out.size(); ++k)
      if (out[k].first == out[k - 1].first)
        throw error(name_ + ": tag " + std::to_string(out[k].first) + " appears twice");
    return std::move(out);
  }

  std::string name_;
  linereader lines;
  exactprofile out;
};

}  // namespace

exactprofile parseexact(std::string_view text, const std::string& name) {
  return parsewith<exactreader>(text, name);
}

exactprofile readexact(const std::string& path) {
  const std::string name = "exact profile '" + path + "'";
  return readwith<exactreader>(path, name);
}

exactprofile placeexact(const exactprofile& e, const profile& p) {
  exactprofile out = e;
  if (p.zero == zerorule::reference) {
    const auto at = std::lower_bound(e.begin(), e.end(), std::pair<std::int64_t, double>{p.zerokey, -inf});
    if (at == e.end() || at->first != p.zerokey || !std::isfinite(at->second))
      throw error("the exact profile has no finite free energy at tag " + std::to_string(p.zerokey) +
                  ", the --zero reference");
    const double F0 = at->second;
    for (auto& [t, F] : out) F -= F0;
    return out;
  }
  // -kT ln(exp(-F/kT) / sum of exp(-F/kT)), summed from the lowest F.
  const double kT = kB * p.temperature;
  double lo = inf;
  for (const auto& [t, F] : e) lo = std::min(lo, F);
  if (lo == inf) return out;  // nothing to normalise: drawn as nothing
  double z = 0;
  for (const auto& [t, F] : e) z += std::exp(-(F - lo) / kT);
  const double shift = lo - kT * std::log(z) + (std::isnan(p.offset) ? 0.0 : p.offset);
  for (auto& [t, F] : out) F = F - shift;
  return out;
}

}  // namespace umbra::pmf
