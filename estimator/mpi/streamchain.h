// The Gibbs chain's one stream of draws, cut into the ranks' shares: every
// rank draws the variates of its own share's points, in stream order, from
// the engine state the rank before leaves; the last rank's state after its
// points goes to every rank, which draws the windows' variates from it
// (they are few), so that every rank holds the state the next sample starts
// from. One state (8 bytes) from rank r to rank r + 1 per sample, and one
// from the last rank to every other. The stream is drawn at one thread's
// rate, as in one process (the shares one after another), and no rank
// draws more than its share and the windows.
#pragma once

#include <mpi.h>

#include <cstdint>

#include "sampling/drawahead.h"

namespace umbra::mpi {

class streamchain : public drawchain {
 public:
  // Messages go on a communicator of their own (a duplicate of comm, made
  // here: collective), so that the drawing thread's cannot meet others.
  explicit streamchain(MPI_Comm comm);
  // The drawing thread whose stop the waits watch (drawahead::stopping).
  void watch(const drawahead* ahead) noexcept { ahead_ = ahead; }

  std::uint64_t before(std::int64_t k, std::uint64_t state) override;
  std::uint64_t after(std::int64_t k, std::uint64_t state) override;

 private:
  std::uint64_t receive(int from, int tag);

  MPI_Comm comm_ = MPI_COMM_NULL;
  int rank_ = 0, size_ = 1;
  const drawahead* ahead_ = nullptr;
};

}  // namespace umbra::mpi
