// umbra-harmonic-gen: independent samples of harmonic oscillators
// (harmonic.h) as umbra input, and their analytical free energies.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "error.h"
#include "harmonic.h"

namespace {

const char* const usage =
    "Usage: umbra-harmonic-gen [options]\n"
    "Writes independent samples of L harmonic oscillators U_i = 0.5 k_i (x - x_i)^2,\n"
    "springs and centres spaced evenly, as umbra input (window = state, tag =\n"
    "state, then the point's energy under every state, kcal/mol).\n"
    "\n"
    "  -w, --states L       number of states (20)\n"
    "  -n, --samples N      samples per state (500)\n"
    "      --kmin K --kmax K   springs, kcal/(mol A^2) (1, 3)\n"
    "      --xmin X --xmax X   centres, angstrom (1, 5)\n"
    "  -s, --seed S         seed (1)\n"
    "  -t, --temperature T  kelvin (300)\n"
    "  -e, --exact FILE     also write the analytical A_i - A_0: state, kcal/mol\n"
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

void put(std::string& out, double v) {
  char buf[32];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10).ptr);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    umbra::harmonic::params p;
    std::string exact;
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
      if (opt == "-w" || opt == "--states") p.states = number<int>(opt, value());
      else if (opt == "-n" || opt == "--samples") p.samples = number<int>(opt, value());
      else if (opt == "--kmin") p.kmin = number<double>(opt, value());
      else if (opt == "--kmax") p.kmax = number<double>(opt, value());
      else if (opt == "--xmin") p.xmin = number<double>(opt, value());
      else if (opt == "--xmax") p.xmax = number<double>(opt, value());
      else if (opt == "-s" || opt == "--seed") p.seed = number<std::uint64_t>(opt, value());
      else if (opt == "-t" || opt == "--temperature") p.temperature = number<double>(opt, value());
      else if (opt == "-e" || opt == "--exact") exact = value();
      else throw umbra::error("unknown option '" + std::string(opt) + "' (see --help)");
    }
    if (p.states < 1 || p.samples < 0 || !(p.kmin > 0) || !(p.kmax > 0) || !(p.temperature > 0))
      throw umbra::error("states >= 1, samples >= 0, positive springs and temperature");
    if (!exact.empty()) {
      std::FILE* f = std::fopen(exact.c_str(), "wb");
      if (f == nullptr) throw umbra::error("could not open '" + exact + "' for writing");
      std::string text = "# state A_i - A_0 (kcal/mol)\n";
      for (int i = 0; i < p.states; ++i) {
        text += std::to_string(i) + " ";
        put(text, umbra::harmonic::freeenergy(p, i));
        text += "\n";
      }
      const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
      if (std::fclose(f) != 0 || !ok) throw umbra::error("could not write '" + exact + "'");
    }
    std::string chunk;
    umbra::harmonic::generate(p, [&](int i, double, const double* e) {
      chunk += std::to_string(i) + " " + std::to_string(i);
      for (int j = 0; j < p.states; ++j) {
        chunk += ' ';
        put(chunk, e[j]);
      }
      chunk += '\n';
      if (chunk.size() >= (std::size_t(1) << 20)) {
        if (std::fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size())
          throw umbra::error("could not write standard output");
        chunk.clear();
      }
    });
    if (std::fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size() || std::fflush(stdout) != 0)
      throw umbra::error("could not write standard output");
    return 0;
  } catch (const umbra::error& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
