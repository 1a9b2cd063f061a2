// The whole tool: options, the table from `in` (or the --free-energies
// file), the result table to `out`, the note on effective sample sizes to
// `err`, the plot to its file.
#pragma once

#include <cstdio>

namespace umbra::pmf {

// Throws umbra::error; returns the exit status otherwise.
int run(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace umbra::pmf
