// The data points of the harmonic form (--harmonic FILE) on standard input:
// one data point per line, "[prior count] window tag x_1 .. x_D" with D the
// windows file's number of coordinates (prior counts with --count only).
// Fields are separated by blanks or tabs; blank lines are skipped; every
// field must read whole as its number, the coordinates as finite reals; a
// line with fewer or more fields is an error. Nothing after the N-th data
// point is read.
//
// The input is read in pieces of some megabytes; the lines of a piece are
// cut into parts at line feeds, counted, and converted on the team, each
// part knowing its first line and data point, so that the first error in
// the input is the one reported (its line, data point and text), at every
// thread count. The coordinates go straight into the data set (x, D per
// point); no factor is stored. One pass over the factors (computed) then
// checks that no factor is NaN (a coordinate beyond the range of the
// doubles from a centre) and that every data point and every window has a
// factor that is not 0, and with --marginal forms C and the prior totals,
// all as readdata does for the table.
#pragma once

#include <cstddef>

#include "runstate.h"

namespace umbra {

struct pointlimits {
  // The input is read this many bytes at a time at most; a longer line is
  // an error.
  std::size_t piece = std::size_t(16) << 20;
  // Bytes of lines one part of a piece holds, about.
  std::size_t part = std::size_t(256) << 10;
};

// Reads the N data points from fd into w, W, T, n, x and, with marginal, C,
// totalprior and multiprior; writes the reading line and the data summary
// on standard error, as readdata does. The data set's source must be the
// harmonic one with its windows file read. p_ serves as scratch.
void readpoints(runstate& s, int fd = 0, const pointlimits& limits = {});

// The steps of readpoints, for a reading cut into shares (umbra-mpi), which
// joins the shares' findings between them. readpointrows: the N points from
// fd into the data set and their counts into n; throws the first error of
// the points; returns whether more follows the N-th.
bool readpointrows(runstate& s, int fd, const pointlimits& limits = {});
// One pass over the computed factors: the column maxima into F, with
// --marginal C (and the sums of the exponents in p_); the first row (N for
// none) whose factors hold a NaN, that has no factor above 0, and (with
// --marginal) whose product left the normal doubles.
struct factorfindings {
  std::size_t nanrow, zerorow, firstbreak;
};
factorfindings scanfactors(runstate& s);
// The error of the first bad row found, if any; of a window whose column
// maximum (F) is 0, if any.
void refusepoints(const runstate& s, const factorfindings& found);
void refusewindows(const runstate& s);

}  // namespace umbra
