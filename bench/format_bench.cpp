// Writing reals: umbra's formatter against snprintf("%g") and
// std::to_chars(general, 6) on the same pre-generated values.
//   umbra_bench --benchmark_filter=format
#include "format.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Times number-to-text conversion in batches of 4096 values that are generated before the timed
// loop starts. The two value sources build their vectors once and hand out references, so the
// three real-number writers format identical inputs in a shared loop that differs only in the
// writer passed to it. Each writer returns the length it wrote, and the loop sums these lengths so
// that the work has a visible result. The integer benchmark repeats this pattern with its own
// values.
constexpr std::size_t valuecount = 4096;

// What the estimator writes: weights in 1e-9..1 (uniform in the logarithm)
// and free energies in -50..50, interleaved.
const std::vector<double>& realisticvalues() {
  static const std::vector<double> values = [] {
    std::mt19937_64 random(12345);
    // exp maps this range to weights: -9 ln 10 is about -20.7, which gives 1e-9, and 0 gives 1.
    // Small magnitudes thus come up as often per decade as large ones.
    std::uniform_real_distribution<double> logweight(-9 * std::log(10.0), 0.0);
    std::uniform_real_distribution<double> energy(-50.0, 50.0);
    std::vector<double> v(valuecount);
    for (std::size_t i = 0; i < valuecount; ++i)
      v[i] = i % 2 == 0 ? std::exp(logweight(random)) : energy(random);
    return v;
  }();
  return values;
}

// Uniformly random 64-bit patterns: every exponent, some NaN and infinity.
const std::vector<double>& randombitvalues() {
  static const std::vector<double> values = [] {
    std::mt19937_64 random(54321);
    std::vector<double> v(valuecount);
    for (double& x : v) {
      const std::uint64_t bits = random();
      // Copying the bytes keeps the exact bit pattern; a cast would convert the integer's value
      // instead, and never give a NaN or infinity.
      std::memcpy(&x, &bits, sizeof x);
    }
    return v;
  }();
  return values;
}

using valuesource = const std::vector<double>& (*)();

template <typename Write>
void run(benchmark::State& state, valuesource source, Write write) {
  const std::vector<double>& values = source();
  // Six significant digits need at most 13 characters, as in -1.79769e+308, plus snprintf's
  // terminating null.
  char buffer[64];
  std::size_t total = 0;
  for (auto _ : state) {
    for (double v : values) {
      total += write(buffer, v);
      // Makes the buffer count as read after every value, so the compiler cannot drop the stores
      // that the next value overwrites.
      benchmark::DoNotOptimize(buffer);
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(values.size()));
}

void BM_format_umbra(benchmark::State& state, valuesource source) {
  run(state, source, [](char* out, double v) -> std::size_t {
    return static_cast<std::size_t>(umbra::formatreal(out, v) - out);
  });
}

void BM_format_snprintf(benchmark::State& state, valuesource source) {
  run(state, source, [](char* out, double v) -> std::size_t {
    return static_cast<std::size_t>(std::snprintf(out, 64, "%g", v));
  });
}

void BM_format_to_chars(benchmark::State& state, valuesource source) {
  run(state, source, [](char* out, double v) -> std::size_t {
    // to_chars writes no terminating null, so the length comes from the returned end pointer.
    return static_cast<std::size_t>(
        std::to_chars(out, out + 64, v, std::chars_format::general, 6).ptr - out);
  });
}

void BM_format_int(benchmark::State& state) {
  std::mt19937_64 random(777);
  std::vector<std::int64_t> values(valuecount);
  // The shift of 0 to 63 bits varies the digit count: 0 keeps the full 64-bit value, 63 leaves
  // only 0 or -1.
  for (std::int64_t& v : values) v = static_cast<std::int64_t>(random()) >> (random() % 64);
  char buffer[64];
  std::size_t total = 0;
  for (auto _ : state) {
    for (std::int64_t v : values) {
      total += static_cast<std::size_t>(umbra::formatint(buffer, v) - buffer);
      benchmark::DoNotOptimize(buffer);
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(values.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_format_umbra, realistic, realisticvalues);
BENCHMARK_CAPTURE(BM_format_snprintf, realistic, realisticvalues);
BENCHMARK_CAPTURE(BM_format_to_chars, realistic, realisticvalues);
BENCHMARK_CAPTURE(BM_format_umbra, randombits, randombitvalues);
BENCHMARK_CAPTURE(BM_format_snprintf, randombits, randombitvalues);
BENCHMARK_CAPTURE(BM_format_to_chars, randombits, randombitvalues);
BENCHMARK(BM_format_int);
