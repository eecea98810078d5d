// The files the tool's tests run it on: each built by the fixture writer and
// written, under its name, into one folder.
#ifndef TESTS_TOOLS_FIXTURES_H
#define TESTS_TOOLS_FIXTURES_H

#include <string>
#include <vector>

#include "support/ape_fixture.h"

struct ToolFixture {
  std::string name;
  Bytes bytes;
};

// Well-formed streams: demo.ape (the demo stream), old.ape (old layout with
// a peak level and a seek-table element count), one-frame.ape, no-frames.ape.
// Streams the module rejects or whose frames the file does not hold:
// not-ape.bin, id3-in-front.ape, version-3900.ape, version-3991.ape,
// tiny.ape, short-header.ape, short-seek-table.ape, too-many-frames.ape,
// seek-table-too-short.ape, decreasing.ape, cut-frames.ape, huge-frame.ape.
std::vector<ToolFixture> ToolFixtures();

// The demo stream cut inside frame 5.
constexpr size_t kCutFramesLength = 9000;

#endif  // TESTS_TOOLS_FIXTURES_H
