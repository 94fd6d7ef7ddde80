#include "tests/platform/platform_cases.h"

namespace varo::test {

// Either slash separates; a drive's root keeps its backslash.
const std::vector<PathCase> kPlatformPathCases = {
    {"C:/Files\\film.mkv", "C:/Files\\", "C:/Files", "film.mkv"},
    {"old\\report.doc", "old\\", "old", "report.doc"},
    {"E:\\report.doc", "E:\\", "E:\\", "report.doc"},
};

// Every copy goes through the buffer.
const bool kKernelCopies = false;

}  // namespace varo::test
