// The ways a file can reach the digest, measured on one file: how many MB/s
// the tool's MD5 (tools/md5: OpenSSL's) reaches when the bytes come by each
// of them, beside the digest alone on a buffer that stays in the cache (the
// most any of them can reach). docs/performance.md keeps the figures and the
// choice they made (verify maps a large file's pages 4 MiB a window).
//
//   build/bench/bench/read_paths FILE [ROUNDS] [cold]
//
// Every round runs each way once, in an order that rotates from round to
// round; the table gives each way's median and its ratio to the digest
// alone. With "cold", the file's pages are dropped from the page cache
// (POSIX_FADV_DONTNEED, which takes only pages no one else holds) before
// each turn, so the reads go to the disk. POSIX only.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/md5/stream_md5.h"

namespace {

enum class How { kDigestAlone, kRead, kReadAdvised, kDirect, kMapWhole, kMapWindows };

struct Way {
  const char* name;
  How how;
  size_t bytes;  // a read's, or a window's
  int advice;    // madvise's after each mapping, or 0
  bool populate;
};

const Way kWays[] = {
    {"MD5 alone, 256 KiB buffer in the cache", How::kDigestAlone, 256 << 10, 0, false},
    {"pread 64 KiB", How::kRead, 64 << 10, 0, false},
    {"pread 256 KiB (before)", How::kRead, 256 << 10, 0, false},
    {"pread 1 MiB", How::kRead, 1 << 20, 0, false},
    {"pread 4 MiB", How::kRead, 4 << 20, 0, false},
    {"pread 16 MiB", How::kRead, 16 << 20, 0, false},
    {"posix_fadvise SEQUENTIAL, pread 256 KiB", How::kReadAdvised, 256 << 10, 0, false},
    {"O_DIRECT, pread 4 MiB", How::kDirect, 4 << 20, 0, false},
    {"mmap whole file, MADV_SEQUENTIAL", How::kMapWhole, 4 << 20, MADV_SEQUENTIAL, false},
    {"mmap 1 MiB windows, MAP_POPULATE", How::kMapWindows, 1 << 20, 0, true},
    {"mmap 4 MiB windows, MADV_SEQUENTIAL", How::kMapWindows, 4 << 20, MADV_SEQUENTIAL, false},
    {"mmap 4 MiB windows, MADV_WILLNEED", How::kMapWindows, 4 << 20, MADV_WILLNEED, false},
    {"mmap 4 MiB windows, MAP_POPULATE (kept)", How::kMapWindows, 4 << 20, 0, true},
    {"mmap 16 MiB windows, MAP_POPULATE", How::kMapWindows, 16 << 20, 0, true},
};

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Hashes the file by |way|; the digest's first byte, so that no way is
// left out by the compiler.
uint8_t HashBy(const Way& way, const char* path, uint64_t size) {
  Md5 md5;
  const int fd = open(path, O_RDONLY | (way.how == How::kDirect ? O_DIRECT : 0));
  if (fd < 0) Fail("open");
  if (way.how == How::kDigestAlone) {
    std::vector<uint8_t> buffer(way.bytes, 0x5A);
    for (uint64_t at = 0; at < size; at += way.bytes) md5.Update(buffer.data(), std::min<uint64_t>(way.bytes, size - at));
  } else if (way.how == How::kRead || way.how == How::kReadAdvised || way.how == How::kDirect) {
    if (way.how == How::kReadAdvised) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    void* buffer = nullptr;
    if (posix_memalign(&buffer, 4096, way.bytes) != 0) Fail("posix_memalign");
    for (uint64_t at = 0; at < size;) {
      const ssize_t got = pread(fd, buffer, way.bytes, static_cast<off_t>(at));
      if (got <= 0) Fail("pread");
      md5.Update(buffer, static_cast<size_t>(got));
      at += static_cast<uint64_t>(got);
    }
    std::free(buffer);
  } else if (way.how == How::kMapWhole) {
    void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) Fail("mmap");
    madvise(p, size, way.advice);
    for (uint64_t at = 0; at < size; at += way.bytes) {
      md5.Update(static_cast<uint8_t*>(p) + at, std::min<uint64_t>(way.bytes, size - at));
    }
    munmap(p, size);
  } else {
    for (uint64_t at = 0; at < size; at += way.bytes) {
      const size_t n = std::min<uint64_t>(way.bytes, size - at);
      void* p = mmap(nullptr, n, PROT_READ, MAP_SHARED | (way.populate ? MAP_POPULATE : 0), fd, static_cast<off_t>(at));
      if (p == MAP_FAILED) Fail("mmap");
      if (way.advice != 0) madvise(p, n, way.advice);
      // A buffer's length at a time, as verify hands the bytes on.
      for (size_t done = 0; done < n; done += 256 << 10) {
        md5.Update(static_cast<uint8_t*>(p) + done, std::min<size_t>(256 << 10, n - done));
      }
      munmap(p, n);
    }
  }
  close(fd);
  return md5.Final()[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: read_paths FILE [ROUNDS] [cold]\n");
    return 2;
  }
  const char* path = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const bool cold = argc > 3 && std::strcmp(argv[3], "cold") == 0;
  struct stat st {};
  if (stat(path, &st) != 0) Fail("stat");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  constexpr size_t kWayCount = sizeof kWays / sizeof kWays[0];
  std::vector<std::vector<double>> rates(kWayCount);
  unsigned sink = 0;
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < kWayCount; ++k) {
      const size_t w = (static_cast<size_t>(r) + k) % kWayCount;
      if (cold) {
        const int fd = open(path, O_RDONLY);
        if (fd < 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) Fail("posix_fadvise");
        close(fd);
      }
      const double start = Seconds();
      sink += HashBy(kWays[w], path, size);
      rates[w].push_back(static_cast<double>(size) / 1e6 / (Seconds() - start));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
  };
  const double alone = median(rates[0]);
  std::printf("%s: %.0f MB, %s, medians of %d rounds (MB/s, and of the MD5 alone)\n", path, static_cast<double>(size) / 1e6,
              cold ? "out of the page cache before each turn" : "in the page cache", rounds);
  for (size_t w = 0; w < kWayCount; ++w) {
    const double m = median(rates[w]);
    std::printf("  %-46s %8.1f  %6.3f\n", kWays[w].name, m, m / alone);
  }
  return sink == 0xFFFFFFFF ? 1 : 0;
}
