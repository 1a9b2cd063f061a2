// umbra-prep: per-window time series of a reaction coordinate in, umbra's
// input out.
//
// The run reads every window's series twice, one window at a time (memory
// holds one window's series): the first pass checks every file, estimates
// every window's statistical inefficiency g, counts what is kept and finds
// the data's range; only then is anything written, so that bad input leaves
// no output behind, and the second pass writes the rows. Standard error
// gets one line per window and then the umbra command line for the result.
#pragma once

namespace umbra::prep {

// The whole tool; throws umbra::error (main writes the "Error: " line).
void run(int argc, const char* const* argv);

}  // namespace umbra::prep
