#include "output/tagsums.h"

#include <algorithm>

#include "format.h"

namespace umbra {

void tagsumwriter::open(const std::string& path) {
  file_.open(path, "tag-sums file");
  file_.out().text(
      "# tag sums sum_t p[t] over the data points t of every tag, from the "
      "normalised weights of each result block as the table writes them (0: the "
      "estimate, k: posterior sample k), one line per tag and block\n# sample tag sum\n");
  file_.endblock();
}

void tagsumwriter::settags(const std::int32_t* T, std::size_t N) {
  if (!active()) return;
  T_ = T;
  if (N == 0) {
    range_ = true;
    present_.clear();
    sum_.clear();
    return;
  }
  std::int64_t lo = T[0], hi = T[0];
  for (std::size_t t = 1; t < N; ++t) {
    lo = std::min<std::int64_t>(lo, T[t]);
    hi = std::max<std::int64_t>(hi, T[t]);
  }
  const std::uint64_t span = std::uint64_t(hi - lo) + 1;
  range_ = span <= 2 * std::uint64_t(N) + 4096;
  base_ = lo;
  if (range_) {
    present_.assign(span, 0);
    for (std::size_t t = 0; t < N; ++t) present_[std::size_t(T[t] - lo)] = 1;
    sum_.assign(span, 0.0);
    return;
  }
  // Tags spread far apart: the distinct ones, and every point's place among
  // them.
  std::vector<std::int32_t> tags(T, T + N);
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  tags.shrink_to_fit();
  settags(T, N, std::move(tags));
}

void tagsumwriter::settags(const std::int32_t* T, std::size_t N,
                           std::vector<std::int32_t> tags) {
  if (!active()) return;
  T_ = T;
  range_ = false;
  tags_ = std::move(tags);
  slot_.resize(N);
  for (std::size_t t = 0; t < N; ++t)
    slot_[t] = std::int32_t(std::lower_bound(tags_.begin(), tags_.end(), T[t]) - tags_.begin());
  sum_.assign(tags_.size(), 0.0);
}

void tagsumwriter::clear() noexcept {
  if (!active()) return;
  std::fill(sum_.begin(), sum_.end(), 0.0);
}

void tagsumwriter::add(const double* v, std::size_t begin, std::size_t end) noexcept {
  if (!active()) return;
  double* sum = sum_.data();
  if (range_) {
    const std::int32_t* T = T_;
    const std::int64_t base = base_;
    for (std::size_t t = begin; t < end; ++t) {
      double& s = sum[std::size_t(T[t] - base)];
      s = s + v[t - begin];
    }
    return;
  }
  const std::int32_t* slot = slot_.data();
  for (std::size_t t = begin; t < end; ++t) {
    double& s = sum[std::size_t(slot[t])];
    s = s + v[t - begin];
  }
}

void tagsumwriter::write(std::int64_t k) {
  if (!isopen()) return;
  channel& out = file_.out();
  const std::size_t count = sum_.size();
  for (std::size_t v = 0; v < count; ++v) {
    if (range_ && present_[v] == 0) continue;
    const std::int64_t tag = range_ ? base_ + std::int64_t(v) : tags_[v];
    // The line in one piece, so that the file is only ever written up to
    // the end of a line.
    char* at = out.reserve(3 * numberwidth);
    at = formatint(at, k);
    *at++ = ' ';
    at = formatint(at, tag);
    *at++ = ' ';
    at = formatexact(at, sum_[v]);
    *at++ = '\n';
    out.commit(at);
  }
  file_.endblock();
}

}  // namespace umbra
