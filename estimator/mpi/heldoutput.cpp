#include "mpi/heldoutput.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "error.h"
#include "output.h"
#include "signals.h"

namespace umbra::mpi {

namespace {

constexpr std::size_t mostheld = std::size_t(64) << 20;

// The signal that cuts a blocked write short (its handler does nothing).
int wakesignal() { return SIGRTMIN + 3; }
extern "C" void nothing(int) {}

class heldsink : public sink {
 public:
  heldsink(int fd, const char* name) : fd_(fd), name_(name) {}
  void write(const char* data, std::size_t size) override {
    if (holding(size)) {
      held_.append(data, size);
      return;
    }
    if (!held_.empty()) {
      std::string held;
      held.swap(held_);
      put(held.data(), held.size());
    }
    put(data, size);
  }
  void release() {
    released_.store(true, std::memory_order_seq_cst);
    std::string held;
    held.swap(held_);
    if (!held.empty()) put(held.data(), held.size());
  }
  // From the watchdog: a write under way while a stop signal is noted is
  // cut short, so that its thread holds the rest.
  void wake() noexcept {
    if (released_.load(std::memory_order_seq_cst)) return;
    if (writing_.load(std::memory_order_seq_cst))
      ::pthread_kill(writer_.load(std::memory_order_seq_cst), wakesignal());
  }

 private:
  bool holding(std::size_t size) const noexcept {
    return !released_.load(std::memory_order_seq_cst) && stopsignal() != 0 &&
           held_.size() + size <= mostheld;
  }
  // As umbra's streams write: all of it, again after an interrupted write;
  // an error of standard output ends the run (the reader gone: SIGPIPE),
  // one of standard error is let be. A write that the watchdog cuts short
  // after a stop signal holds the rest.
  void put(const char* data, std::size_t size) {
    while (size > 0) {
      if (holding(size)) {
        held_.append(data, size);
        return;
      }
      writer_.store(::pthread_self(), std::memory_order_seq_cst);
      writing_.store(true, std::memory_order_seq_cst);
      const ssize_t done = ::write(fd_, data, size);
      const int code = errno;
      writing_.store(false, std::memory_order_seq_cst);
      if (done < 0 && code == EINTR) continue;
      if (done < 0) {
        if (fd_ == 2) return;
        if (code == EPIPE) endbysignal(SIGPIPE);
        throw error(std::string("could not write to ") + name_ + ": " + std::strerror(code));
      }
      data += done;
      size -= std::size_t(done);
    }
  }

  int fd_;
  const char* name_;
  std::string held_;
  std::atomic<bool> released_{false};
  std::atomic<bool> writing_{false};
  std::atomic<pthread_t> writer_{};
};

heldsink heldout(1, "standard output");
heldsink helderr(2, "standard error");

// Every 20 ms, once a stop signal is noted, the writes under way are cut
// short. (A thread of its own, with every signal blocked, left to end with
// the process.)
void watch() {
  for (;;) {
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    if (stopsignal() == 0) continue;
    heldout.wake();
    helderr.wake();
  }
}

}  // namespace

void holdonstop() {
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = nothing;
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;  // no SA_RESTART: a blocked write returns
  ::sigaction(wakesignal(), &act, nullptr);
  standardoutput().setsink(&heldout);
  standarderror().setsink(&helderr);
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    std::thread(watch).detach();
  } catch (...) {
    // No watchdog: a write blocked at a stop stays blocked, as umbra's.
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void releaseoutput() {
  helderr.release();
  heldout.release();
}

}  // namespace umbra::mpi
