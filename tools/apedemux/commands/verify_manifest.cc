#include "tools/apedemux/commands/verify_manifest.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tools/apedemux/platform/durable_file.h"
#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/render/manifest_output.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/render/standard_output.h"

namespace {

const char* FaultWords(ManifestFaultCode code) {
  switch (code) {
    case ManifestFaultCode::kVersion: return "not a manifest of apedemux (its first line is not \"apedemux-manifest 1\")";
    case ManifestFaultCode::kFields: return "a line needs six fields: HASH SIZE MODIFIED VERDICT CHECKED PATH";
    case ManifestFaultCode::kHash: return "the hash is not 32 hex digits nor -";
    case ManifestFaultCode::kNumber: return "a size or a time is not a whole decimal number";
    case ManifestFaultCode::kVerdict: return "an unknown verdict";
    case ManifestFaultCode::kName: return "the path is empty or holds a bad escape";
    case ManifestFaultCode::kDuplicate: return "the path of an earlier line again";
  }
  return "";
}

// The manifest's folder as the run shows it: "" for the current one.
std::string FolderOf(const std::string& file) {
  std::string folder = Utf8FromPath(PathFromUtf8(file).parent_path());
  return folder;
}

}  // namespace

int64_t ManifestNow() {
  if (const char* now = std::getenv("APEDEMUX_TEST_NOW")) return std::atoll(now) * int64_t{1000000000};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<ManifestKeeper> ManifestKeeper::Lock(const CommandOptions& options) {
  std::unique_ptr<ManifestKeeper> keeper(new ManifestKeeper);
  keeper->file_ = options.manifest;
  const std::string shown = ShownName(options.manifest);
  const LockTaking taking = keeper->lock_.Take(PathFromUtf8(options.manifest + ".lock"));
  if (!taking.taken) {
    EmitError(taking.held ? "apedemux: " + shown + ": in use by another run (its lock " + shown + ".lock is held)\n"
                          : "apedemux: " + shown + ".lock: cannot lock: " + SystemErrorText(taking.error) + "\n");
    return nullptr;
  }
  return keeper;
}

bool ManifestKeeper::Load(const CommandOptions& options) {
  const std::string shown = ShownName(options.manifest);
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
      EmitError("apedemux: " + shown + ":" + std::to_string(fault.line) + ": " + FaultWords(fault.code) +
                "; the manifest is left as it is\n");
      return false;
    }
    records = std::move(*parsed);
  } else if (error.errnoValue != ENOENT) {
    EmitError("apedemux: " + shown + ": cannot read the manifest: " + SystemErrorText(error) + "\n");
    return false;
  }
  run_ = std::make_unique<ManifestRun>(std::move(records), FolderOf(options.manifest), ManifestNow(),
                                options.forget, options.accept);
  // A path with no record is a mistyped one: nothing is run on it.
  const std::vector<std::string>& forget = run_->unknownForget();
  const std::vector<std::string>& accept = run_->unknownAccept();
  if (!forget.empty() || !accept.empty()) {
    const bool forgot = !forget.empty();
    EmitError("apedemux: " + ShownName(forgot ? forget.front() : accept.front()) + ": not in the manifest " + shown +
              ", nothing to " + (forgot ? "forget" : "accept") + "; nothing checked, the manifest left as it is\n");
    return false;
  }
  return true;
}

bool ManifestKeeper::Save() {
  if (existed_ && !run_->Changed()) return true;
  const std::string shown = ShownName(file_);
  std::string start;
  SystemError error;
  // Only a file this tool wrote is replaced: its first line tells.
  const size_t enough = std::strlen(kManifestVersionLine) + 1;
  const ByteSink keep = [&start, enough](const char* bytes, size_t n) {
    start.append(bytes, std::min(n, enough - start.size()));
    return start.size() < enough;
  };
  if (ReadFileInPieces(file_, keep, &error) && !IsManifestText(start)) {
    EmitError("apedemux: " + shown + ": no longer a manifest of apedemux; left as it is, nothing saved\n");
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
  const auto produce = [&records](const ByteSink& sink) { return WriteManifest(records, sink); };
  if (!ReplaceDurably(file_, produce, &error, atStep)) {
    EmitError("apedemux: " + shown + ": cannot save the manifest: " + SystemErrorText(error) +
              "; the one before stands\n");
    return false;
  }
  return true;
}
