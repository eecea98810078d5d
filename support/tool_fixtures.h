// The files the tool's tests run it on: each built by the fixture writer and
// written, under its name, into one folder.
#ifndef SUPPORT_TOOL_FIXTURES_H
#define SUPPORT_TOOL_FIXTURES_H

#include <string>
#include <utility>
#include <vector>

#include "support/ape_fixture.h"

struct ToolFixture {
  std::string name;
  Bytes bytes;
};

// Well-formed streams, each new-layout one with its MD5: demo.ape (the demo
// stream), old.ape (old layout with a peak level and a seek-table element
// count), one-frame.ape, no-frames.ape, regions.ape (header data and
// terminating data around its frames).
// Files around a stream: tagged.ape (the demo stream, an APEv2 tag with a
// header, an ID3v1 tag), junk-after.ape (the demo stream, then bytes that are
// no tag), footer-tag-junk.ape (the demo stream, an APEv2 tag with a header,
// then bytes that are no tag), old-tagged.ape (old.ape with an APEv2 tag of
// footer only), id3-in-front.ape (a 10-byte ID3v2 tag, then the demo stream),
// cut-frames.ape (the demo stream cut inside frame 5), tag-values.ape (the
// demo stream, TagValuesTag(), an ID3v1 tag with every field and a track),
// tag-value-past-footer.ape (the demo stream, a footer-only tag whose second
// item's value runs past the footer), many-items.ape (the demo stream,
// ManyItemsTag(70)), second-stream.ape (the demo stream twice),
// tag-signatures.ape (the demo stream, tagged.ape's APEv2 tag with the
// signature of its header and of its footer changed), id3v1-signature.ape
// (tagged.ape with "TAX" for "TAG").
// Streams the module rejects or whose frames the file does not hold:
// not-ape.bin, version-3900.ape, version-3991.ape,
// tiny.ape, short-header.ape, short-seek-table.ape, too-many-frames.ape,
// seek-table-too-short.ape, decreasing.ape, id3-decreasing.ape (a 10-byte
// ID3v2 tag, then decreasing.ape), cut-frames.ape, huge-frame.ape.
std::vector<ToolFixture> ToolFixtures();

// The demo stream cut inside frame 5.
constexpr size_t kCutFramesLength = 9000;

// regions.ape: its header data and terminating data, as built.
ApeFixture RegionsFixture();

// An APEv2 tag of the given items (key, value), with or without its 32-byte
// header; its footer always.
Bytes ApeTag(const std::vector<std::pair<std::string, std::string>>& items, bool withHeader);
// An APEv2 item: key, value, flags (bits 1 and 2: 0 text, 1 binary, 2 link).
struct ApeItemBytes {
  std::string key;
  std::string value;
  uint32_t flags;
};
Bytes ApeTagOf(const std::vector<ApeItemBytes>& items, bool withHeader);
// tag-values.ape's APEv2 tag (with its header): text with control
// characters and a backslash, text that is not UTF-8, a text of 250
// characters, covers (PNG with a description, JPEG without, one with no
// description's end), a binary item, a link and an item of the reserved type
// whose key holds a tab.
Bytes TagValuesTag();
// A 10-byte ID3v2 tag: its header alone (version 4.0, no flags), an empty
// body.
Bytes Id3v2Tag();
// An APEv2 tag with its header of |count| items, K0000000 to K{count - 1},
// each of the value "v": 17 bytes an item.
Bytes ManyItemsTag(size_t count);
// A 128-byte ID3v1 tag: "Demo" its title, no genre.
Bytes Id3v1Tag();
// An ID3v1 tag of the fields given (each cut to its room; track 0: none).
struct Id3v1Bytes {
  std::string title, artist, album, year, comment;
  uint8_t track;
  uint8_t genre;
};
Bytes Id3v1TagOf(const Id3v1Bytes& fields);

// The first |length| bytes; |a| then |b|.
Bytes Cut(Bytes b, size_t length);
Bytes Concat(Bytes a, const Bytes& b);

// The fixture's bytes with the MD5 of the new layout filled in.
Bytes WithMd5(Bytes stream);

// The folder tree that verify's folder runs are shown on, written under
// |dir|/tree: the same files natively and from the 32-bit writer under Wine.
// One file of each verdict, in folders and in names of any case, a file
// that is no .ape, and a folder (scans) with no .ape in it; the links (a dangling one, one to a folder) are the
// test's to add. Returns false when a file cannot be written.
bool WriteVerifyTree(const std::string& dir);

#endif  // SUPPORT_TOOL_FIXTURES_H
