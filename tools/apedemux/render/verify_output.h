// verify's words: a file's result (result/verify_result.h) rendered as its line, its
// --layout table and its JSON entry. Nothing here computes a verdict.
#ifndef TOOLS_APEDEMUX_RENDER_VERIFY_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_VERIFY_OUTPUT_H

#include <cstdint>
#include <string>

#include "tools/apedemux/render/json_document.h"
#include "tools/apedemux/result/verify_result.h"

// "ok", "DAMAGED", "no MD5 (old layout)", "not taken by the module", "cannot read",
// "cannot check"
const char* VerdictText(Verdict v);
// "ok", "damaged", "noMd5", "notTaken", "cannotRead", "cannotCheck"
const char* VerdictKey(Verdict v);
// "match", "mismatch", "none", "unchecked"
const char* Md5StatusKey(Md5Status status);

// An audio length in words: "4.6 s", "3 min 12 s", "1 h 02 min 03 s".
std::string SpokenLength(uint64_t blocks, uint32_t sampleRate);

// A problem of |r| in words: its sentence ("frame 5 (bytes 8388 to 10280)
// runs past the end of the file (9000 bytes)"), the stable name of its check
// ("framePastEnd"), and its JSON object {check, message, offsetBytes}.
std::string ProblemText(const VerifyResult& r, const VerifyProblem& problem);
std::string ProblemCheck(const VerifyResult& r, const VerifyProblem& problem);
Json ProblemJson(const VerifyResult& r, const VerifyProblem& problem);
// The line's detail after the verdict: "MD5 matches, 10 frames, 15.1 s".
std::string DetailText(const VerifyResult& r);

// "FILE: VERDICT: DETAIL", and with |layout| the problems and the layout's
// table below it (a blank line before it unless |first|).
void PrintResult(const VerifyResult& r, bool layout, bool first);
// The file's entry in the JSON document.
void WriteResultJson(JsonDocument& doc, const VerifyResult& r);

#endif  // TOOLS_APEDEMUX_RENDER_VERIFY_OUTPUT_H
