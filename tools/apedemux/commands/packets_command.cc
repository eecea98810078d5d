// apedemux packets: ReadPacket to the end, each packet's row printed as it
// comes; with --out, each packet's bytes as a file.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/check/table_figures.h"
#include "tools/apedemux/render/numbers.h"
#include "tools/apedemux/render/packets_output.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/platform/platform.h"
#include "tools/apedemux/render/progress_line.h"
#include "tools/apedemux/check/session.h"

namespace {

// The name of the lock a run holds in its packet folder.
constexpr const char* kLockName = "apedemux.lock";

// The folder a run writes its packet files into. The run holds it by a lock
// file made there exclusively (apedemux.lock, holding the run's process id),
// so that a second run into the same folder fails at once instead of mixing
// its packets with this one's; the lock is removed when the run ends, as it
// ends (done, failed, interrupted, its reader gone). Only a crash leaves it,
// and the next run into the folder then names it.
class PacketFolder {
 public:
  PacketFolder() = default;
  PacketFolder(const PacketFolder&) = delete;
  PacketFolder& operator=(const PacketFolder&) = delete;
  ~PacketFolder() {
    std::error_code ignored;
    if (!lock_.empty()) std::filesystem::remove(lock_, ignored);
  }

  // Makes |dir| (the folder itself, never its parents) or takes it when it
  // is empty, and locks it. Nothing when it is ready, else why not.
  std::optional<Failure> Open(const std::string& dir) {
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
    if (std::optional<Failure> problem = Unused(false)) return problem;
    const std::filesystem::path lock = dir_ / kLockName;
    const std::string pid = std::to_string(ProcessId()) + "\n";
    const FileOutcome made = WriteNewFile(lock, reinterpret_cast<const uint8_t*>(pid.data()), pid.size());
    if (made.nameTaken) return Locked();
    if (!made.done) return Problem(FolderProblem::kCannotLock, made.reason);
    lock_ = lock;
    // Another program may have put a file there before the lock was made.
    return Unused(true);
  }

  // Writes |bytes| as the packet file |name|: first under a temporary name
  // of this run's own, created exclusively, then renamed to |name| without
  // replacing anything, so that a file a run did not write is never
  // replaced, and an interrupted or failed run leaves no half-written file
  // under a packet's name nor a temporary one. Nothing when written, else
  // why not, naming the file it concerns.
  std::optional<Failure> Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path path = dir_ / PathFromUtf8(name);
    const std::filesystem::path partial = dir_ / PathFromUtf8(name + "." + std::to_string(ProcessId()) + ".part");
    const FileOutcome written = WriteNewFile(partial, bytes.data(), bytes.size());
    if (!written.done) {
      if (written.nameTaken) return FolderFailure(FolderProblem::kNotOurs, "", Utf8FromPath(partial));
      return FolderFailure(FolderProblem::kCannotWrite, "", Utf8FromPath(path), written.reason);
    }
    const FileOutcome moved = MoveWithoutReplacing(partial, path);
    if (moved.done) return std::nullopt;
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    if (moved.nameTaken) return FolderFailure(FolderProblem::kNotOurs, "", Utf8FromPath(path));
    return FolderFailure(FolderProblem::kCannotName, "", Utf8FromPath(path), moved.reason);
  }

 private:
  Failure Problem(FolderProblem problem, const std::string& reason = "") const {
    return FolderFailure(problem, given_, "", reason);
  }
  Failure Locked() const { return FolderFailure(FolderProblem::kLocked, given_, Utf8FromPath(dir_ / kLockName)); }

  // Nothing when the folder holds nothing (but this run's lock, once
  // |locked|); another run's lock is named before any other file.
  std::optional<Failure> Unused(bool locked) const {
    std::error_code ec;
    bool files = false;
    for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() != kLockName) {
        files = true;
      } else if (!locked) {
        return Locked();
      }
    }
    if (ec) return Problem(FolderProblem::kCannotList, ec.message());
    if (files) return Problem(FolderProblem::kHoldsFiles);
    return std::nullopt;
  }

  std::string given_;  // the folder as given
  std::filesystem::path dir_;
  std::filesystem::path lock_;  // empty until this run holds the folder
};

// "packet-07.bin" for packet 7 of 10: as many digits as the count needs.
std::string PacketFileName(uint32_t index, size_t digits) {
  std::string number = std::to_string(index);
  if (number.size() < digits) number.insert(0, digits - number.size(), '0');
  return "packet-" + number + ".bin";
}

}  // namespace

int RunPackets(const std::string& file, const std::string& outDir, const CommandOptions& options) {
  PacketsOutput output(options.json);
  FileSession session;
  Failure failure;
  HostDemuxer* demuxer = session.OpenDemuxer(file, &failure);
  if (demuxer == nullptr) return output.Fail(file, failure);
  const bool writing = !outDir.empty();
  PacketFolder folder;
  if (writing) {
    if (const std::optional<Failure> problem = folder.Open(outDir)) return output.Fail(file, *problem);
  }
  const APEStreamInfo& s = *InProcessStreamInfo(*demuxer);
  const uint32_t expected = s.totalFrames;
  output.Head({file, TableFiguresOf(s), outDir, session.Layout(&s)});

  const size_t digits = Digits(expected);
  ProgressLine progress(writing && StandardErrorIsTerminal());
  if (writing) CatchInterrupt();
  PacketsEnd end;
  std::vector<uint8_t> packetBytes;
  while (!OutputFailed() && !Interrupted()) {
    const std::optional<PacketFacts> p = demuxer->Read(writing ? &packetBytes : nullptr);
    if (!p) break;
    const uint32_t index = end.delivered;
    if (writing) {
      end.failure = folder.Write(PacketFileName(index, digits), packetBytes);
      if (end.failure) break;
      output.Written(progress, index + 1);
    }
    output.Row({index, *p, FirstBlock(s, index)});
    end.bytes += p->length;
    ++end.delivered;
  }
  progress.Erase();
  end.interrupted = Interrupted();
  if (!end.failure && !end.interrupted && end.delivered < expected && !OutputFailed()) {
    end.failure = ShortPacketFailure(s, session.file(), end.delivered);
  }
  output.End(end);
  if (end.interrupted) return InterruptedExit();
  return end.failure ? 1 : 0;
}
