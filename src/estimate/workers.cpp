/*
 * Counts the CPUs in the calling thread's affinity mask, never returning 0.
 */
#include "estimate/workers.h"

#include <sched.h>

namespace umbra {

unsigned availablecpus() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails, for one, when the kernel's mask outgrows cpu_set_t.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count < 1 ? 1u : unsigned(count);
}

}  // namespace umbra
