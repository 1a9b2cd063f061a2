// The example generators' random numbers: splitmix64, turned into doubles
// here rather than by std distributions, so that a seed gives the same data
// with any standard library.
#pragma once

#include <cmath>
#include <cstdint>

namespace umbra::example {

// splitmix64: a 64-bit state advanced by a constant, then mixed.
class splitmix64 {
 public:
  explicit splitmix64(std::uint64_t seed) noexcept : state_(seed) {}
  std::uint64_t next() noexcept {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform on [0, 1): the top 53 bits.
  double uniform() noexcept { return double(next() >> 11) * 0x1.0p-53; }
  // Standard normal, by the Box-Muller transform of two uniforms (the
  // second variate of the pair is not kept).
  double normal() noexcept {
    const double u = 1.0 - uniform();  // (0, 1]
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  std::uint64_t state_;
};

}  // namespace umbra::example
