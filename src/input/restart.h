// The restart file: the L window weights on the first line, each after a
// blank, then one data-point weight per line.
#pragma once

#include "runstate.h"

namespace umbra {

// Reads f and then p from the file named by s.start; writes the
// confirmation line on standard error.
void readstart(runstate& s);

// Writes f and p to the file named by s.restart, replacing it atomically.
void writerestart(const runstate& s);

}  // namespace umbra
