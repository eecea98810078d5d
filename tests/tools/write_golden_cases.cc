// For the Windows build under Wine, which has no test framework of its own
// around the tool: writes the fixtures and verify's folder tree into
// DIR/fixtures, then the golden
// runs into DIR/cases.txt, one a line ("fixtures" or "samples", the golden
// file or "-" for no output, the exit code, the words of the command line,
// separated by '|'), and each run's standard error into DIR/err/N.txt, N
// being the line's number from 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/tool_fixtures.h"
#include "tests/tools/golden_cases.h"

namespace {

bool Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: write_golden_cases DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir / "fixtures");
  std::filesystem::create_directories(dir / "err");
  bool ok = true;
  for (const ToolFixture& f : ToolFixtures()) {
    ok = ok && Write(dir / "fixtures" / f.name, std::string(f.bytes.begin(), f.bytes.end()));
  }
  ok = ok && WriteVerifyTree((dir / "fixtures").string());
  std::string cases;
  int line = 0;
  for (const GoldenCase& c : kFixtureGoldens) {
    if (std::string(c.args).find(" links") != std::string::npos) continue;
    cases += std::string("fixtures|") + c.golden + "|" + std::to_string(c.exitCode) + "|" + c.args + "\n";
    ok = ok && Write(dir / "err" / (std::to_string(++line) + ".txt"), c.err);
  }
  for (const SampleCase& c : kSamples) {
    cases += std::string("samples|") + (c.golden != nullptr ? c.golden : "-") + "|" + std::to_string(c.exitCode) +
             "|" + c.args + " " + c.sample + "\n";
    ok = ok && Write(dir / "err" / (std::to_string(++line) + ".txt"), c.err);
  }
  ok = ok && Write(dir / "cases.txt", cases);
  if (!ok) std::fputs("write_golden_cases: cannot write the cases\n", stderr);
  return ok ? 0 : 1;
}
