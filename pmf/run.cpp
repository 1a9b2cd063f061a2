#include "run.h"

#include <cerrno>
#include <memory>
#include <string>
#include <sys/stat.h>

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

// The plot replaces its file at the end: a path that is also one of the
// run's inputs would lose that input.
void checkinputs(const options& o, std::FILE* in) {
  struct stat plot;
  if (::stat(o.svg.c_str(), &plot) != 0 || !S_ISREG(plot.st_mode)) return;
  struct stat other;
  auto same = [&](const struct stat& x) { return x.st_dev == plot.st_dev && x.st_ino == plot.st_ino; };
  auto clash = [&](const std::string& what) {
    throw error("--svg '" + o.svg + "' is " + what + ": it would be overwritten");
  };
  if (o.freeenergies.empty() && in != nullptr && ::fstat(::fileno(in), &other) == 0 && same(other))
    clash("the table on standard input");
  if (!o.exact.empty() && ::stat(o.exact.c_str(), &other) == 0 && same(other)) clash("the exact profile");
  if (!o.freeenergies.empty() && ::stat(o.freeenergies.c_str(), &other) == 0 && same(other))
    clash("the free-energies file");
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
  if (!o.svg.empty()) {
    checkinputs(o, in);
    svg = std::make_unique<replacement>(o.svg);
  }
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
