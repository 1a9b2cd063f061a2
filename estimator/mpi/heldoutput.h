// Rank 0's standard output and error once a stop signal is noted.
//
// mpirun, when it takes SIGTERM or SIGINT itself, stops forwarding the
// ranks' output at once, passes the signal on a second later and ends the
// job with SIGKILL a second after that. Rank 0, writing on, would then
// block in a write to a pipe nobody reads and never reach the clean point
// where the ranks stop together and it writes the restart file. So from the
// moment a stop signal is noted, its streams hold what they are given (up
// to 64 MiB each; beyond that they write on) instead of writing it, until
// release(), which the end of a stopped run calls once the restart file is
// written: the bytes, their order and the restart file are the same; only
// the moment they are written differs. Without a stop signal the streams
// write as umbra's do.
#pragma once

namespace umbra::mpi {

// Makes standard output and standard error hold their bytes while a stop
// signal is noted (rank 0 of a job of more than one rank).
void holdonstop();
// Writes what the streams hold, and lets them write again.
void releaseoutput();

}  // namespace umbra::mpi
