#include "options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output.h"

namespace umbra {

namespace {

enum class kind { integer, real, flag, path };

struct option {
  const char* longform;
  const char* shortform;
  kind type;
};

// In the order in which every argument is compared with them.
constexpr option options[] = {
    {"--windows", "-w", kind::integer},     {"--lines", "-l", kind::integer},
    {"--gibbs", "-g", kind::integer},       {"--iterations", "-i", kind::integer},
    {"--accuracy", "-a", kind::real},       {"--prior", "-p", kind::real},
    {"--Prior", "-P", kind::real},          {"--count", "-c", kind::flag},
    {"--marginal", "-m", kind::flag},       {"--temperature", "-t", kind::real},
    {"--restart", "-r", kind::path},        {"--start", "-s", kind::path},
};

std::string quoted(const char* text) {
  std::string q = "\"";
  for (const char* at = text; *at != '\0' && at - text < 40; ++at) {
    unsigned char ch = static_cast<unsigned char>(*at);
    q += (ch < 32 || ch == 127) ? '?' : char(ch);
  }
  if (std::strlen(text) > 40) q += "...";
  return q + "\"";
}

std::int32_t tointeger(const option& o, const char* text) {
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    throw error(std::string(o.longform) + " value " + quoted(text) +
                " is outside the 32-bit integer range");
  return std::int32_t(v);
}

void store(runstate& s, std::size_t which, const char* value) {
  const option& o = options[which];
  switch (which) {
    case 0: s.L = tointeger(o, value); break;
    case 1: s.N = tointeger(o, value); break;
    case 2: s.IT = tointeger(o, value); break;
    case 3: s.it = tointeger(o, value); break;
    case 4: s.df = std::strtod(value, nullptr); break;
    case 5: s.ps = std::strtod(value, nullptr); break;
    case 6: s.Ps = std::strtod(value, nullptr); break;
    case 9: s.temperature = std::strtod(value, nullptr); break;
    case 10: s.restart = value; break;
    case 11: s.start = value; break;
    default: break;
  }
}

}  // namespace

void readoptions(int argc, const char* const* argv, runstate& s) {
  int argi = 0;
  while (argi + 1 < argc) {
    const char* argstr = argv[argi + 1];
    std::size_t which = std::size(options);
    for (std::size_t j = 0; j < std::size(options); ++j) {
      if (std::strcmp(argstr, options[j].longform) == 0 ||
          std::strcmp(argstr, options[j].shortform) == 0) {
        which = j;
        break;
      }
    }
    if (which == std::size(options)) {
      argi += 1;
      continue;
    }
    const option& o = options[which];
    if (o.type == kind::flag) {
      if (which == 7) s.priorcount = 1;
      if (which == 8) s.marginal = 1;
      argi += 1;
      continue;
    }
    if (argi + 2 >= argc)
      throw error(std::string(argstr) + " needs a value");
    store(s, which, argv[argi + 2]);
    argi += 2;
  }
  if (s.N < 0)
    throw error("the number of data points (--lines) is negative: " +
                std::to_string(s.N));
  if (s.L < 0)
    throw error("the number of windows (--windows) is negative: " +
                std::to_string(s.L));
  if (s.L == 0 && s.N > 0)
    throw error("there are no windows (--windows 0) for " +
                std::to_string(s.N) + " data points");
}

void reportoptions(const runstate& s) {
  channel& err = standarderror();
  auto integerline = [&](const char* text, std::int64_t v) {
    err.text(text);
    err.integer(v);
    err.character('\n');
  };
  auto realline = [&](const char* text, double v) {
    err.text(text);
    err.real(v);
    err.character('\n');
  };
  err.text("# Done reading parameters:\n");
  realline("# Temperature: ", s.temperature);
  integerline("# Number of windows: ", s.L);
  integerline("# Number of data points: ", s.N);
  integerline("# Maximum number of iterations for self-consistent algorithm: ",
              s.it);
  realline("# Accuracy (in kcal/mol) to be targeted for self-consistent "
           "algorithm: ",
           s.df);
  realline("# Dirichlet prior concentration parameter for self-consistent "
           "algorithm: ",
           s.ps);
  if (s.priorcount != 0)
    err.text("# Dirichlet prior concentration parameters will be imported "
             "along with potentials.\n");
  integerline("# Number of iterations for Gibbs sampling: ", s.IT);
  realline("# Dirichlet prior concentration parameter for Gibbs sampling: ",
           s.Ps);
  if (s.marginal != 0) err.text("#  Marginal likelihood will be reported.\n");
  err.flush();
}

}  // namespace umbra
