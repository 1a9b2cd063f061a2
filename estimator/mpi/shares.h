// Where each rank's share of the data points lies in the input file, so
// that every rank reads its own byte range (docs/mpi.md).
//
// Rank r holds the points [first_r, first_{r+1}), first_r = floor(N r / R).
// Their bytes are found without reading the fields: the file is cut into R
// ranges at line starts, near equal byte counts; every rank counts the
// words of every line of its range (structure.h, linewords); then one chain
// from rank 0 to rank R - 1 places the points line by line with the
// reader's own rule (a data point takes `fields` words from one or more
// lines, the rest of its last line discarded; in the harmonic form a point
// is a line that is not blank), each rank continuing from the state the
// rank before passes on (fields still to take, points and lines so far),
// and notes the start of every share that begins in its range: its byte
// offset and its line. One MPI_Allreduce gives every rank them all. A share
// whose first point the input does not hold begins at the end of the file
// (its reader then says where the input ended, as one process would).
#pragma once

#include <mpi.h>

#include <cstddef>
#include <cstdint>

namespace umbra::mpi {

// Sums in data-point order of `count` chains at once, through the ranks of
// comm: sum(a) continues the chains a[0 .. count) over this rank's rows from
// the values the rank before passed on (0.0 on rank 0); the last rank's
// values go to every rank. Make the terms before: only the additions should
// run in the chain.
template <std::size_t count, class Sum>
void orderedchains(MPI_Comm comm, int tag, double (&a)[count], Sum&& sum) {
  int rank = 0, R = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &R);
  for (double& v : a) v = 0.0;
  if (rank > 0) MPI_Recv(a, int(count), MPI_DOUBLE, rank - 1, tag, comm, MPI_STATUS_IGNORE);
  sum(a);
  if (rank + 1 < R) MPI_Send(a, int(count), MPI_DOUBLE, rank + 1, tag, comm);
  MPI_Bcast(a, int(count), MPI_DOUBLE, R - 1, comm);
}

// The first point of rank r's share of N points over R ranks.
inline std::size_t sharestart(std::size_t N, int r, int R) {
  return std::size_t((unsigned __int128)N * unsigned(r) / unsigned(R));
}

struct sharebytes {
  // Whether the shares were placed: false when the input is not a regular
  // file that can be mapped, or a line is so long that the reader's rule
  // could end inside it (every rank then reads the whole input).
  bool placed = false;
  std::uint64_t offset = 0;  // of this rank's first point (its line's start)
  std::int64_t line = 1;     // that line's number
};

// Collective over comm. fd: the input, a file read from its start; N
// points of `fields` fields (the table), or of one line each (fields 0: the
// harmonic form).
sharebytes placeshares(int fd, std::size_t N, std::uint64_t fields, MPI_Comm comm);

}  // namespace umbra::mpi

#include <string>
#include <vector>

#include "runstate.h"

namespace umbra::mpi {

// f() on every rank; when it throws on some rank (umbra::error, or an
// interruption), every rank throws the error of the lowest such rank: the
// shares lie in data-point order, so that is the first error of the input,
// the one a single process reading it all would give.
void agreed(MPI_Comm comm, void (*f)(void*), void* context);
template <class F>
void agreed(MPI_Comm comm, F&& f) {
  agreed(comm, [](void* c) { (*static_cast<F*>(c))(); }, &f);
}

// Reads this rank's share of the data points, as readdata or readpoints
// reads the whole: s.N is the share's size, its arrays allocated, `first`
// its first point of the N of the input, at where its bytes begin. The
// errors of the points are the first rank's that finds one; the checks of
// the whole (a window without factors, no prior count), the counts n, the
// column maxima, the window groups, the marginal likelihood's totals and
// the logarithmic form of C are made from every rank's findings, and the
// reading line and data summary (rank 0's alone are seen) give the whole
// input's.
void readshare(runstate& s, int fd, const sharebytes& at, std::size_t first, std::size_t N,
               MPI_Comm comm);

// The distinct tags of every rank's share, ascending, on every rank.
std::vector<std::int32_t> alltags(const std::int32_t* T, std::size_t n, MPI_Comm comm);

}  // namespace umbra::mpi

namespace umbra::mpi {

// The shares of standard input, which mpirun hands to rank 0: rank 0 reads
// it a block (1 MiB) at a time, places the shares as it goes (the same
// rule, the same chain of line word counts, run on the one rank that sees
// every byte) and sends every share's bytes to its rank, in order; after
// the N-th point, what follows up to the first byte that is not white
// space (or the end) goes to the last rank, as one process looks no
// further. Every rank keeps its bytes in a file in memory, fd (to close),
// read from offset 0; the result says the line its first byte is on.
// Throws, on every rank alike, when the bytes cannot be kept or standard
// input cannot be read. source: what rank 0 reads (standard input, or an
// --input that is not a regular file, which rank 0 alone opens).
sharebytes routeshares(std::size_t N, std::uint64_t fields, MPI_Comm comm, int& fd,
                       int source = 0);

// Up to size bytes of fd into to: as many as come before its end or a stop
// signal; error takes the errno of a read that failed.
std::size_t readblock(int fd, char* to, std::size_t size, int& error);

}  // namespace umbra::mpi
