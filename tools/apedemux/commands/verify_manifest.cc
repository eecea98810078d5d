/*
 * Carries a verify run's manifest from lock to save. Lock must come first, then Load, which turns
 * the file's records into the ManifestRun that the checks update, and last Save, which writes that
 * run's records back. Nothing here guards run_ between threads: RunVerify waits for Load's result
 * before it touches run(), and a Load that returned false ends the run without a Save. Each
 * refusal is reported where it is found, so callers only pass the failure on.
 */
#include "tools/apedemux/commands/verify_manifest.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tools/apedemux/check/session.h"
#include "tools/apedemux/platform/durable_file.h"
#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/render/manifest_output.h"

namespace {

// The manifest's folder as the run shows it: "" for the current one.
std::string FolderOf(const std::string& file) {
  std::string folder = Utf8FromPath(PathFromUtf8(file).parent_path());
  return folder;
}

}  // namespace

// The test value is scaled from seconds to nanoseconds, so "5" gives 5000000000; text that is no
// number counts as 0, the epoch itself.
int64_t ManifestNow() {
  if (const char* now = std::getenv("APEDEMUX_TEST_NOW")) return std::atoll(now) * int64_t{1000000000};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<ManifestKeeper> ManifestKeeper::Lock(const CommandOptions& options) {
  std::unique_ptr<ManifestKeeper> keeper(new ManifestKeeper);
  // Set before the lock is tried, since Problem copies this name into the report of a failed lock.
  keeper->file_ = options.manifest;
  const LockTaking taking = keeper->lock_.Take(PathFromUtf8(options.manifest + ".lock"));
  if (!taking.taken) {
    ManifestProblem p = keeper->Problem(taking.held ? ManifestProblem::Code::kInUse : ManifestProblem::Code::kCannotLock);
    p.error = ErrorNumberOf(taking.error);
    ReportManifestProblem(p);
    return nullptr;
  }
  return keeper;
}

bool ManifestKeeper::Load(const CommandOptions& options) {
  SystemError error;
  std::vector<ManifestRecord> records;
  // Parsed as it is read: its text is never held whole.
  ManifestReader reader;
  const ByteSink feed = [&reader](const char* bytes, size_t n) { return reader.Feed(bytes, n); };
  if (ReadFileInPieces(options.manifest, feed, &error)) {
    existed_ = true;
    ManifestFault fault;
    std::optional<std::vector<ManifestRecord>> parsed = reader.Finish(&fault);
    if (!parsed) {
      ManifestProblem p = Problem(ManifestProblem::Code::kDoesNotParse);
      p.fault = fault;
      ReportManifestProblem(p);
      return false;
    }
    // A file that does not exist skips both branches: records stays empty and existed_ false, so
    // the run starts from nothing.
    records = std::move(*parsed);
  } else if (error.errnoValue != ENOENT) {
    ManifestProblem p = Problem(ManifestProblem::Code::kCannotRead);
    p.error = ErrorNumberOf(error);
    ReportManifestProblem(p);
    return false;
  }
  run_ = std::make_unique<ManifestRun>(std::move(records), FolderOf(options.manifest), ManifestNow(),
                                options.forget, options.accept);
  // A path with no record is a mistyped one: nothing is run on it.
  const std::vector<std::string>& forget = run_->unknownForget();
  const std::vector<std::string>& accept = run_->unknownAccept();
  if (!forget.empty() || !accept.empty()) {
    ManifestProblem p = Problem(ManifestProblem::Code::kUnknownPath);
    // One path is reported even when several are unknown, and an unknown --forget path comes
    // before an unknown --accept one.
    p.forget = !forget.empty();
    p.path = p.forget ? forget.front() : accept.front();
    ReportManifestProblem(p);
    return false;
  }
  return true;
}

bool ManifestKeeper::Save() {
  // A manifest that was not there at the start is written even when the run reports no change.
  if (existed_ && !run_->Changed()) return true;
  std::string start;
  SystemError error;
  // Only a file this tool wrote is replaced: its first line tells.
  const size_t enough = std::strlen(kManifestVersionLine) + 1;
  // Keeps the version line's length plus one byte, whatever the size of the pieces: for a line of
  // 20 characters, 21 bytes. The false returned then says that no more is needed.
  const ByteSink keep = [&start, enough](const char* bytes, size_t n) {
    start.append(bytes, std::min(n, enough - start.size()));
    return start.size() < enough;
  };
  if (ReadFileInPieces(file_, keep, &error) && !IsManifestText(start)) {
    ReportManifestProblem(Problem(ManifestProblem::Code::kNotAManifest));
    return false;
  }
  const char* stop = std::getenv("APEDEMUX_TEST_STOP_MANIFEST");
  const auto atStep = [stop](DurableStep step) {
    if (stop == nullptr) return;
    if ((step == DurableStep::kWritten && std::strcmp(stop, "written") == 0) ||
        (step == DurableStep::kRenamed && std::strcmp(stop, "renamed") == 0)) {
      StopThisProcess();
    }
  };
  const std::vector<ManifestRecord>& records = run_->Records();
  // Holds the records by reference, so run_ must stay in place until ReplaceDurably returns.
  const auto produce = [&records](const ByteSink& sink) { return WriteManifest(records, sink); };
  if (!ReplaceDurably(file_, produce, &error, atStep)) {
    ManifestProblem p = Problem(ManifestProblem::Code::kCannotSave);
    p.error = ErrorNumberOf(error);
    ReportManifestProblem(p);
    return false;
  }
  return true;
}
