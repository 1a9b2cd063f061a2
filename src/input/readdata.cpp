/*
 * Reads N data points from a file descriptor into the run state, turning each energy U into the
 * factor exp(-beta*U) as it arrives. A row holds an optional prior count, a window index, a tag
 * and then one energy per window, so the order of the scanner calls is the input format. Counts
 * and prior sums are added to what the state already holds, so they need their starting values
 * before the call. A field that can't be read ends the run of the loop with an exception that
 * names its place, leaving earlier rows stored.
 */
#include "input/readdata.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "error.h"
#include "estimate/marginal.h"
#include "input/scanner.h"
#include "output.h"
#include "signals.h"

namespace umbra {

namespace {

// The fields of a data point, for messages.
enum class field { prior, window, tag, energy };

std::string fieldname(field which, std::size_t energy) {
  switch (which) {
    case field::prior:
      return "prior count";
    case field::window:
      return "window index";
    case field::tag:
      return "tag";
    case field::energy:
      break;
  }
  // Energies are numbered from one in messages, so index 0 reads as "energy 1".
  return "energy " + std::to_string(energy + 1);
}

[[noreturn]] void fail(scanner& in, scanner::status st, std::size_t t,
                       std::size_t N, field which, std::size_t energy = 0) {
  // t counts the completed points, so input that stops in the middle of a row doesn't count that
  // row.
  if (st == scanner::status::end) {
    throw error("input ended after " + std::to_string(t) + " of " +
                std::to_string(N) + " data points");
  }
  std::string where = "line " + std::to_string(in.line()) + ", data point " +
                      std::to_string(t + 1) + ": " + fieldname(which, energy);
  switch (st) {
    case scanner::status::outofrange:
      where += which == field::window || which == field::tag
                   ? " is outside the 32-bit range: \""
                   : " is out of range: \"";
      break;
    case scanner::status::toolong:
      throw error(where + " is longer than the input buffer of " +
                  std::to_string(in.capacity()) + " bytes");
    default:
      where += " is not a number: \"";
      break;
  }
  throw error(where + in.token() + "\"");
}

}  // namespace

void readdata(runstate& s, int fd) {
  channel& err = standarderror();
  err.text("# Reading data points starts...\n");
  err.flush();

  const std::size_t N = s.rows();
  const std::size_t L = s.windows();
  const double beta = s.beta;
  // Rows start out as plain products; the marginal branch sets this at most once per call.
  s.Clog = false;

  if (N > 0) {
    scanner in(fd, "standard input");
    for (std::size_t t = 0; t < N; ++t) {
      if (stoprequested())
        interrupt("while reading standard input, after " + std::to_string(t) +
                  " of " + std::to_string(N) + " data points");
      double w = 1.0;
      if (s.priorcount) {
        scanner::status st = in.real(w);
        if (st != scanner::status::ok) fail(in, st, t, N, field::prior);
      }
      s.w[t] = w;
      if (s.marginal) {
        double x = s.Ps * w;
        s.totalprior += x;
        s.multiprior += lngamma(x);
      }

      std::int32_t window = 0;
      scanner::status st = in.integer(window);
      if (st != scanner::status::ok) fail(in, st, t, N, field::window);
      // Must come before the index is used to address s.n below.
      if (window < 0 || std::size_t(window) >= L) {
        std::string where = "line " + std::to_string(in.line()) +
                            ", data point " + std::to_string(t + 1) +
                            ": window index " + std::to_string(window);
        // Handled apart because L - 1 would wrap around for an unsigned zero.
        if (L == 0) throw error(where + " is out of range: there are no windows");
        throw error(where + " is outside 0.." + std::to_string(L - 1));
      }
      s.W[t] = window;

      std::int32_t tag = 0;
      st = in.integer(tag);
      if (st != scanner::status::ok) fail(in, st, t, N, field::tag);
      s.T[t] = tag;

      s.n[std::size_t(window)] += 1.0;

      // The matrix is stored row by row: with L = 3, point t = 2 starts at element 6.
      double* row = s.c.data() + t * L;
      if (!s.marginal) {
        for (std::size_t i = 0; i < L; ++i) {
          double U;
          st = in.real(U);
          if (st != scanner::status::ok) fail(in, st, t, N, field::energy, i);
          row[i] = std::exp(-beta * U);
        }
      } else {
        // C[t] is the running product of the row's factors in window order.
        // Once an intermediate product leaves the normal doubles it no
        // longer carries the row's weight, and every row's C is kept as the
        // natural logarithm instead: the sum of -beta*U in window order.
        double product = 1.0;
        double logsum = 0.0;
        bool normal = true;
        for (std::size_t i = 0; i < L; ++i) {
          double U;
          st = in.real(U);
          if (st != scanner::status::ok) fail(in, st, t, N, field::energy, i);
          double exponent = -beta * U;
          double factor = std::exp(exponent);
          row[i] = factor;
          product *= factor;
          logsum += exponent;
          // The flag never goes back to true within a row: 1e-310 times 1e10 is a normal 1e-300
          // again, but the digits lost on the way stay lost.
          if (!std::isnormal(product)) normal = false;
        }
        if (s.Clog) {
          s.C[t] = logsum;
        } else if (normal) {
          s.C[t] = product;
        } else {
          s.Clog = true;
          // Rows before t all hold normal, positive products here, so their logarithms are finite.
          // For example, two exponents of -400 at t = 2 underflow to 0; rows 0 and 1 are converted
          // and row 2 stores -800.
          for (std::size_t r = 0; r < t; ++r) s.C[r] = std::log(s.C[r]);
          s.C[t] = logsum;
        }
      }
      in.skipline();
    }
  }

  err.text("# Done reading ");
  err.integer(s.N);
  err.text(" data points.\n");
  for (std::size_t i = 0; i < L; ++i) {
    err.text("# window ");
    err.integer(std::int64_t(i));
    err.text(" : ");
    err.real(s.n[i]);
    err.text(" samples\n");
  }
  err.flush();
}

}  // namespace umbra
