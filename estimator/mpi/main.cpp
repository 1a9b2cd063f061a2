// umbra-mpi: umbra's run spread over the ranks of an MPI job
// (mpirun -np R umbra-mpi OPTIONS), with the bytes of the one-process run.
// On one rank it is umbra itself; on more, distributed.h. Rank 0 alone
// writes the two streams and the files.
#include <mpi.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "driver.h"
#include "error.h"
#include "mpi/distributed.h"
#include "mpi/heldoutput.h"
#include "toolmain.h"

namespace {

// The streams of every rank but rank 0 go nowhere: rank 0 writes the run's.
void silence() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, 1);
  ::dup2(null, 2);
  ::close(null);
}

// mpirun passes a stop signal on to every rank and then, as it ends the
// job, sends SIGTERM once more: on more than one rank a repeated signal only
// confirms the stop the first began (the ranks stop together at their next
// agreed clean point), instead of ending the process at once.
extern "C" void noteonly(int signal) {
  int none = 0;
  umbra::stopdetail::noted.compare_exchange_strong(none, signal);
}
void noterepeats() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGXCPU}) {
    struct sigaction old;
    if (::sigaction(signal, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = noteonly;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;
    ::sigaction(signal, &act, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  // The result rows of a rank go out from the thread of its team that
  // writes them in order, one call at a time (at least SERIALIZED); the
  // column sums from the threads that make them (MULTIPLE, when offered).
  MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
  umbra::mpi::threadmultiple = provided >= MPI_THREAD_MULTIPLE;
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (size > 1 && provided < MPI_THREAD_SERIALIZED) {
    if (rank == 0) {
      const char text[] = "Error: this MPI library cannot take calls from more than one thread\n";
      (void)!::write(2, text, sizeof text - 1);
    }
    MPI_Finalize();
    return 1;
  }
  if (rank != 0) silence();
  if (rank == 0 && size > 1) umbra::mpi::holdonstop();
  bool unshared = false;  // a failure that not every rank shares
  const int status = umbra::runtool(
      [&] {
        try {
          if (size == 1) {
            umbra::runstate s;
            umbra::run(argc, argv, s);
          } else {
            noterepeats();
            umbra::mpi::distributedrun(argc, argv);
          }
        } catch (const umbra::interrupted&) {
          unshared = size > 1 && !umbra::mpi::agreedstop;
          throw;
        } catch (...) {
          unshared = size > 1 && umbra::mpi::collective;
          throw;
        }
        return 0;
      },
      {.stopsignals = true, .keepoutput = true});
  int ended = status;
  if (rank == 0 && size > 1) {
    try {
      umbra::mpi::releaseoutput();
    } catch (const umbra::error& e) {
      umbra::reporterror(e.what());
      ended = 1;
    }
  }
  if (unshared) MPI_Abort(MPI_COMM_WORLD, ended);
  MPI_Finalize();
  return ended;
}
