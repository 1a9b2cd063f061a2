#include "input/datamessages.h"

#include <cmath>
#include <string>

#include "error.h"
#include "format.h"
#include "input/windowgroups.h"
#include "signals.h"

namespace umbra::reading {

numbering& sharenumbering() noexcept {
  static numbering place;
  return place;
}

namespace {

std::string fieldname(field which, std::size_t energy) {
  switch (which) {
    case field::prior:
      return "prior count";
    case field::window:
      return "window index";
    case field::tag:
      return "tag";
    case field::weight:
      return "likelihood weight";
    case field::energy:
      break;
  }
  return "energy " + std::to_string(energy + 1);
}

std::string at(std::int64_t line, std::size_t t) {
  return "line " + std::to_string(line) + ", data point " + std::to_string(pointnumber(t));
}

const char* const expectation =
    ": the energies are expected to be bias energies (or reduced energies "
    "relative to one reference), not total potential energies";

}  // namespace

void fail(scanner& in, scanner::status st, std::size_t t, std::size_t N,
          field which, std::size_t energy) {
  if (st == scanner::status::end) {
    throw error("input ended after " + std::to_string(pointsdone(t)) + " of " +
                std::to_string(pointtotal(N)) + " data points");
  }
  std::string where = at(in.line(), t) + ": " + fieldname(which, energy);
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
      // A whole token such as "1.5" where an integer belongs.
      where += (which == field::window || which == field::tag) && in.tokenisreal()
                   ? " is not an integer: \""
                   : " is not a number: \"";
      break;
  }
  throw error(where + in.token() + "\"");
}

void negativeprior(std::int64_t line, std::size_t t, double w) {
  throw error(at(line, t) + ": prior count " + number(w) +
              " is negative: the self-consistent stage would give the data point a "
              "negative weight");
}

void badweight(std::int64_t line, std::size_t t, double a) {
  throw error(at(line, t) + ": likelihood weight " + number(a) +
              " is not a positive, finite number (with --likelihood-weights every data point "
              "ends with its weight, after its energies)");
}

void outsidewindows(std::int64_t line, std::size_t t, std::int32_t window,
                    std::size_t L) {
  std::string where =
      at(line, t) + ": window index " + std::to_string(window);
  if (L == 0) throw error(where + " is out of range: there are no windows");
  throw error(where + " is outside 0.." + std::to_string(L - 1));
}

void overflows(std::int64_t line, std::size_t t, std::size_t i, double U,
               double factor) {
  throw error(at(line, t) + ": energy " + std::to_string(i + 1) + " (window " +
              std::to_string(i) + ") is " + number(U) +
              " kcal/mol, and its Boltzmann factor exp(-beta*U) " +
              (std::isnan(factor) ? "is not a number" : "overflows") +
              expectation);
}

void underflows(std::int64_t line, std::size_t t, double lowest) {
  throw error(at(line, t) +
              ": every Boltzmann factor exp(-beta*U) of the data point "
              "underflows to 0 (its lowest energy is " +
              number(lowest) + " kcal/mol)" + expectation);
}

void windowunderflows(std::size_t i) {
  throw error("window " + std::to_string(i) +
              ": the Boltzmann factor exp(-beta*U) of every data point "
              "underflows to 0 in this window" + expectation);
}

void nopriors() {
  throw error("every prior count read with --count is 0: the "
              "self-consistent stage has no weights to give");
}

void moredata(channel& err, std::size_t N) {
  err.text("# Warning: the input holds more data after data point ");
  err.integer(std::int64_t(pointsdone(N)));
  err.text(" (is -l right?)\n");
}

void disconnected(channel& err, const std::vector<std::uint32_t>& group) {
  const std::size_t count = groupcount(group);
  err.text("# Warning: windows ");
  err.text(groupnames(group));
  err.text(" share no data points: the free energ");
  if (count == 2) {
    err.text("y between the two groups is not determined by the data\n");
  } else {
    err.text("ies between the ");
    err.integer(std::int64_t(count));
    err.text(" groups are not determined by the data\n");
  }
}

void stopreading(std::size_t t, std::size_t N) {
  interrupt("while reading standard input, after " + std::to_string(pointsdone(t)) +
            " of " + std::to_string(pointtotal(N)) + " data points");
}

}  // namespace umbra::reading
