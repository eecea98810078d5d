// What verify finds in one file, computed apart from how it is shown: the
// one line, the --layout table and the JSON entry are all made from one
// VerifyResult of plain values (result/verify_result.h; verify_output.h has
// their words).
#ifndef TOOLS_APEDEMUX_CHECK_VERIFY_CHECK_H
#define TOOLS_APEDEMUX_CHECK_VERIFY_CHECK_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/apedemux/check/collection_walk.h"
#include "tools/apedemux/check/same_file_checks.h"
#include "tools/apedemux/check/table_budget.h"
#include "tools/apedemux/hosting/file_stream.h"
#include "tools/apedemux/result/verify_result.h"

// Checks |file|, a UTF-8 path. |stop|, when it becomes true, ends the check
// early; the result is then incomplete and not to be shown. A stream the
// core takes is checked frame by frame as its seek table is read, holding
// no table. A stream it rejects is parsed with its tables, which say why;
// they take their share of |budget| before they are built (see
// table_budget.h), and when they cannot be allocated, the check waits to
// hold the whole budget and parses once more, and the file is kCannotCheck
// only when that fails too.
// |budget| null: the caller holds the whole budget already. The bytes read
// from the file are added to |*bytesRead| as they come (FileStream's
// CountReadsIn), when it is not null. |identify|: the result also holds the
// file's modification time and the hash of its whole bytes, fed by the
// check's own reads (FileStream::HashWhole).
VerifyResult VerifyFile(const std::string& file, const std::atomic<bool>& stop, TableBudget* budget = nullptr,
                        std::atomic<uint64_t>* bytesRead = nullptr, bool identify = false);
// The same check of a kFile entry of the walk, its file opened as the walk
// found it (OpenWalkedFile): one that changed since is kCannotRead. With
// |claim|, the file opened is claimed (SameFileChecks::Claim) before it is
// read: the result of a name that shares another's check tells only the
// file it opened (VerifyResult::opened), nothing read; a read abandoned for
// a name before it is a failed read; and the bytes of a read that another
// read of the file counts already are taken back from |*bytesRead|, which
// is then this check's alone.
VerifyResult VerifyFile(const WalkEntry& entry, const std::atomic<bool>& stop, TableBudget* budget = nullptr,
                        std::atomic<uint64_t>* bytesRead = nullptr, bool identify = false, FileClaim claim = {});
// The same check of a stream already open, shown as |file|.
VerifyResult VerifyStream(const std::string& file, std::unique_ptr<FileStream> stream, const std::atomic<bool>& stop,
                          TableBudget* budget = nullptr);

// The result for a file that could not be checked in the memory there is,
// even alone: |tableBytes|, the bytes its tables need, when known.
VerifyResult CannotCheck(const std::string& file, std::optional<uint64_t> tableBytes = std::nullopt);

// The result for what the walk could not examine: unreadable.
VerifyResult Unexamined(const WalkEntry& entry);

#endif  // TOOLS_APEDEMUX_CHECK_VERIFY_CHECK_H
