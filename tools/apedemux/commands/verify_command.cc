// apedemux verify: files and folders checked on every core, one line a file
// in walk order (with --quiet, only for the files that do not pass), then a
// summary. Each file's result is computed apart (see verify_check.h) and
// rendered as its line, its --layout table or its JSON entry, and the run's
// summary and progress line (verify_run_output.h).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "tools/apedemux/check/collection_walk.h"
#include "tools/apedemux/check/same_file_checks.h"
#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/commands/verify_manifest.h"
#include "tools/apedemux/commands/verify_workers.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/platform/console.h"
#include "tools/apedemux/platform/folders.h"
#include "tools/apedemux/platform/signals.h"
#include "tools/apedemux/platform/test_seam.h"
#include "tools/apedemux/render/progress_line.h"
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/check/verify_check.h"
#include "tools/apedemux/render/verify_run_output.h"
#include "tools/apedemux/result/verify_summary.h"

namespace {

// kDone when every file checked is intact and taken by the module; kFailed
// when one is damaged or unreadable, none was found, or a folder named held
// none; else kNotTaken.
Outcome Reached(const Summary& s) {
  if (s.damaged != 0 || s.unreadable != 0 || s.emptyPaths != 0 || s.planned == 0) return Outcome::kFailed;
  return s.notTaken != 0 ? Outcome::kNotTaken : Outcome::kDone;
}

// The room the printer keeps for a result it could not show, given back
// for its second try.
constexpr size_t kPrinterReserve = size_t{256} << 10;

// Shows |r|, the result of |e|; on a shortage of memory once more, with no
// check running and the printer's reserve given back. False when even that
// found none.
bool Show(VerifyOutput& output, OrderedChecks& checks, std::unique_ptr<uint8_t[]>& reserve, const WalkEntry& e,
          VerifyResult& r) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<OrderedChecks::Pause> pause;
    try {
      if (attempt > 0) {
        pause.emplace(checks);
        reserve.reset();
      }
      // A check that found no memory even to name its file.
      if (r.verdict == Verdict::kCannotCheck && r.problems.empty()) r = CannotCheck(e.path);
      if (e.kind == WalkKind::kNoApeFiles) {
        output.NoApeFiles(e.path);
      } else {
        output.File(r);
      }
      return true;
    } catch (const std::bad_alloc&) {
    }
  }
  return false;
}

// The end of a run that found no memory to check the files or to show a
// result (|what|): the summary of what was shown, the JSON document closed,
// when that finds memory; a message on standard error all the same.
void EndShort(VerifyOutput& output, const Summary& summary, const char* what) {
  try {
    output.End(summary, false);
  } catch (const std::bad_alloc&) {
  }
  try {
    EmitError(std::string("apedemux: verify: not enough memory to ") + what + "\n");
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "apedemux: verify: not enough memory to %s\n", what);
  }
}

// The manifest read and parsed on a thread of its own while the walk runs
// (on this one, when no thread starts): its result, and what it threw.
std::future<bool> LoadBeside(ManifestKeeper& keeper, const CommandOptions& options) {
  try {
    return std::async(std::launch::async, [&keeper, &options] { return keeper.Load(options); });
  } catch (const std::system_error&) {
  }
  std::promise<bool> inline_;
  inline_.set_value(keeper.Load(options));
  return inline_.get_future();
}

// Shows |r|, the result of entry |e| at |at| of the walk, with its finding
// in the manifest, and counts it; false when not even the memory to show it
// was found (Show).
bool Hand(VerifyOutput& output, OrderedChecks& checks, std::unique_ptr<uint8_t[]>& reserve, ManifestKeeper* keeper,
          SameFileChecks& sameFiles, const WalkEntry& e, size_t at, VerifyResult& r, Summary* summary) {
  // The first name of a file in walk order carries its verdict; the others share it.
  sameFiles.Resolve(at, &r);
  const std::optional<ManifestFinding> finding =
      keeper != nullptr && e.kind != WalkKind::kNoApeFiles ? keeper->run().Take(at, r) : std::nullopt;
  if (!r.leftForLater) {
    if (!Show(output, checks, reserve, e, r)) return false;
    if (e.kind == WalkKind::kNoApeFiles) {
      ++summary->emptyPaths;
    } else {
      summary->Count(r);
    }
  }
  if (finding) output.Finding(*finding);
  return true;
}

// With a budget, the files in the manifest's order: those read longest ago
// first.
void ReadOldestFirst(ManifestKeeper& keeper, const std::vector<std::string>& paths, std::vector<WalkEntry>* entries) {
  const std::vector<size_t> order = keeper.run().Plan(paths, *entries, true);
  std::vector<WalkEntry> planned;
  planned.reserve(entries->size());
  for (size_t i : order) planned.push_back(std::move((*entries)[i]));
  entries->swap(planned);
}

// The end of a run with a manifest: what is gone (unless the walk was cut
// short, which tells nothing of it), the manifest saved, the summary; a file
// gone or changed in silence, or a manifest not saved, fails the run.
Outcome EndWithManifest(VerifyOutput& output, const Summary& summary, ManifestKeeper& keeper, Outcome outcome) {
  if (!summary.interrupted && !OutputFailed()) {
    for (const ManifestFinding& f : keeper.run().Missing()) output.Finding(f);
  }
  const ManifestSummary& m = keeper.run().summary();
  keeper.run().Records();
  if (!keeper.Save() || m.missing != 0 || m.silentlyChanged != 0) {
    if (outcome != Outcome::kInterrupted) outcome = Outcome::kFailed;
  }
  output.End(summary, outcome == Outcome::kDone, &m);
  return outcome;
}

}  // namespace

Outcome RunVerify(const std::vector<std::string>& paths, const CommandOptions& options) {
  CatchInterrupt();
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::unique_ptr<ManifestKeeper> keeper;
  std::future<bool> loaded;
  if (!options.manifest.empty()) {
    keeper = ManifestKeeper::Lock(options);
    if (keeper == nullptr) return Outcome::kFailed;
    loaded = LoadBeside(*keeper, options);
  }
  // The files are checked as the walk finds them, unless the whole walk must
  // come first: to be ordered by the manifest, or for a test to change what
  // it found before the first check.
  const bool walkFirst = keeper != nullptr || TestSeamSet("APEDEMUX_TEST_AFTER_WALK");
  std::vector<WalkEntry> entries;
  if (walkFirst) entries = WalkPaths(paths);
  if (keeper != nullptr && !loaded.get()) return Outcome::kFailed;
  // The tests' moment to change what the walk found before it is checked.
  WaitForTest("APEDEMUX_TEST_AFTER_WALK");
  const bool rolling = options.budgetSeconds.has_value();
  if (keeper != nullptr && rolling) ReadOldestFirst(*keeper, paths, &entries);
  ReadBudget readBudget(options.budgetSeconds);
  SameFileChecks sameFiles;
  CheckPlan plan;
  plan.identify = keeper != nullptr;
  // APEDEMUX_TEST_EVERY_NAME, a seam of the tests: the names of one file are
  // each checked, so that a test's hard links stand for as many files.
  if (std::getenv("APEDEMUX_TEST_EVERY_NAME") == nullptr) plan.sameFiles = &sameFiles;
  // The files named, before any check: their names in the folders walked
  // claim them too, whichever comes first. One that finds no memory to be
  // noted is read under each of its names. A path named alone has no other.
  if (plan.sameFiles != nullptr && paths.size() > 1) {
    for (const std::string& p : paths) {
      NodeFacts facts;
      SystemError why;
      if (!PlatformFolders().Examine(p, true, &facts, &why) || facts.type != NodeType::kFile ||
          !facts.identity.known) {
        continue;
      }
      try {
        sameFiles.Named(OpenedFile{facts.identity.volume, facts.identity.index, 0});
      } catch (const std::bad_alloc&) {
      }
    }
  }
  plan.budget = options.budgetSeconds ? &readBudget : nullptr;
  std::optional<CollectionWalk> walk;
  std::optional<WalkedEntries> walked;
  EntrySource* source = nullptr;
  if (walkFirst) {
    source = &walked.emplace(entries);
  } else {
    source = &walk.emplace(paths);
  }
  // Made before the document begins and before the workers, which start only
  // as far as memory lets them: without it the run fails before any output.
  std::unique_ptr<uint8_t[]> reserve(new uint8_t[kPrinterReserve]);
  VerifyOutput output(options.json, options.layout, options.quiet);
  ProgressLine progress(!options.json && StandardErrorIsTerminal());
  Summary summary;
  std::vector<CheckedEntry> batch;
  std::optional<OrderedChecks> checks;
  try {
    checks.emplace(*source, options.jobs, plan);
  } catch (const std::exception&) {
    EndShort(output, summary, "check the files");
    return Outcome::kFailed;
  }
  // In walk order the checks need no plan to start: it is made while they do.
  if (keeper != nullptr && !rolling) keeper->run().Plan(paths, entries, false);
  // The progress line's text as the run stands; none when no line is shown
  // or no memory was found for it.
  const auto text = [&] {
    std::vector<ProgressPart> parts;
    if (!progress.shown()) return parts;
    try {
      summary.planned = checks->FilesFound();
      parts = ProgressText(summary, checks->WalkEnded(), checks->BytesRead(), checks->BytesFound(), elapsed());
    } catch (const std::bad_alloc&) {
    }
    return parts;
  };
  // A progress line that finds no memory is left out.
  const auto draw = [&](const std::vector<ProgressPart>& parts) {
    if (parts.empty()) return;
    try {
      progress.Draw(parts);
    } catch (const std::bad_alloc&) {
    }
  };
  const auto tick = [&] { draw(text()); };
  bool shown = true;
  bool walkedOn = true;  // false: no memory for the walk to go on, or for a batch
  // A batch's lines go out in one write, which erases the progress line
  // just before (CallBeforeOutput); it is drawn again just after, its text
  // made ready before the write.
  for (size_t handed = 0; shown && !OutputFailed();) {
    try {
      checks->Next(&batch, tick);
    } catch (const std::bad_alloc&) {
      walkedOn = false;
      break;
    }
    if (batch.empty()) break;
    for (CheckedEntry& c : batch) {
      const size_t at = handed++;
      shown = Hand(output, *checks, reserve, keeper.get(), sameFiles, c.entry, at, c.result, &summary);
      if (!shown) break;
    }
    const std::vector<ProgressPart> parts = shown ? text() : std::vector<ProgressPart>{};
    FlushOutput();
    draw(parts);
  }
  summary.interrupted = Interrupted();
  checks->Stop();
  summary.planned = checks->FilesFound();
  summary.bytes = checks->BytesRead();
  const bool walkFailed = checks->WalkFailed();
  checks.reset();
  progress.Erase();
  summary.seconds = elapsed();
  if (!shown || !walkedOn) {
    EndShort(output, summary, shown && walkFailed ? "walk the folders" : "show the results");
    return Outcome::kFailed;
  }
  const Outcome outcome = summary.interrupted ? Outcome::kInterrupted : Reached(summary);
  if (keeper == nullptr) {
    output.End(summary, outcome == Outcome::kDone);
    return outcome;
  }
  return EndWithManifest(output, summary, *keeper, outcome);
}
