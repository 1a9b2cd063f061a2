#include "statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "units.h"

namespace umbra::pmf {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

}  // namespace

double quantile(const std::vector<double>& sorted, double q) {
  const std::size_t n = sorted.size();
  if (n == 0) return nan;
  const double h = double(n - 1) * q;
  const std::size_t i = std::size_t(std::floor(h));
  if (i + 1 >= n) return sorted[n - 1];
  return sorted[i] + (h - double(i)) * (sorted[i + 1] - sorted[i]);
}

namespace {

// F of every tag in one block, lowest finite value moved to 0.
void blockprofile(const std::vector<double>& w, double kT, std::vector<double>& F) {
  F.resize(w.size());
  double lo = inf;
  for (std::size_t i = 0; i < w.size(); ++i) {
    F[i] = w[i] > 0 ? -kT * std::log(w[i]) : inf;
    lo = std::min(lo, F[i]);
  }
  if (lo != inf)
    for (double& f : F) f -= lo;
}

}  // namespace

profile computeprofile(const sums& s, double temperature, double level) {
  profile p;
  p.temperature = temperature;
  p.level = level;
  const double kT = kB * temperature;
  const std::size_t ntags = s.tags.size();
  p.rows.resize(ntags);
  for (std::size_t i = 0; i < ntags; ++i) {
    p.rows[i].tag = s.tags[i];
    p.rows[i].estimate = nan;
  }
  std::vector<double> F;
  std::vector<std::vector<double>> values(ntags);
  for (std::size_t b = 0; b < s.blocks.size(); ++b) {
    blockprofile(s.weight[b], kT, F);
    if (s.blocks[b] == 0) {
      p.hasestimate = true;
      for (std::size_t i = 0; i < ntags; ++i) p.rows[i].estimate = F[i];
      continue;
    }
    ++p.samples;
    for (std::size_t i = 0; i < ntags; ++i) {
      if (F[i] == inf) ++p.rows[i].unweighted;
      else values[i].push_back(F[i]);
    }
  }
  for (std::size_t i = 0; i < ntags; ++i) {
    std::vector<double>& v = values[i];
    row& r = p.rows[i];
    if (v.empty()) {
      r.mean = r.sd = r.lower = r.upper = nan;
      continue;
    }
    double sum = 0;
    for (double x : v) sum += x;
    r.mean = sum / double(v.size());
    if (v.size() > 1) {
      double ss = 0;
      for (double x : v) ss += (x - r.mean) * (x - r.mean);
      r.sd = std::sqrt(ss / double(v.size() - 1));
    } else {
      r.sd = nan;
    }
    std::sort(v.begin(), v.end());
    r.lower = quantile(v, 0.5 * (1.0 - level));
    r.upper = quantile(v, 0.5 * (1.0 + level));
  }
  if (!p.hasestimate) {
    double lo = inf;
    for (const row& r : p.rows)
      if (r.mean == r.mean) lo = std::min(lo, r.mean);
    if (lo != inf)
      for (row& r : p.rows) {
        r.mean -= lo;
        r.lower -= lo;
        r.upper -= lo;
      }
  }
  return p;
}

}  // namespace umbra::pmf
