// The profile tool umbra-pmf and the double-well example generator.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../examples/doublewell.h"
#include "error.h"
#include "exact.h"
#include "commandline.h"
#include "plot.h"
#include "report.h"
#include "statistics.h"
#include "table.h"

namespace {

using namespace umbra;

const double kT = umbra::kB * 300.0;
const double inf = std::numeric_limits<double>::infinity();

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::string datadir() { return std::string(UMBRA_SOURCE_DIR) + "/tests/data/pmf/"; }

std::string scratch(const std::string& name) {
  // ctest runs the tests of this file side by side: one set of files per
  // process.
  return ::testing::TempDir() + "umbra_pmf_" + std::to_string(::getpid()) + "_" + name;
}

// The estimate and three samples of two tags. Tag 0's weight in block 0 is
// split over two windows. With a = kT ln 4 and b = kT ln 1.5:
//   block 0: 0.25 / 0.75 -> F = (kT ln 3, 0)
//   block 1: 0.5 / 0.5   -> (0, 0)
//   block 2: 0.2 / 0.8   -> (a, 0)
//   block 3: 0.6 / 0.4   -> (0, b), tag 0 now the lower one
const char* const handtable =
    "0 0 0 0.125\n0 1 0 0.125\n0 1 1 0.75\n"
    "1 0 0 0.5\n1 1 1 0.5\n"
    "2 0 0 0.2\n2 1 1 0.8\n"
    "3 0 0 0.6\n3 1 1 0.4\n";

const double a = kT * std::log(4.0), b = kT * std::log(1.5);

TEST(PmfProfile, HandTableByHand) {
  const pmf::profile p = pmf::computeprofile(pmf::readtable(handtable), 300, 0.95);
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_TRUE(p.hasestimate);
  EXPECT_EQ(p.samples, 3u);
  struct expect {
    double estimate, mean, sd, lower, upper;
  };
  // Samples {0, a, 0} and {0, 0, b}: mean x/3, sd x/sqrt(3) with n - 1,
  // quantile 0.975 at position 1.95 between 0 and x, 0.025 at 0.05 -> 0.
  const expect want[2] = {{kT * std::log(3.0), a / 3, a / std::sqrt(3.0), 0, 0.95 * a},
                          {0, b / 3, b / std::sqrt(3.0), 0, 0.95 * b}};
  for (int t = 0; t < 2; ++t) {
    const pmf::row& r = p.rows[std::size_t(t)];
    SCOPED_TRACE(t);
    EXPECT_EQ(r.tag, t);
    EXPECT_NEAR(r.estimate, want[t].estimate, 1e-12);
    EXPECT_NEAR(r.mean, want[t].mean, 1e-12);
    EXPECT_NEAR(r.sd, want[t].sd, 1e-12);
    EXPECT_NEAR(r.lower, want[t].lower, 1e-12);
    EXPECT_NEAR(r.upper, want[t].upper, 1e-12);
    EXPECT_EQ(r.unweighted, 0);
  }
}

TEST(PmfProfile, TemperatureAndLevelEnter) {
  // kT scales every free energy; a 50% interval sits at 0.25 and 0.75.
  const pmf::profile p = pmf::computeprofile(pmf::readtable(handtable), 600, 0.5);
  EXPECT_NEAR(p.rows[0].estimate, 2 * kT * std::log(3.0), 1e-12);
  EXPECT_NEAR(p.rows[0].upper, 0.5 * 2 * a, 1e-12);  // position 1.5
  EXPECT_NEAR(p.rows[0].lower, 0.0, 1e-12);          // position 0.5, both 0
}

TEST(PmfProfile, WithoutEstimateTheLowestMeanIsZero) {
  // Blocks 1..3 alone: each sample still at its own minimum 0, then mean,
  // lower and upper moved by the lowest mean (tag 1's b/3); sd unchanged.
  std::string t = handtable;
  t = t.substr(t.find("1 0 0 0.5"));
  const pmf::profile p = pmf::computeprofile(pmf::readtable(t), 300, 0.95);
  EXPECT_FALSE(p.hasestimate);
  EXPECT_TRUE(std::isnan(p.rows[0].estimate));
  EXPECT_NEAR(p.rows[0].mean, a / 3 - b / 3, 1e-12);
  EXPECT_NEAR(p.rows[1].mean, 0.0, 1e-12);
  EXPECT_NEAR(p.rows[0].sd, a / std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(p.rows[0].lower, -b / 3, 1e-12);
  EXPECT_NEAR(p.rows[1].upper, 0.95 * b - b / 3, 1e-12);
}

TEST(PmfProfile, SampleShiftUsesItsOwnMinimum) {
  // Tag 5 is lowest in the estimate, tag 9 in the one sample: the sample's
  // tag 9 is 0 and tag 5 is kT ln 2 above it.
  const pmf::profile p = pmf::computeprofile(pmf::readtable("0 0 5 0.8\n0 0 9 0.2\n1 0 5 0.25\n1 0 9 0.5\n"), 300, 0.95);
  EXPECT_NEAR(p.rows[0].estimate, 0.0, 1e-15);
  EXPECT_NEAR(p.rows[1].estimate, kT * std::log(4.0), 1e-12);
  EXPECT_NEAR(p.rows[0].mean, kT * std::log(2.0), 1e-12);
  EXPECT_NEAR(p.rows[1].mean, 0.0, 1e-15);
  EXPECT_TRUE(std::isnan(p.rows[0].sd));  // one sample: no spread
}

TEST(PmfProfile, TagsWithoutWeightAreReported) {
  // Tag 2 has weight 0 in block 0 and in sample 1 and no row in sample 2;
  // tag 7 appears only in block 0, with weight 0. Tag -3 (negative, far
  // from the others) is always there.
  const char* table =
      "0 0 -3 0.5\n0 0 2 0\n0 1 7 0\n0 1 -3 0.5\n"
      "1 0 -3 0.7\n1 0 2 0\n"
      "2 0 -3 1\n"
      "3 0 -3 0.5\n3 1 2 0.5\n";
  const pmf::profile p = pmf::computeprofile(pmf::readtable(table), 300, 0.95);
  ASSERT_EQ(p.rows.size(), 3u);
  EXPECT_EQ(p.rows[0].tag, -3);
  EXPECT_EQ(p.rows[1].tag, 2);
  EXPECT_EQ(p.rows[2].tag, 7);
  EXPECT_EQ(p.rows[1].estimate, inf);
  EXPECT_EQ(p.rows[2].estimate, inf);
  EXPECT_EQ(p.rows[0].unweighted, 0);
  EXPECT_EQ(p.rows[1].unweighted, 2);
  EXPECT_EQ(p.rows[2].unweighted, 3);
  EXPECT_NEAR(p.rows[1].mean, 0.0, 1e-15);  // sample 3 only: equal weights
  EXPECT_TRUE(std::isnan(p.rows[2].mean));
  EXPECT_TRUE(std::isnan(p.rows[2].upper));
  const std::string text = pmf::formattable(p);
  EXPECT_NE(text.find("\n7 inf nan nan nan nan 3\n"), std::string::npos) << text;
}

TEST(PmfQuantile, LinearBetweenOrderStatistics) {
  struct tcase {
    std::vector<double> sorted;
    double q, want;
  };
  const std::vector<tcase> cases = {
      {{1, 2, 3, 4}, 0.0, 1},       {{1, 2, 3, 4}, 1.0, 4},
      {{1, 2, 3, 4}, 0.5, 2.5},     {{1, 2, 3, 4}, 0.025, 1.075},
      {{1, 2, 3, 4}, 0.975, 3.925}, {{7}, 0.025, 7},
      {{7}, 0.975, 7},              {{0, 10}, 0.3, 3},
      {{-2, 0, 0, 5, 9}, 0.8, 5.8},
  };
  for (const tcase& c : cases) EXPECT_NEAR(pmf::quantile(c.sorted, c.q), c.want, 1e-12) << c.q;
  EXPECT_TRUE(std::isnan(pmf::quantile({}, 0.5)));
}

TEST(PmfReader, AnySplitOfTheStreamGivesTheSameSums) {
  // Comment and blank lines, tabs, CRLF, no final line feed.
  const std::string text =
      "# comment\n\n0 0 1 0.25\r\n0\t1\t2\t0.75\n  \n1 0 1 0.5\n1 0 2 0.25\n1 1 2 0.25";
  const pmf::sums whole = pmf::readtable(text);
  ASSERT_EQ(whole.tags, (std::vector<std::int64_t>{1, 2}));
  ASSERT_EQ(whole.blocks, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(whole.weight[1], (std::vector<double>{0.5, 0.5}));
  for (std::size_t piece = 1; piece <= 7; ++piece) {
    pmf::reader r;
    for (std::size_t at = 0; at < text.size(); at += piece) r.feed(std::string_view(text).substr(at, piece));
    const pmf::sums s = r.finish();
    EXPECT_EQ(s.tags, whole.tags) << piece;
    EXPECT_EQ(s.blocks, whole.blocks) << piece;
    EXPECT_EQ(s.weight, whole.weight) << piece;
  }
}

TEST(PmfReader, BlocksOutOfOrderAreSorted) {
  const pmf::sums s = pmf::readtable("2 0 4 1\n0 0 4 0.5\n0 0 3 0.5\n2 0 3 0\n");
  EXPECT_EQ(s.blocks, (std::vector<std::int64_t>{0, 2}));
  EXPECT_EQ(s.tags, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(s.weight[0], (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(s.weight[1], (std::vector<double>{0, 1}));
}

TEST(PmfReader, MalformedRowsNameTheLine) {
  struct tcase {
    const char* text;
    const char* message;
  };
  const std::vector<tcase> cases = {
      {"0 0 1\n", "line 1: expected 4 fields (sample window tag weight), found 3"},
      {"0 0 1 0.5\n0 0 1 0.5 7\n", "line 2: expected 4 fields (sample window tag weight), found more"},
      {"x 0 1 0.5\n", "line 1: bad sample index 'x'"},
      {"-1 0 1 0.5\n", "line 1: negative sample index '-1'"},
      {"0 0.5 1 0.5\n", "line 1: bad window '0.5'"},
      {"0 0 1e3 0.5\n", "line 1: bad tag '1e3'"},
      {"\n0 0 1 0.5x\n", "line 2: bad weight '0.5x'"},
      {"0 0 1 -0.5\n", "line 1: weight '-0.5' is not a finite number >= 0"},
      {"0 0 1 nan\n", "line 1: weight 'nan' is not a finite number >= 0"},
      {"0 0 1 inf\n", "line 1: weight 'inf' is not a finite number >= 0"},
      {"# nothing\n\n", "no result rows on standard input"},
  };
  for (const tcase& c : cases) {
    try {
      pmf::readtable(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const umbra::error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(PmfOptions, ValuesAndForms) {
  const char* argv[] = {"umbra-pmf", "-t", "310.5", "--level=0.9", "--svg", "p.svg", "--exact=e.txt"};
  const pmf::options o = pmf::parseoptions(7, argv);
  EXPECT_EQ(o.temperature, 310.5);
  EXPECT_EQ(o.level, 0.9);
  EXPECT_EQ(o.svg, "p.svg");
  EXPECT_EQ(o.exact, "e.txt");
  EXPECT_FALSE(o.help);
  const char* help[] = {"umbra-pmf", "--help"};
  EXPECT_TRUE(pmf::parseoptions(2, help).help);
}

TEST(PmfExact, ParsesTagAndFreeEnergy) {
  const pmf::exactprofile e = pmf::parseexact("# bin F x\n2 0.5 -1\n\n1 0 -2\n", "x");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], (std::pair<std::int64_t, double>{1, 0.0}));
  EXPECT_EQ(e[1], (std::pair<std::int64_t, double>{2, 0.5}));
  EXPECT_THROW(pmf::parseexact("1\n", "x"), umbra::error);
  EXPECT_THROW(pmf::parseexact("1 abc\n", "x"), umbra::error);
}

// Minimal well-formedness: every element opened is closed, in order.
bool balanced(const std::string& svg) {
  std::vector<std::string> open;
  std::size_t at = 0;
  while ((at = svg.find('<', at)) != std::string::npos) {
    const std::size_t end = svg.find('>', at);
    if (end == std::string::npos) return false;
    const std::string tag = svg.substr(at + 1, end - at - 1);
    at = end + 1;
    if (tag.empty()) return false;
    if (tag[0] == '/') {
      if (open.empty() || open.back() != tag.substr(1)) return false;
      open.pop_back();
    } else if (tag.back() != '/') {
      open.push_back(tag.substr(0, tag.find(' ')));
    }
  }
  return open.empty();
}

TEST(PmfSvg, PlotHasBandCurvesAxesAndUnits) {
  const pmf::profile p = pmf::computeprofile(pmf::readtable(handtable), 300, 0.95);
  const pmf::exactprofile exact = {{0, 0.7}, {1, 0.0}};
  struct tcase {
    pmf::exactprofile exact;
    bool wantexact;
  };
  for (const tcase& c : std::vector<tcase>{{{}, false}, {exact, true}}) {
    const std::string svg = pmf::makesvg(p, c.exact);
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_TRUE(balanced(svg));
    EXPECT_NE(svg.find("<path d=\"M"), std::string::npos);  // the band
    EXPECT_NE(svg.find("<polyline"), std::string::npos);
    EXPECT_NE(svg.find("free energy F (kcal/mol)"), std::string::npos);
    EXPECT_NE(svg.find("tag (histogram bin)"), std::string::npos);
    EXPECT_NE(svg.find("95% band"), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    EXPECT_EQ(svg.find(">exact<") != std::string::npos, c.wantexact);
  }
}

TEST(PmfSvg, NonFiniteValuesBreakTheCurve) {
  // Tag 1 has no weight: the estimate is drawn as two pieces, never "inf".
  const pmf::profile p =
      pmf::computeprofile(pmf::readtable("0 0 0 0.5\n0 0 1 0\n0 0 2 0.5\n1 0 0 0.5\n1 0 2 0.5\n"), 300, 0.95);
  const std::string svg = pmf::makesvg(p, {});
  EXPECT_TRUE(balanced(svg));
  EXPECT_EQ(svg.find("inf"), std::string::npos);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  std::size_t pieces = 0;
  for (std::size_t at = 0; (at = svg.find("stroke=\"#08306b\" stroke-width=\"2\" points=", at)) != std::string::npos; ++at)
    ++pieces;
  EXPECT_EQ(pieces, 2u);
}

TEST(PmfSvg, TagsBeyondDoublePrecisionStillPlot) {
  // Tags 1e18 and 1e18 + 3 are one double apart at most: the tick loop must
  // end, and the plot must still be whole.
  const pmf::profile p = pmf::computeprofile(
      pmf::readtable("0 0 1000000000000000000 0.5\n0 0 1000000000000000003 0.25\n0 0 -4 0.25\n"), 300, 0.95);
  const std::string svg = pmf::makesvg(p, {});
  EXPECT_TRUE(balanced(svg));
  EXPECT_EQ(svg.find("nan"), std::string::npos);
}

// ------------------------------------------------------------- the binary

struct result {
  int status = -1;
  std::string out, err;
};

result runtool(const std::string& args, const std::string& input) {
  const std::string in = scratch("in"), out = scratch("out"), err = scratch("err");
  spit(in, input);
  const std::string cmd = std::string("'") + UMBRA_PMF_BINARY + "' " + args + " < '" + in + "' > '" + out +
                          "' 2> '" + err + "'";
  const int raw = std::system(cmd.c_str());
  result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

TEST(PmfBinary, GoldenTableAndPlot) {
  const std::string svg = scratch("plot.svg");
  std::remove(svg.c_str());
  const result r = runtool("--svg '" + svg + "'", slurp(datadir() + "hand.table"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, slurp(datadir() + "hand.expected"));
  const std::string plot = slurp(svg);
  EXPECT_EQ(plot.rfind("<svg", 0), 0u);
  EXPECT_NE(plot.find("<polyline"), std::string::npos);
  EXPECT_TRUE(balanced(plot));
}

TEST(PmfBinary, HelpGoesToStandardOutput) {
  const result r = runtool("--help", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: umbra-pmf", 0), 0u);
  EXPECT_EQ(r.err, "");
}

TEST(PmfBinary, ErrorsAreOneLineAndStatusOne) {
  struct tcase {
    std::string args, input, message;
  };
  const std::vector<tcase> cases = {
      {"--bogus", handtable, "unknown option '--bogus' (see --help)"},
      {"data.txt", handtable, "unexpected argument 'data.txt': the table is read from standard input"},
      {"--svg", handtable, "option --svg needs a value"},
      {"-t", handtable, "option -t needs a value"},
      {"-t abc", handtable, "bad number for -t: 'abc'"},
      {"--temperature=-5", handtable, "the temperature must be positive"},
      {"--level 95", handtable, "the credible level must lie between 0 and 1 (e.g. 0.95)"},
      {"--exact e.txt", handtable, "option --exact needs --svg: the exact profile is drawn on the plot"},
      {"--svg /nonexistent/dir/p.svg", handtable, "could not open '/nonexistent/dir/p.svg' for writing"},
      {"--svg p.svg --exact /nonexistent/e.txt", handtable, "could not open exact profile '/nonexistent/e.txt'"},
      {"", "0 0 0 0.5\n0 0 1 half\n", "line 2: bad weight 'half'"},
      {"", "", "no result rows on standard input"},
  };
  for (const tcase& c : cases) {
    const result r = runtool(c.args, c.input);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, "Error: " + c.message + "\n") << c.args;
    EXPECT_EQ(r.out, "") << c.args;
  }
}

// -------------------------------------------------------------- generator

TEST(ExampleGenerator, SameSeedSameBytes) {
  example::params p;
  p.windows = 4;
  p.points = 50;
  p.seed = 42;
  const std::string one = example::maketext(p), two = example::maketext(p);
  EXPECT_EQ(one, two);
  p.seed = 43;
  EXPECT_NE(example::maketext(p), one);
}

TEST(ExampleGenerator, BundledDataAreTheDefaultRun) {
  const example::params p;
  EXPECT_EQ(example::maketext(p), slurp(std::string(UMBRA_SOURCE_DIR) + "/examples/doublewell.dat"));
  EXPECT_EQ(example::exacttext(p), slurp(std::string(UMBRA_SOURCE_DIR) + "/examples/doublewell.pmf"));
}

TEST(ExampleGenerator, LinesCarryTagAndEnergiesOfX) {
  example::params p;
  p.windows = 3;
  p.points = 20;
  for (bool full : {false, true}) {
    p.full = full;
    int count = 0;
    example::generate(p, [&](int w, int t, double x, const double* e) {
      EXPECT_EQ(w, count / p.points);
      EXPECT_EQ(t, example::bin(p, x));
      EXPECT_GE(x, p.xmin);
      EXPECT_LE(x, p.xmax);
      for (int j = 0; j < p.windows; ++j) {
        const double bias = 0.5 * p.K * (x - example::centre(p, j)) * (x - example::centre(p, j));
        EXPECT_DOUBLE_EQ(e[j], bias + (full ? p.A * (x * x - 1) * (x * x - 1) : 0.0));
      }
      ++count;
    });
    EXPECT_EQ(count, 60);
  }
}

TEST(ExampleGenerator, SamplesFollowTheBiasedDensity) {
  // Per window: sample mean within 4 standard errors of the exact mean, and
  // sample variance within 5 of its own standard errors, sqrt((mu4 - var^2)/n):
  // a window that straddles the barrier has a rare second mode, and its
  // variance scatters far more than a normal one would.
  struct tcase {
    double A, K;
  };
  for (const tcase& c : std::vector<tcase>{{2.0, 20.0}, {4.0, 2.0}, {0.0, 0.0}}) {
    example::params p;
    p.windows = 5;
    p.points = 4000;
    p.A = c.A;
    p.K = c.K;
    std::vector<double> sum(5, 0.0), sum2(5, 0.0);
    example::generate(p, [&](int w, int, double x, const double*) {
      sum[std::size_t(w)] += x;
      sum2[std::size_t(w)] += x * x;
    });
    for (int i = 0; i < p.windows; ++i) {
      SCOPED_TRACE(testing::Message() << "A " << c.A << " K " << c.K << " window " << i);
      const example::moments m = example::windowmoments(p, i);
      const double n = p.points, mean = sum[std::size_t(i)] / n;
      const double var = sum2[std::size_t(i)] / n - mean * mean;
      EXPECT_NEAR(mean, m.mean, 4 * std::sqrt(m.variance / n));
      EXPECT_NEAR(var, m.variance, 5 * std::sqrt((m.fourth - m.variance * m.variance) / n));
    }
  }
}

TEST(ExampleGenerator, ExactProfile) {
  example::params p;
  const std::vector<double> F = example::exactprofile(p);
  ASSERT_EQ(F.size(), 30u);
  // Symmetric wells at x = -1 and 1 (bins 5 and 24), barrier A at x = 0.
  for (std::size_t b = 0; b < 15; ++b) EXPECT_NEAR(F[b], F[29 - b], 1e-9);
  EXPECT_EQ(*std::min_element(F.begin(), F.end()), 0.0);
  EXPECT_NEAR(F[5], 0.0, 1e-12);
  EXPECT_NEAR(F[14], 1.96, 0.01);  // bin [-0.1, 0]: a little below A = 2
  p.A = 0;  // flat: every bin alike
  for (double f : example::exactprofile(p)) EXPECT_NEAR(f, 0.0, 1e-12);
}

TEST(ExampleGenerator, BadParametersAreErrors) {
  struct tcase {
    void (*change)(example::params&);
    const char* message;
  };
  const std::vector<tcase> cases = {
      {[](example::params& p) { p.windows = 0; }, "the number of windows must be at least 1"},
      {[](example::params& p) { p.xmax = p.xmin; }, "the x range must be finite with xmin < xmax"},
      {[](example::params& p) { p.temperature = 0; }, "the temperature must be positive"},
      {[](example::params& p) { p.K = -1; }, "K must be finite and not negative"},
      {[](example::params& p) { p.bins = 0; }, "the number of bins must be at least 1"},
  };
  for (const tcase& c : cases) {
    example::params p;
    c.change(p);
    try {
      example::check(p);
      ADD_FAILURE() << c.message;
    } catch (const umbra::error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
