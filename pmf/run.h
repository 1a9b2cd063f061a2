// The whole tool: options, table from `in`, result table to `out`.
#pragma once

#include <cstdio>

namespace umbra::pmf {

// Throws umbra::error; returns the exit status otherwise.
int run(int argc, const char* const* argv, std::FILE* in, std::FILE* out);

}  // namespace umbra::pmf
