#include "tools/apedemux/commands/packet_folder.h"

#include <system_error>

#include "tools/apedemux/platform/folders.h"
#include "tools/apedemux/platform/new_file.h"
#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/platform/process.h"
#include "tools/apedemux/platform/system_error.h"

namespace {

// The name of the lock a run holds in its packet folder.
constexpr const char* kLockName = "apedemux.lock";

}  // namespace

PacketFolder::~PacketFolder() {
  if (holds_) lock_.RemoveAndRelease();
}

std::optional<Failure> PacketFolder::Open(const std::string& dir) {
  std::error_code ec;
  given_ = dir;
  dir_ = PathFromUtf8(dir);
  if (!std::filesystem::is_directory(dir_, ec)) {
    if (std::filesystem::exists(dir_, ec)) return Problem(FolderProblem::kFileInTheWay);
    // false without an error: another program made it just now, and the
    // lock below decides.
    std::filesystem::create_directory(dir_, ec);
    if (ec) return Problem(FolderProblem::kCannotCreate, ec.message());
  }
  // Another run's lock is named before any other file.
  const LockTaking taking = lock_.Take(dir_ / kLockName);
  if (taking.held) return Locked();
  if (!taking.taken) {
    // A folder that holds files is refused for them, whether or not it can
    // be locked (a read-only one, say).
    std::optional<Failure> problem = Unused();
    if (problem && problem->folder == FolderProblem::kHoldsFiles) return problem;
    return Problem(FolderProblem::kCannotLock, SystemErrorText(taking.error));
  }
  std::optional<Failure> problem = Unused();
  const std::string pid = std::to_string(ProcessId()) + "\n";
  SystemError error;
  if (!problem && !lock_.Write(pid, &error)) problem = Problem(FolderProblem::kCannotLock, SystemErrorText(error));
  // A lock file this run made goes with its refusal; one an ended run left
  // stays as it was.
  holds_ = !problem || taking.created;
  return problem;
}

std::optional<Failure> PacketFolder::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::filesystem::path path = dir_ / PathFromUtf8(name);
  if (!unnamedRefused_) {
    const FileOutcome named = WriteNamedWhenWhole(path, bytes.data(), bytes.size());
    if (named.done) return std::nullopt;
    if (named.nameTaken) return FolderFailure(FolderProblem::kNotOurs, "", Utf8FromPath(path));
    if (named.written) {
      return FolderFailure(FolderProblem::kCannotName, "", Utf8FromPath(path), SystemErrorText(named.error));
    }
    if (!named.unnamedRefused) {
      return FolderFailure(FolderProblem::kCannotWrite, "", Utf8FromPath(path), SystemErrorText(named.error));
    }
    unnamedRefused_ = true;
  }
  return WriteUnderTemporaryName(name, bytes);
}

std::optional<Failure> PacketFolder::WriteUnderTemporaryName(const std::string& name,
                                                             const std::vector<uint8_t>& bytes) const {
  const std::filesystem::path path = dir_ / PathFromUtf8(name);
  const std::filesystem::path partial = dir_ / PathFromUtf8(name + "." + std::to_string(ProcessId()) + ".part");
  const FileOutcome written = WriteNewFile(partial, bytes.data(), bytes.size());
  if (!written.done) {
    if (written.nameTaken) return FolderFailure(FolderProblem::kNotOurs, "", Utf8FromPath(partial));
    return FolderFailure(FolderProblem::kCannotWrite, "", Utf8FromPath(path), SystemErrorText(written.error));
  }
  const FileOutcome moved = MoveWithoutReplacing(partial, path);
  if (moved.done) return std::nullopt;
  std::error_code ignored;
  std::filesystem::remove(partial, ignored);
  if (moved.nameTaken) return FolderFailure(FolderProblem::kNotOurs, "", Utf8FromPath(path));
  return FolderFailure(FolderProblem::kCannotName, "", Utf8FromPath(path), SystemErrorText(moved.error));
}

Failure PacketFolder::Problem(FolderProblem problem, const std::string& reason) const {
  return FolderFailure(problem, given_, "", reason);
}

Failure PacketFolder::Locked() const {
  return FolderFailure(FolderProblem::kLocked, given_, Utf8FromPath(dir_ / kLockName));
}

// Nothing when the folder holds nothing but the lock this run holds.
std::optional<Failure> PacketFolder::Unused() const {
  std::error_code ec;
  bool files = false;
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != kLockName) files = true;
  }
  if (ec) return Problem(FolderProblem::kCannotList, ec.message());
  if (files) return Problem(FolderProblem::kHoldsFiles);
  return std::nullopt;
}

std::string PacketFileName(uint32_t index, size_t digits) {
  std::string number = std::to_string(index);
  if (number.size() < digits) number.insert(0, digits - number.size(), '0');
  return "packet-" + number + ".bin";
}
