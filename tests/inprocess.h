// What the tests that call the library in their own process share:
//   capture   standard output and standard error caught in strings while a
//             body runs (both flushed into them, the standard streams back
//             in place after, also when the body throws);
//   errorof   the message of the umbra::error a body throws.
#pragma once

#include <string>

#include "error.h"
#include "output.h"

namespace umbra::inprocess {

struct captured {
  std::string out, err;
};

template <class Body>
captured capture(Body&& body) {
  stringsink out, err;
  standardoutput().setsink(&out);
  standarderror().setsink(&err);
  try {
    body();
  } catch (...) {
    standardoutput().flush();
    standarderror().flush();
    usestandardstreams();
    throw;
  }
  standardoutput().flush();
  standarderror().flush();
  usestandardstreams();
  return {out.text, err.text};
}

// The message of the error that body throws; `none` when it throws none.
template <class Body>
std::string errorof(Body&& body, const char* none = "") {
  try {
    body();
  } catch (const umbra::error& e) {
    return e.what();
  }
  return none;
}

}  // namespace umbra::inprocess
