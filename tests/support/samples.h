// The real encoder output in ../shared/ape-samples, read whole. Tests skip,
// with a message, where that folder is absent.
#ifndef TESTS_SUPPORT_SAMPLES_H
#define TESTS_SUPPORT_SAMPLES_H

#include <optional>
#include <string>

#include "support/ape_fixture.h"

// The file's bytes, or nothing when the file cannot be read.
std::optional<Bytes> ReadSample(const std::string& name);
// The folder the samples are looked for in.
std::string SamplesDir();
// A test name made of a sample's file name: "mac-399.ape" gives "mac_399_ape".
std::string SampleTestName(const std::string& file);

#define APE_SAMPLE_OR_SKIP(var, name)                                                   \
  std::optional<Bytes> var##_opt = ReadSample(name);                                     \
  if (!var##_opt) GTEST_SKIP() << "sample " << (name) << " not found in " << SamplesDir(); \
  const Bytes& var = *var##_opt

#endif  // TESTS_SUPPORT_SAMPLES_H
