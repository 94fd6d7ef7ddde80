// The split worker: cuts the source into fragments of one part each, the last one
// holding the rest.
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/exit_codes.h"
#include "engine/failure.h"
#include "engine/operation.h"
#include "engine/output_file.h"
#include "engine/room.h"
#include "engine/streams.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "platform/sys.h"

namespace varo {
namespace {

class Spill {
 public:
  Spill(COperation& op, std::string source, std::string folder, uint64_t partSize)
      : m_op(op), m_source(std::move(source)), m_folder(std::move(folder)), m_partSize(partSize) {}

  int Run();
  const std::string& Failure() const { return m_outcome.text; }

 private:
  std::string FragmentPath(uint64_t index) const {
    std::string path = m_folder + m_bareName;
    COperation::AppendFragmentSuffix(path, index);
    return path;
  }
  bool WriteFragment(uint64_t index, platform::CopyContext& context);
  void Fail(uint64_t index, int code, std::string text) { m_outcome.Fail(index, code, std::move(text)); }
  int RemoveSurplus(uint64_t count);
  // Whether the destination can hold the fragments; false (the outcome set) when not.
  bool CheckRoom();

  COperation& m_op;
  const std::string m_source;
  const std::string m_folder;
  uint64_t m_partSize;
  std::string m_bareName;
  platform::File m_src;
  uint64_t m_length = 0;
  unsigned m_permissions = 0644;
  uint64_t m_chunk = 0;   // C
  uint64_t m_reads = 0;   // R

  StreamOutcome m_outcome;
  uint64_t m_committed = 0;  // fragments 0 .. m_committed - 1 stand under their names
};

bool Spill::WriteFragment(uint64_t index, platform::CopyContext& context) {
  if (!m_op.Gate().Wait()) {
    Fail(index, OP_CANCELLED, FailureMessage("cancelled"));
    return false;
  }
  const std::string path = FragmentPath(index);
  // A name taken by what may not be replaced stops the split before anything is written.
  if (int error = CheckReplaceable(path, m_source)) {
    Fail(index, SPILL_CANNOT_CREATE,
         error == EEXIST ? FailureMessage("cannot create " + DisplayName(path) + ": it is the source file")
                         : CannotMessage("create", path, error));
    return false;
  }
  OutputFile out;
  if (int error = out.Create(m_folder)) {
    Fail(index, SPILL_CANNOT_CREATE, CannotMessage("create", path, error));
    return false;
  }
  const uint64_t start = index * m_partSize;
  uint64_t written = 0;
  for (uint64_t r = 0; r < m_reads; ++r) {
    // The last read takes what is left of the part, never more than one chunk.
    uint64_t want = r + 1 < m_reads ? m_chunk : m_partSize - (m_reads - 1) * m_chunk;
    platform::CopyResult result =
        platform::CopyRange(m_src.Handle(), start + written, out.Handle(), written, want, context);
    written += result.bytes;
    if (!CopyOk(result, index, m_outcome, SPILL_NO_BUFFER, m_source, path)) return false;
    if (result.bytes < want) break;  // the source ends here
  }
  const uint64_t expected = std::min(m_partSize, m_length - start);
  if (written != expected) {
    Fail(index, OP_FILE_CHANGED, FailureMessage(DisplayName(m_source) + " changed during the split"));
    return false;
  }
  {
    // A fragment takes its name only after all before it, and never after a failure
    // before it: what stands on disk is what a split one fragment at a time leaves.
    std::unique_lock lock(m_outcome.mutex);
    m_outcome.changed.wait(lock, [&] { return m_committed == index || m_outcome.failIndex < index; });
    if (m_outcome.failIndex < index) return false;
  }
  if (int error = CheckReplaceable(path, m_source)) {
    Fail(index, SPILL_CANNOT_CREATE, CannotMessage("create", path, error));
    return false;
  }
  if (int error = out.Commit(path, m_permissions)) {
    Fail(index, OP_WRITE_FAILED, CannotMessage("write", path, error));
    return false;
  }
  {
    std::lock_guard lock(m_outcome.mutex);
    m_committed = index + 1;
  }
  m_outcome.changed.notify_all();
  return true;
}

int Spill::RemoveSurplus(uint64_t count) {
  // Fragments of an earlier split into more parts would be joined as if they belonged.
  for (uint64_t index = count;; ++index) {
    std::string path = FragmentPath(index);
    struct stat st {};
    if (platform::Sys().stat(path.c_str(), &st) != 0) return EXIT_SUCCESS_CODE;
    // What the split may not replace it does not remove either; the user is told.
    int error = CheckReplaceable(path, m_source);
    if (!error && !platform::File::Remove(path, &error) && error == ENOENT) return EXIT_SUCCESS_CODE;
    if (error) {
      m_outcome.text = FailureMessage("the older fragment " + DisplayName(path) + " could not be removed (" +
                                      (error == EEXIST ? std::string("it is the source file")
                                                       : platform::ErrorText(error)) +
                                      "); remove it before joining");
      return SPILL_STALE_FRAGMENT;
    }
  }
}

bool Spill::CheckRoom() {
  struct stat st {};
  const uint64_t allocated =
      platform::Sys().fstat(m_src.Handle(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : m_length;
  const Refusal refusal = CheckSpillRoom(m_source, m_folder, m_bareName, m_length, allocated, m_partSize);
  m_outcome.code = refusal.code;
  m_outcome.text = refusal.text;
  return !refusal;
}

int Spill::Run() {
  if (!m_src.Open(m_source, platform::File::modeRead | platform::File::typeBinary)) {
    m_outcome.text = CannotMessage("open", m_source, m_src.Error());
    return SPILL_NO_SOURCE;
  }
  if (!m_src.GetLength(m_length) || !m_src.GetPermissions(m_permissions)) {
    m_outcome.text = CannotMessage("read", m_source, m_src.Error());
    return OP_READ_FAILED;
  }
  if (m_length < m_partSize) {
    m_outcome.text = FailureMessage(DisplayName(m_source) + " (" + std::to_string(m_length) +
                               " bytes) is shorter than one part (" + std::to_string(m_partSize) + " bytes)");
    return SPILL_SHORT_SOURCE;
  }
  if (m_partSize == 0) m_partSize = 1;
  const uint64_t count = m_length / m_partSize + (m_length % m_partSize ? 1 : 0);

  m_chunk = COperation::GetBufferSize();
  m_reads = m_partSize / m_chunk;
  if (m_reads == 0) {
    m_reads = 1;
    m_chunk = m_partSize;
  }
  if (m_partSize != m_reads * m_chunk) ++m_reads;

  m_bareName = m_source;
  COperation::StripFragmentSuffix(m_bareName, false);
  if (!CheckRoom()) return m_outcome.code;
  m_op.SetBytesTotal(m_length);

  RunStreams(m_op, count, true, platform::kCopyBufferSize,
             [&](uint64_t index, platform::CopyContext& context) { return WriteFragment(index, context); });
  m_src.Close();
  if (m_outcome.code != 0) return m_outcome.code;
  return RemoveSurplus(count);
}

}  // namespace

void SpillThreadProc(COperation& op, std::string source, std::string folder, uint64_t partSize) {
  auto spill = std::make_unique<Spill>(op, std::move(source), std::move(folder), partSize);
  if (op.m_pfnOnStarted) op.m_pfnOnStarted(OP_SPILL);
  int code = spill->Run();
  std::string failure = spill->Failure();
  spill.reset();
  op.EndOperation(code, code ? failure : std::string());
}

}  // namespace varo
