#include "platform/sys.h"

namespace varo::platform {

SysCalls& Sys() {
  // Made on first use: callers in other files' static initialisers find it ready.
  static SysCalls sys = RealSys();
  return sys;
}

void ResetSys() { Sys() = RealSys(); }

}  // namespace varo::platform
