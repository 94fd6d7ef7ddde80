#include "engine/failure.h"

#include "platform/file.h"
#include "platform/path.h"

namespace varo {

std::string FailureMessage(const std::string& what) { return "Operation failed: " + what; }

std::string DisplayName(const std::string& path) { return platform::LastComponent(path); }

std::string CannotMessage(const char* verb, const std::string& path, int error) {
  return FailureMessage(std::string("cannot ") + verb + " " + DisplayName(path) + ": " +
                        platform::ErrorText(error));
}

}  // namespace varo
