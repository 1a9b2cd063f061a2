// The random stream of the Gibbs stage, drawn ahead on a thread of its own.
//
// Every draw of the stage is known before it starts: iteration k draws, in
// this order, one gamma variate of shape (Ps*w[t]) + 1 for every data point
// t, then one of shape n[i] for every window i that holds data points. The
// engine outputs a Marsaglia-Tsang draw consumes, and its value before the
// final multiplication by the scale, depend on the shape and the engine
// state alone (distribution::standard). So one thread draws these standard
// variates in stream order, into a ring, while the passes that find the
// scales (1/P of every row, 1/(F*n) of every window) run on the others and
// multiply: x * (1/P) is, bit for bit, the draw the stage would have made.
//
// Positions count the variates of the stage from 0: iteration k starts at
// k*(N + windows with points), point t at + t, the windows' draws after the
// points. The ring holds a bounded number of them (at most 32 MiB), and the
// drawing stays less than `aheadmost` iterations ahead. As nothing before
// the Gibbs stage draws, the drawing may start before it: startdraws()
// (gibbs.h) starts it when the self-consistent stage begins.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sampling/random.h"
#include "team/workers.h"
#include "runstate.h"

namespace umbra {

// A stream whose data points are cut into shares drawn one after another
// (the ranks of umbra-mpi, each drawing its own share's variates): before
// the share's draws of iteration k, the engine state to start from (the
// state the draws before it left); after them, the state the windows'
// draws start from (the state after every point's). Each returns `stopped`
// when the drawing is to end.
class drawchain {
 public:
  static constexpr std::uint64_t stopped = ~std::uint64_t(0);
  virtual ~drawchain() = default;
  virtual std::uint64_t before(std::int64_t k, std::uint64_t state) = 0;
  virtual std::uint64_t after(std::int64_t k, std::uint64_t state) = 0;
};

class drawahead {
 public:
  // The ring's capacity at most, in variates.
  static constexpr std::size_t maxcapacity = std::size_t(1) << 22;
  // Iterations drawn ahead at most (engine states kept).
  static constexpr std::int64_t aheadmost = 64;

  explicit drawahead(runstate& s);
  // The share of N data points whose prior counts are w of a stream cut
  // into shares (chain; a rank of umbra-mpi): positions count this share's
  // variates and the windows'. The chain's calls are made on the drawing
  // thread, and must return `stopped` soon after stop() is called.
  drawahead(runstate& s, std::size_t N, const double* w, drawchain* chain);
  // Whether stop() was called (for the chain).
  bool stopping() const noexcept { return stop_.load(std::memory_order_acquire); }
  drawahead(const drawahead&) = delete;
  drawahead& operator=(const drawahead&) = delete;
  ~drawahead();  // stops the drawing and waits for it

  // Starts drawing the stage's IT iterations from the state of s.generator
  // on the team's background thread; false (nothing started) when the team
  // has none to spare.
  bool start();

  // Variates per iteration.
  std::uint64_t periteration() const noexcept { return per_; }
  std::size_t capacity() const noexcept { return capacity_; }

  // Waits until every variate below position is drawn.
  void await(std::uint64_t position) noexcept;
  // The variate at position: drawn (await) and not yet released.
  double operator[](std::uint64_t position) const noexcept {
    return ring_[std::size_t(position % capacity_)];
  }
  // The variates below position are used: their room may be drawn into.
  void release(std::uint64_t position) noexcept;
  // Iteration k is done: the engine state after its draws.
  std::uint64_t finish(std::int64_t k) noexcept;

  // Ends the drawing (early or not) and waits for the thread.
  void stop();

 private:
  void draw() noexcept;
  // Makes position visible to await(); wakes the waiter when it asked for it
  // (or always, with force).
  void publish(std::uint64_t position, bool force) noexcept;

  // What the background thread runs.
  struct drawer {
    drawahead* d;
    void operator()() noexcept { d->draw(); }
  };

  runstate& s_;
  std::size_t N_ = 0;
  const double* w_ = nullptr;
  drawchain* chain_ = nullptr;
  drawer drawer_{this};
  std::uint64_t per_ = 0;
  std::size_t capacity_ = 1;
  array<double> ring_;
  std::uint64_t first_ = 1;  // engine state at the start
  bool running_ = false;

  alignas(64) std::atomic<std::uint64_t> made_{0};
  std::atomic<std::uint64_t> wanted_{0};
  event madeevent_;
  alignas(64) std::atomic<std::uint64_t> used_{0};
  std::atomic<std::int64_t> iterations_{0};  // iterations finished
  std::atomic<bool> stop_{false};
  event usedevent_;
  std::uint64_t states_[aheadmost] = {};  // after iteration k, at k % aheadmost
};

}  // namespace umbra
