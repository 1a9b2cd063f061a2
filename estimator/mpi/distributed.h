// umbra on MPI: the run of driver.h spread over the ranks of
// MPI_COMM_WORLD, with the bytes of the one-process run (docs/mpi.md).
//
// Rank r holds the contiguous share [first_r, last_r) of the N data points
// (shares as even as possible) and computes on it alone with its own team
// of threads (-j per rank): the row sums are local; every sum in data-point
// order (Pt) is one chain continued from rank to rank; every column sum F
// is one chain over t ascending handed from rank to rank by batches of
// column groups (a wavefront); the results are broadcast from the last
// rank. Rank 0 alone writes standard output, standard error, the restart
// file and the --free-energies file; the other ranks send their result rows
// to it, a block at a time, in order.
//
// Each rank reads its own share of the input (shares.h): its byte range
// of an --input file, or the bytes rank 0 sends it from standard input,
// and holds that share alone, its arrays indexed from 0. The stages not
// spread over ranks yet (the fast solver, the overlap, the exact sampler),
// likelihood weights and a start file need every point on every rank: with
// them every rank reads the whole input (from the file, or from standard
// input, which rank 0 broadcasts a block at a time), keeps the full-size
// arrays and computes those stages whole, so that every rank holds the
// same iterate bit for bit; rank 0 alone writes their output.
#pragma once

namespace umbra::mpi {

// Set while the ranks are in their collective stages: a failure then that
// not every rank shares must end the job (MPI_Abort), not wait for them.
extern bool collective;
// Set when an interruption is taken at a point every rank agreed on.
extern bool agreedstop;
// Whether MPI takes calls from every thread at once (MPI_THREAD_MULTIPLE):
// the column sums are then handed on from the threads that make them.
extern bool threadmultiple;

// The whole run on more than one rank (MPI is initialised).
void distributedrun(int argc, const char* const* argv);

}  // namespace umbra::mpi
