// Where the data points of the input stream end, found by one sequential
// pass that looks at white space and line feeds alone, so that the fields
// can then be converted in parallel, a block of whole data points per task.
//
// The rule it follows is the reader's (readdata.h): a data point takes its
// `fields` fields (prior count, window, tag, L energies) from the words of
// one or more lines, and after its last field the rest of that line is
// discarded, so the next data point starts on the next line. A word is a
// run of bytes that are not white space. A data point therefore ends on the
// line where the words counted since its start reach `fields`, whatever
// that line holds after them, and the pass needs only the number of words
// on every line. Every field must be one whole word (the reader refuses a
// word such as "1-2" or "0.1abc"); the conversion checks that each is and
// hands anything else to the sequential reader, which says what is wrong.
//
// One pass runs at several gigabytes a second: 64 bytes at a time, white
// space and line feeds as bit masks (SSE2), word starts counted by popcount.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "whitespace.h"

namespace umbra {

// The words of every line: for each line feed, line(words, end) with end
// just past it. A word is a run of bytes that are not white space. One pass
// runs at several gigabytes a second: 64 bytes at a time, white space and
// line feeds as bit masks (SSE2), word starts counted by popcount.
class linewords {
 public:
  // The longest rest of a line the reader discards (2^31 - 1 bytes).
  static constexpr std::uint64_t linelimit = 2147483647;

  // Scans [p, e), the bytes that follow those scanned before. line returns
  // whether to go on; the scan returns where it stopped: e, or just past
  // the line feed whose call said stop (the scan is then not continued).
  template <class Line>
  const char* scan(const char* p, const char* e, Line&& line);
  // At the end of the input: line(words, end) for a last line without a
  // line feed, if there is one.
  template <class Line>
  void finish(const char* end, Line&& line) {
    if (linelength_ != 0) line(words_, end);
    words_ = 0;
    linelength_ = 0;
  }
  // Words of the line under way, after the last line feed scanned.
  std::uint64_t pending() const noexcept { return words_; }
  // The line under way is done with (the input ended inside it).
  void endline() noexcept {
    words_ = 0;
    linelength_ = 0;
  }
  // A line so long that the reader's bounded discard of the rest of a line
  // might end inside it: the structure no longer follows from the word
  // counts alone.
  bool longline() const noexcept { return longline_; }

  // White space (blank, \t, \n, \v, \f, \r) and line feeds of 64 bytes.
  static void masks(const char* p, std::uint64_t& space,
                    std::uint64_t& feed) noexcept {
#if defined(__SSE2__)
    space = 0;
    feed = 0;
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i four = _mm_set1_epi8(4);
    const __m128i lf = _mm_set1_epi8('\n');
    for (int j = 0; j < 4; ++j) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
      const __m128i x = _mm_sub_epi8(v, nine);
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, four), x);
      const __m128i ws = _mm_or_si128(_mm_cmpeq_epi8(v, blank), control);
      space |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(ws))) << (16 * j);
      feed |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))))
              << (16 * j);
    }
#else
    tailmasks(p, 64, space, feed);
#endif
  }
  static void tailmasks(const char* p, std::size_t count, std::uint64_t& space,
                        std::uint64_t& feed) noexcept {
    space = 0;
    feed = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const char ch = p[k];
      if (iswhite(ch)) space |= std::uint64_t(1) << k;
      if (ch == '\n') feed |= std::uint64_t(1) << k;
    }
  }

 private:
  std::uint64_t words_ = 0;  // words on the current line so far
  // Bytes of the current line before the block being scanned (unsigned
  // arithmetic: a line feed at k sets it to -(k+1), and the block adds 64).
  std::uint64_t linelength_ = 0;
  std::uint64_t carry_ = 1;  // 1: the byte before is white space (or none)
  bool longline_ = false;
};

template <class Line>
const char* linewords::scan(const char* p, const char* e, Line&& line) {
  while (p < e) {
    std::uint64_t space, feed;
    const std::size_t count = std::size_t(e - p) < 64 ? std::size_t(e - p) : 64;
    if (count == 64) {
      masks(p, space, feed);
    } else {
      tailmasks(p, count, space, feed);
    }
    // starts: the first byte of a word (bytes beyond count are no word).
    const std::uint64_t valid =
        count == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
    std::uint64_t starts = ~space & ((space << 1) | carry_) & valid;
    carry_ = (space >> (count - 1)) & 1;
    while (feed != 0) {
      const int k = __builtin_ctzll(feed);
      const std::uint64_t below = (std::uint64_t(1) << k) - 1;
      const std::uint64_t words =
          words_ + std::uint64_t(__builtin_popcountll(starts & below));
      starts &= ~below;
      feed &= feed - 1;
      const std::uint64_t length = linelength_ + std::uint64_t(k) + 1;
      linelength_ = std::uint64_t(0) - std::uint64_t(k) - 1;  // + 64 below
      if (length > linelimit) longline_ = true;
      words_ = 0;
      if (!line(words, p + k + 1)) {
        linelength_ = 0;
        return p + k + 1;
      }
    }
    words_ += std::uint64_t(__builtin_popcountll(starts));
    linelength_ += count;
    p += count;
  }
  return e;
}

// Where the data points of the input stream end, by the word counts of its
// lines (the reader's rule above).
class recordscan {
 public:
  // Data points of `fields` fields; the scan stops after `records` of them.
  recordscan(std::uint64_t fields, std::uint64_t records) noexcept
      : fields_(fields), need_(fields), left_(records) {}

  // Scans [p, e), the bytes that follow those scanned before. For every data
  // point that ends, end(q) is called with q just past the line feed of its
  // last line. Returns the position where the scan stopped: e, or just past
  // the data point that completed the `records`.
  template <class End>
  const char* scan(const char* p, const char* e, End&& end) {
    if (left_ == 0) return p;
    return lines_.scan(p, e, [&](std::uint64_t words, const char* after) {
      ++feeds_;
      if (words < need_) {
        need_ -= words;
        return true;
      }
      need_ = fields_;
      end(after);
      return --left_ != 0;
    });
  }

  // At the end of the input, after the last scan: whether the last line,
  // which has no line feed, completes a data point (which then ends at the
  // end of the input).
  bool finish() noexcept {
    if (left_ == 0 || lines_.pending() < need_) return false;
    --left_;
    need_ = fields_;
    lines_.endline();
    return true;
  }

  std::uint64_t left() const noexcept { return left_; }   // points to find
  std::uint64_t lines() const noexcept { return feeds_; }  // line feeds seen
  // A line so long that the reader's bounded discard of the rest of a line
  // (2^31 - 1 bytes) might end inside it: the structure no longer follows
  // from the word counts alone.
  bool longline() const noexcept { return lines_.longline(); }
  // Whether a data point is under way (some of its fields seen).
  bool inside() const noexcept { return need_ != fields_ || lines_.pending() != 0; }

 private:
  linewords lines_;
  std::uint64_t fields_;
  std::uint64_t need_;       // fields the current data point still takes
  std::uint64_t left_;       // data points still to find
  std::uint64_t feeds_ = 0;  // line feeds seen
};

}  // namespace umbra
