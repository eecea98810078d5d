/*
 * Turns a run's results into text on standard output or into one JSON document; whether doc_ is
 * set decides which, and each public method branches on it. Text goes out as each call comes,
 * while JSON file entries go into doc_ and manifest findings wait in findings_ until End writes
 * them. So End has to come last, after each File, NoApeFiles and Finding call. shown_ links the
 * calls in text mode: it decides where --layout needs a blank line.
 */
#include "tools/apedemux/render/verify_run_output.h"

#include <cstdio>

#include "tools/apedemux/render/json_document.h"
#include "tools/apedemux/render/manifest_output.h"
#include "tools/apedemux/render/numbers.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/render/verify_output.h"

namespace {

// A shorter run's rate tells more of the program's start than of the reads.
constexpr double kRatedSeconds = 0.1;

// The line after the summary of a run that found an MD5 not matching: what
// the checksum covers, said once for the run.
constexpr const char* kMd5CoverageNote =
    "verify: the MD5 checksum covers the header and the seek table as well as the audio\n";

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string SummaryText(const Summary& s) {
  std::string text = "verify: ";
  if (s.interrupted) {
    // Names that share another file's check count as done too: with 3 files, 1 such name and 10
    // planned it reads "interrupted after 4 of 10 files; ".
    text += "interrupted after " + std::to_string(s.files + s.sameFile) + " of " + std::to_string(s.planned) + " files; ";
  }
  text += Counted(s.files, "file", "files") + " checked: " + std::to_string(s.ok) + " ok, " + std::to_string(s.damaged) +
          " damaged, " + std::to_string(s.noMd5) + " without MD5, " + std::to_string(s.notTaken) + " not taken, " +
          std::to_string(s.unreadable) + " unreadable; ";
  if (s.sameFile > 0) {
    text += Counted(s.sameFile, "name of a file already checked", "names of files already checked") + "; ";
  }
  text += Fixed(static_cast<double>(s.bytes) / 1e6, 1) + " MB in " + Fixed(s.seconds, 2) + " s";
  // A run of 0.05 s gets its size and time but no rate; the JSON summary gives the rate whatever
  // the length.
  if (s.seconds >= kRatedSeconds) text += " (" + Fixed(s.MegabytesPerSecond(), 1) + " MB/s)";
  text += "\n";
  if (s.md5Mismatch) text += kMd5CoverageNote;
  return text;
}

Json SummaryJson(const Summary& s) {
  Json j;
  j["files"] = s.files;
  j["ok"] = s.ok;
  j["damaged"] = s.damaged;
  j["noMd5"] = s.noMd5;
  j["notTaken"] = s.notTaken;
  j["unreadable"] = s.unreadable;
  j["sameFileNames"] = s.sameFile;
  j["bytes"] = s.bytes;
  j["wallSeconds"] = s.seconds;
  j["megabytesPerSecond"] = s.MegabytesPerSecond();
  j["interrupted"] = s.interrupted;
  j["filesFound"] = s.planned;
  return j;
}

}  // namespace

std::vector<ProgressPart> ProgressText(const Summary& s, bool walkEnded, uint64_t bytesRead,
                                      std::optional<uint64_t> totalBytes, double seconds) {
  // Zero before time has passed, which avoids a division by zero and also holds back the time left
  // below.
  const double rate = seconds > 0 ? static_cast<double>(bytesRead) / 1e6 / seconds : 0;
  const std::string found = walkEnded ? " files" : " files found so far";
  std::string bytes = ", " + Fixed(static_cast<double>(bytesRead) / 1e6, 1);
  if (totalBytes) bytes += " of " + Fixed(static_cast<double>(*totalBytes) / 1e6, 1);
  std::vector<ProgressPart> parts = {
      {"verify: ", 1},
      {std::to_string(s.files + s.sameFile) + " of " + std::to_string(s.planned) + found, 4},
      {bytes + " MB", 2},
      {", " + Fixed(rate, 1) + " MB/s", 0},
  };
  // The sizes are unsigned, so the total must exceed the bytes read or the subtraction would wrap.
  // With 50 MB of 200 MB read in 5 s, the rate is 10 MB/s and the text ends ", 15 s left".
  if (rate > 0 && totalBytes && *totalBytes > bytesRead) {
    parts.push_back({", " + Fixed(static_cast<double>(*totalBytes - bytesRead) / 1e6 / rate, 0) + " s left", 3});
  }
  return parts;
}

VerifyOutput::VerifyOutput(bool json, bool layout, bool quiet) : layout_(layout), quiet_(quiet) {
  if (json) doc_ = std::make_unique<JsonDocument>("verify");
}

// Defaulted here, where JsonDocument is a complete type; the header only declares it, and
// unique_ptr needs the whole type to delete it.
VerifyOutput::~VerifyOutput() = default;

void VerifyOutput::File(const VerifyResult& r) {
  if (r.sameFileAs != nullptr) {
    SameFile(r);
    return;
  }
  if (doc_ != nullptr) {
    WriteResultJson(*doc_, r);
  } else if (!quiet_ || !IsSound(r.verdict)) {
    // shown_ grows only when a line is printed, so files that quiet skips don't cost the first
    // printed one its place.
    PrintResult(r, layout_, shown_++ == 0);
  }
}

// With --quiet, a name of a file that passes has no line, as the file has none.
void VerifyOutput::SameFile(const VerifyResult& r) {
  const std::string words = "the same file as " + ShownName(*r.sameFileAs) + " (checked above)";
  if (doc_ == nullptr) {
    if (quiet_ && IsSound(r.verdict)) return;
    const bool first = shown_++ == 0;
    Emit((layout_ && !first ? "\n" : "") + ShownName(r.file) + ": " + words + "\n");
    return;
  }
  doc_->BeginFile();
  doc_->FileMember(r.file);
  doc_->Member("verdict", "sameFile");
  doc_->Member("sameFileAs", *r.sameFileAs);
  doc_->Member("message", words);
  doc_->Member("ok", IsSound(r.verdict));
  doc_->EndFile();
}

void VerifyOutput::NoApeFiles(const std::string& path) {
  const std::string line = "no APE files under " + ShownName(path);
  if (doc_ == nullptr) {
    Emit(line + "\n");
    return;
  }
  doc_->BeginFile();
  doc_->FileMember(path);
  doc_->Member("verdict", "noApeFiles");
  doc_->Member("message", line);
  doc_->Member("ok", false);
  doc_->EndFile();
}

void VerifyOutput::Finding(const ManifestFinding& f) {
  if (doc_ != nullptr) {
    // Held back because the "manifest" array is written after the file entries, with the summary.
    findings_.push_back(f);
  } else if (!quiet_ || NeedsAttention(f.change)) {
    Emit(ManifestFindingLine(f));
  }
}

void VerifyOutput::End(const Summary& s, bool ok, const ManifestSummary* manifest) {
  if (doc_ != nullptr) {
    // Without a manifest the findings are not written at all.
    if (manifest == nullptr) {
      doc_->Finish(ok, nullptr, SummaryJson(s));
      return;
    }
    Json members = Json::object();
    members["summary"] = SummaryJson(s);
    AddManifestSummary(*manifest, &members["summary"]);
    // Set before the loop so that a manifest without findings still gives an empty array, not a
    // missing member.
    members["manifest"] = Json::array();
    for (const ManifestFinding& f : findings_) members["manifest"].push_back(ManifestFindingJson(f));
    doc_->FinishWith(members, ok);
  } else {
    // The blank line sets the summary off from the last layout table; if no file's line was
    // printed, there is nothing to separate.
    Emit((layout_ && shown_ > 0 ? "\n" : "") + SummaryText(s) + (manifest ? ManifestSummaryLine(*manifest) : ""));
  }
}
