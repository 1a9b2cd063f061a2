// umbra-pmf: the free-energy profile over tags from umbra's result table.
//
// The table holds blocks of rows "k W T weight": block 0 is the
// self-consistent estimate, blocks k >= 1 are Gibbs posterior samples. The
// tag T is taken as a bin of the reaction coordinate, and in each block
//
//   F(T) = -kT ln( sum of the weights of the rows with tag T ),
//
// in kcal/mol. The estimate is shifted so that its lowest finite value is 0;
// every sample is shifted by its own lowest finite value, the same rule. A
// tag without weight in a block has F = inf there. For every tag the
// posterior mean, standard deviation (n - 1 in the denominator) and a
// central credible interval (quantiles by linear interpolation between order
// statistics) are taken over the samples in which the tag had weight; the
// number of samples without weight is reported beside them. Without block 0
// the mean and the interval are shifted once more, so that the lowest
// posterior mean is 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "units.h"

namespace umbra::pmf {

extern const char* const usage;

struct options {
  double temperature = 300;  // kelvin
  double level = 0.95;       // mass of the central credible interval
  std::string svg;           // plot to this file when not empty
  std::string exact;         // exact profile to overlay on the plot
  bool help = false;
};

// Throws umbra::error for an unknown option, a missing or bad value.
options parseoptions(int argc, const char* const* argv);

// Sums of weights per tag and block, built from the table text as it
// streams past: memory grows with tags x blocks, not with rows.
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

struct row {
  std::int64_t tag = 0;
  double estimate = 0;  // inf without weight; nan without block 0
  double mean = 0, sd = 0, lower = 0, upper = 0;  // nan when undefined
  std::int64_t unweighted = 0;  // samples in which the tag had no weight
};

struct profile {
  std::vector<row> rows;  // ascending tags
  bool hasestimate = false;
  std::size_t samples = 0;  // Gibbs blocks
  double temperature = 300, level = 0.95;
};

profile computeprofile(const sums& s, double temperature, double level);

// Quantile q of ascending values, linear between order statistics:
// position (n - 1) q.
double quantile(const std::vector<double>& sorted, double q);

// The profile as a whitespace table with "#" comment lines on top.
std::string formattable(const profile& p);

// An exact profile: lines "tag F [more columns]", "#" lines skipped.
using exactprofile = std::vector<std::pair<std::int64_t, double>>;
exactprofile readexact(const std::string& path);
exactprofile parseexact(std::string_view text, const std::string& name);

// The profile as a standalone SVG image; `exact` may be empty.
std::string makesvg(const profile& p, const exactprofile& exact);

// The whole tool: options, table from `in`, result table to `out`.
// Throws umbra::error; returns the exit status otherwise.
int run(int argc, const char* const* argv, std::FILE* in, std::FILE* out);

}  // namespace umbra::pmf
