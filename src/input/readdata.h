// The data points on standard input: prior count (with --count), window
// index, tag and the L energies of every point, turned into Boltzmann factors
// as they are read.
#pragma once

#include "runstate.h"

namespace umbra {

// Reads the N data points from the file descriptor fd (standard input in a
// run) into w, W, T, n, c and, with marginal, C, totalprior and multiprior;
// writes the reading line and the data summary on standard error. Bad input
// is an error that names the data point, the line and the offending text.
void readdata(runstate& s, int fd = 0);

}  // namespace umbra
