#include "driver.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sampling/gibbs.h"
#include "sampling/random.h"
#include "estimate/overlap.h"
#include "estimate/selfconsistent.h"
#include "input/readdata.h"
#include "input/readpoints.h"
#include "input/restart.h"
#include "inputclash.h"
#include "options.h"
#include "output/overlapfile.h"
#include "output.h"
#include "signals.h"

namespace umbra {

void allocate(runstate& s) {
  s.beta = 1.0 / (kB * s.temperature);
  const std::size_t N = s.rows();
  const std::size_t L = s.windows();
  s.p.allocate(N, "the data-point weights");
  s.p_.allocate(N, "the data-point weights");
  s.w.allocate(N, "the prior counts");
  if (s.likelihoodweights) s.lw.allocate(N, "the likelihood weights");
  s.C.allocate(s.marginal != 0 ? N : 0, "the Boltzmann-factor products");
  // The factors as a table, or the coordinates they are computed from.
  const bool table = s.source == factorsource::table;
  s.c.allocate(table ? N * L : 0, ("the Boltzmann-factor matrix (" + std::to_string(N) +
                                   " x " + std::to_string(L) + " numbers)")
                                      .c_str());
  s.x.allocate(table ? 0 : N * s.bias.coordinates(), "the coordinates of the data points");
  s.f.allocate(L, "the window weights");
  s.n.allocate(L, "the window counts");
  s.T.allocate(N, "the tags");
  s.W.allocate(N, "the window indices");
  s.nf.allocate(L, "the window sums");
  s.F.allocate(L, "the window sums");
  s.f.fill(1.0);
  s.n.fill(0.0);
  s.p.fill(0.0);
  s.totalprior = 0.0;
  s.multiprior = 0.0;
  s.Clog = false;
  s.weighted = false;
}

// The windows file of --harmonic: the data points then carry coordinates,
// and the factors are computed from them.
void readharmonic(runstate& s) {
  s.bias = readwindows(*s.windowsfile);
  if (s.bias.windows() != s.windows())
    throw error("--harmonic \"" + *s.windowsfile + "\" defines " +
                std::to_string(s.bias.windows()) +
                (s.bias.windows() == 1 ? " window" : " windows") + ", --windows gives " +
                std::to_string(s.windows()));
  s.source = factorsource::harmonic;
}

// Makes the files of --free-energies, --tag-sums and --overlap before any
// work, in this order. Making one truncates it (or, for --overlap, makes the
// file that will replace it), so a path that is also the data on standard
// input, the start file, the restart file, standard output or one of the
// others is refused first, before any of them is made: the run would
// destroy its own input or overwrite one result with another.
void openoutputs(runstate& s, int inputfd) {
  const char* const data = s.input ? "the --input file" : "the data on standard input";
  struct output {
    const char* option;
    const std::optional<std::string>& path;
    const char* what;
  };
  const output outputs[] = {
      {"--free-energies", s.freeenergies, "the free-energies file"},
      {"--tag-sums", s.tagsums, "the tag-sums file"},
      {"--overlap", s.overlap, "the overlap file"},
  };
  for (const output& o : outputs) {
    if (!o.path) continue;
    const std::string& path = *o.path;
    inputclash guard;
    guard.output(o.option, path);
    guard.input(inputfd, data);
    if (s.start) guard.input(*s.start, "the start file");
    if (s.restart) guard.input(*s.restart, "the restart file");
    if (s.windowsfile) guard.input(*s.windowsfile, "the windows file");
    guard.input(1, "standard output");
    for (const output* before = outputs; before != &o; ++before)
      if (before->path) guard.input(*before->path, before->what);
    // (Files not made yet have the same name.)
    if (s.restart && *s.restart == path) overwritten(o.option, path, "the restart file");
    for (const output* before = outputs; before != &o; ++before)
      if (before->path && *before->path == path) overwritten(o.option, path, before->what);
  }
  if (s.freeenergies) s.freeenergyfile.open(*s.freeenergies, s.windows());
  if (s.tagsums) s.tagsumfile.open(*s.tagsums);
  if (s.overlap) s.overlapfile = std::make_unique<replacefile>(*s.overlap, "overlap file");
}

void checkoverlap(runstate& s) {
  if (s.it <= 0) return;
  if (!s.overlapfile && !(s.solver == solvername::fast && s.rows() > 0)) return;
  const overlapmatrix o = overlap(s);
  if (s.overlapfile) writeoverlap(o, *s.overlapfile);
  if (s.rows() > 0) warnoverlap(o);
}

inputfile::inputfile(const std::optional<std::string>& path, int fallback) : fd_(fallback) {
  if (!path) return;
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw error("cannot read the --input file \"" + *path + "\": " + std::strerror(errno));
  struct stat st;
  const bool status = ::fstat(fd, &st) == 0;
  if (!status || S_ISDIR(st.st_mode)) {
    const int code = status ? EISDIR : errno;
    ::close(fd);
    throw error("cannot read the --input file \"" + *path + "\": " + std::strerror(code));
  }
  fd_ = fd;
  owned_ = true;
}

inputfile::~inputfile() {
  if (owned_) ::close(fd_);
}

void run(int argc, const char* const* argv, runstate& s,
         const runsetup& setup) {
  readoptions(argc, argv, s);
  if (s.help || s.version) {
    channel& out = standardoutput();
    out.text(s.help ? usage : "umbra " UMBRA_VERSION "\n");
    return;
  }
  reportoptions(s);
  if (s.windowsfile) readharmonic(s);
  // --input FILE: the data from FILE, as if standard input were redirected
  // from it.
  const inputfile input(s.input, setup.inputfd);
  const int inputfd = input.fd();
  openoutputs(s, inputfd);
  {
    // The workers never take the stop signals: the main thread does.
    signalblock workersblock;
    // (No more of them busy at once than there are CPUs to run them.)
    s.team.start(s.threads > 0 ? s.threads : availablecpus(), availablecpus());
  }
  allocate(s);
  // Before any data: a restart file that cannot be made is an error now,
  // not after the run.
  preparerestart(s);
  if (s.rows() > 0 && ::isatty(inputfd) == 1) {
    // A user who forgot the redirection would otherwise wait on a silent
    // terminal.
    channel& err = standarderror();
    err.text("# Reading the data points from the terminal (standard input); "
             "end with Ctrl-D, or see umbra --help\n");
    err.flush();
  }
  if (s.source == factorsource::harmonic)
    readpoints(s, inputfd);
  else
    readdata(s, inputfd);
  s.tagsumfile.settags(s.T.data(), s.rows());
  if (s.start) readstart(s);
  checkshapes(s);
  if (setup.seed)
    s.generator.seed(*setup.seed);
  else if (s.seed)
    s.generator.seed(*s.seed);
  else
    seedfromclock(s.generator);
  bool estimated = false;  // the self-consistent stage left its estimate
  try {
    // The Gibbs stage's random numbers, drawn meanwhile on a thread of
    // their own.
    startdraws(s);
    selfconsistent(s);
    estimated = s.it > 0 && s.rows() > 0;
    checkoverlap(s);
    gibbs(s);
  } catch (const interrupted& stop) {
    // A clean stop: the restart file keeps the last complete iteration (or
    // the start file's weights), from which --start continues.
    finishrun(s, &stop, estimated);
    throw;
  }
  finishrun(s, nullptr, estimated);
}

void finishrun(runstate& s, const interrupted* stop, bool estimated, bool restartfirst) {
  const bool restart =
      s.restart && (stop == nullptr || stop->done() > 0 || estimated || s.start);
  const auto flush = [&] {
    standardoutput().flush();
    standarderror().flush();
    s.freeenergyfile.close();
    s.tagsumfile.close();
  };
  if (restart && restartfirst) {
    try {
      writerestart(s);
    } catch (...) {
      flush();
      throw;
    }
    flush();
    return;
  }
  flush();
  if (restart) writerestart(s);
}

}  // namespace umbra
