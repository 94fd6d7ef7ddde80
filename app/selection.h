#pragma once
// What a start from a file manager's menu or Explorer's verb names: files selected
// together, often several members of one set, each set to be joined or checked once.
#include <string>
#include <vector>

namespace varo {

// The file a run that only joins or checks a set takes for `file`: for another tool's
// checksum file beside its set ("film.mkv.sfv"), the set's first volume; else `file`.
std::string SetFileFor(const std::string& file);

struct SelectedSet {
  std::string member;  // the file to run on, as SetFileFor gives it
  std::string key;     // what tells the set apart: its folder, whole, and the joined file's name
};
// The sets that `files` belong to, each once, in the order first named. A file of no set
// stands for itself, for the run to refuse it.
std::vector<SelectedSet> SelectedSets(const std::vector<std::string>& files);

}  // namespace varo
