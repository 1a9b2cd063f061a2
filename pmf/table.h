// Reading umbra's result table: rows "k W T weight", block 0 the
// self-consistent estimate, blocks k >= 1 the Gibbs posterior samples. The
// weights are summed per tag and block as the text streams past, so memory
// grows with tags x blocks, not with rows, and the sums are held once.
//
// Every block's rows form one contiguous run, as umbra writes them; a block
// index that comes back after another block (two tables joined) is an
// error naming the block and the line. Blocks may follow one another in any
// order. A weight is a finite real >= 0, and in a posterior sample at most
// 1 (the weights of a sample sum to 1). No line may be longer than
// `linelimit` bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text.h"

namespace umbra::pmf {

// Sums of weights per tag and block.
struct sums {
  std::vector<std::int64_t> tags;            // ascending
  std::vector<std::int64_t> blocks;          // sample indices, ascending
  std::vector<std::vector<double>> weight;   // [block][tag], same orders
  // Rows with the tag outsidetag (tags.h), of points outside umbra-prep's
  // histogram range: their weight counts in their block's total (the
  // normalisation), in no tag's sum. Per block, and their number.
  std::vector<double> outside;
  std::int64_t outsiderows = 0;
};

class reader {
 public:
  // The longest line accepted, the input buffer umbra reads its data through.
  static constexpr std::size_t linelimit = std::size_t(1) << 20;

  reader();
  // Any split of the text into pieces gives the same result.
  void feed(std::string_view text);
  // Takes a last line without a line feed; throws umbra::error when the
  // table held no rows at all. The reader is empty afterwards.
  sums finish();

 private:
  void line(const char* begin, const char* end);
  std::size_t tagslot(std::int64_t tag);
  std::vector<double>& block(std::int64_t k);

  linereader lines_;
  std::int64_t rows_ = 0;
  std::int64_t outside_ = 0;
  std::vector<double> outsideweight_;  // block slot -> weight of its outside rows
  std::vector<std::int32_t> dense_;  // tag -> slot + 1 for small tags
  std::unordered_map<std::int64_t, std::size_t> sparse_;
  std::vector<std::int64_t> tagof_;  // slot -> tag
  std::unordered_map<std::int64_t, std::size_t> blockslot_;
  std::vector<std::int64_t> blockof_;    // block slot -> sample index
  std::vector<std::int64_t> blockline_;  // block slot -> its first line
  std::vector<std::vector<double>> sum_;
  std::int64_t lastk_ = -1;
  std::vector<double>* current_ = nullptr;
};

// Reads the whole table from a stream in large pieces.
sums readtable(std::FILE* in);
sums readtable(std::string_view text);

}  // namespace umbra::pmf
