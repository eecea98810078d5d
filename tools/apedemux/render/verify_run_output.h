// verify's run in words: each file's result through verify_output.h (its
// line, its --layout table or its JSON entry), a folder named that holds no
// APE file, the progress line's text and the summary
// (result/verify_summary.h).
#ifndef TOOLS_APEDEMUX_RENDER_VERIFY_RUN_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_VERIFY_RUN_OUTPUT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/apedemux/render/progress_line.h"
#include "tools/apedemux/result/manifest_finding.h"
#include "tools/apedemux/result/verify_result.h"
#include "tools/apedemux/result/verify_summary.h"

class JsonDocument;

// The files done of those found (|s|.planned: so far, until |walkEnded|)
// and the bytes read so far, also within files still being read, of
// |totalBytes| when known (the walk ended and told every file's size), the
// rate; the time left once a byte was read, at the rate so far, when the
// total is known. On a narrow terminal the rate goes first, then the
// command's name, the bytes and the time left: the files done stay.
std::vector<ProgressPart> ProgressText(const Summary& s, bool walkEnded, uint64_t bytesRead,
                                       std::optional<uint64_t> totalBytes, double seconds);

class VerifyOutput {
 public:
  // |json|: one JSON document, begun here, instead of text; |layout|: each
  // file's problems and layout table after its line; |quiet|: no line for a
  // file that passes (the JSON document stays whole).
  VerifyOutput(bool json, bool layout, bool quiet);
  ~VerifyOutput();
  VerifyOutput(const VerifyOutput&) = delete;
  VerifyOutput& operator=(const VerifyOutput&) = delete;

  // A file's result: its line, --layout table or JSON entry; a name that
  // shares the check of a name before it (VerifyResult::sameFileAs), a line
  // that names that one, an entry "sameFile" whose "ok" is that check's.
  void File(const VerifyResult& r);
  // A folder named under which the walk found nothing: a line of its own,
  // no file's.
  void NoApeFiles(const std::string& path);
  // What the manifest says of a file: a line of its own (with |quiet|, only
  // when it needs attention), an entry of the JSON document's "manifest".
  void Finding(const ManifestFinding& f);
  // The summary, and the end of the JSON document: |ok| when the run passed;
  // |manifest|, with --manifest, its counts after verify's own.
  void End(const Summary& s, bool ok, const ManifestSummary* manifest = nullptr);

 private:
  void SameFile(const VerifyResult& r);

  std::unique_ptr<JsonDocument> doc_;
  bool layout_;
  bool quiet_;
  std::vector<ManifestFinding> findings_;  // for the JSON document's end
  uint64_t shown_ = 0;  // files' lines printed (quiet leaves out those that pass)
};

#endif  // TOOLS_APEDEMUX_RENDER_VERIFY_RUN_OUTPUT_H
