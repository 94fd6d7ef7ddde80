#include "tests/platform/platform_cases.h"

namespace varo::test {

// A backslash is an ordinary character of a name.
const std::vector<PathCase> kPlatformPathCases = {
    {"/old\\x/report.doc", "/old\\x/", "/old\\x", "report.doc"},
    {"old\\report.doc", "", "", "old\\report.doc"},
};

// copy_file_range.
const bool kKernelCopies = true;

}  // namespace varo::test
