#include "run.h"

#include <cerrno>
#include <memory>
#include <string>

#include "commandline.h"
#include "error.h"
#include "exact.h"
#include "plot.h"
#include "replacement.h"
#include "report.h"
#include "statistics.h"
#include "table.h"
#include "text.h"
#include "windows.h"

namespace umbra::pmf {

namespace {

void writeall(std::FILE* f, const std::string& text, const char* name) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0)
    throw error(std::string("could not write to ") + name + ": " + reason(errno != 0 ? errno : EIO));
}

}  // namespace

int run(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  const options o = parseoptions(argc, argv);
  if (o.help) {
    writeall(out, usage, "standard output");
    return 0;
  }
  // Everything that can fail early does, before the long read: the plot's
  // file is made (under a temporary name) and the exact profile read.
  std::unique_ptr<replacement> svg;
  if (!o.svg.empty()) svg = std::make_unique<replacement>(o.svg);
  exactprofile exact;
  if (!o.exact.empty()) exact = readexact(o.exact);

  const settings set{o.temperature, o.level, o.burnin, o.zero};
  const profile p = o.freeenergies.empty() ? computeprofile(readtable(in), set)
                                           : computewindows(readwindowtable(o.freeenergies), o.reference, set);
  const exactprofile placed = exact.empty() ? exact : placeexact(exact, p);
  if (svg) svg->write(makesvg(p, placed));
  writeall(out, formattable(p, placed), "standard output");
  // The plot appears only once the table has been written.
  if (svg) svg->commit();
  writeall(err, essnote(p), "standard error");
  return 0;
}

}  // namespace umbra::pmf
