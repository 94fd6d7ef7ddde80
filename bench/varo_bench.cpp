// One split or one join through the operation record, timed, for comparing methods.
//   varo-bench spill SOURCE FOLDER PARTSIZE [--parallel N] [--no-checksum] [--no-sync] [--recovery N]
//   varo-bench build FRAGMENT FOLDER [--parallel N] [--no-checksum] [--no-sync] [--in-place]
//   varo-bench verify FRAGMENT [--parallel N]
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <vector>

#include "engine/operation.h"
#include "engine/verify.h"

namespace {
// Guards g_finished, which the completion callback sets and main waits on.
std::mutex g_mutex;
std::condition_variable g_done;
bool g_finished = false;

int OnStarted(int) { return 0; }
// The flag changes under the lock, so main cannot miss the wake-up between testing it and going to
// sleep.
int OnComplete(int) {
  std::lock_guard lock(g_mutex);
  g_finished = true;
  g_done.notify_all();
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: varo-bench spill SOURCE FOLDER PARTSIZE [--parallel N] [--no-checksum] [--no-sync] [--recovery N]\n"
               "       varo-bench build FRAGMENT FOLDER [--parallel N] [--no-checksum] [--no-sync] [--in-place]\n"
               "       varo-bench verify FRAGMENT [--parallel N]\n");
  return 2;
}
}  // namespace

// `mb` counts millions of bytes: 50 over 2 seconds prints 25.0 MB/s. Linux gives ru_maxrss in KiB,
// hence the division to MiB. The failure gets a line of its own only when the code is not 0.
void PrintUsage(double seconds, int code, const std::string& failure, double mb) {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("exit code %d%s%s\nelapsed %.3f s\n%.1f MB/s\npeak RSS %.1f MiB\n", code, code ? "\n" : "",
              failure.c_str(), seconds, seconds > 0 ? mb / seconds : 0.0,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
}

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  const bool spill = mode == "spill";
  const bool verify = mode == "verify";
  if (!spill && !verify && mode != "build") return Usage();
  // Counts the program name and the mode too: spill needs argv[0] to argv[4], and its options
  // start at argv[5].
  int positional = spill ? 5 : verify ? 3 : 4;
  if (argc < positional) return Usage();
  unsigned parallel = 0;
  bool checksums = true, sync = true, inPlace = false;
  // -1 means not given, so an explicit 0 still reaches SetRecovery.
  int recovery = -1;
  for (int i = positional; i < argc; ++i) {
    // An option that takes a value but stands last fails this test and ends in the usage text.
    if (std::strcmp(argv[i], "--parallel") == 0 && i + 1 < argc) {
      parallel = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--no-checksum") == 0) {
      checksums = false;
    } else if (std::strcmp(argv[i], "--no-sync") == 0) {
      sync = false;
    } else if (std::strcmp(argv[i], "--in-place") == 0) {
      inPlace = true;
    } else if (std::strcmp(argv[i], "--recovery") == 0 && i + 1 < argc) {
      recovery = static_cast<int>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      return Usage();
    }
  }
  // Verification runs on this thread without an operation record. The last line it reports serves
  // as the failure text, and 0 MB is passed, so its rate reads 0.0.
  if (verify) {
    std::string last;
    const auto start = std::chrono::steady_clock::now();
    const int code = varo::VerifySet(argv[2], parallel, [&](const std::string& line) { last = line; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PrintUsage(seconds, code, code ? last : std::string(), 0);
    return code;
  }
  std::string folder = argv[3];
  if (!folder.empty() && folder.back() != '/') folder += '/';

  varo::COperation op;
  if (parallel) op.SetParallelism(parallel);
  op.SetChecksums(checksums);
  op.SetSync(sync);
  op.SetInPlace(inPlace);
  if (recovery >= 0) op.SetRecovery(static_cast<unsigned>(recovery));
  // Set before the start, because the worker calls them and could finish at once.
  op.m_pfnOnStarted = OnStarted;
  op.m_pfnOnComplete = OnComplete;
  auto start = std::chrono::steady_clock::now();
  if (spill) {
    op.StartSpill(argv[2], folder, std::strtoull(argv[4], nullptr, 10));
  } else {
    op.StartBuild(argv[2], folder);
  }
  {
    std::unique_lock lock(g_mutex);
    // The predicate covers a run that ended before this wait as well as a spurious wake-up.
    g_done.wait(lock, [] { return g_finished; });
  }
  // Read before Wait, so the worker's winding down is not timed.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  op.Wait();
  const int code = op.ExitCode();
  PrintUsage(seconds, code, op.FailureText(), static_cast<double>(op.BytesTotal()) / 1e6);
  // Any failure exits with 1; the operation's own code is only printed, whereas verify returns its
  // code directly.
  return code == 0 ? 0 : 1;
}
