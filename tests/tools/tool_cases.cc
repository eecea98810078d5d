/*
 * Turns free text into a test name and finds a fixture's bytes by name; an unknown name fails the
 * test and gives empty bytes.
 */
#include "tests/tools/tool_cases.h"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "support/tool_fixtures.h"

std::string CaseName(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return text;
}

Bytes FixtureBytes(const std::string& name) {
  for (const ToolFixture& f : ToolFixtures()) {
    if (f.name == name) return f.bytes;
  }
  ADD_FAILURE() << "no fixture " << name;
  return {};
}
