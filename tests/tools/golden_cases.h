// The tool's golden runs: each command line, in which folder, with the exit
// code and the standard error it must give and the golden file its standard
// output must equal. The native suite and the Windows build under Wine run
// the same rows, so that the two builds cannot drift apart.
#ifndef TESTS_TOOLS_GOLDEN_CASES_H
#define TESTS_TOOLS_GOLDEN_CASES_H

#include <ostream>

// On the fixtures (support/tool_fixtures.h), in the folder they are written to.
struct GoldenCase {
  const char* golden;  // file under tests/tools/golden
  const char* args;
  int exitCode;
  const char* err;  // standard error, whole
};

#define kCutWarning                                                                                  \
  "apedemux: cut-frames.ape: warning: the file is truncated: it ends 7990 bytes before the stream's declared " \
  "end (byte 16990)\n"
#define kCutPacket5                                                                                 \
  "apedemux: cut-frames.ape: packet 5 could not be read: frame 5 (bytes 8388 to 10280) runs past the end of " \
  "the file (9000 bytes)\n"
#define kCutSeek                                                                                              \
  "apedemux: cut-frames.ape: the packet after seeking to 8.1 could not be read: frame 5 (bytes 8388 to 10280) " \
  "runs past the end of the file (9000 bytes)\n"
#define kId3InFront                                                                                          \
  "apedemux: id3-in-front.ape: no 'MAC ' signature at offset 0: an ID3v2 tag of 10 bytes stands there, and the " \
  "module plays no file with a tag in front; stripped of the tag, the file plays\n"

inline constexpr GoldenCase kFixtureGoldens[] = {
    {"demo-info.txt", "info demo.ape", 0, ""},
    {"demo-info.json", "info --json demo.ape", 0, ""},
    {"demo-frames.txt", "frames demo.ape", 0, ""},
    {"demo-frames.json", "frames --json demo.ape", 0, ""},
    {"demo-packets.txt", "packets demo.ape", 0, ""},
    {"demo-packets.json", "--json packets demo.ape", 0, ""},
    {"demo-seek.txt", "seek demo.ape 0 1.6 1.6000001 -1 4.8s 64000001t 1000", 0, ""},
    {"demo-seek.json", "seek --json demo.ape 0 1.6 1.6000001 -1 4.8s 64000001t 1000", 0, ""},
    // Negative targets in every form, "-.5" too, which CLI11 alone would take
    // for an option.
    {"demo-seek-negative.txt", "seek demo.ape -.5 -1:30 -5t -.5s -0.5 .5", 0, ""},
    {"demo-verify.txt", "verify demo.ape", 0, ""},
    {"verify.txt", "verify demo.ape old.ape one-frame.ape no-frames.ape", 0, ""},
    {"verify.json", "verify --json demo.ape old.ape one-frame.ape no-frames.ape", 0, ""},
    {"old-info.txt", "info old.ape one-frame.ape", 0, ""},
    {"old-frames.txt", "frames old.ape", 0, ""},
    {"no-frames-info.json", "info --json no-frames.ape", 0, ""},
    {"no-frames-packets.txt", "packets no-frames.ape", 0, ""},
    {"no-frames-seek.json", "seek --json no-frames.ape 0 5", 0, ""},
    {"cut-frames-packets.txt", "packets cut-frames.ape", 1, kCutWarning kCutPacket5},
    {"cut-frames-packets.json", "packets --json cut-frames.ape", 1, kCutWarning kCutPacket5},
    {"cut-frames-info.txt", "info cut-frames.ape", 0, kCutWarning},
    {"cut-frames-seek.txt", "seek cut-frames.ape 0 8.1", 1, kCutSeek},
    {"cut-frames-seek.json", "seek --json cut-frames.ape 0 8.1", 1, kCutSeek},
    {"tagged-info.txt", "info tagged.ape", 0, ""},
    // Every kind of value, escaped, cut or described; verify --layout shows
    // none of them.
    {"tag-values-info.txt", "info tag-values.ape", 0, ""},
    {"tag-values-info.json", "info --json tag-values.ape", 0, ""},
    {"tag-values-verify.txt", "verify --layout tag-values.ape", 0, ""},
    // A tag found damaged shows what it holds up to its footer.
    {"tag-value-past-footer-info.txt", "info tag-value-past-footer.ape", 0, ""},
    {"tag-value-past-footer-info.json", "info --json tag-value-past-footer.ape", 0, ""},
    {"around-verify.txt",
     "verify --layout tagged.ape junk-after.ape footer-tag-junk.ape old-tagged.ape regions.ape id3-in-front.ape", 3, ""},
    {"around-verify.json",
     "verify --json tagged.ape junk-after.ape footer-tag-junk.ape old-tagged.ape regions.ape id3-in-front.ape", 3, ""},
    // A tag of more items than are kept: the first ones, and how many more.
    {"many-items-info.txt", "info many-items.ape", 0, ""},
    {"many-items-info.json", "info --json many-items.ape", 0, ""},
    // The tail's damage: a tag of many items is none, the rest are.
    {"tail-verify.txt", "verify --layout many-items.ape second-stream.ape tag-signatures.ape id3v1-signature.ape", 1,
     ""},
    {"id3-in-front-info.txt", "info id3-in-front.ape", 1, kId3InFront},
    {"id3-in-front-info.json", "info --json id3-in-front.ape", 1, kId3InFront},
    {"huge-frame-packets.txt", "packets huge-frame.ape", 1,
     "apedemux: huge-frame.ape: packet 0 could not be read: frame 0 (bytes 88 to 2147483392) runs past the end of "
     "the file (388 bytes)\n"},
    {"problems-verify.txt", "verify --layout cut-frames.ape decreasing.ape not-ape.bin", 1, ""},
    {"cut-frames-frames.txt", "frames cut-frames.ape", 0, kCutWarning},
    // Damage where the stream starts, lengths past the end of the file, and
    // a file that is no APE file at all.
    {"damage-verify.txt",
     "verify zeroed-start.ape flipped-signature.ape id3-cut.ape id3-alone.ape id3-size-past-end.ape not-ape.bin "
     "header-data-wraps.ape version-65535.ape seek-table-past-end.ape odd-figures.ape cut-last-frame.ape "
     "short-seek-table.ape",
     1, ""},
    {"damage-verify.json", "verify --json zeroed-start.ape flipped-signature.ape id3-size-past-end.ape not-ape.bin", 1,
     ""},
    {"problems-verify.json", "verify --json cut-frames.ape decreasing.ape", 1, ""},
    {"partial-info.json", "info --json demo.ape not-ape.bin", 1,
     "apedemux: not-ape.bin: no 'MAC ' signature at offset 0\n"},
    // A folder tree: one line a file in walk order, whatever the number of
    // files checked at once.
    {"tree-verify.txt", "verify -j 1 tree", 1, ""},
    {"tree-verify.txt", "verify -j 8 tree", 1, ""},
    {"tree-verify.txt", "verify -j 4096 tree", 1, ""},
    {"tree-verify-layout.txt", "verify -j 1 --layout tree", 1, ""},
    {"tree-verify-layout.txt", "verify --layout --jobs 8 tree", 1, ""},
    {"tree-verify.json", "verify --json -j 1 tree", 1, ""},
    {"tree-verify.json", "verify --json -j 8 tree", 1, ""},
    {"tree-verify.json", "verify --json -j 4096 tree", 1, ""},
    {"links-verify.txt", "verify -j 1 tree links", 1, ""},
    {"links-verify.txt", "verify -j 8 tree links", 1, ""},
    {"links-verify.txt", "verify -j 4096 tree links", 1, ""},
    // A folder named under which no APE file is found fails the run.
    {"no-ape-verify.txt", "verify tree/scans demo.ape", 1, ""},
    {"no-ape-verify.json", "verify --json tree/scans demo.ape", 1, ""},
    // --quiet: lines only for what does not pass (a file without MD5 that is
    // taken passes), every other line and the summary as without it; the
    // JSON stays whole.
    {"quiet-tree-verify.txt", "verify -q tree", 1, ""},
    {"quiet-tree-verify-layout.txt", "verify --quiet --layout tree", 1, ""},
    {"quiet-links-verify.txt", "verify -q -j 8 tree links", 1, ""},
    // One file under several names, each checked once: named, then through
    // a symbolic link and a hard link, then found in a folder named; the
    // first name in walk order carries the verdict whatever -j.
    {"same-file-verify.txt", "verify -j 1 tree/albums/Good.APE links tree/albums", 1, ""},
    {"same-file-verify.txt", "verify -j 8 tree/albums/Good.APE links tree/albums", 1, ""},
    {"links-alone-verify.txt", "verify -j 8 links", 1, ""},
    {"same-file-verify.json", "verify --json -j 1 tree/albums/Good.APE tree/albums tree/albums/Good.APE", 1, ""},
    {"same-file-verify.json", "verify --json -j 8 tree/albums/Good.APE tree/albums tree/albums/Good.APE", 1, ""},
    {"quiet-no-ape-verify.txt", "verify -q tree/scans demo.ape", 1, ""},
    {"quiet-verify.txt", "verify -q demo.ape old.ape one-frame.ape no-frames.ape", 0, ""},
    {"quiet-verify.txt", "verify -q --layout demo.ape old.ape one-frame.ape no-frames.ape", 0, ""},
    {"tree-verify.json", "verify --json -q -j 1 tree", 1, ""},
};

inline void PrintTo(const GoldenCase& c, std::ostream* os) { *os << "apedemux " << c.args; }

// On the real files, in their folder, where it is present.
struct SampleCase {
  const char* sample;
  const char* golden;  // null: no standard output expected
  const char* args;    // after the command word, the sample's name is appended
  int exitCode;
  const char* err;
};

inline constexpr SampleCase kSamples[] = {
    {"mac-399.ape", "mac-399-info.txt", "info", 0, ""},
    {"mac-399.ape", "mac-399-info.json", "info --json", 0, ""},
    {"mac-399.ape", "mac-399-frames.txt", "frames", 0, ""},
    {"mac-399.ape", "mac-399-packets.txt", "packets", 0, ""},
    {"mac-399.ape", "mac-399-verify.txt", "verify", 0, ""},
    {"single-frame.ape", "single-frame-packets.txt", "packets", 0, ""},
    {"single-frame.ape", "single-frame-verify.txt", "verify", 0, ""},
    {"mac-396-header-only.ape", "mac-396-header-only-info.txt", "info", 0, ""},
    {"mac-396-header-only.ape", "mac-396-header-only-packets.txt", "packets", 0, ""},
    {"mac-390-header-only.ape", nullptr, "info", 1,
     "apedemux: mac-390-header-only.ape: version 3900 outside 3950 to 3990\n"},
    {"mac-399-id3v2-in-front.ape", "mac-399-id3v2-in-front-info.txt", "info", 1,
     "apedemux: mac-399-id3v2-in-front.ape: no 'MAC ' signature at offset 0: an ID3v2 tag of 3943 bytes stands "
     "there, and the module plays no file with a tag in front; stripped of the tag, the file plays\n"},
    {"mac-399-id3v2-in-front.ape", "mac-399-id3v2-in-front-verify.txt", "verify", 3, ""},
    {"single-frame.ape", "single-frame-info.json", "info --json", 0, ""},
    {"single-frame.ape", "single-frame-info.txt", "info", 0, ""},
};

inline void PrintTo(const SampleCase& c, std::ostream* os) { *os << "apedemux " << c.args << " " << c.sample; }

#endif  // TESTS_TOOLS_GOLDEN_CASES_H
