#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/seeds.h"
#include "support/tool_fixtures.h"
#include "tools/demo_stream/demo_stream.h"

std::vector<Seed> ToolSeeds() {
  // The times people type, accepted and refused, one to a file in turn.
  const char* const times[] = {"1:02:03.5", "12.5s", ".5",  "5.",   "90",         "1:30",
                               "-1",        "64000001t", "t", "1:60", "0.00000001", "922337203685.4775807",
                               "99999999999999999999"};
  std::vector<Seed> seeds;
  size_t k = 0;
  for (const ToolFixture& f : ToolFixtures()) {
    const char* time = times[k++ % std::size(times)];
    Bytes input(kChoiceBytes, 0);
    std::memcpy(input.data(), time, std::min(std::strlen(time), kChoiceBytes));
    input.insert(input.end(), f.bytes.begin(), f.bytes.end());
    std::string name = "tool-" + f.name;
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '.'; }, '-');
    seeds.push_back({name, input});
  }
  // Tags cut short at the end of the file: an APEv2 tag inside its items,
  // an ID3v1 tag inside its 128 bytes.
  const Bytes demo = DemoStream();
  const Bytes cutTags[] = {
      Concat(demo, Cut(ApeTag({{"Cover Art (Front)", std::string(500, 'c')}}, true), 300)),
      Concat(demo, Cut(Id3v1Tag(), 100)),
  };
  for (const Bytes& file : cutTags) {
    Bytes input(kChoiceBytes, 0);
    input.insert(input.end(), file.begin(), file.end());
    seeds.push_back({"tool-cut-tag-" + std::to_string(seeds.size()), input});
  }
  return seeds;
}
