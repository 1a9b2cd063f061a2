#include "input/readpoints.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "data/passes.h"
#include "error.h"
#include "input/datamessages.h"
#include "input/windowgroups.h"
#include "format.h"
#include "input/likelihoodweights.h"
#include "input/readdata.h"
#include "output.h"
#include "sampling/marginal.h"
#include "scanner.h"
#include "signals.h"

namespace umbra {

namespace {

inline bool blank(char ch) noexcept { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f'; }

std::string at(std::int64_t line, std::size_t t) {
  return "line " + std::to_string(line) + ", data point " + std::to_string(reading::pointnumber(t));
}

// A field's text for a message: up to its end, at most 32 characters, what
// is not printable as '?'.
std::string shown(const char* p, const char* e) {
  std::string out;
  for (; p != e && !blank(*p) && out.size() < 32; ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    out += (ch < 32 || ch == 127) ? '?' : char(ch);
  }
  return out;
}

// One part of a piece: whole lines [begin, end).
struct part {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::size_t points = 0;     // non-blank lines
  std::int64_t lines = 0;     // line feeds
  std::size_t t0 = 0;         // its first data point
  std::int64_t line0 = 0;     // the line of its first byte
  std::string failure;        // its first error
  std::size_t failedat = 0;   // at data point
};

// What the parts of the reading add up.
struct pointreading {
  runstate& s;
  std::size_t N, L, D;
  bool priorcount;
  bool weights;           // a likelihood weight after the coordinates
  std::string fieldlist;  // "window, tag, 2 coordinates of ...", for messages
  std::size_t expected;   // fields per line
};

// The message of the error that body throws.
template <class Body>
std::string errorof(Body&& body) {
  try {
    body();
  } catch (const error& e) {
    return e.what();
  }
  return "";
}

// Counts the lines and data points of [p, e).
void count(part& q) {
  std::size_t points = 0;
  std::int64_t lines = 0;
  const char* p = q.begin;
  while (p != q.end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(q.end - p)));
    const char* stop = lf == nullptr ? q.end : lf;
    const char* r = p;
    while (r != stop && blank(*r)) ++r;
    if (r != stop) ++points;
    if (lf == nullptr) break;
    ++lines;
    p = lf + 1;
  }
  q.points = points;
  q.lines = lines;
}

// Converts the data points of a part whose t0 and line0 are set; stops at
// the first error (kept in the part) and at data point N.
void convert(const pointreading& r, part& q) {
  runstate& s = r.s;
  const std::size_t D = r.D;
  std::size_t t = q.t0;
  std::int64_t line = q.line0;
  const char* p = q.begin;
  double* x = s.x.data();
  while (p != q.end && t < r.N) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(q.end - p)));
    const char* e = lf == nullptr ? q.end : lf;
    const char* f = p;
    while (f != e && blank(*f)) ++f;
    if (f != e) {
      auto fail = [&](const std::string& what) {
        q.failure = at(line, t) + ": " + what;
        q.failedat = t;
      };
      // The fields in order; each one whole word.
      std::size_t k = 0;
      double w = 1.0, a = 1.0;
      std::int32_t window = 0, tag = 0;
      bool bad = false;
      while (f != e) {
        const char* end = nullptr;
        const std::size_t field = r.priorcount ? k : k + 1;  // 0 count, 1 window, 2 tag
        if (k >= r.expected) {
          std::size_t more = k;
          for (const char* g = f; g != e;) {
            while (g != e && !blank(*g)) ++g;
            ++more;
            while (g != e && blank(*g)) ++g;
          }
          fail(std::to_string(more) + " fields where " + std::to_string(r.expected) +
               " are expected (" + r.fieldlist + ")");
          bad = true;
          break;
        }
        if (field == 0) {
          end = scanreal(f, e, w);
          if (end == nullptr || (end != e && !blank(*end))) {
            fail("prior count is not a number: \"" + shown(f, e) + "\"");
            bad = true;
            break;
          }
          if (w < 0.0 && r.s.it > 0) {
            // (As the table's reader says it.)
            q.failure = errorof([&] { reading::negativeprior(line, t, w); });
            q.failedat = t;
            bad = true;
            break;
          }
        } else if (field == 1 || field == 2) {
          std::int32_t& v = field == 1 ? window : tag;
          end = scaninteger(f, e, v);
          if (end == nullptr || (end != e && !blank(*end))) {
            fail(std::string(field == 1 ? "window index" : "tag") +
                 " is not a 32-bit integer: \"" + shown(f, e) + "\"");
            bad = true;
            break;
          }
          if (field == 1 && (window < 0 || std::size_t(window) >= r.L)) {
            fail("window index " + std::to_string(window) + " is outside 0.." +
                 std::to_string(r.L - 1));
            bad = true;
            break;
          }
        } else if (field == 3 + D) {
          end = scanreal(f, e, a);
          if (end == nullptr || (end != e && !blank(*end)) || !(a > 0.0 && a <= DBL_MAX)) {
            fail("likelihood weight is not a positive, finite number: \"" + shown(f, e) + "\"");
            bad = true;
            break;
          }
        } else {
          const std::size_t d = field - 3;
          double v = 0.0;
          end = scanreal(f, e, v);
          if (end == nullptr || (end != e && !blank(*end))) {
            fail("coordinate " + std::to_string(d + 1) + " is not a finite number: \"" +
                 shown(f, e) + "\"");
            bad = true;
            break;
          }
          x[t * D + d] = v;
        }
        ++k;
        f = end;
        while (f != e && blank(*f)) ++f;
      }
      if (bad) return;
      if (k < r.expected) {
        fail(std::to_string(k) + (k == 1 ? " field" : " fields") + " where " +
             std::to_string(r.expected) + " are expected (" + r.fieldlist + ")");
        return;
      }
      s.w[t] = w;
      if (r.weights) s.lw[t] = a;
      s.W[t] = window;
      s.T[t] = tag;
      ++t;
    }
    if (lf == nullptr) break;
    ++line;
    p = lf + 1;
  }
}

[[noreturn]] void unreadable(int code) {
  throw error(std::string("could not read standard input: ") + std::strerror(code));
}

// Reads the lines of the input into the data set; throws the first error.
// Returns whether the input holds more after the N-th data point: a line
// with a field, looked for no further than one more byte that is not white
// space (or the end of the input).
bool readlines(pointreading& r, int fd, const pointlimits& limits) {
  runstate& s = r.s;
  const std::size_t capacity = std::max<std::size_t>(limits.piece, 4096);
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::size_t held = 0;      // bytes in the buffer
  bool ended = false;
  std::size_t t = 0;         // data points read
  std::int64_t line = reading::sharenumbering().line;  // of the buffer's first byte
  std::vector<part> parts;
  bool more = false;
  while (t < r.N) {
    if (stoprequested())
      interrupt("while reading standard input, after " +
                std::to_string(reading::pointsdone(t)) + " of " +
                std::to_string(reading::pointtotal(r.N)) + " data points");
    // Fill the buffer.
    while (!ended && held < capacity) {
      const ssize_t got = ::read(fd, buffer.get() + held, capacity - held);
      if (got < 0) {
        if (errno == EINTR) {
          if (stoprequested()) break;
          continue;
        }
        unreadable(errno);
      }
      if (got == 0) {
        ended = true;
        break;
      }
      held += std::size_t(got);
    }
    if (held == 0 && ended) break;
    // The whole lines of the buffer (all of it at the end of the input).
    const char* begin = buffer.get();
    const char* stop = begin + held;
    if (!ended) {
      const char* p = stop;
      while (p != begin && p[-1] != '\n') --p;
      if (p == begin) {
        if (held < capacity) continue;  // (a stop signal cut the read short)
        throw error(at(line, t) + ": a line longer than " + std::to_string(capacity) +
                    " bytes");
      }
      stop = p;
    }
    // Parts of about limits.part bytes, cut after a line feed.
    parts.clear();
    for (const char* p = begin; p != stop;) {
      const char* e = stop - p > std::ptrdiff_t(limits.part) ? p + limits.part : stop;
      if (e != stop) {
        const void* lf = std::memchr(e, '\n', std::size_t(stop - e));
        e = lf == nullptr ? stop : static_cast<const char*>(lf) + 1;
      }
      part q;
      q.begin = p;
      q.end = e;
      parts.push_back(std::move(q));
      p = e;
    }
    s.team.run(parts.size(), [&](std::size_t k) { count(parts[k]); });
    std::size_t t0 = t;
    std::int64_t l0 = line;
    for (part& q : parts) {
      q.t0 = t0;
      q.line0 = l0;
      t0 += q.points;
      l0 += q.lines;
    }
    s.team.run(parts.size(), [&](std::size_t k) {
      if (parts[k].t0 < r.N) convert(r, parts[k]);
    });
    for (const part& q : parts)
      if (!q.failure.empty()) throw error(q.failure);
    if (t0 > r.N) more = true;
    t = std::min(t0, r.N);
    line = l0;
    // What follows the whole lines goes to the front.
    const std::size_t rest = std::size_t(begin + held - stop);
    std::memmove(buffer.get(), stop, rest);
    held = rest;
    if (ended && held == 0) break;
  }
  if (t < r.N)
    throw error("input ended after " + std::to_string(reading::pointsdone(t)) + " of " +
                std::to_string(reading::pointtotal(r.N)) + " data points");
  // After the N-th point: the rest of the buffer, then the input, up to one
  // byte that is not white space.
  auto field = [](const char* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
      if (!(blank(p[k]) || p[k] == '\n')) return true;
    return false;
  };
  if (!more) more = field(buffer.get(), held);
  while (!more && !ended) {
    const ssize_t got = ::read(fd, buffer.get(), capacity);
    if (got < 0 && errno == EINTR) {
      if (stoprequested()) break;
      continue;
    }
    if (got <= 0) break;
    more = field(buffer.get(), std::size_t(got));
  }
  return more;
}

const char* const wrongwindows =
    " (are the data points those of the windows file given with --harmonic?)";

}  // namespace

// One pass over the computed factors: the column maxima into F (as readdata
// leaves them, for the window groups), with --marginal C of every row (and
// the sums of the exponents in p_), and the first rows that are not a
// number, that have no factor above 0 and whose product left the normals.
factorfindings scanfactors(runstate& s) {
  const std::size_t N = s.rows();
  const std::size_t L = s.windows();
  const std::size_t D = s.bias.coordinates();
  const bool marginal = s.marginal != 0;
  // The column maxima, as the bits of non-negative doubles (which order as
  // the numbers do), the largest of every block's.
  std::unique_ptr<std::atomic<std::uint64_t>[]> colmax(new std::atomic<std::uint64_t>[L]);
  for (std::size_t i = 0; i < L; ++i) colmax[i].store(0, std::memory_order_relaxed);
  std::atomic<std::size_t> zerorow{N};
  std::atomic<std::size_t> nanrow{N};
  std::atomic<std::size_t> firstbreak{N};
  double* C = s.C.data();
  double* logs = s.p_.data();
  auto lowest = [](std::atomic<std::size_t>& at, std::size_t t) {
    std::size_t was = at.load(std::memory_order_relaxed);
    while (t < was && !at.compare_exchange_weak(was, t, std::memory_order_relaxed)) {
    }
  };
  forblocks(s.team, N, factorblockrows(L), [&](std::size_t b, std::size_t e) {
    // The block's column maxima, and with --marginal the energies of a
    // row: made once per thread.
    thread_local std::vector<double> most, energies;
    most.assign(L, 0.0);
    if (marginal && energies.size() < L) energies.resize(L);
    forfactorblocks(s, b, e, [&](std::size_t from, std::size_t to, const double* rows) {
      for (std::size_t t = from; t < to; ++t) {
        const double* r = rows + (t - from) * L;
        double largest = 0.0;
        bool nan = false;
        for (std::size_t i = 0; i < L; ++i) {
          largest = r[i] > largest ? r[i] : largest;
          most[i] = r[i] > most[i] ? r[i] : most[i];
          nan = nan || r[i] != r[i];
        }
        if (nan) lowest(nanrow, t);
        if (!(largest > 0.0)) lowest(zerorow, t);
        if (!marginal) continue;
        // As readdata: the running product of the factors in window order,
        // and beside it the sum of the exponents -beta*U.
        s.bias.energies(s.x.data() + t * D, energies.data());
        double product = 1.0, logsum = 0.0;
        bool normal = true;
        for (std::size_t i = 0; i < L; ++i) {
          product *= r[i];
          logsum += -s.beta * energies[i];
          if (!std::isnormal(product)) normal = false;
        }
        C[t] = product;
        logs[t] = logsum;
        if (!normal) lowest(firstbreak, t);
      }
    });
    for (std::size_t i = 0; i < L; ++i) {
      std::uint64_t bits;
      std::memcpy(&bits, &most[i], sizeof bits);
      std::uint64_t was = colmax[i].load(std::memory_order_relaxed);
      while (bits > was && !colmax[i].compare_exchange_weak(was, bits, std::memory_order_relaxed)) {
      }
    }
  });
  for (std::size_t i = 0; i < L; ++i) {
    const std::uint64_t bits = colmax[i].load(std::memory_order_relaxed);
    std::memcpy(&s.F[i], &bits, sizeof bits);
  }
  return {nanrow.load(), zerorow.load(), firstbreak.load()};
}

void refusepoints(const runstate& s, const factorfindings& found) {
  const std::size_t N = s.rows();
  const std::size_t L = s.windows();
  const std::size_t D = s.bias.coordinates();
  // A displacement beyond the doubles (a coordinate some 1e308 from a
  // centre) makes 0*inf where the spring constant is 0, and inf - inf in the
  // minimum image: a bias that is not a number, which the table's energies
  // could not hold either.
  if (const std::size_t t = found.nanrow; t < N && t <= found.zerorow) {
    std::vector<double> U(L);
    s.bias.energies(s.x.data() + t * D, U.data());
    std::size_t i = 0;
    while (i + 1 < L && U[i] == U[i]) ++i;
    throw error("data point " + std::to_string(reading::pointnumber(t)) + " (window " + std::to_string(s.W[t]) +
                "): its bias under window " + std::to_string(i) +
                " is not a number: a coordinate lies beyond the range of the doubles from "
                "the window's centre" + wrongwindows);
  }
  if (const std::size_t t = found.zerorow; t < N) {
    std::vector<double> U(L);
    s.bias.energies(s.x.data() + t * D, U.data());
    const std::size_t least = std::size_t(std::min_element(U.begin(), U.end()) - U.begin());
    throw error("data point " + std::to_string(reading::pointnumber(t)) + " (window " + std::to_string(s.W[t]) +
                "): every Boltzmann factor exp(-beta*U) of its biases underflows to 0 (its "
                "lowest bias is " + number(U[least]) + " kcal/mol, under window " +
                std::to_string(least) + ")" + wrongwindows);
  }
}

void refusewindows(const runstate& s) {
  for (std::size_t i = 0; i < s.windows(); ++i) {
    if (!(s.F[i] > 0.0))
      throw error("window " + std::to_string(i) +
                  ": the Boltzmann factor exp(-beta*U) of every data point underflows to 0 "
                  "in this window" + wrongwindows);
  }
}

namespace {

// Every data point and every window holds a factor that is not 0; with
// --marginal C of every row.
void checkfactors(runstate& s) {
  const factorfindings found = scanfactors(s);
  refusepoints(s, found);
  refusewindows(s);
  if (s.marginal) {
    s.Clog = false;
    logform(s, found.firstbreak);
  }
}

}  // namespace

bool readpointrows(runstate& s, int fd, const pointlimits& limits) {
  const std::size_t N = s.rows();
  const std::size_t L = s.windows();
  const std::size_t D = s.bias.coordinates();
  pointreading r{s, N, L, D, s.priorcount != 0, s.likelihoodweights, "", 0};
  r.expected = D + 2 + (r.priorcount ? 1 : 0) + (r.weights ? 1 : 0);
  r.fieldlist = std::string(r.priorcount ? "prior count, " : "") + "window, tag" +
                (r.weights ? ", " : " and ") + "the " +
                (D == 1 ? std::string("coordinate") : std::to_string(D) + " coordinates") +
                " of the windows file" + (r.weights ? " and the likelihood weight" : "");
  const bool more = readlines(r, fd, limits);
  for (std::size_t t = 0; t < N; ++t) s.n[std::size_t(s.W[t])] += 1.0;
  return more;
}

void readpoints(runstate& s, int fd, const pointlimits& limits) {
  channel& err = standarderror();
  err.text("# Reading data points starts...\n");
  err.flush();

  const std::size_t N = s.rows();
  s.Clog = false;
  bool more = false;
  if (N > 0) {
    more = readpointrows(s, fd, limits);
    if (s.marginal) {
      // The prior totals in data-point order, as readdata adds them.
      const double Ps = s.Ps;
      const double* w = s.w.data();
      s.totalprior += orderedsum(s.team, N, s.p_.data(), [&](std::size_t t) { return Ps * w[t]; });
      s.multiprior +=
          orderedsum(s.team, N, s.p_.data(), [&](std::size_t t) { return lngamma(Ps * w[t]); });
    }
    checkfactors(s);
    if (s.priorcount && s.it > 0) {
      bool any = false;
      for (std::size_t t = 0; t < N && !any; ++t) any = s.w[t] != 0.0;
      if (!any)
        throw error("every prior count read with --count is 0: the "
                    "self-consistent stage has no weights to give");
    }
    // The column maxima are in F.
    s.groups = windowgroups(s.team, s, s.F.data());
  }

  readingsummary(s, more);
}

}  // namespace umbra
