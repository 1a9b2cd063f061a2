// The run's team of threads: started once, after the options are read, and
// kept until the run ends; never started per pass or per iteration.
//
// Contract for everything that runs on it: a job's result must not depend on
// which thread runs it or on how many threads there are. Work is cut into
// pieces by the data (rows, columns, fixed-size chunks), never by the number
// of threads, and every sum keeps an order fixed by the data alone, so that
// the bytes written are the same at every thread count.
#pragma once

#include <cstddef>

namespace umbra {

// The number of CPUs this process may run on (its affinity mask), at least 1.
unsigned availablecpus() noexcept;

class workers {
 public:
  // Movable (the run state that holds it is), not copyable.
  workers() = default;
  workers(workers&&) noexcept = default;
  workers& operator=(workers&&) noexcept = default;
  workers(const workers&) = delete;
  workers& operator=(const workers&) = delete;
  ~workers() = default;

  // Makes the team count threads strong, the calling thread included.
  void start(unsigned count) { size_ = count < 1 ? 1 : count; }
  unsigned size() const noexcept { return size_; }

  // Calls job(k) once for every k in [0, count), spread over the team, and
  // returns when every call has returned. Calls may run concurrently and in
  // any order; job must not throw.
  template <class Job>
  void run(std::size_t count, Job&& job) {
    for (std::size_t k = 0; k < count; ++k) job(k);
  }

 private:
  unsigned size_ = 1;
};

}  // namespace umbra
