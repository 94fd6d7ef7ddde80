#include "engine/failure.h"

#include "platform/file.h"

namespace varo {

std::string FailureMessage(const std::string& what) { return "Operation failed: " + what; }

std::string DisplayName(const std::string& path) { return platform::FileNameOf(path); }

std::string CannotText(const char* verb, const std::string& path, int error) {
  return std::string("cannot ") + verb + " " + DisplayName(path) + ": " + platform::ErrorText(error);
}

std::string CannotMessage(const char* verb, const std::string& path, int error) {
  return FailureMessage(CannotText(verb, path, error));
}

namespace {
std::string KeptList(const std::vector<KeptFile>& kept, bool reasons) {
  std::string text;
  for (const auto& file : kept) {
    if (!text.empty()) text += ", ";
    text += DisplayName(file.path);
    if (reasons) text += " (" + file.reason + ")";
  }
  return text;
}
}  // namespace

std::string StaleFragmentsText(const std::vector<KeptFile>& kept) {
  if (kept.size() == 1)
    return FailureMessage("the older fragment " + DisplayName(kept[0].path) + " could not be removed (" +
                          kept[0].reason + "); remove it before joining");
  return FailureMessage("the older fragments " + KeptList(kept, true) +
                        " could not be removed; remove them before joining");
}

std::string NotRemovedText(const std::vector<KeptFile>& kept) {
  if (kept.empty()) return {};
  return "; " + KeptList(kept, true) + " could not be removed";
}

std::string EmptySourceText(const std::string& source) {
  return DisplayName(source) + " is empty: nothing to split";
}

std::string MissingListedText(const std::string& fragment, const std::string& list, uint64_t count) {
  return DisplayName(fragment) + " is missing (" + DisplayName(list) + " lists " + std::to_string(count) +
         (count == 1 ? " fragment)" : " fragments)");
}

std::string DamagedText(const std::string& fragment, const std::string& list) {
  return DisplayName(fragment) + " is damaged: its checksum does not match " + DisplayName(list);
}

std::string NotIntactText(uint64_t bad, uint64_t count, const std::string& list) {
  return std::to_string(bad) + " of " + std::to_string(count) + (count == 1 ? " fragment" : " fragments") +
         " listed in " + DisplayName(list) + (bad == 1 ? " is" : " are") + " missing or damaged";
}

std::string BadListText(const std::string& list, int error, uint64_t line) {
  if (line == 0) return CannotText("read", list, error);
  return DisplayName(list) + " line " + std::to_string(line) + " is malformed";
}

std::string VerifiedText(uint64_t count, const std::string& list) {
  return "Verified " + std::to_string(count) + (count == 1 ? " fragment" : " fragments") + " against " +
         DisplayName(list);
}

}  // namespace varo
