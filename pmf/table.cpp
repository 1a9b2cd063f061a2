/*
 * Adds up the weights of a streamed table by block and tag, then hands them over in sorted order.
 * feed passes lines to line, which checks the fields and adds the weight at a block slot and a tag
 * slot; slots are numbered by first appearance, so tags may come in any order. finish takes a last
 * unended line, sorts the slots and leaves the reader empty. The readtable functions run these
 * steps in that order.
 */
#include "table.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "error.h"
#include "tags.h"

namespace umbra::pmf {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

}  // namespace

reader::reader() : lines_(linelimit, "") {}

void reader::feed(std::string_view text) {
  lines_.feed(text, [this](const char* b, const char* e) { line(b, e); });
}

// dense_ holds slot + 1, so the 0 that resize fills in means a tag not yet seen. If the first tag
// is 7, dense_ grows to 8 entries, dense_[7] becomes 1 and the slot returned is 0. Other tags,
// negative or from 65536 up, go through the hash map.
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
  // lastk_ starts at -1 and line refuses negative indices, so the first row always opens a block.
  if (k == lastk_) return *current_;
  auto [it, added] = blockslot_.try_emplace(k, sum_.size());
  if (!added)
    throw error("line " + std::to_string(lines_.lineno()) + ": block " + std::to_string(k) +
                " appears a second time (first on line " + std::to_string(blockline_[it->second]) +
                "): are two result tables joined?");
  // The block just ended keeps no spare room, and the new one starts with
  // room for the tags seen so far: the sums take their size, not the
  // doubling of a growing vector.
  if (current_ != nullptr) current_->shrink_to_fit();
  // blockof_, blockline_, sum_ and outsideweight_ share the block slot as index and must grow
  // together.
  blockof_.push_back(k);
  blockline_.push_back(lines_.lineno());
  sum_.emplace_back();
  sum_.back().reserve(tagof_.size());
  outsideweight_.push_back(0.0);
  lastk_ = k;
  // emplace_back may have moved the block vectors, so the pointer has to be taken anew.
  current_ = &sum_.back();
  return *current_;
}

void reader::line(const char* b, const char* e) {
  std::string_view f[4];
  const int n = split(b, e, f, 4);
  if (n == 0 || f[0][0] == '#') return;
  auto fail = [&](const std::string& what) {
    throw error("line " + std::to_string(lines_.lineno()) + ": " + what);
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
  // The negated test also refuses nan, for which weight >= 0 is false.
  if (!(weight >= 0) || weight == inf) fail("weight " + quoted(f[3]) + " is not a finite number >= 0");
  if (k > 0 && weight > 1)
    fail("weight " + quoted(f[3]) + " is above 1: the weights of a posterior sample sum to 1");
  if (t == outsidetag) {
    // A point outside the histogram range: in its block's total, in no tag.
    block(k);
    // block(k) has just set current_, so its distance from the start of sum_ is the block slot.
    outsideweight_[std::size_t(current_ - sum_.data())] += weight;
    ++outside_;
    return;
  }
  // The slot of a new tag must exist before the block vector is touched.
  const std::size_t slot = tagslot(t);
  std::vector<double>& s = block(k);
  // A block's vector reaches only as far as its highest slot; finish gives the tags beyond it a
  // sum of 0.
  if (slot >= s.size()) s.resize(slot + 1, 0.0);
  s[slot] += weight;
  ++rows_;
}

sums reader::finish() {
  lines_.finish([this](const char* b, const char* e) { line(b, e); });
  if (rows_ == 0 && outside_ > 0)
    throw error("every result row has the tag " + std::to_string(outsidetag) +
                " of points outside the histogram range: no profile");
  if (rows_ == 0) throw error("no result rows on standard input");
  sums out;
  out.outsiderows = outside_;
  const std::size_t ntags = tagof_.size();
  // Slot numbers are sorted, not the data. Tags met in the order 5, 2 give torder 1, 0, so w[0]
  // takes slot 1 and belongs to tag 2.
  std::vector<std::size_t> torder(ntags), border(blockof_.size());
  for (std::size_t i = 0; i < ntags; ++i) torder[i] = i;
  for (std::size_t i = 0; i < border.size(); ++i) border[i] = i;
  std::sort(torder.begin(), torder.end(), [&](std::size_t a, std::size_t b) { return tagof_[a] < tagof_[b]; });
  std::sort(border.begin(), border.end(), [&](std::size_t a, std::size_t b) { return blockof_[a] < blockof_[b]; });
  out.tags.reserve(ntags);
  for (std::size_t i : torder) out.tags.push_back(tagof_[i]);
  out.blocks.reserve(border.size());
  out.weight.reserve(border.size());
  // Block by block into tag order, each reader block released as soon as
  // it is copied: the sums are never held twice.
  for (std::size_t j : border) {
    out.blocks.push_back(blockof_[j]);
    out.outside.push_back(outsideweight_[j]);
    std::vector<double> s = std::move(sum_[j]);
    std::vector<double> w(ntags, 0.0);
    for (std::size_t i = 0; i < ntags; ++i)
      if (torder[i] < s.size()) w[i] = s[torder[i]];
    out.weight.push_back(std::move(w));
  }
  *this = reader();
  return out;
}

sums readtable(std::string_view text) {
  reader r;
  r.feed(text);
  return r.finish();
}

sums readtable(std::FILE* in) {
  reader r;
  readpieces(in, "standard input", [&](std::string_view text) { r.feed(text); });
  return r.finish();
}

}  // namespace umbra::pmf
