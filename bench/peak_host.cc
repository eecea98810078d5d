// The benchmarks' measure of peak memory, in two modes:
//   peak_host open FILE      opens FILE's demuxer through the module's
//                            registration, as a bare host does, and prints the
//                            module's live bytes (counting allocation seam) and
//                            this process's peak resident set, in KiB;
//   peak_host run PROGRAM... runs PROGRAM with its standard output discarded
//                            and prints its exit code and peak resident set.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/counting_memory.h"
#include "tools/apedemux/hosting/file_stream.h"
#include "tools/apedemux/hosting/module_host.h"
#include "tools/apedemux/platform/system_error.h"

namespace {

int Open(const char* path) {
  OpenRefusal refusal;
  std::unique_ptr<FileStream> file = FileStream::Open(path, &refusal);
  const DemuxInfoEntry* entry = FindDemuxEntry();
  if (file == nullptr || entry == nullptr) {
    std::fprintf(stderr, "peak_host: %s: %s\n", path,
                 file == nullptr ? SystemErrorText(refusal.error).c_str() : "");
    return 1;
  }
  const uint64_t before = counting_memory::LiveBytes();
  SessionRecords records;
  StreamView view(*file, 0);
  std::unique_ptr<HostDemuxer> demuxer = HostDemuxer::Create(*entry, view.AsHostStream(), file->size(), &records);
  if (demuxer == nullptr) {
    std::fprintf(stderr, "peak_host: %s: CreateDemuxer refused it\n", path);
    return 1;
  }
  const uint64_t live = counting_memory::LiveBytes() - before;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("module_bytes %llu peak_kib %ld\n", static_cast<unsigned long long>(live), usage.ru_maxrss);
  return 0;
}

int Run(char** argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
  std::printf("exit %d peak_kib %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "open") == 0) return Open(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "run") == 0) return Run(argv + 2);
  std::fprintf(stderr, "usage: peak_host open FILE | peak_host run PROGRAM [ARGS...]\n");
  return 2;
}
