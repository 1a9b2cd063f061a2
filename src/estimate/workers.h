// The run's team of threads: started once, after the options are read, and
// kept until the run ends; never started per pass or per iteration.
//
// Contract for everything that runs on it: a job's result must not depend on
// which thread runs it or on how many threads there are. Work is cut into
// pieces by the data (rows, columns, fixed-size chunks), never by the number
// of threads, and every sum keeps an order fixed by the data alone, so that
// the bytes written are the same at every thread count.
//
// The team has size() threads, the calling thread included. run(count, job)
// spreads the calls job(0) .. job(count-1) over them and waits for all.
// Indices are claimed in increasing order, and a claimed call starts at once
// on the thread that claimed it, so job(k) may wait for something that an
// earlier job(j), j < k, does (a producer at index 0, consumers after it):
// job(j) has then been claimed and is running. It must not wait for a later
// index. A job may throw: the first exception is rethrown by run() after
// every call has returned, and calls not yet started are skipped.
//
// One long job may run in the background with launch(job) while the calling
// thread goes on, for instance a producer that draws random numbers ahead of
// the passes that consume them. While it runs, run() uses one thread fewer,
// so that the team never keeps more than size() threads busy. join() waits
// for it and rethrows what it threw.
//
// run() called from inside a job (of run or of the background) runs the calls
// one after another on that thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace umbra {

// A word that threads can sleep on until it changes: the handshake between a
// producer and its consumers (draws ahead of the passes, input chunks ahead
// of their parsing). Waiters spin briefly, then sleep in the kernel; bump()
// makes a system call only when someone sleeps.
class event {
 public:
  std::uint32_t value() const noexcept {
    return word_.load(std::memory_order_acquire);
  }
  // Returns once value() != seen (at once when it already differs).
  void wait(std::uint32_t seen) const noexcept;
  // Changes the value and wakes every waiter.
  void bump() noexcept;

 private:
  alignas(64) std::atomic<std::uint32_t> word_{0};
  mutable std::atomic<std::uint32_t> sleepers_{0};
};

// Waits until ready() holds, sleeping on e between checks; ready() is tested
// again after every change of e.
template <class Ready>
void waitfor(const event& e, Ready&& ready) {
  for (;;) {
    const std::uint32_t seen = e.value();
    if (ready()) return;
    e.wait(seen);
  }
}

// The number of CPUs this process may run on (its affinity mask), at least 1.
unsigned availablecpus() noexcept;

class workers {
 public:
  workers() noexcept;
  workers(workers&&) noexcept;
  workers& operator=(workers&&) noexcept;
  workers(const workers&) = delete;
  workers& operator=(const workers&) = delete;
  ~workers();

  // Makes the team count threads strong, the calling thread included (at
  // least 1). Threads the system refuses to create leave a smaller team,
  // which computes the same bytes. A team already started is stopped first.
  void start(unsigned count);
  unsigned size() const noexcept { return size_; }

  // The threads run() has at its disposal now: size(), or one fewer while a
  // background job runs; 1 inside a job.
  unsigned available() const noexcept;

  // Calls job(k) once for every k in [0, count), spread over the team, and
  // returns when every call has returned (see the contract above).
  template <class Job>
  void run(std::size_t count, Job&& job) const {
    using J = std::remove_reference_t<Job>;
    if (count == 0) return;
    if (count == 1 || available() <= 1) {
      for (std::size_t k = 0; k < count; ++k) job(k);
      return;
    }
    dispatch(count, [](void* j, std::size_t k) { (*static_cast<J*>(j))(k); },
             const_cast<void*>(static_cast<const void*>(&job)));
  }

  // Starts job() on a thread of its own and returns at once; false (and
  // nothing started) when the team has no thread to spare (size() < 2, or a
  // background job is already running, or called from inside a job). job
  // must stay alive until join() has returned.
  template <class Job>
  bool launch(Job& job) {
    return background([](void* j) { (*static_cast<Job*>(j))(); }, &job);
  }
  // Waits for the background job; rethrows its exception. Nothing to wait
  // for: returns at once.
  void join();
  bool busy() const noexcept;  // a background job was launched, not joined

  // True on a thread of the team while it runs a job.
  static bool injob() noexcept;

 private:
  struct impl;
  void dispatch(std::size_t count, void (*call)(void*, std::size_t),
                void* context) const;
  bool background(void (*call)(void*), void* context);
  void stop() noexcept;

  std::unique_ptr<impl> impl_;
  unsigned size_ = 1;
};

}  // namespace umbra
