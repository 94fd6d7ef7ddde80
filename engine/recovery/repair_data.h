#pragma once
// What a Repair knows between its assessment and its rebuild.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/findings.h"
#include "engine/recovery/io.h"
#include "engine/recovery/recovery.h"
#include "engine/recovery/scan.h"

namespace varo {

namespace recovery {

struct MissingSlice {
  size_t file;        // among the set's files (main packet order)
  uint64_t slice;     // within the file
  uint32_t constant;  // its index among all input slices
};

}  // namespace recovery

using recovery::Candidate;
using recovery::Ceil;
using recovery::Going;
using recovery::MissingSlice;
using recovery::ScannedSet;

struct Repair::Data {
  std::string folder;
  std::string base;
  const std::vector<Digest>* digests = nullptr;
  std::vector<std::string> recoveryPaths;
  bool scanned = false;
  bool cancelled = false;
  std::vector<Candidate> candidates;  // the most recovery slices first
  Findings findings;  // the bad fragments of the last assessment
  // The set that describes these fragments.
  bool found = false;
  size_t chosen = 0;  // among the candidates
  ScannedSet set;
  std::vector<uint64_t> fragmentOf;       // per file of the set, the fragment index
  std::vector<uint32_t> firstConstant;    // per file, its first slice's constant index
  std::vector<uint64_t> bad;              // the bad fragments the set describes
  std::vector<std::vector<bool>> goodSlices;  // per one of `bad`
  std::vector<MissingSlice> missing;

  // The recovery files beside the set and the versions of their data, once.
  void Scan(const Going& going);
  // Whether the fragments not among the findings are the ones `c` describes, slice by slice.
  bool Describes(const Candidate& c, const Going& going);
  // The assessment with the first candidate from `from` on that describes the set.
  RepairAssessment AssessFrom(size_t from, const Going& going);
  // Which slices of file `f` of the set still match their checksums.
  std::vector<bool> IntactSlices(size_t f, const Going& going);
  RecoveryOutcome RebuildChosen(const std::string& tempFolder, const RecoveryHooks& hooks,
                                std::vector<RebuiltFragment>& rebuilt, bool& mismatch);
  // Chooses as many recovery slices as the missing slices' `constants` and inverts the
  // matrix of their system into `inverse` (row c: missing slice c's factors).
  RecoveryOutcome InvertSystem(const std::vector<uint16_t>& constants, unsigned threads, const Going& going,
                               std::vector<uint32_t>& exponents, std::vector<uint16_t>& inverse);
  uint64_t SliceCount(size_t file) const { return Ceil(set.descriptions.at(set.ids[file]).length, set.sliceSize); }
  std::string PathOf(size_t file) const { return folder + set.descriptions.at(set.ids[file]).name; }
};

}  // namespace varo
