// The texts of the data-point input: errors that name the data point, the
// line and the offending field, and the errors about the input as a whole.
// Every error of the reading is made here, whichever reader finds it, so
// that the sequential and the parallel reading say the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vector>

#include "output.h"
#include "scanner.h"

namespace umbra::reading {

// Where the points being read stand in the whole input. A reader of a
// share of the input (a rank of umbra-mpi) reads the points first + 1 ..
// first + N of total, from line `line` on; its messages name the points
// and lines of the whole input, as one process reading it all would. One
// process: first 0, total 0 (the N of the run), line 1.
struct numbering {
  std::size_t first = 0;
  std::size_t total = 0;
  std::int64_t line = 1;
};
numbering& sharenumbering() noexcept;
// The number (from 1) of the share's point t (from 0) in the whole input.
inline std::size_t pointnumber(std::size_t t) noexcept {
  return sharenumbering().first + t + 1;
}
// Points read so far, t of the share's, counted in the whole input; and the
// whole input's N for the share's N.
inline std::size_t pointsdone(std::size_t t) noexcept { return sharenumbering().first + t; }
inline std::size_t pointtotal(std::size_t N) noexcept {
  return sharenumbering().total != 0 ? sharenumbering().total : N;
}

// The fields of a data point, for messages.
enum class field { prior, window, tag, energy, weight };

// The field that in could not read (st is not ok): the end of the input
// after t of N data points, or the token at the read position of in.
[[noreturn]] void fail(scanner& in, scanner::status st, std::size_t t,
                       std::size_t N, field which, std::size_t energy = 0);

// A prior count below 0 while the self-consistent stage runs.
[[noreturn]] void negativeprior(std::int64_t line, std::size_t t, double w);

// A likelihood weight a that is not a positive, finite number.
[[noreturn]] void badweight(std::int64_t line, std::size_t t, double a);

// A window index outside 0..L-1.
[[noreturn]] void outsidewindows(std::int64_t line, std::size_t t,
                                 std::int32_t window, std::size_t L);

// Energy i of data point t is U, and its factor exp(-beta*U) overflows (or
// is not a number).
[[noreturn]] void overflows(std::int64_t line, std::size_t t, std::size_t i,
                            double U, double factor);

// Every factor of data point t is 0; lowest is its lowest energy.
[[noreturn]] void underflows(std::int64_t line, std::size_t t, double lowest);

// Every factor of window i is 0.
[[noreturn]] void windowunderflows(std::size_t i);

// Every prior count read with --count is 0 while the self-consistent stage
// runs.
[[noreturn]] void nopriors();

// The warnings of the data summary: more data after the N-th point, and
// windows in groups that share no data point (windowgroups.h).
void moredata(channel& err, std::size_t N);
void disconnected(channel& err, const std::vector<std::uint32_t>& group);

// A stop signal while reading, after t of N data points.
[[noreturn]] void stopreading(std::size_t t, std::size_t N);

}  // namespace umbra::reading
