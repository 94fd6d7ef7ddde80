/*
 * Counts the processors this thread may run on, falling back to the hardware's count, and never
 * returns 0.
 */
#include <sched.h>

#include <thread>

#include "platform/system.h"

namespace varo::platform {

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned cores = std::thread::hardware_concurrency();
  return cores ? cores : 1;
}

}  // namespace varo::platform
