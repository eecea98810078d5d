// The base of every suite that drives the module in-process: each test starts
// with a fresh host-library stand-in, and ends with no allocation fault left
// pending and none of the module's own memory still allocated.
#ifndef TESTS_SUPPORT_MODULE_TEST_H
#define TESTS_SUPPORT_MODULE_TEST_H

#include <gtest/gtest.h>

#include "support/counting_memory.h"
#include "support/host_library_stub.h"

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { HostStubReset(); }
  void TearDown() override {
    counting_memory::FailAllocation(0);
    HostStubReset();
    EXPECT_EQ(counting_memory::LiveBlocks(), 0u) << "the module's own memory outlived the test";
  }
};

#endif  // TESTS_SUPPORT_MODULE_TEST_H
