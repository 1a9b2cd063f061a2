// umbra-example-gen: writes umbrella-sampling input for the double well of
// doublewell.h (one line per data point: window, tag, then the point's
// energy under every window) and, on request, the exact profile per bin.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "doublewell.h"
#include "error.h"

namespace {

const char* const usage =
    "Usage: umbra-example-gen [options]\n"
    "Writes umbrella-sampling data for the double well U0(x) = A (x^2 - 1)^2\n"
    "on [xmin, xmax] with harmonic windows 0.5 K (x - c_i)^2, c_i evenly from\n"
    "xmin to xmax; each line: window, tag (histogram bin of x), then the\n"
    "point's bias energy under each of the L windows, kcal/mol.\n"
    "\n"
    "  -w, --windows L      number of windows (9)\n"
    "  -n, --points N       data points per window (500)\n"
    "  -A, --barrier A      barrier height A, kcal/mol (2)\n"
    "  -k, --spring K       spring constant K, kcal/(mol A^2) (20)\n"
    "      --xmin X         lower end of the box, angstrom (-1.5)\n"
    "      --xmax X         upper end of the box, angstrom (1.5)\n"
    "  -b, --bins B         histogram bins over [xmin, xmax] (30)\n"
    "  -s, --seed S         seed of the random numbers (1)\n"
    "  -t, --temperature T  temperature, kelvin (300)\n"
    "  -d, --digits D       significant digits of the energies (8)\n"
    "  -f, --full           energies U0 + bias; the default is the bias alone,\n"
    "                       which makes the estimator's weights those of U0\n"
    "  -o, --output FILE    data file (standard output)\n"
    "  -e, --exact FILE     also write the exact profile: bin, F (kcal/mol,\n"
    "                       lowest bin 0), bin centre\n"
    "  -h, --help           this text\n";

template <class T>
T number(std::string_view opt, const char* text) {
  T v{};
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, v);
  if (ec != std::errc() || ptr != end || ptr == text)
    throw umbra::error("bad value for " + std::string(opt) + ": '" + text + "'");
  return v;
}

// Opens path (standard output when empty), lets body write to it through
// the function it is given, and closes it; a failure is an error.
template <class Body>
void writeto(const std::string& path, Body body) {
  std::FILE* f = path.empty() ? stdout : std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw umbra::error("could not open '" + path + "' for writing");
  const std::string name = path.empty() ? std::string("standard output") : "'" + path + "'";
  body([&](const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size())
      throw umbra::error("could not write " + name);
  });
  const bool closed = (f == stdout) ? std::fflush(f) == 0 : std::fclose(f) == 0;
  if (!closed) throw umbra::error("could not write " + name);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    umbra::example::params p;
    std::string output, exact;
    for (int a = 1; a < argc; ++a) {
      const std::string_view opt = argv[a];
      if (opt == "-h" || opt == "--help") {
        std::fputs(usage, stdout);
        return 0;
      }
      auto value = [&]() -> const char* {
        if (a + 1 >= argc) throw umbra::error("option " + std::string(opt) + " needs a value");
        return argv[++a];
      };
      if (opt == "-w" || opt == "--windows") p.windows = number<int>(opt, value());
      else if (opt == "-n" || opt == "--points") p.points = number<int>(opt, value());
      else if (opt == "-A" || opt == "--barrier") p.A = number<double>(opt, value());
      else if (opt == "-k" || opt == "--spring") p.K = number<double>(opt, value());
      else if (opt == "--xmin") p.xmin = number<double>(opt, value());
      else if (opt == "--xmax") p.xmax = number<double>(opt, value());
      else if (opt == "-b" || opt == "--bins") p.bins = number<int>(opt, value());
      else if (opt == "-s" || opt == "--seed") p.seed = number<std::uint64_t>(opt, value());
      else if (opt == "-t" || opt == "--temperature") p.temperature = number<double>(opt, value());
      else if (opt == "-d" || opt == "--digits") p.digits = number<int>(opt, value());
      else if (opt == "-f" || opt == "--full") p.full = true;
      else if (opt == "-o" || opt == "--output") {
        output = value();
        if (output.empty()) throw umbra::error("option " + std::string(opt) + " needs a file name");
      } else if (opt == "-e" || opt == "--exact") {
        exact = value();
        if (exact.empty()) throw umbra::error("option " + std::string(opt) + " needs a file name");
      } else
        throw umbra::error("unknown option '" + std::string(opt) + "' (see --help)");
    }
    umbra::example::check(p);
    if (!exact.empty()) writeto(exact, [&](auto put) { put(umbra::example::exacttext(p)); });
    // The data go out a megabyte at a time as they are drawn, so that a
    // large set never has to fit in memory.
    writeto(output, [&](auto put) {
      std::string chunk;
      umbra::example::generate(p, [&](int w, int t, double, const double* e) {
        umbra::example::appendline(chunk, w, t, e, p.windows, p.digits);
        if (chunk.size() >= (std::size_t(1) << 20)) {
          put(chunk);
          chunk.clear();
        }
      });
      put(chunk);
    });
    return 0;
  } catch (const umbra::error& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fputs("Error: not enough memory\n", stderr);
    return 1;
  }
}
