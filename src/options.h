// The command line: twelve options, each with a long and a short form,
// scanned in order; an argument that is no option is passed over.
#pragma once

#include "runstate.h"

namespace umbra {

// Sets the parameters of s from the argument list. Integer values are read
// as strtol reads them (base 10), reals as strtod reads them, paths as they
// stand. A value option without a value, an integer beyond 32 bits, a
// negative count of windows or data points, and data points without windows
// are errors.
void readoptions(int argc, const char* const* argv, runstate& s);

// The parameter report on standard error.
void reportoptions(const runstate& s);

}  // namespace umbra
