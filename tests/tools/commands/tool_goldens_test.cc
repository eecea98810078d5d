// apedemux's golden runs: the whole output of every command on the fixtures
// and on the real files, compared with the files in tests/tools/golden.
#include <gtest/gtest.h>

#include "support/samples.h"
#include "tests/tools/golden_cases.h"
#include "tests/tools/tool_runner.h"

namespace {

// ---------------------------------------------------------------------------
// Golden output on the fixtures.

class FixtureGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(FixtureGolden, Output) {
  const GoldenCase& c = GetParam();
  const ToolRun run = RunTool(FixtureDir(), c.args);
  EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
  EXPECT_EQ(run.err, c.err) << c.args;
  ExpectGolden(c.golden, run.out);
}

std::string GoldenName(const ::testing::TestParamInfo<GoldenCase>& info) {
  return ArgsName(info.param.args);
}

INSTANTIATE_TEST_SUITE_P(Commands, FixtureGolden, ::testing::ValuesIn(kFixtureGoldens), GoldenName);

// ---------------------------------------------------------------------------
// The real files, where their folder is present.

class SampleFiles : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleFiles, Output) {
  const SampleCase& c = GetParam();
  APE_SAMPLE_OR_SKIP(bytes, c.sample);
  (void)bytes;
  const ToolRun run = RunTool(SamplesDir(), std::string(c.args) + " " + c.sample);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.err, c.err);
  if (c.golden != nullptr) {
    ExpectGolden(c.golden, run.out);
  } else {
    EXPECT_EQ(run.out, "");
  }
}

std::string SampleName(const ::testing::TestParamInfo<SampleCase>& info) {
  return CaseName(std::string(info.param.sample) + "_" + info.param.args);
}

INSTANTIATE_TEST_SUITE_P(Commands, SampleFiles, ::testing::ValuesIn(kSamples), SampleName);

}  // namespace
