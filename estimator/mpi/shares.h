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
