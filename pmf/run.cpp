#include "run.h"

#include <string>

#include "error.h"
#include "exact.h"
#include "commandline.h"
#include "plot.h"
#include "report.h"
#include "statistics.h"
#include "table.h"

namespace umbra::pmf {

namespace {

void writeall(std::FILE* f, const std::string& text, const std::string& name) {
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0)
    throw error("could not write " + name);
}

}  // namespace

int run(int argc, const char* const* argv, std::FILE* in, std::FILE* out) {
  const options o = parseoptions(argc, argv);
  if (o.help) {
    writeall(out, usage, "standard output");
    return 0;
  }
  // The exact profile is read first: a bad file should not cost a long read.
  exactprofile exact;
  if (!o.exact.empty()) exact = readexact(o.exact);
  const profile p = computeprofile(readtable(in), o.temperature, o.level);
  if (!o.svg.empty()) {
    std::FILE* f = std::fopen(o.svg.c_str(), "wb");
    if (f == nullptr) throw error("could not open '" + o.svg + "' for writing");
    const std::string svg = makesvg(p, exact);
    const bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    if (std::fclose(f) != 0 || !ok) throw error("could not write '" + o.svg + "'");
  }
  writeall(out, formattable(p), "standard output");
  return 0;
}

}  // namespace umbra::pmf
