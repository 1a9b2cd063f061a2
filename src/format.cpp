// Placeholder until the fast formatter lands.
#include "format.h"

#include <cstdio>

namespace umbra {

char* formatreal(char* out, double v) noexcept {
  return out + std::snprintf(out, numberwidth, "%g", v);
}

char* formatint(char* out, std::int64_t v) noexcept {
  return out + std::snprintf(out, numberwidth, "%lld", (long long)v);
}

}  // namespace umbra
