// Writes the seed corpus into a folder: the fixture writer's streams, the
// tool's fixtures, and the real sample files (read at run time from the
// folder given, or from the tests' samples folder; never kept in the project).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/seeds.h"
#include "support/samples.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [SAMPLES_FOLDER]\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path out(argv[1]);
  std::error_code error;
  fs::create_directories(out, error);
  std::vector<Seed> seeds = MakeSeeds();
  std::vector<Seed> tool = ToolSeeds();
  seeds.insert(seeds.end(), tool.begin(), tool.end());
  const std::string samplesDir = argc == 3 ? argv[2] : SamplesDir();
  std::vector<Seed> samples = SampleSeeds(samplesDir);
  if (samples.empty()) std::fprintf(stderr, "no sample files in %s\n", samplesDir.c_str());
  seeds.insert(seeds.end(), samples.begin(), samples.end());
  for (const Seed& seed : seeds) {
    std::ofstream file(out / seed.name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(seed.input.data()), static_cast<std::streamsize>(seed.input.size()));
    if (!file) {
      std::fprintf(stderr, "cannot write %s\n", (out / seed.name).string().c_str());
      return 1;
    }
  }
  std::printf("wrote %zu seeds to %s\n", seeds.size(), out.string().c_str());
  return 0;
}
