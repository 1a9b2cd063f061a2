#include "table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "error.h"
#include "text.h"

namespace umbra::pmf {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

}  // namespace

reader::reader() = default;

void reader::feed(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  if (!carry_.empty()) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', text.size()));
    if (nl == nullptr) {
      carry_.append(p, text.size());
      return;
    }
    carry_.append(p, std::size_t(nl - p));
    line(carry_.data(), carry_.data() + carry_.size());
    carry_.clear();
    p = nl + 1;
  }
  while (p != end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
    if (nl == nullptr) {
      carry_.assign(p, std::size_t(end - p));
      return;
    }
    line(p, nl);
    p = nl + 1;
  }
}

std::size_t reader::tagslot(std::int64_t tag) {
  constexpr std::int64_t densemax = 1 << 16;
  if (tag >= 0 && tag < densemax) {
    if (std::size_t(tag) >= dense_.size()) dense_.resize(std::size_t(tag) + 1, 0);
    std::int32_t& s = dense_[std::size_t(tag)];
    if (s == 0) {
      tagof_.push_back(tag);
      s = std::int32_t(tagof_.size());
    }
    return std::size_t(s - 1);
  }
  auto [it, added] = sparse_.try_emplace(tag, tagof_.size());
  if (added) tagof_.push_back(tag);
  return it->second;
}

std::vector<double>& reader::block(std::int64_t k) {
  if (k == lastk_) return *current_;
  auto [it, added] = blockslot_.try_emplace(k, sum_.size());
  if (added) {
    blockof_.push_back(k);
    sum_.emplace_back();
  }
  lastk_ = k;
  current_ = &sum_[it->second];
  return *current_;
}

void reader::line(const char* b, const char* e) {
  ++lineno_;
  std::string_view f[4];
  const int n = split(b, e, f, 4);
  if (n == 0 || f[0][0] == '#') return;
  auto fail = [&](const std::string& what) {
    throw error("line " + std::to_string(lineno_) + ": " + what);
  };
  if (n != 4)
    fail("expected 4 fields (sample window tag weight), found " +
         (n > 4 ? std::string("more") : std::to_string(n)));
  std::int64_t k = 0, w = 0, t = 0;
  double weight = 0;
  if (!whole(f[0], k)) fail("bad sample index " + quoted(f[0]));
  if (k < 0) fail("negative sample index " + quoted(f[0]));
  if (!whole(f[1], w)) fail("bad window " + quoted(f[1]));
  if (!whole(f[2], t)) fail("bad tag " + quoted(f[2]));
  if (!whole(f[3], weight)) fail("bad weight " + quoted(f[3]));
  if (!(weight >= 0) || weight == inf) fail("weight " + quoted(f[3]) + " is not a finite number >= 0");
  // The slot of a new tag must exist before the block vector is touched.
  const std::size_t slot = tagslot(t);
  std::vector<double>& s = block(k);
  if (slot >= s.size()) s.resize(slot + 1, 0.0);
  s[slot] += weight;
  ++rows_;
}

sums reader::finish() {
  if (!carry_.empty()) {
    std::string last;
    last.swap(carry_);
    line(last.data(), last.data() + last.size());
  }
  if (rows_ == 0) throw error("no result rows on standard input");
  sums out;
  const std::size_t ntags = tagof_.size();
  std::vector<std::size_t> torder(ntags), border(blockof_.size());
  for (std::size_t i = 0; i < ntags; ++i) torder[i] = i;
  for (std::size_t i = 0; i < border.size(); ++i) border[i] = i;
  std::sort(torder.begin(), torder.end(), [&](std::size_t a, std::size_t b) { return tagof_[a] < tagof_[b]; });
  std::sort(border.begin(), border.end(), [&](std::size_t a, std::size_t b) { return blockof_[a] < blockof_[b]; });
  for (std::size_t i : torder) out.tags.push_back(tagof_[i]);
  for (std::size_t j : border) {
    out.blocks.push_back(blockof_[j]);
    const std::vector<double>& s = sum_[j];
    std::vector<double> w(ntags, 0.0);
    for (std::size_t i = 0; i < ntags; ++i)
      if (torder[i] < s.size()) w[i] = s[torder[i]];
    out.weight.push_back(std::move(w));
  }
  return out;
}

sums readtable(std::string_view text) {
  reader r;
  r.feed(text);
  return r.finish();
}

sums readtable(std::FILE* in) {
  reader r;
  constexpr std::size_t size = 1 << 20;
  std::unique_ptr<char[]> buf(new char[size]);
  for (;;) {
    const std::size_t n = std::fread(buf.get(), 1, size, in);
    if (n > 0) r.feed(std::string_view(buf.get(), n));
    if (n < size) {
      if (std::ferror(in)) throw error("could not read standard input");
      if (std::feof(in)) break;
    }
  }
  return r.finish();
}

}  // namespace umbra::pmf
