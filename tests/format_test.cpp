// The number format: formatreal must write what printf("%g") writes for every
// double, formatint plain decimal for every 64-bit integer.
#include "format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace umbra::detail {
// Defined in format.cpp: the same text, every rounding decided exactly.
char* formatrealexact(char* out, double v) noexcept;
}  // namespace umbra::detail

namespace {

constexpr char sentinel = '\x7f';

std::string ours(double v) {
  char buffer[umbra::numberwidth + 8];
  std::memset(buffer, sentinel, sizeof buffer);
  char* end = umbra::formatreal(buffer, v);
  // Nothing beyond the promised width is touched.
  for (std::size_t i = umbra::numberwidth; i < sizeof buffer; ++i)
    if (buffer[i] != sentinel) return "<wrote past numberwidth>";
  if (end < buffer || end > buffer + umbra::numberwidth) return "<bad end>";
  return std::string(buffer + 0, end);
}

std::string exact(double v) {
  char buffer[umbra::numberwidth];
  return std::string(buffer + 0, umbra::detail::formatrealexact(buffer, v));
}

std::string printed(double v) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%g", v);
  return std::string(buffer, static_cast<std::size_t>(n));
}

double frombits(std::uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::uint64_t tobits(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

std::string hexbits(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(tobits(v)));
  return buffer;
}

// The fixed cases with the text printf writes for them.
struct knowncase {
  double value;
  const char* text;
};

const knowncase knowncases[] = {
    {0.0, "0"},
    {-0.0, "-0"},
    {std::numeric_limits<double>::infinity(), "inf"},
    {-std::numeric_limits<double>::infinity(), "-inf"},
    {std::numeric_limits<double>::quiet_NaN(), "nan"},
    {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
    {frombits(0x7ff0000000000001u), "nan"},  // signalling NaN pattern
    {frombits(0xfff8000000000123u), "-nan"},
    {1.0, "1"},
    {-1.5, "-1.5"},
    {0.1, "0.1"},
    {0.5, "0.5"},
    {2.5, "2.5"},
    {3.14159265, "3.14159"},
    {-2.718281828, "-2.71828"},
    {100000.0, "100000"},
    {123456.0, "123456"},
    {1e6, "1e+06"},
    {1234567.0, "1.23457e+06"},
    {0.000123456789, "0.000123457"},
    {12345.65, "12345.6"},  // binary value just below the half
    {1e-5, "1e-05"},
    {9.99999e-6, "9.99999e-06"},
    {9.999995e-6, "1e-05"},
    {1e-4, "0.0001"},
    {0.0000999999, "9.99999e-05"},
    {0.0000999995, "9.99995e-05"},
    {0.00009999995, "0.0001"},
    {9.999995e-05, "0.0001"},  // not a tie in binary: rounds by its true value
    {0.000099999951, "0.0001"},
    // Rounding up into the next decade, which also changes the notation.
    {999999.4, "999999"},
    {999999.5, "1e+06"},  // exact tie, 999999 is odd: up
    {999999.6, "1e+06"},
    {9999995.0, "1e+07"},  // exact tie at 999999.5 after scaling
    {99999.95, "99999.9"},
    {99999.5, "99999.5"},
    {1000000.5, "1e+06"},
    // Exact ties: half-to-even on the exact binary value.
    {123456.5, "123456"},
    {123457.5, "123458"},
    {1.015625, "1.01562"},     // 65/64
    {1.046875, "1.04688"},     // 67/64
    {0.01171875, "0.0117188"},  // 3/256
    {1.000005e20, "1e+20"},     // 1000005 * 10^14, exactly representable
    {1.000015e20, "1.00002e+20"},
    {1e21, "1e+21"},
    {1e22, "1e+22"},
    {1e23, "1e+23"},
    {1.5e-300, "1.5e-300"},
    {8.5e-45, "8.5e-45"},
    {DBL_MAX, "1.79769e+308"},
    {-DBL_MAX, "-1.79769e+308"},
    {DBL_MIN, "2.22507e-308"},
    {std::nextafter(DBL_MIN, 0.0), "2.22507e-308"},  // largest subnormal
    {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
    {-std::numeric_limits<double>::denorm_min(), "-4.94066e-324"},
};

TEST(FormatReal, KnownValues) {
  for (const knowncase& c : knowncases) {
    SCOPED_TRACE(hexbits(c.value));
    EXPECT_EQ(ours(c.value), c.text);
    EXPECT_EQ(exact(c.value), c.text);
    EXPECT_EQ(printed(c.value), c.text);  // the table itself is right
  }
}

// Values where the decimal exponent, the notation or the rounding changes.
std::vector<double> edgevalues() {
  std::vector<double> values;
  auto addaround = [&values](double v) {
    values.push_back(v);
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, std::numeric_limits<double>::infinity()));
  };
  // Down to the subnormal decades, where the nearest double of a power of
  // ten can sit a few millionths below it.
  for (int p = -324; p <= 308; ++p) {
    const std::string text = "1e" + std::to_string(p);
    addaround(std::strtod(text.c_str(), nullptr));
    // The halfway points 9.999995eP and 1.000005eP.
    addaround(std::strtod(("9.999995e" + std::to_string(p)).c_str(), nullptr));
    addaround(std::strtod(("1.000005e" + std::to_string(p)).c_str(), nullptr));
  }
  for (double v : {999999.5, 9999995.0, 99999.95, 9.999995e-05, 0.000099999951, 0.0001,
                   0.0000999999, 1e-5, 9.99999e-6, 99999.5, 1e5, 999999.0, 1e6, 1000000.5})
    addaround(v);
  // Subnormals: the smallest, the largest, and random ones in between.
  addaround(std::numeric_limits<double>::denorm_min());
  addaround(DBL_MIN);
  addaround(DBL_MAX);
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 10000; ++i) values.push_back(frombits(random() & ((1ull << 52) - 1)));
  for (int i = 1; i <= 64; ++i) values.push_back(frombits(static_cast<std::uint64_t>(i)));
  // Every binade edge.
  for (int e = -1074; e <= 1023; ++e) addaround(std::ldexp(1.0, e));
  std::vector<double> signed_values;
  for (double v : values) {
    signed_values.push_back(v);
    signed_values.push_back(-v);
  }
  return signed_values;
}

TEST(FormatReal, EdgeValuesMatchPrintf) {
  int failures = 0;
  for (double v : edgevalues()) {
    const std::string expected = printed(v);
    if (ours(v) != expected || exact(v) != expected) {
      ADD_FAILURE() << hexbits(v) << ": printf " << expected << ", fast " << ours(v)
                    << ", exact " << exact(v);
      if (++failures >= 20) break;
    }
  }
}

// Exact ties m * 2^e == (c + 1/2) * 10^(X-5) with c of six digits: every one
// must round half-to-even, and its two neighbours by their true value.
TEST(FormatReal, ExactTiesRoundHalfToEven) {
  std::mt19937_64 random(7);
  int ties = 0;
  int failures = 0;
  for (int x = -8; x <= 24 && failures < 20; ++x) {
    for (int trial = 0; trial < 2000; ++trial) {
      const std::uint64_t c = 100000 + random() % 900000;
      // (2c + 1) * 10^(x-5) / 2 = (2c + 1) * 5^(x-5) * 2^(x-6)
      std::uint64_t odd = 2 * c + 1;
      int five = x - 5;
      bool representable = true;
      for (; five > 0; --five) {
        if (odd > (1ull << 53) / 5) representable = false;
        odd *= 5;
      }
      for (; five < 0 && representable; ++five) {
        if (odd % 5 != 0) representable = false;
        odd /= 5;
      }
      if (!representable || odd >= (1ull << 53)) continue;
      const double v = std::ldexp(static_cast<double>(odd), x - 6);
      ++ties;
      for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, 2 * v), -v}) {
        const std::string expected = printed(w);
        if (ours(w) != expected || exact(w) != expected) {
          ADD_FAILURE() << hexbits(w) << ": printf " << expected << ", fast " << ours(w)
                        << ", exact " << exact(w);
          ++failures;
        }
      }
    }
  }
  EXPECT_GT(ties, 1000);  // the construction really produced ties
}

// Seven-digit decimals ending in 5 (1.234565e-7 ...), read back as doubles:
// they lie within one binary rounding of a tie at every exponent, the cases
// where a product that is not exact could round the wrong way.
TEST(FormatReal, DecimalHalfwayStringsMatchPrintf) {
  std::mt19937_64 random(5);
  int failures = 0;
  for (int p = -323; p <= 308 && failures < 20; ++p) {
    for (int trial = 0; trial < 200; ++trial) {
      const unsigned mantissa = 100000 + static_cast<unsigned>(random() % 900000);
      char text[40];
      std::snprintf(text, sizeof text, "%u5e%d", mantissa, p - 6);
      const double v = std::strtod(text, nullptr);
      for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, 2 * v)}) {
        const std::string expected = printed(w);
        if (ours(w) != expected) {
          ADD_FAILURE() << text << " " << hexbits(w) << ": printf " << expected << ", fast "
                        << ours(w);
          ++failures;
        }
      }
    }
  }
}

// Runs check(first, count, seed) on `threads` slices and returns the first
// mismatch any slice found ("" when none).
template <typename Check>
std::string inparallel(std::uint64_t total, Check check) {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 32u);
  std::vector<std::string> found(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    const std::uint64_t count = total / threads + (t < total % threads ? 1 : 0);
    workers.emplace_back([&found, t, count, &check] { found[t] = check(count, 1000003u * (t + 1)); });
  }
  for (std::thread& w : workers) w.join();
  for (const std::string& f : found)
    if (!f.empty()) return f;
  return "";
}

// First disagreement with printf over `count` random bit patterns.
std::string randompatterns(std::uint64_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  char mine[umbra::numberwidth];
  char theirs[64];
  for (std::uint64_t i = 0; i < count; ++i) {
    const double v = frombits(random());
    char* end = umbra::formatreal(mine, v);
    const int n = std::snprintf(theirs, sizeof theirs, "%g", v);
    if (end - mine != n || std::memcmp(mine, theirs, static_cast<std::size_t>(n)) != 0)
      return hexbits(v) + ": printf " + std::string(theirs, static_cast<std::size_t>(n)) +
             ", fast " + std::string(mine + 0, end);
  }
  return "";
}

TEST(FormatReal, RandomBitPatternsMatchPrintf) {
#ifdef NDEBUG
  constexpr std::uint64_t count = 10'000'000;
#else
  constexpr std::uint64_t count = 2'000'000;
#endif
  EXPECT_EQ(inparallel(count, randompatterns), "");
}

// The exact path alone, over every magnitude: its integer arithmetic has to
// be right for the rare near-ties the fast path hands it.
TEST(FormatReal, ExactPathMatchesPrintf) {
  std::mt19937_64 random(99);
  int failures = 0;
  for (int i = 0; i < 200000 && failures < 20; ++i) {
    const double v = frombits(random());
    const std::string expected = printed(v);
    if (exact(v) != expected) {
      ADD_FAILURE() << hexbits(v) << ": printf " << expected << ", exact " << exact(v);
      ++failures;
    }
  }
}

// Magnitudes the estimator writes: weights and probabilities in 1e-9..1,
// free energies in -50..50, coordinates with a few decimals.
TEST(FormatReal, RealisticValuesMatchPrintf) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> logweight(-9 * std::log(10.0), 0.0);
  std::uniform_real_distribution<double> energy(-50.0, 50.0);
  int failures = 0;
  for (int i = 0; i < 300000 && failures < 20; ++i) {
    const double w = std::exp(logweight(random));
    const double f = energy(random);
    const double r = std::round(f * 1000.0) / 1000.0;
    for (double v : {w, f, r}) {
      const std::string expected = printed(v);
      if (ours(v) != expected) {
        ADD_FAILURE() << hexbits(v) << ": printf " << expected << ", fast " << ours(v);
        ++failures;
      }
    }
  }
}

// A long run over random bit patterns, for when the formatter changes:
// UMBRA_FORMAT_EXHAUSTIVE=1 umbra_tests --gtest_filter='*Exhaustive*'
TEST(FormatReal, ExhaustiveRandomPatterns) {
  const char* flag = std::getenv("UMBRA_FORMAT_EXHAUSTIVE");
  if (flag == nullptr || std::strcmp(flag, "1") != 0)
    GTEST_SKIP() << "set UMBRA_FORMAT_EXHAUSTIVE=1 to compare 10^9 random doubles";
  EXPECT_EQ(inparallel(1'000'000'000, [](std::uint64_t count, std::uint64_t seed) {
              return randompatterns(count, seed ^ 0x5eed5eed5eedull);
            }),
            "");
}

struct intcase {
  std::int64_t value;
  const char* text;
};

TEST(FormatInt, Table) {
  const intcase cases[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {9, "9"},
      {10, "10"},
      {-10, "-10"},
      {99, "99"},
      {100, "100"},
      {12345, "12345"},
      {1000000, "1000000"},
      {INT32_MAX, "2147483647"},
      {INT32_MIN, "-2147483648"},
      {std::int64_t{INT32_MAX} + 1, "2147483648"},
      {1000000000000000000, "1000000000000000000"},
      {999999999999999999, "999999999999999999"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
      {INT64_MIN + 1, "-9223372036854775807"},
  };
  for (const intcase& c : cases) {
    char buffer[umbra::numberwidth];
    EXPECT_EQ(std::string(buffer + 0, umbra::formatint(buffer, c.value)), c.text) << c.value;
  }
}

TEST(FormatInt, MatchesPrintfOnRandomValues) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 100000; ++i) {
    // All lengths: shift the random bits down by a random amount.
    const std::int64_t v = static_cast<std::int64_t>(random()) >> (random() % 64);
    char buffer[umbra::numberwidth];
    char expected[32];
    const int n = std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(v));
    ASSERT_EQ(std::string(buffer + 0, umbra::formatint(buffer, v)),
              std::string(expected, static_cast<std::size_t>(n)));
  }
}

}  // namespace
