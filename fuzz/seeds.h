// The seed corpus: every stream of the crafted catalogue
// (support/crafted_streams.h: both layouts, every old-layout flag, the edge
// cases of the tests, the malformations), a few sets of host faults, seeks
// of every kind, the tool's fixtures, and the real sample files under the
// default choices.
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

// The files the tool's tests run it on, each behind a seek time as typed
// ("1:02:03.5", "t", ...) in the place of the choices.
std::vector<Seed> ToolSeeds();

// Every *.ape file of |folder|, read whole, under the default choices.
std::vector<Seed> SampleSeeds(const std::string& folder);

#endif  // FUZZ_SEEDS_H
