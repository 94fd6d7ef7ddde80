// The cases of the shared tests whose answers are those of Windows.
#include "tests/engine/platform_cases.h"

#include <windows.h>

#include <atomic>

#include "tests/common/files.h"
#include "tests/platform/win32/win32_test_util.h"

namespace varo::test {

// Either slash separates, and a drive's letter begins a path.
const std::vector<StripCase> kPlatformStripCases = {
    {"C:\\backup\\photo.jpg.@1a", false, "photo.jpg"},
    {"C:\\backup\\photo.jpg.@1a", true, "C:\\backup\\photo.jpg"},
    {"Z:/tmp/data.@5", false, "data"},
    {"D:\\report.txt", false, "report.txt"},
    {"old\\x.@3", false, "x"},
};

// Wine looks each name up in a folder of thousands of fragments for minutes.
const std::vector<Shape> kPlatformShapes = {};

// Case does not count: capitals make a lettered set that joins into its own spelling
// (its members are found whatever case their names are asked for in).
const std::vector<NameCase> kPlatformNameCases = {
    {{"DISK.IMG.AA", "DISK.IMG.AB"}, "DISK.IMG.AB", MemberSet::Foreign, "DISK.IMG", {}},
};

// No holes are told here: the whole file holds data.
std::vector<std::pair<uint64_t, uint64_t>> DataRanges(const std::string& path) {
  return {{0, FileSize(path)}};
}

// A suspended process of this test program holds the temporary's handle, opened as a run
// opens it, without share mode; once that process ends, nobody holds it.
OtherRunsTemporary::OtherRunsTemporary(const std::string& folder, bool gone) {
  wchar_t self[1024];
  if (GetModuleFileNameW(nullptr, self, 1024) == 0) return;
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &child)) {
    return;
  }
  CloseHandle(child.hThread);
  static std::atomic<unsigned> made{0};
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016x", 0xaa + made++);
  const std::string name = std::string(".varo-") + hex + ".part";
  HANDLE mine = CreateFileW(Wide(folder + name).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE theirs = nullptr;
  const bool handed = mine != INVALID_HANDLE_VALUE &&
                      DuplicateHandle(GetCurrentProcess(), mine, child.hProcess, &theirs, 0, FALSE,
                                      DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE);
  if (handed) m_name = name;
  if (gone || !handed) {
    TerminateProcess(child.hProcess, 0);
    WaitForSingleObject(child.hProcess, 60000);
    CloseHandle(child.hProcess);
    return;
  }
  m_process = reinterpret_cast<intptr_t>(child.hProcess);
}

OtherRunsTemporary::~OtherRunsTemporary() {
  if (m_process == 0) return;
  HANDLE process = reinterpret_cast<HANDLE>(static_cast<intptr_t>(m_process));
  TerminateProcess(process, 0);
  WaitForSingleObject(process, 60000);
  CloseHandle(process);
}

}  // namespace varo::test
