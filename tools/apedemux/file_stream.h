// A host stream over a file, as a real host offers one: 64-bit offsets, and
// reads that come back short at the end of the file.
#ifndef TOOLS_APEDEMUX_FILE_STREAM_H
#define TOOLS_APEDEMUX_FILE_STREAM_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/host_stream.h"

class FileStream {
 public:
  // The file opened for reading, or null with |error| saying why ("No such
  // file or directory", "is a directory", "needs a seekable file, not a
  // pipe or FIFO"). Only a regular file is taken: the module seeks, so "-",
  // a pipe, a FIFO or a device is refused at once, never waited on.
  static std::unique_ptr<FileStream> Open(const std::string& path, std::string* error);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // A block whose handle is this stream; valid for as long as the stream.
  HostStream Block();
  // The bytes of the file.
  uint64_t size() const { return size_; }

  // Where the module's stream starts in the file: 0, or past a tag in front
  // when the tool looks at the stream behind it. Seeks from the start of the
  // stream count from here.
  void SetBase(uint64_t base) { base_ = base; }
  uint64_t base() const { return base_; }

  // Up to |n| bytes from file offset |offset|, for the tool's own look at a
  // file; returns how many were read. Moves the position, which no module
  // operation relies on.
  size_t ReadAt(uint64_t offset, void* out, size_t n);

 private:
  explicit FileStream(std::FILE* file) : file_(file) {}
  bool SeekTo(int64_t offset, int whence);
  // The position in the file, or -1.
  int64_t Tell();

  static int32_t APE_CALL ReadCallback(void* handle, void* buffer, uint32_t size);
  static int32_t APE_CALL SeekCallback(void* handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin);

  std::FILE* file_;
  uint64_t size_ = 0;
  uint64_t base_ = 0;
};

#endif  // TOOLS_APEDEMUX_FILE_STREAM_H
