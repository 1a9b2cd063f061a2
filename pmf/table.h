// Reading umbra's result table: rows "k W T weight", block 0 the
// self-consistent estimate, blocks k >= 1 the Gibbs posterior samples. The
// weights are summed per tag and block as the text streams past, so memory
// grows with tags x blocks, not with rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace umbra::pmf {

// Sums of weights per tag and block.
struct sums {
  std::vector<std::int64_t> tags;            // ascending
  std::vector<std::int64_t> blocks;          // sample indices, ascending
  std::vector<std::vector<double>> weight;   // [block][tag], same orders
};

class reader {
 public:
  reader();
  // Any split of the text into pieces gives the same result.
  void feed(std::string_view text);
  // Takes a last line without a line feed; throws umbra::error when the
  // table held no rows at all.
  sums finish();

 private:
  void line(const char* begin, const char* end);
  std::size_t tagslot(std::int64_t tag);
  std::vector<double>& block(std::int64_t k);

  std::string carry_;  // a line cut by the end of a piece
  std::int64_t lineno_ = 0;
  std::int64_t rows_ = 0;
  std::vector<std::int32_t> dense_;  // tag -> slot + 1 for small tags
  std::unordered_map<std::int64_t, std::size_t> sparse_;
  std::vector<std::int64_t> tagof_;  // slot -> tag
  std::unordered_map<std::int64_t, std::size_t> blockslot_;
  std::vector<std::int64_t> blockof_;  // block slot -> sample index
  std::vector<std::vector<double>> sum_;
  std::int64_t lastk_ = -1;
  std::vector<double>* current_ = nullptr;
};

// Reads the whole table from a stream in large pieces.
sums readtable(std::FILE* in);
sums readtable(std::string_view text);

}  // namespace umbra::pmf
