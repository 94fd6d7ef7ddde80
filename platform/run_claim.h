#pragma once
// A claim among one user's running processes on a name, such as a set's identity: the
// first to take it holds it until it releases it or ends; the others are told that one
// holds it. Nothing of it is on disk, so a killed holder leaves nothing to clear.
#include <memory>
#include <string>

namespace varo::platform {

class RunClaim {
 public:
  RunClaim();
  ~RunClaim();
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;

  // True when this process holds the claim on `name` now, false when another process
  // of the user does. Names compare as the system compares file names. Where no claim
  // can be made at all it holds nothing and answers true: it never keeps a run from
  // starting.
  bool Take(const std::string& name);
  void Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// How long the processes that a desktop starts for one choice on several selected files
// may take to arrive after the first: Explorer starts one per file, so the first keeps
// its claim at least that long; the Linux file managers hand all files to one process.
double SiblingStartSeconds();

}  // namespace varo::platform
