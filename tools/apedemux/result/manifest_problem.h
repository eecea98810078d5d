// Why verify --manifest could not take, read or keep its manifest, as plain
// values; render/manifest_output.h words them.
#ifndef TOOLS_APEDEMUX_RESULT_MANIFEST_PROBLEM_H
#define TOOLS_APEDEMUX_RESULT_MANIFEST_PROBLEM_H

#include <cstdint>
#include <string>

#include "tools/apedemux/result/error_number.h"

// Why a manifest does not parse, and the line (from 1) where.
enum class ManifestFaultCode {
  kVersion,    // the first line is not kManifestVersionLine: no manifest of this tool
  kFields,     // a line has too few fields
  kHash,       // the hash is not 32 hex digits nor "-"
  kNumber,     // a size or a time is not a plain decimal
  kVerdict,    // an unknown verdict word
  kName,       // an empty path, or a bad escape in it
  kDuplicate,  // the path of an earlier line again
};
struct ManifestFault {
  ManifestFaultCode code = ManifestFaultCode::kVersion;
  uint64_t line = 0;
};

struct ManifestProblem {
  enum class Code {
    kInUse,         // another run holds FILE.lock
    kCannotLock,    // FILE.lock cannot be taken: |error|
    kDoesNotParse,  // FILE does not parse: |fault|
    kCannotRead,    // FILE cannot be read: |error|
    kUnknownPath,   // |path|, given to --forget (|forget|) or --accept, has no record
    kNotAManifest,  // FILE, read again before it is replaced, is no manifest of this tool
    kCannotSave,    // FILE cannot be written: |error|; the one before stands
  };
  Code code = Code::kCannotRead;
  std::string file;  // the manifest, as given
  ManifestFault fault;
  ErrorNumber error;
  std::string path;
  bool forget = false;
};

#endif  // TOOLS_APEDEMUX_RESULT_MANIFEST_PROBLEM_H
