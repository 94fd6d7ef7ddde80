/*
 * Works out which fragments of an interrupted split can be kept. The journal must first match the
 * plan and the source's modified time; a mismatch returns early with a reason in `line` and no
 * entries, so the result tests false. Entries are then kept one by one, by what stands in the
 * folder. The probe builds its own plan from the source and runs the same checks.
 */
#include "engine/resume.h"

#include <sys/stat.h>

#include "engine/failure.h"
#include "engine/naming.h"
#include "platform/file.h"
#include "platform/sys.h"

namespace varo {
namespace {

// Any stat failure counts as not standing, and a matching length says nothing about the contents.
bool StandsWithLength(const std::string& path, uint64_t length) {
  platform::Stat st {};
  return platform::Sys().stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_size) == length;
}

}  // namespace

SplitResume FindSplitResume(const SplitPlan& plan, int64_t modified) {
  SplitResume resume;
  resume.journal = JournalPath(plan.folder, plan.bareName);
  JournalRead read = ReadJournal(resume.journal, plan.count);
  if (read.status == JournalRead::Missing) return resume;
  resume.found = true;
  if (read.status == JournalRead::Untrusted) {
    resume.line = JournalIgnoredText(resume.journal, read.problem);
    return resume;
  }
  const JournalHeader& h = read.header;
  if (h.kind != JournalKind::Split) {
    resume.line = JournalIgnoredText(resume.journal, "it is a join's");
    return resume;
  }
  if (h.length != plan.length || !SameModifiedTime(h.modified, modified)) {
    resume.line = StartingOverText(DisplayName(plan.source) + " changed since the interrupted split");
    return resume;
  }
  if (h.partSize != plan.partSize || h.count != plan.count) {
    resume.line = StartingOverText("the interrupted split was into parts of " + CountText(h.partSize) + " bytes");
    return resume;
  }
  // Only what stands as it was written counts; the rest is written again.
  const std::string pending = plan.folder + PendingFileName(plan.bareName);
  for (const JournalEntry& entry : read.entries) {
    // Without a digest the worker could not check the source's range. With 250 bytes in parts of
    // 100, fragment 2 must be recorded with 50.
    if (!entry.hasDigest || entry.length != plan.FragmentLength(entry.index)) continue;
    // Fragment 0 takes its own name last, so its pending name is tried first; `firstNamed` makes
    // the worker rename it back.
    if (entry.index == 0) {
      if (StandsWithLength(pending, entry.length)) {
        resume.entries.push_back(entry);
      } else if (StandsWithLength(plan.FragmentPath(0), entry.length)) {
        // Stopped while the set took its names at the end.
        resume.firstNamed = true;
        resume.entries.push_back(entry);
      }
    } else if (StandsWithLength(plan.FragmentPath(entry.index), entry.length)) {
      resume.entries.push_back(entry);
    }
  }
  return resume;
}

SplitResume ProbeSplitResume(const std::string& source, const std::string& folder, uint64_t partSize) {
  platform::File file;
  uint64_t length = 0;
  int64_t modified = 0;
  if (!file.Open(source, platform::File::modeRead | platform::File::modeRegularOnly) || !file.GetLength(length) ||
      !file.GetModifiedTime(modified))
    return {};
  const SplitPlan plan = PlanSplit(source, folder, partSize, true, {length, length, -1});
  // A refusal over the destination still leaves a plan to look up the journal with.
  if (plan.refusal && !plan.refusal.destination) return {};
  return FindSplitResume(plan, modified);
}

}  // namespace varo
