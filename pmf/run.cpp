#include "run.h"

#include <string>

#include "binmap.h"
#include "coordinates.h"
#include "error.h"
#include "heatmap.h"
#include "exact.h"
#include "commandline.h"
#include "plot.h"
#include "report.h"
#include "statistics.h"
#include "table.h"
#include "tags.h"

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
  const sums s = readtable(in);
  const profile p = computeprofile(s, o.temperature, o.level);
  // The bin map is read after the table, so that umbra-prep may write it in
  // the same pipeline: the table ends only after umbra-prep has finished.
  binmap map;
  std::vector<std::string> titles;
  if (!o.bins.empty()) {
    map = binmap::read(o.bins);
    const std::string name = "the bin map '" + o.bins + "'";
    titles = axistitles(map, {o.xlabel, o.ylabel});
    if (!o.ylabel.empty() && map.dimensions() != 2)
      throw error("option --ylabel needs a map of two coordinates; " + name + " has " +
                  std::to_string(map.dimensions()));
    if (!o.svg.empty() && map.dimensions() > 2)
      throw error("a plot over " + std::to_string(map.dimensions()) + " coordinates: --svg draws one or two");
    if (!exact.empty() && map.dimensions() != 1)
      throw error("option --exact draws over one coordinate; " + name + " has " +
                  std::to_string(map.dimensions()));
    checktags(p, exact, map, name);
  }
  if (!o.svg.empty()) {
    std::FILE* f = std::fopen(o.svg.c_str(), "wb");
    if (f == nullptr) throw error("could not open '" + o.svg + "' for writing");
    std::string svg;
    if (o.bins.empty()) {
      xaxis tagaxis{nullptr, o.xlabel, 0.5};
      svg = makesvg(p, exact, o.xlabel.empty() ? nullptr : &tagaxis);
    } else if (map.dimensions() == 1) {
      xaxis coordinate{&map, titles[0], halfbin(map, 0)};
      svg = makesvg(p, exact, &coordinate);
    } else {
      svg = makeheatmap(p, map, titles);
    }
    const bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    if (std::fclose(f) != 0 || !ok) throw error("could not write '" + o.svg + "'");
  }
  const std::string table = formattable(p);
  writeall(out, o.bins.empty() ? table : withcoordinates(table, map, titles), "standard output");
  if (s.outside > 0)
    std::fprintf(stderr, "# %lld result rows with the tag %d (points outside the histogram range) left out\n",
                 static_cast<long long>(s.outside), outsidetag);
  return 0;
}

}  // namespace umbra::pmf
