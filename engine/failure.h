#pragma once
#include <string>

namespace varo {

// "Operation failed: " + what.
std::string FailureMessage(const std::string& what);
// The file name of a path, for messages.
std::string DisplayName(const std::string& path);
// "cannot <verb> <file>: <reason>".
std::string CannotMessage(const char* verb, const std::string& path, int error);

}  // namespace varo
