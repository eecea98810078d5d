// The tool's own host library: the five functions of the host's
// media-information library (host_library.cc), for apedemux and the
// benchmarks' bare host, and the records they hand out.
//
// Every record handed out belongs to one SessionRecords, a session's: the
// records of the session whose SessionRecordScope is active on the calling
// thread. The module calls the library only from inside its operations, on
// the caller's thread, so whatever a session's module calls ask for is that
// session's, and sessions on different threads share nothing. A session
// frees its records when it ends, and no earlier: two files may be open at
// once, and one ending leaves the other's records as they are. A call made
// with no scope active is served from a process-wide pool, under a lock,
// released at exit. A program that links the tests' stand-in instead of
// host_library.cc still has the scopes, which the stand-in ignores.
#ifndef TOOLS_HOST_LIBRARY_SESSION_RECORDS_H
#define TOOLS_HOST_LIBRARY_SESSION_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

class SessionRecords {
 public:
  SessionRecords() = default;
  // Frees every record handed out for this session.
  ~SessionRecords();
  SessionRecords(const SessionRecords&) = delete;
  SessionRecords& operator=(const SessionRecords&) = delete;

  // A zeroed block of |size| bytes owned by this session, or null.
  void* Allocate(size_t size);
  // The records handed out for this session so far.
  size_t count() const { return blocks_.size(); }

 private:
  std::vector<void*> blocks_;
};

// While it lives, the library's calls on this thread allocate into
// |records|; scopes nest, the innermost one wins.
class SessionRecordScope {
 public:
  explicit SessionRecordScope(SessionRecords* records);
  ~SessionRecordScope();
  SessionRecordScope(const SessionRecordScope&) = delete;
  SessionRecordScope& operator=(const SessionRecordScope&) = delete;

 private:
  SessionRecords* previous_;
};

// A zeroed block of |size| bytes for the library's functions: one of the
// active scope's records, or of the process-wide pool; null without memory.
void* AllocateHostRecord(size_t size);

#endif  // TOOLS_HOST_LIBRARY_SESSION_RECORDS_H
