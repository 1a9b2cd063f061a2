#include "mpi/streamchain.h"

#include <time.h>

namespace umbra::mpi {

namespace {

enum : int { tagbefore = 1, tagafter = 2 };

}  // namespace

streamchain::streamchain(MPI_Comm comm) {
  MPI_Comm_dup(comm, &comm_);
  MPI_Comm_rank(comm_, &rank_);
  MPI_Comm_size(comm_, &size_);
}

std::uint64_t streamchain::receive(int from, int tag) {
  std::uint64_t state = 0;
  if (ahead_ == nullptr) {
    MPI_Recv(&state, 1, MPI_UINT64_T, from, tag, comm_, MPI_STATUS_IGNORE);
    return state;
  }
  // On the drawing thread: a wait that a stop ends.
  MPI_Request request;
  MPI_Irecv(&state, 1, MPI_UINT64_T, from, tag, comm_, &request);
  for (;;) {
    int done = 0;
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done) return state;
    if (ahead_->stopping()) {
      MPI_Cancel(&request);
      MPI_Wait(&request, MPI_STATUS_IGNORE);
      return stopped;
    }
    const timespec pause{0, 20 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

std::uint64_t streamchain::before(std::int64_t, std::uint64_t state) {
  return rank_ == 0 ? state : receive(rank_ - 1, tagbefore);
}

std::uint64_t streamchain::after(std::int64_t, std::uint64_t state) {
  if (rank_ + 1 < size_) {
    MPI_Send(&state, 1, MPI_UINT64_T, rank_ + 1, tagbefore, comm_);
    return receive(size_ - 1, tagafter);
  }
  for (int r = 0; r + 1 < size_; ++r) MPI_Send(&state, 1, MPI_UINT64_T, r, tagafter, comm_);
  return state;
}

}  // namespace umbra::mpi
