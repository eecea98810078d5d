// verify's words: a file's result (result/verify_result.h) rendered as its line, its
// --layout table and its JSON entry. Nothing here computes a verdict.
#ifndef TOOLS_APEDEMUX_RENDER_VERIFY_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_VERIFY_OUTPUT_H

#include <cstdint>
#include <string>

#include "tools/apedemux/render/json_document.h"
#include "tools/apedemux/result/verify_result.h"

// "ok", "DAMAGED", "no MD5 (old layout)", "not taken by the module", "cannot read",
// "cannot check" (the line says "not taken")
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
// The whole detail after the verdict, the JSON entry's message and the
// --layout line "detail:": "made by an older encoder (version 3920): the
// player cannot open it; the module takes versions 3950 to 3990; its
// header: 2 frames, 2 channels, 44100 Hz, compression level 2000".
std::string DetailText(const VerifyResult& r);
// The line after the file's name, the verdict and the first words a person
// needs, within 80 characters but for the system's words of a failed read:
// "ok (MD5 matches, 10 frames, 15.1 s)", "not taken: made by an older
// encoder (3.92); the player takes 3.95 to 3.99".
std::string VerdictLine(const VerifyResult& r);

// "FILE: VERDICT_LINE", and with |layout| the whole detail where the line
// leaves some out, the problems and the layout's table below it (a blank
// line before it unless |first|).
void PrintResult(const VerifyResult& r, bool layout, bool first);
// The file's entry in the JSON document.
void WriteResultJson(JsonDocument& doc, const VerifyResult& r);

#endif  // TOOLS_APEDEMUX_RENDER_VERIFY_OUTPUT_H
