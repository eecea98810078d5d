/*
 * Locates the sample folder afresh on each read, loads files from it as raw bytes, and makes file
 * names usable as test names.
 */
#include "tests/support/samples.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

std::string SamplesDir() {
  // Returned as set, without the drive prefix added below.
  if (const char* dir = std::getenv("APE_SAMPLES_DIR")) return dir;
  std::string dir = APE_SAMPLES_DIR;
#ifdef _WIN32
  // Under Wine the Unix root is drive Z:.
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
  return dir;
}

std::optional<Bytes> ReadSample(const std::string& name) {
  std::ifstream in(SamplesDir() + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SampleTestName(const std::string& file) {
  std::string name = file;
  for (char& ch : name) {
    // Without the cast, a negative char would be undefined behaviour in isalnum.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}
