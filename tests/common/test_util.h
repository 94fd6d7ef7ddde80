#pragma once
// Small helpers for tests that work on real files in a temporary folder: those of
// tests/common/files.h, with the POSIX headers that the tests using them rely on.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/wait.h"

