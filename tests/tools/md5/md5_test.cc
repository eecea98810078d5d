// The digest against pinned values on whichever backend the build chose
// (OpenSSL's libcrypto natively, CNG under Wine): RFC 1321's examples, a
// million bytes given in uneven parts, and a stream's stored MD5 computed
// apart from the tool.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tool_fixtures.h"
#include "tools/md5/stream_md5.h"

namespace {

std::string Hex(const Md5Digest& d) {
  std::string out;
  char two[3];
  for (uint8_t b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

struct Md5Case {
  const char* input;
  const char* digest;
};

// RFC 1321, appendix A.5.
const Md5Case kExamples[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, RfcExamples) {
  for (const Md5Case& c : kExamples) {
    SCOPED_TRACE(c.input);
    Md5 md5;
    md5.Update(c.input, std::string(c.input).size());
    EXPECT_EQ(Hex(md5.Final()), c.digest);
  }
}

// A million 'a's in parts of every length from 0 to 999, then the rest: the
// digest does not depend on where the parts end.
TEST(Md5, AMillionBytesInUnevenParts) {
  const std::vector<char> a(1000000, 'a');
  Md5 md5;
  size_t at = 0;
  for (size_t part = 0; part < 1000 && at + part <= a.size(); ++part) {
    md5.Update(a.data() + at, part);
    at += part;
  }
  md5.Update(a.data() + at, a.size() - at);
  EXPECT_EQ(Hex(md5.Final()), "7707d6ae4e027c70eea2a935c2296f21");
}

// regions.ape as the fixture writer makes it: its stored MD5 (header data to
// the end, then the header and the seek table), computed apart with md5sum.
TEST(Md5, StreamDigestOfTheRegionsFixture) {
  const std::optional<Md5Digest> d = StreamMd5Of(RegionsFixture().Build());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(Hex(*d), "dc0412fec44f440447d321eee35b5a9f");
}

}  // namespace
