#include "sampling/drawahead.h"

#include <algorithm>
#include <cmath>

namespace umbra {

namespace {

// Every 1024th variate is announced to a waiting consumer; the end of every
// iteration always is.
constexpr std::uint64_t announce = 1024;

}  // namespace

drawahead::drawahead(runstate& s) : drawahead(s, s.rows(), s.w.data(), nullptr) {}

drawahead::drawahead(runstate& s, std::size_t N, const double* w, drawchain* chain)
    : s_(s), N_(N), w_(w), chain_(chain) {
  std::uint64_t windows = 0;
  for (std::size_t i = 0; i < s.windows(); ++i)
    if (s.n[i] != 0.0) ++windows;
  per_ = std::uint64_t(N) + windows;
  const std::uint64_t all =
      per_ * std::uint64_t(std::max<std::int32_t>(s.IT, 1));
  capacity_ = std::size_t(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(all, maxcapacity)));
}

drawahead::~drawahead() {
  try {
    stop();
  } catch (...) {
  }
}

bool drawahead::start() {
  if (running_ || per_ == 0 || s_.IT < 1) return false;
  if (s_.team.size() < 2 || s_.team.busy()) return false;
  ring_.allocate(capacity_, "the random numbers drawn ahead");
  first_ = s_.generator.state();
  made_.store(0, std::memory_order_relaxed);
  wanted_.store(0, std::memory_order_relaxed);
  used_.store(0, std::memory_order_relaxed);
  iterations_.store(0, std::memory_order_relaxed);
  stop_.store(false, std::memory_order_relaxed);
  running_ = s_.team.launch(drawer_);
  return running_;
}

void drawahead::stop() {
  if (!running_) return;
  stop_.store(true, std::memory_order_seq_cst);
  usedevent_.notify();
  running_ = false;
  s_.team.join();
}

void drawahead::publish(std::uint64_t position, bool force) noexcept {
  made_.store(position, std::memory_order_seq_cst);
  if (force || position >= wanted_.load(std::memory_order_seq_cst))
    madeevent_.notify();
}

void drawahead::await(std::uint64_t position) noexcept {
  if (made_.load(std::memory_order_acquire) >= position) return;
  wanted_.store(position, std::memory_order_seq_cst);
  waitfor(madeevent_, [&] {
    return made_.load(std::memory_order_seq_cst) >= position;
  });
}

void drawahead::release(std::uint64_t position) noexcept {
  used_.store(position, std::memory_order_release);
  usedevent_.notify();
}

std::uint64_t drawahead::finish(std::int64_t k) noexcept {
  const std::uint64_t state = states_[std::size_t(k % aheadmost)];
  iterations_.store(k + 1, std::memory_order_release);
  usedevent_.notify();
  return state;
}

// On the team's background thread.
void drawahead::draw() noexcept {
  engine g(first_);
  const std::size_t N = N_;
  const std::size_t L = s_.windows();
  const double Ps = s_.Ps;
  const double* w = w_;
  const double* n = s_.n.data();
  double* ring = ring_.data();
  const std::size_t capacity = capacity_;
  std::uint64_t position = 0;
  std::uint64_t room = 0;  // positions below this may be written

  auto stopped = [&] { return stop_.load(std::memory_order_acquire); };
  // Room up to position + 1, waiting for the consumer to release it.
  auto makeroom = [&]() -> bool {
    room = used_.load(std::memory_order_acquire) + capacity;
    if (position < room) return true;
    publish(position, true);
    waitfor(usedevent_, [&] {
      room = used_.load(std::memory_order_acquire) + capacity;
      return stopped() || position < room;
    });
    return !stopped();
  };
  // A distribution made once per distinct shape and copied for every draw:
  // a fresh copy holds no spare normal, as a newly made one.
  double shape = std::nan("");
  distribution made(1.0, 1.0);
  auto put = [&](double a) -> bool {
    if (position >= room && !makeroom()) return false;
    if (!(a == shape)) {
      made = distribution(a, 1.0);
      shape = a;
    }
    distribution d = made;
    ring[std::size_t(position % capacity)] = d.standard(g);
    ++position;
    if (position % announce == 0) publish(position, false);
    return true;
  };

  for (std::int64_t k = 0; k < s_.IT; ++k) {
    // Its engine state is kept until the iteration is done.
    waitfor(usedevent_, [&] {
      return stopped() ||
             iterations_.load(std::memory_order_acquire) + aheadmost > k;
    });
    if (stopped()) return;
    if (chain_ != nullptr) {
      const std::uint64_t from = chain_->before(k, g.state());
      if (from == drawchain::stopped) return;
      g.seed(from);
    }
    for (std::size_t t = 0; t < N; ++t)
      if (!put((Ps * w[t]) + 1)) return;
    if (chain_ != nullptr) {
      // (The share's draws are there while the chain waits for the rest.)
      publish(position, true);
      const std::uint64_t from = chain_->after(k, g.state());
      if (from == drawchain::stopped) return;
      g.seed(from);
    }
    for (std::size_t i = 0; i < L; ++i)
      if (n[i] != 0.0 && !put(n[i])) return;
    states_[std::size_t(k % aheadmost)] = g.state();
    publish(position, true);
  }
}

}  // namespace umbra
