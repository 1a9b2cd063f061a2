// The self-consistent estimate: fixed-point iteration of the binless
// weighted-histogram equations with a Dirichlet prior count per data point.
#pragma once

#include <cstddef>

#include "runstate.h"

namespace umbra {

// P of every data point t in [first, last): the sum over windows i of
// nf[i]*c[t][i] in ascending i, nf[i] = n[i]*f[i] formed beforehand. Several
// rows are summed side by side; each row's sum keeps its own order.
void rowsums(const runstate& s, std::size_t first, std::size_t last,
             double* P) noexcept;

// F[i], the sum over data points t ascending of p[t]*c[t][i], for every
// window at once: one pass along the rows keeps each window's order over t.
void columnsums(runstate& s) noexcept;

// Runs up to it iterations (none when it <= 0 or N = 0), writing the
// iteration lines and window free energies on standard error and result
// block 0, the normalised weights, on standard output.
void selfconsistent(runstate& s);

}  // namespace umbra
