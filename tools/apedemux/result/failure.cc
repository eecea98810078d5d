/*
 * Builds Failure values: each function starts from CodedFailure and fills only the fields its code
 * uses, leaving the rest at their defaults, so a reader must look at the code first.
 */
#include "tools/apedemux/result/failure.h"

Failure CodedFailure(FailureCode code) {
  Failure f;
  f.code = code;
  return f;
}

Failure StepFailure(FailureCode code, ModuleStep step) {
  Failure f = CodedFailure(code);
  f.step = step;
  return f;
}

Failure FolderFailure(FolderProblem problem, const std::string& folderPath, const std::string& path,
                      const std::string& reason) {
  Failure f = CodedFailure(FailureCode::kOutDir);
  f.folder = problem;
  f.folderPath = folderPath;
  f.path = path;
  f.reason = reason;
  return f;
}

Failure ReadFailure(const ReadFault& fault) {
  Failure f = CodedFailure(FailureCode::kRead);
  f.fault = fault;
  // Copied up so that the offset can be read from the failure without knowing its code.
  f.offset = fault.offset;
  return f;
}

Failure CommandLineFailure(const std::string& reason) {
  Failure f = CodedFailure(FailureCode::kCommandLine);
  f.reason = reason;
  return f;
}

Failure RejectionFailure(const ParseRejection& rejection) {
  Failure f = CodedFailure(FailureCode::kParse);
  f.parse = rejection;
  f.offset = RejectionOffset(rejection);
  return f;
}

Failure RejectionFailure(const ParseRejection& whole, const ParseRejection& behind) {
  // The offset stays that of the whole stream's rejection; the second one is kept only in behind,
  // which behindTag marks as filled.
  Failure f = RejectionFailure(whole);
  f.behindTag = BehindTag::kRejected;
  f.behind = behind;
  return f;
}
