#pragma once
#include <cstdint>
#include <string>

namespace varo::platform {

// Physical memory available now (MemAvailable), in bytes; 0 when unknown.
uint64_t AvailablePhysicalMemory();

// Full path of the running program file; empty when it cannot be read.
std::string ProgramPath();

}  // namespace varo::platform
