// Standard output and standard error as umbra writes them: each through a
// buffer of its own, in the one number format. Whatever is pending on one
// stream is written out before anything goes to the other, so when both go
// to one place the lines arrive in the order the run writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "estimate/workers.h"
#include "format.h"

namespace umbra {

// Where a channel's bytes go.
class sink {
 public:
  virtual ~sink() = default;
  virtual void write(const char* data, std::size_t size) = 0;
};

// Writes all of [data, data + size) to fd, again after an interrupted
// write; 0, or the errno of the write that failed.
int writeall(int fd, const char* data, std::size_t size) noexcept;

// A file descriptor, written with write(2). A failed write to standard
// output is an error naming standard output and the reason, except a broken
// pipe, which ends the process quietly by SIGPIPE as the reader asked.
// Failures on standard error are ignored: there is nowhere left to say so.
class fdsink : public sink {
 public:
  fdsink(int fd, const char* name) noexcept : fd_(fd), name_(name) {}
  void write(const char* data, std::size_t size) override;

 private:
  int fd_;
  const char* name_;
};

// Collects everything in memory (tests).
class stringsink : public sink {
 public:
  void write(const char* data, std::size_t size) override {
    text.append(data, size);
  }
  std::string text;
};

class channel {
 public:
  explicit channel(std::size_t capacity);

  void setsink(sink* s) noexcept { sink_ = s; }
  // The other stream: its pending bytes go out before this one takes any.
  void setpeer(channel* other) noexcept { peer_ = other; }

  // Room for at least n bytes (n <= capacity); write there, then commit.
  char* reserve(std::size_t n) {
    if (peer_ != nullptr && peer_->used_ != 0) peer_->flush();
    if (capacity_ - used_ < n) flush();
    return buffer_.get() + used_;
  }
  void commit(char* end) noexcept { used_ = std::size_t(end - buffer_.get()); }

  void text(std::string_view s);
  void real(double v) { commit(formatreal(reserve(numberwidth), v)); }
  void integer(std::int64_t v) { commit(formatint(reserve(numberwidth), v)); }
  void character(char ch) {
    char* at = reserve(1);
    *at = ch;
    commit(at + 1);
  }

  // All of [data, data + size), as text() would write it; a large piece goes
  // to the sink directly instead of through the buffer.
  void bulk(const char* data, std::size_t size);

  void flush();
  std::size_t pending() const noexcept { return used_; }

 private:
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  sink* sink_ = nullptr;
  channel* peer_ = nullptr;
};

// The process's two channels; their sinks are the file descriptors 1 and 2
// unless a test sets others.
channel& standardoutput();
channel& standarderror();
// Points both channels back at file descriptors 1 and 2 (after a test).
void usestandardstreams();

// The text of one result-table row, "k W T weight\n", at `at`, which has
// room for rowroom bytes. Returns the end.
inline constexpr std::size_t rowroom = 4 * numberwidth;
inline char* formatrow(char* at, std::int64_t k, std::int32_t window,
                       std::int32_t tag, double weight) noexcept {
  at = formatint(at, k);
  *at++ = ' ';
  at = formatint(at, window);
  *at++ = ' ';
  at = formatint(at, tag);
  *at++ = ' ';
  at = formatreal(at, weight);
  *at++ = '\n';
  return at;
}

// One result-table row: k W T weight.
void resultrow(std::int64_t k, std::int32_t window, std::int32_t tag,
               double weight);

// Result rows are formatted on the team in blocks of this many rows, each
// into a buffer of its own, and written to standard output in order.
inline constexpr std::size_t rowblock = 2048;
// blocksinflight buffers of rowblock*rowroom bytes, made at the first call
// (from the thread that drives the team) and kept for the process.
char* const* rowbuffers();

// The rows k W[t] T[t] weight(t) for t = 0 .. n-1, in this order, as n calls
// of resultrow would write them. weight(t) is called concurrently for rows
// of different blocks. ordered(begin, end), when given, is called for the
// blocks in ascending order, one at a time, right after each block is
// written (the place for sums in data-point order over the same rows).
template <class Weight, class Ordered>
void resultrows(const workers& team, std::int64_t k, std::size_t n,
                const std::int32_t* W, const std::int32_t* T, Weight&& weight,
                Ordered&& ordered) {
  if (n <= rowblock || team.available() <= 1) {
    for (std::size_t t = 0; t < n; ++t) resultrow(k, W[t], T[t], weight(t));
    ordered(std::size_t(0), n);
    return;
  }
  char* const* buffers = rowbuffers();
  std::size_t used[blocksinflight];
  channel& out = standardoutput();
  forblocks(
      team, n, rowblock,
      [&](std::size_t begin, std::size_t end, std::size_t slot) {
        char* at = buffers[slot];
        for (std::size_t t = begin; t < end; ++t)
          at = formatrow(at, k, W[t], T[t], weight(t));
        used[slot] = std::size_t(at - buffers[slot]);
      },
      [&](std::size_t begin, std::size_t end, std::size_t slot) {
        out.bulk(buffers[slot], used[slot]);
        ordered(begin, end);
      });
}

template <class Weight>
void resultrows(const workers& team, std::int64_t k, std::size_t n,
                const std::int32_t* W, const std::int32_t* T, Weight&& weight) {
  resultrows(team, k, n, W, T, weight, [](std::size_t, std::size_t) {});
}
// One window free-energy line: i value.
void windowline(std::int64_t i, double value);

// The header lines of the stages on standard error: "# iteration k" before
// a self-consistent iteration's (or solver step's) window lines, "# Gibbs k"
// before a posterior sample's.
void iterationheader(std::int64_t k);
void gibbsheader(std::int64_t k);

}  // namespace umbra
