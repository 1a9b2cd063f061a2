// The run from command line to exit status, once through its fixed steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.h"
#include "runstate.h"
#include "signals.h"

namespace umbra {

// Where a run takes its input and its seed from; a run of the program uses
// standard input and the clock.
struct runsetup {
  int inputfd = 0;
  std::optional<std::uint64_t> seed;
};

// The data's file descriptor: the file that --input names (opened here,
// closed with this), or `fallback` (standard input, or the caller's) when
// none is named. A file that cannot be opened for reading is an error.
class inputfile {
 public:
  inputfile(const std::optional<std::string>& path, int fallback);
  ~inputfile();
  inputfile(const inputfile&) = delete;
  inputfile& operator=(const inputfile&) = delete;
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
  bool owned_ = false;
};

// Reads the windows file of --harmonic (s.windowsfile): the factors are
// then computed from the data points' coordinates. A file of another
// number of windows than --windows is an error.
void readharmonic(runstate& s);

// Makes the files of --free-energies, --tag-sums and --overlap, after
// refusing any of them that is also an input of the run (inputfd, the
// data), standard output or another of them.
void openoutputs(runstate& s, int inputfd);

// After the estimate: its overlap matrix into the --overlap file, and the
// warnings about windows that share few points, with --overlap and with the
// fast solver (whose one extra pass is small beside its Newton steps).
void checkoverlap(runstate& s);

// The end of a run, whole or stopped (stop: the interruption that ended it,
// null for a whole run; estimated: the self-consistent stage left its
// estimate): the blocks and lines of what was completed go out whole, the
// --free-energies and --tag-sums files are closed, and the restart file
// (--restart) is written, for a stopped run only when it holds something
// to continue from (a completed sample, the estimate, or the start file's
// weights). With restartfirst the restart file is written before the
// streams are flushed (the same bytes; umbra-mpi's rank 0, whose streams
// may no longer be read after a stop).
void finishrun(runstate& s, const interrupted* stop, bool estimated,
               bool restartfirst = false);

// The whole run: options and their report, unit conversion and allocation,
// data input, the optional start file, seeding, the self-consistent and the
// Gibbs stage, and the optional restart file. Throws umbra::error, and
// umbra::interrupted (signals.h) when a stop signal ended the run at a clean
// point, after the streams are flushed and the restart file is written.
void run(int argc, const char* const* argv, runstate& s,
         const runsetup& setup = {});

}  // namespace umbra
