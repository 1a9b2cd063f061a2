#include "input/pipeline.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "input/blockconvert.h"
#include "input/bytesource.h"
#include "input/datamessages.h"
#include "input/structure.h"
#include "sampling/marginal.h"
#include "scanner.h"
#include "signals.h"
#include "team/workers.h"

namespace umbra::reading {

namespace {

// A block of whole data points: its bytes [begin, end) (offsets of the
// source), its first data point and count, the line its first byte is on.
// An irregular block (found so by the structure pass: the input ends, or
// stops following the word rule, inside it) runs to the end of the input.
struct task {
  std::uint64_t begin = 0, end = 0;
  std::size_t t0 = 0, count = 0;
  std::int64_t line = 1;
  bool irregular = false;
};

constexpr std::size_t tasksinflight = 64;

class pipeline {
 public:
  pipeline(runstate& s, int fd, const inputlimits& limits)
      : s_(s), fd_(fd), limits_(limits) {}

  // Reads the whole input; throws the sequential reader's error where it
  // has one.
  void read(totals& acc);

 private:
  struct consumer {
    std::vector<double> colmax;
    std::vector<std::uint64_t> counts;
  };

  // The structure pass, on the background thread: hands out the tasks.
  void structure() noexcept;
  template <class Feed>
  void structurewith(Feed&& feed) noexcept;
  void emit(task t) noexcept;
  // One consumer: converts tasks until there are none.
  void consume(consumer& mine);
  void finish(std::size_t j);  // the in-order part of task j
  // Ends the reading early: wakes every thread that waits.
  void halt() noexcept;
  // Task j converted with mine, then the in-order calls that are due.
  void convertone(consumer& mine, std::size_t j) noexcept;
  // The structure pass converts a task handed out and not yet taken, if
  // there is one.
  bool helpone() noexcept;

  runstate& s_;
  int fd_;
  inputlimits limits_;
  std::uint64_t start_ = 0;  // the file offset of the reading position
  std::unique_ptr<source> source_;
  mappedfile* file_ = nullptr;
  ring* ring_ = nullptr;
  std::uint64_t filled_ = 0;  // ring: bytes read so far (background thread)
  consumer helper_;           // the structure pass's, when it converts

  task tasks_[tasksinflight];
  std::atomic<std::size_t> emitted_{0};
  std::atomic<bool> scanned_{false};  // no task will follow
  event emitevent_;
  std::atomic<std::size_t> claimed_{0};
  inorder<tasksinflight> order_;
  blockresult results_[tasksinflight];

  // In-order state (finish).
  totals acc_;
  double lngammaone_ = 0.0;
  std::atomic<std::size_t> finishedrecords_{0};
  std::size_t irregular_ = std::size_t(-1);  // the first task read again
  task rest_;                                // and its place
};

void pipeline::emit(task t) noexcept {
  const std::size_t j = emitted_.load(std::memory_order_relaxed);
  // While the tasks in flight fill the ring, the structure pass is far
  // enough ahead to convert one of them itself (with two threads, half the
  // conversions are its).
  while (!order_.failed() && !order_.room(j)) {
    if (!helpone())
      waitfor(order_.progress, [&] { return order_.failed() || order_.room(j); });
  }
  if (order_.failed()) return;
  tasks_[j % tasksinflight] = t;
  emitted_.store(j + 1, std::memory_order_seq_cst);
  emitevent_.notify();
}

template <class Feed>
void pipeline::structurewith(Feed&& feed) noexcept {
  const std::size_t N = s_.rows();
  const std::uint64_t fields = std::uint64_t(s_.windows()) + 2 + (s_.priorcount ? 1 : 0) +
                               (s_.likelihoodweights ? 1 : 0);
  recordscan scan(fields, N);
  // The data points found and not yet handed out: begin is the end of the
  // last task, end the end of the last data point found.
  task pending;
  pending.line = sharenumbering().line;
  const std::int64_t firstline = pending.line;
  std::int64_t nextline = firstline;  // the line of the byte after that point
  std::uint64_t at = 0;       // offset of the next byte to scan
  const char* chunk = nullptr;
  auto flush = [&] {
    if (pending.count != 0) emit(pending);
    task next;
    next.begin = next.end = pending.end;
    next.t0 = pending.t0 + pending.count;
    next.line = nextline;
    pending = next;
  };
  auto ended = [&](const char* after) {
    pending.end = at + std::uint64_t(after - chunk);
    ++pending.count;
    nextline = std::int64_t(scan.lines()) + 1;
    if (pending.end - pending.begin >= limits_.task) flush();
  };
  // Everything from the end of the last whole data point on goes to the
  // sequential reader.
  auto irregular = [&] {
    flush();
    pending.irregular = true;
    emit(pending);
  };
  for (;;) {
    if (order_.failed()) break;
    std::uint64_t size = 0;
    const char* bytes = feed(at, size);
    if (bytes == nullptr) {  // a failed read: the sequential reader says so
      irregular();
      break;
    }
    if (size == 0) {  // the end of the input
      if (scan.finish()) {
        pending.end = at;
        ++pending.count;
      }
      if (scan.left() != 0) {
        irregular();
      } else {
        flush();
      }
      break;
    }
    chunk = bytes;
    scan.scan(bytes, bytes + size, ended);
    if (scan.longline()) {
      irregular();
      break;
    }
    if (scan.left() == 0) {
      flush();
      break;
    }
    at += size;
    // A data point that would fill half the ring is read sequentially.
    if (ring_ != nullptr && at - pending.end > ring_->size() / 2) {
      irregular();
      break;
    }
  }
  scanned_.store(true, std::memory_order_seq_cst);
  emitevent_.notify();
}

void pipeline::structure() noexcept {
  if (file_ != nullptr) {
    // The whole file is there: scan it a megabyte at a time, so that a
    // failure elsewhere stops the pass soon.
    const std::uint64_t bytes = file_->bytes();
    structurewith([&](std::uint64_t at, std::uint64_t& size) -> const char* {
      size = std::min<std::uint64_t>(bytes - at, std::uint64_t(1) << 20);
      return file_->at(at);
    });
    return;
  }
  // A ring filled from the descriptor in order.
  structurewith([&](std::uint64_t at, std::uint64_t& size) -> const char* {
    // at is where the scan has got to; everything up to filled_ is read.
    while (filled_ == at) {
      // Room: the ring holds what has not been released.
      std::uint64_t room = 0;
      waitfor(ring_->freed, [&] {
        room = ring_->size() - (filled_ - ring_->released());
        return order_.failed() || room > 0;
      });
      if (order_.failed()) {
        size = 0;
        return ring_->at(at);
      }
      const std::size_t want =
          std::size_t(std::min<std::uint64_t>(room, std::uint64_t(1) << 20));
      // Waits for input a moment at a time, so that a reading that is
      // given up (a stop signal, an error found) does not hang on a pipe
      // that stays open.
      pollfd ready{fd_, POLLIN, 0};
      while (!order_.failed() && ::poll(&ready, 1, 50) == 0) {
      }
      if (order_.failed()) {
        size = 0;
        return ring_->at(at);
      }
      ssize_t got;
      do {
        got = ::read(fd_, ring_->writable(filled_), want);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return nullptr;
      if (got == 0) {
        size = 0;
        return ring_->at(at);
      }
      filled_ += std::uint64_t(got);
    }
    size = filled_ - at;
    return ring_->at(at);
  });
}

void pipeline::halt() noexcept {
  order_.fail();
  emitevent_.notify();
  if (ring_ != nullptr) ring_->freed.notify();
}

bool pipeline::helpone() noexcept {
  std::size_t j = claimed_.load(std::memory_order_relaxed);
  while (j < emitted_.load(std::memory_order_seq_cst)) {
    if (claimed_.compare_exchange_weak(j, j + 1, std::memory_order_relaxed)) {
      convertone(helper_, j);
      return true;
    }
  }
  return false;
}

void pipeline::convertone(consumer& mine, std::size_t j) noexcept {
  const task& t = tasks_[j % tasksinflight];
  blockresult& r = results_[j % tasksinflight];
  if (t.irregular) {
    r.regular = false;
  } else {
    const char* bytes = source_->at(t.begin);
    r = convert(s_, bytes, bytes + (t.end - t.begin), t.t0, t.count,
                mine.colmax.data(), mine.counts.data());
  }
  order_.done(j);
  auto call = [this](std::size_t k) { finish(k); };
  order_.drive(std::size_t(-1), call);
}

void pipeline::consume(consumer& mine) {
  for (;;) {
    const std::size_t j = claimed_.fetch_add(1, std::memory_order_relaxed);
    // A stop signal wakes the main thread from its wait (the others block
    // the signals): the reading ends at this clean point.
    waitfor(emitevent_, [&] {
      return order_.failed() || emitted_.load(std::memory_order_seq_cst) > j ||
             scanned_.load(std::memory_order_seq_cst) || stoprequested();
    });
    if (stoprequested()) {
      halt();
      // Waiting for input, the stop cuts a read short, as it cuts short
      // the sequential reader's; otherwise it comes between data points.
      if (emitted_.load(std::memory_order_seq_cst) <= j)
        interrupt("while reading standard input");
      stopreading(finishedrecords_.load(std::memory_order_acquire), s_.rows());
    }
    if (order_.failed() || emitted_.load(std::memory_order_seq_cst) <= j) return;
    convertone(mine, j);
  }
}

void pipeline::finish(std::size_t j) {
  const task& t = tasks_[j % tasksinflight];
  const blockresult& r = results_[j % tasksinflight];
  if (!r.regular) {
    irregular_ = j;
    rest_ = t;
    order_.fail();
    return;
  }
  if (s_.marginal) {
    const double Ps = s_.Ps;
    double tp = acc_.totalprior, mp = acc_.multiprior;
    if (s_.priorcount) {
      for (std::size_t k = t.t0; k < t.t0 + t.count; ++k) {
        tp += Ps * s_.w[k];
        mp += s_.p[k];
        s_.p[k] = 0.0;
      }
    } else {
      const double x = Ps * 1.0;
      for (std::size_t k = t.t0; k < t.t0 + t.count; ++k) {
        tp += x;
        mp += lngammaone_;
      }
    }
    acc_.totalprior = tp;
    acc_.multiprior = mp;
    if (acc_.firstbreak == s_.rows() && r.firstbreak != s_.rows())
      acc_.firstbreak = r.firstbreak;
  }
  if (r.anyprior) acc_.anyprior = true;
  finishedrecords_.store(t.t0 + t.count, std::memory_order_release);
  source_->release(t.end);
}

void pipeline::read(totals& acc) {
  const std::size_t N = s_.rows();
  const std::size_t L = s_.windows();
  struct stat st;
  const off_t here = ::lseek(fd_, 0, SEEK_CUR);
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && here >= 0 &&
      std::uint64_t(st.st_size) > std::uint64_t(here)) {
    auto mapped = std::make_unique<mappedfile>();
    if (mapped->open(fd_, std::uint64_t(here), std::uint64_t(st.st_size))) {
      start_ = std::uint64_t(here);
      file_ = mapped.get();
      source_ = std::move(mapped);
    }
  }
  if (!source_) {
    auto r = std::make_unique<ring>();
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t size = std::max(page, limits_.ring / page * page);
    if (!r->open(size)) {
      scanner in(fd_, "standard input", {}, sharenumbering().line);
      readsequential(s_, in, 0, acc, s_.F.data(), true);
      acc.more = in.more();
      return;
    }
    ring_ = r.get();
    source_ = std::move(r);
  }

  acc_.firstbreak = N;
  if (s_.marginal && !s_.priorcount) lngammaone_ = lngamma(s_.Ps * 1.0);

  // Consumers, each with its column maxima and counts: at most 8 MiB of
  // them. The structure pass takes a thread of the team.
  const std::size_t perconsumer = 16 * (L == 0 ? 1 : L);
  const std::size_t most =
      std::max<std::size_t>(1, (std::size_t(8) << 20) / perconsumer);
  const std::size_t consumers =
      std::min<std::size_t>(std::max(1u, s_.team.available() - 1), most);
  std::vector<consumer> each(consumers + 1);
  for (consumer& c : each) {
    c.colmax.assign(L, 0.0);
    c.counts.assign(L, 0);
  }
  helper_ = std::move(each.back());
  each.pop_back();

  struct scanjob {
    pipeline* p;
    void operator()() noexcept { p->structure(); }
  } job{this};
  if (!s_.team.launch(job)) {
    source_.reset();
    scanner in(fd_, "standard input", {}, sharenumbering().line);
    readsequential(s_, in, 0, acc, s_.F.data(), true);
    acc.more = in.more();
    return;
  }
  try {
    s_.team.run(consumers, [&](std::size_t k) { consume(each[k]); });
  } catch (...) {
    halt();
    s_.team.join();
    throw;
  }
  s_.team.join();

  for (std::size_t i = 0; i < L; ++i) {
    double m = 0.0;
    std::uint64_t n = 0;
    for (const consumer& c : each) {
      m = std::max(m, c.colmax[i]);
      n += c.counts[i];
    }
    m = std::max(m, helper_.colmax[i]);
    n += helper_.counts[i];
    s_.F[i] = m;
    s_.n[i] = double(n);
  }
  acc = acc_;
  if (irregular_ == std::size_t(-1)) {
    const std::uint64_t end = tasks_[(emitted_.load() - 1) % tasksinflight].end;
    if (file_ != nullptr) {
      // Leave the descriptor where the reading stopped; what follows is
      // looked at in the mapping.
      ::lseek(fd_, off_t(start_ + end), SEEK_SET);
      scanner after(std::string_view(file_->at(end), std::size_t(file_->bytes() - end)),
                    "standard input");
      acc.more = after.more();
    } else {
      // What the ring holds beyond the last data point, then the pipe.
      std::vector<std::string_view> held;
      held.emplace_back(ring_->at(end), std::size_t(filled_ - end));
      scanner after(fd_, "standard input", std::move(held), 1, scanner::margin * 2);
      acc.more = after.more();
    }
    return;
  }

  // The sequential reader from the first block that was not plainly
  // regular. Blocks after it may have been converted meanwhile: the counts,
  // column maxima and prior flag are made again from what stands.
  const task& t = rest_;
  std::vector<std::string_view> pending;
  if (file_ != nullptr) {
    if (::lseek(fd_, off_t(start_ + t.begin), SEEK_SET) < 0)
      throw error(std::string("could not read standard input: ") + std::strerror(errno));
  } else {
    pending.emplace_back(ring_->at(t.begin), std::size_t(filled_ - t.begin));
  }
  scanner in(fd_, "standard input", std::move(pending), t.line);
  readsequential(s_, in, t.t0, acc, s_.F.data(), false);
  acc.more = in.more();
  s_.n.fill(0.0);
  for (std::size_t k = 0; k < N; ++k) s_.n[std::size_t(s_.W[k])] += 1.0;
  s_.F.fill(0.0);
  for (std::size_t k = 0; k < N; ++k)
    for (std::size_t i = 0; i < L; ++i)
      s_.F[i] = std::max(s_.F[i], s_.c[k * L + i]);
  acc.anyprior = false;
  if (s_.priorcount)
    for (std::size_t k = 0; k < N; ++k)
      if (s_.w[k] != 0.0) acc.anyprior = true;
  if (s_.marginal && s_.priorcount) s_.p.fill(0.0);
}

}  // namespace

void readparallel(runstate& s, int fd, const inputlimits& limits, totals& acc) {
  pipeline reading(s, fd, limits);
  reading.read(acc);
}

}  // namespace umbra::reading
