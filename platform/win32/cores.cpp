/*
 * Counts processors from the process's affinity mask, or failing that from the standard library.
 */
#include <windows.h>

#include <thread>

#include "platform/system.h"

namespace varo::platform {

unsigned UsableCores() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
    unsigned count = 0;
    // Each step clears the lowest set bit: binary 1011, 1010, 1000, 0 counts 3.
    for (; process; process &= process - 1) ++count;
    return count;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores ? cores : 1;
}

}  // namespace varo::platform
