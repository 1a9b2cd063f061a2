// The data points on standard input: prior count (with --count), window
// index, tag and the L energies of every point, turned into Boltzmann factors
// as they are read.
//
// On one thread, or for a small regular file, the sequential reader reads
// them field by field (sequential.h). On a team of two or more threads the
// input is read in parallel (pipeline.h): one thread finds where the data
// points end (structure.h) while the others convert the fields of whole data
// points, a block at a time (blockconvert.h), straight into the arrays; a
// regular file is mapped and read where it lies, anything else (a pipe) is
// read in order into a ring buffer (bytesource.h). Whatever is not plainly
// regular (a field that is not a number of its kind or not one whole word, a
// factor that overflows, a window index out of range, the end of the input)
// makes the block it is in, and everything after, be read again by the
// sequential reader, so that every error is the sequential reader's, with
// its line and data-point numbers, at every thread count. The texts of the
// errors are in datamessages.h.
#pragma once

#include <cstddef>

#include "input/sequential.h"
#include "runstate.h"

namespace umbra {

// Sizes of the parallel reading (tests make them small to cross their
// boundaries often).
struct inputlimits {
  // A block of data points handed to one thread: about this many bytes.
  std::size_t task = std::size_t(256) << 10;
  // The ring that a pipe is read into (a multiple of the page size).
  std::size_t ring = std::size_t(16) << 20;
  // A regular file with fewer bytes left than this is read sequentially.
  std::size_t parallelbytes = std::size_t(1) << 20;
};

// Reads the N data points from the file descriptor fd (standard input in a
// run) into w, W, T, n, c and, with marginal, C, totalprior and multiprior,
// and the groups of windows that share data points (windowgroups.h) into
// groups; writes the reading line and the data summary on standard error.
// Every field must be one whole white-space-delimited word that reads
// completely as its number; bad input is an error that names the data
// point, the line and the offending text; so is a Boltzmann factor that
// overflows, a data point or a window whose every factor is 0, and, when
// the self-consistent stage runs (it > 0), a negative prior count or, with
// --count, prior counts that are all 0. After the summary, a warning when
// anything but white space follows the N-th point (looked for no further
// than the start of one more field) and one when the windows fall into
// more than one group. p_ (and p, with --count and --marginal) serve as
// scratch on the way; p is left 0.
void readdata(runstate& s, int fd = 0, const inputlimits& limits = {});

// The reading of readdata alone: the N points from fd into w, W, T, c, the
// counts into n, the column maxima into F and, with marginal, C (products)
// and p_ (sums of exponents); the prior totals, the first row whose product
// left the normal doubles, whether some prior count is not 0 and whether
// more follows, in the totals. Errors of the points are thrown; nothing of
// the whole (a window without factors, no prior count) is checked.
reading::totals readrows(runstate& s, int fd, const inputlimits& limits = {});

// C in logarithmic form when the row firstbreak (< N) left the normal
// doubles, as readdata makes it (sets Clog).
void logform(runstate& s, std::size_t firstbreak);

// The data summary on standard error once the points are in (either form):
// "# Done reading N data points.", every window's count, the effective
// counts of likelihood weights, and the warnings: more data after the N-th
// point (more), windows in groups that share no data point.
void readingsummary(runstate& s, bool more);

}  // namespace umbra
