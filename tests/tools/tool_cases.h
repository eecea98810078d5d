// What every tool test shares, in both builds: a row's test name and a
// fixture's bytes (see support/tool_fixtures.h). The programs that run the
// built tool have more in tool_runner.h.
#ifndef TESTS_TOOLS_TOOL_CASES_H
#define TESTS_TOOLS_TOOL_CASES_H

#include <string>

#include "support/ape_fixture.h"

// A test name made of |text|: every character but letters and digits becomes '_'.
std::string CaseName(std::string text);

// The bytes of the tool fixture |name| (see support/tool_fixtures.h).
Bytes FixtureBytes(const std::string& name);

#endif  // TESTS_TOOLS_TOOL_CASES_H
