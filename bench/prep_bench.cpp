// umbra-prep's output, beside the floor that bounds it from below, measured
// in the same binary:
//
//   preprows/L/periodic   the rows of a window's series under L windows:
//                         energies computed (plain, or periodic with springs
//                         in kJ/mol per rad^2) and written in shortest
//                         round-trip form through an output channel;
//   preprowsfloor/L       std::to_chars (shortest) of the same energies,
//                         computed beforehand, into a buffer, with the blanks
//                         and line feeds: what writing these bytes costs at
//                         the least;
//   prepread              reading a two-column time series from memory.
//
// The coordinates are the double well's of examples/doublewell.h (seed 1),
// or the torsion's of examples/torsion.h; bytes are set so that the figures
// read as MB/s of output (of input for prepread).
//   umbra_bench --benchmark_filter=prep
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstddef>
#include <string>
#include <vector>

#include "doublewell.h"
#include "output.h"
#include "prep/bias.h"
#include "prep/grid.h"
#include "prep/metadata.h"
#include "prep/rows.h"
#include "prep/timeseries.h"
#include "torsion.h"

namespace {

using namespace umbra;

class countingsink : public sink {
 public:
  void write(const char*, std::size_t size) override { bytes += size; }
  std::size_t bytes = 0;
};

constexpr std::size_t points = 100000;

struct setup {
  prep::windows w;
  std::vector<double> period;
  bool kilojoule = false, perradian = false;
  prep::grid bins;
  std::vector<double> x;  // the coordinates of one window's series
};

// L windows over the double well's box, or round the torsion's circle.
setup make(std::size_t L, bool periodic) {
  setup s;
  s.w.d = 1;
  for (std::size_t i = 0; i < L; ++i) {
    s.w.files.push_back("w");
    s.w.lines.push_back(std::int64_t(i) + 1);
    s.w.tau.push_back(0);
    if (periodic) {
      s.w.centre.push_back(-180.0 + 360.0 * double(i) / double(L));
      s.w.spring.push_back(100);
    } else {
      s.w.centre.push_back(-1.5 + 3.0 * double(i) / double(L - 1));
      s.w.spring.push_back(20);
    }
  }
  s.period = {periodic ? 360.0 : 0.0};
  s.kilojoule = s.perradian = periodic;
  s.bins.lo = {periodic ? -180.0 : -1.5};
  s.bins.hi = {periodic ? 180.0 : 1.5};
  s.bins.period = s.period;
  s.bins.bins = {periodic ? 36 : 30};
  s.x.reserve(points);
  if (periodic) {
    example::torsion::params p;
    p.windows = 1;
    p.points = int(points);
    example::torsion::generate(p, [&](int, int, double phi) { s.x.push_back(phi); });
  } else {
    example::params p;
    p.windows = 1;
    p.points = int(points);
    example::generate(p, [&](int, int, double x, const double*) { s.x.push_back(x); });
  }
  return s;
}

void preprows(benchmark::State& state, bool periodic) {
  const std::size_t L = std::size_t(state.range(0));
  const setup s = make(L, periodic);
  const prep::biases b(s.w, s.period, s.kilojoule, s.perradian);
  countingsink counter;
  channel out(std::size_t(1) << 20);
  out.setsink(&counter);
  std::vector<double> e(L);
  for (auto _ : state) {
    for (double x : s.x) {
      b.energies(&x, e.data());
      prep::writerow(out, 0, s.bins.tag(&x), e.data(), L);
    }
    out.flush();
  }
  state.SetBytesProcessed(std::int64_t(counter.bytes));
  state.SetItemsProcessed(std::int64_t(state.iterations() * points));
}

void preprowsfloor(benchmark::State& state, bool periodic) {
  const std::size_t L = std::size_t(state.range(0));
  const setup s = make(L, periodic);
  const prep::biases b(s.w, s.period, s.kilojoule, s.perradian);
  std::vector<double> e(L * s.x.size());
  for (std::size_t t = 0; t < s.x.size(); ++t) b.energies(&s.x[t], &e[t * L]);
  std::vector<char> buffer(std::size_t(1) << 20);
  std::size_t bytes = 0;
  for (auto _ : state) {
    char* at = buffer.data();
    char* const end = buffer.data() + buffer.size() - (L + 2) * 26;
    const double* v = e.data();
    for (std::size_t t = 0; t < s.x.size(); ++t) {
      *at++ = '0';
      *at++ = ' ';
      *at++ = '1';
      for (std::size_t j = 0; j < L; ++j) {
        *at++ = ' ';
        at = std::to_chars(at, at + 24, *v++).ptr;
      }
      *at++ = '\n';
      if (at > end) {
        bytes += std::size_t(at - buffer.data());
        benchmark::DoNotOptimize(buffer.data());
        at = buffer.data();
      }
    }
    bytes += std::size_t(at - buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(bytes));
  state.SetItemsProcessed(std::int64_t(state.iterations() * points));
}

BENCHMARK_CAPTURE(preprows, plain, false)->Arg(9)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preprowsfloor, plain, false)->Arg(9)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preprows, periodic, true)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preprowsfloor, periodic, true)->Arg(24)->Unit(benchmark::kMillisecond);

void prepread(benchmark::State& state) {
  const setup s = make(2, false);
  std::string text = "#! FIELDS time x\n";
  char buf[32];
  for (std::size_t t = 0; t < s.x.size(); ++t) {
    text.append(buf, std::size_t(std::to_chars(buf, buf + 32, t).ptr - buf));
    text.push_back(' ');
    text.append(buf, std::size_t(std::to_chars(buf, buf + 32, s.x[t], std::chars_format::general, 8).ptr - buf));
    text.push_back('\n');
  }
  prep::selection sel;
  sel.columns = {2};
  prep::series out;
  for (auto _ : state) {
    prep::parseseries(text, "bench", sel, out);
    benchmark::DoNotOptimize(out.x.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
  state.SetItemsProcessed(std::int64_t(state.iterations() * points));
}

BENCHMARK(prepread)->Unit(benchmark::kMillisecond);

}  // namespace
