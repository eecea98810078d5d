// A host stream over a file, as a real host offers one: 64-bit offsets, and
// reads that come back short at the end of the file. A read that fails comes
// back short too (the host's interface has no other answer), so the stream
// keeps the first failure: a check looks at it before it blames the file.
#ifndef TOOLS_APEDEMUX_HOSTING_FILE_STREAM_H
#define TOOLS_APEDEMUX_HOSTING_FILE_STREAM_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "host/host_stream.h"
#include "tools/apedemux/platform/readable_file.h"
#include "tools/apedemux/result/read_fault.h"

// Every read goes to the file at its offset (ReadableFile): the stream keeps
// the module's position itself, so a seek is no call to the system and no
// read of the tool's own moves it. The small reads that the parse and the
// tag checks make come from two spans of the file that the stream holds
// (the one read from longest ago replaced): a file of 256 KiB or less is
// one read, a larger one a read at its head and one at its tail besides
// the digest's reads.
class ReadBuffer;

class FileStream {
 public:
  // The file opened for reading, or null with |refusal| saying why (the
  // name is not there, names a folder, ...). Only a regular file is taken:
  // the module seeks, so "-" (standard input), a pipe, a FIFO or a device is
  // refused at once, never waited on.
  static std::unique_ptr<FileStream> Open(const std::string& path, OpenRefusal* refusal);
  // A stream over |file| (the system's, or a test's), which it then owns.
  static std::unique_ptr<FileStream> Adopt(std::unique_ptr<ReadableFile> file);
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // The bytes of the file.
  uint64_t size() const { return size_; }
  // Its modification time as it was opened (ReadableFile::modifiedNs).
  std::optional<int64_t> modifiedNs() const { return file_->modifiedNs(); }
  // Which file it is, as the open file tells it (ReadableFile::identity).
  NodeIdentity identity() const { return file_->identity(); }

  // Up to |n| bytes from file offset |offset|, for the tool's own look at a
  // file; returns how many were read. The module's position stays where it
  // was.
  size_t ReadAt(uint64_t offset, void* out, size_t n);

  // Up to |n| bytes from file offset |offset|, for a pass over the file,
  // handed to |use(bytes, count)| where they lie, in the file's order, a
  // buffer's length or less at a time: a large file's own pages mapped into
  // memory (no copy), else |buffer| filled by reads. Returns how many were
  // the file's: fewer than |n| only at the end of the file or where a read
  // failed (the fault()). |use| may have been handed bytes past that count
  // that are not the file's (a file cut shorter while mapped reads as zeros
  // there): a caller whose count came back short drops what it made of
  // them. It also comes back short once |stop| is true (looked at before
  // each buffer's length or window). The module's position stays.
  template <typename Use>
  size_t ReadInPlace(uint64_t offset, size_t n, ReadBuffer& buffer, const std::atomic<bool>& stop, Use&& use) {
    using Callable = std::remove_reference_t<Use>;
    return InPlace(offset, n, buffer, stop, &use, [](void* callable, const uint8_t* bytes, size_t count) {
      (*static_cast<Callable*>(callable))(bytes, count);
    });
  }

  // The first read that failed, through ReadAt or the module's stream;
  // nothing while every read came back whole or short at the end.
  const std::optional<ReadFault>& fault() const { return fault_; }

  // From now on, the bytes that reads of the file give are added to
  // |*bytesRead| (shared with other threads' streams), up to the file's
  // size: a span read twice does not make the file count more than it
  // holds, and bytes never read (a hole skipped, the rest of a file that
  // failed) are not counted. Null, as at first: nothing is counted.
  void CountReadsIn(std::atomic<uint64_t>* bytesRead) { bytesRead_ = bytesRead; }

  // From now on, once |*abandon| is true (set from any thread), every read
  // of the file fails at once with ECANCELED, nothing read: a check whose
  // file another check reads for it ends early. |abandon| must outlive the
  // reads; null, as at first: none is abandoned.
  void AbandonWhen(const std::atomic<bool>* abandon) { abandon_ = abandon; }

  // From now on (before the first read), the bytes the reads give are fed,
  // in the file's order, to a 128-bit hash of the whole file (XXH3-128): a
  // read that reaches the bytes not yet hashed hashes them, so a check that
  // reads its file front to back costs no second read.
  void HashWhole();
  // The hash of the whole file, as xxhsum -H2 shows its bytes (most
  // significant first): the bytes no read reached yet are read now, from
  // the spans the stream holds where they are there, else from the file
  // (counted as read). Nothing when HashWhole() was not called, |stop|
  // became true, or a read failed (the fault()).
  std::optional<std::array<uint8_t, 16>> WholeHash(const std::atomic<bool>& stop);

 private:
  friend class StreamView;
  explicit FileStream(std::unique_ptr<ReadableFile> file) : file_(std::move(file)), size_(file_->size()) {}
  // Up to |n| bytes from |offset|; a failure is kept as the fault where the
  // bytes that came end.
  size_t Read(uint64_t offset, void* out, size_t n);
  // Whether the check was abandoned (AbandonWhen): no read is made then.
  bool Abandoned() const { return abandon_ != nullptr && abandon_->load(std::memory_order_relaxed); }
  // The file's ReadAt, counted: every read of the file passes here.
  size_t FromFile(uint64_t offset, void* out, size_t n, int* error);
  using UseBytes = void (*)(void* callable, const uint8_t* bytes, size_t count);
  size_t InPlace(uint64_t offset, size_t n, ReadBuffer& buffer, const std::atomic<bool>& stop, void* callable,
                 UseBytes use);
  // The whole file's hash takes |bytes|, |n| of them from |offset|, where
  // they reach the bytes not yet hashed.
  void Hash(uint64_t offset, const uint8_t* bytes, size_t n);
  // Adds |got| bytes read to the shared count.
  void Count(size_t got);

  // Bytes start to start + length of the file, as one read gave them and the
  // stream keeps them: when |error| is set, that read failed where they end.
  struct CachedSpan {
    uint64_t start = 0;
    size_t length = 0;
    int error = 0;
    bool whole = false;  // the read gave every byte it asked for
    uint64_t used = 0;   // when it was last read from
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
  };
  // The span holding byte |at|, or null.
  CachedSpan* Holding(uint64_t at);
  // Reads the span around byte |at| (before the end of the file) into the
  // one read from longest ago.
  CachedSpan* Load(uint64_t at);

  std::unique_ptr<ReadableFile> file_;
  uint64_t size_;
  uint64_t position_ = 0;  // the module's, from the start of the file
  std::optional<ReadFault> fault_;
  CachedSpan spans_[2];
  uint64_t reads_ = 0;
  std::atomic<uint64_t>* bytesRead_ = nullptr;
  const std::atomic<bool>* abandon_ = nullptr;
  uint64_t counted_ = 0;  // added to |*bytesRead_| so far
  struct HashState;
  struct HashStateFree {
    void operator()(HashState* state) const;
  };
  std::unique_ptr<HashState, HashStateFree> hash_;
  uint64_t hashed_ = 0;  // the hash has taken the file's bytes up to here
  bool hashedLost_ = false;  // it took bytes lost under a mapping: no hash
  bool mapsNone_ = false;    // a view was refused: the file is read by copy
};

// The module's stream over a file, from byte |base| of the file on: offset 0
// of the stream is that byte, and seeks from the start count from there. The
// whole file is the view at 0; the stream behind an ID3v2 tag, the view at
// the tag's end. Views of one file share its position, as handles of one
// open file would. The view holds the file but does not own it; both must
// outlive every host stream the view hands out (a demuxer keeps its stream).
class StreamView {
 public:
  StreamView(FileStream& file, uint64_t base) : file_(&file), base_(base) {}

  // The host's stream record whose handle is this view.
  HostStream AsHostStream();
  FileStream& file() const { return *file_; }
  uint64_t base() const { return base_; }
  // The bytes of the stream: from the base to the end of the file.
  uint64_t size() const { return file_->size() > base_ ? file_->size() - base_ : 0; }

 private:
  static int32_t APE_CALL ReadCallback(void* handle, void* buffer, uint32_t size);
  static int32_t APE_CALL SeekCallback(void* handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin);

  FileStream* file_;
  uint64_t base_;
};

// A buffer for a worker's reads, of a fixed size and never cleared: a read
// fills what it uses. One a thread (ThreadReadBuffer), kept from file to
// file, so that no file costs an allocation or a megabyte of zeros.
class ReadBuffer {
 public:
  explicit ReadBuffer(size_t size) : bytes_(new uint8_t[size]), size_(size) {}
  uint8_t* data() { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_;
};

// The bytes of a thread's read buffer: what a worker holds besides its file's
// tables (scripts/bench-tool reads this line for verify's memory budget).
constexpr size_t kThreadReadBufferBytes = 256 * 1024;

// This thread's read buffer of kThreadReadBufferBytes: the one lent to it
// (ReadBufferLoan), else one made at its first use and freed when the thread
// ends, which may throw std::bad_alloc.
ReadBuffer& ThreadReadBuffer();

// Lends |buffer| to this thread as its read buffer while the loan lasts, so
// that a worker whose buffer was made before it started allocates none of
// its own. |buffer| must outlive the loan; loans do not nest.
class ReadBufferLoan {
 public:
  explicit ReadBufferLoan(ReadBuffer& buffer);
  ~ReadBufferLoan();
  ReadBufferLoan(const ReadBufferLoan&) = delete;
  ReadBufferLoan& operator=(const ReadBufferLoan&) = delete;
};

#endif  // TOOLS_APEDEMUX_HOSTING_FILE_STREAM_H
