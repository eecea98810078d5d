// The seed corpus: streams written by the fixture writer (both layouts, every
// old-layout flag, the edge cases of the tests) under a few sets of host
// faults, and the real sample files under the default choices.
#ifndef FUZZ_SEEDS_H
#define FUZZ_SEEDS_H

#include <string>
#include <vector>

#include "support/ape_fixture.h"

struct Seed {
  std::string name;  // a file name: letters, digits and dashes
  Bytes input;       // choices, then the stream
};

std::vector<Seed> MakeSeeds();

// Every *.ape file of |folder|, read whole, under the default choices.
std::vector<Seed> SampleSeeds(const std::string& folder);

#endif  // FUZZ_SEEDS_H
