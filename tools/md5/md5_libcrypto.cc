// Md5 through OpenSSL's libcrypto, the fastest MD5 on Linux: its assembly
// runs at the speed of `openssl speed -evp md5`. The digest's own functions,
// not EVP's: the same assembly, without the provider machinery that EVP sets
// up at its first use (some megabytes of the process's memory) and without
// a context that must be allocated by the library.
//
// They are marked deprecated since OpenSSL 3.0, which keeps them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "tools/md5/stream_md5.h"

namespace {

MD5_CTX* Context(void* handle) { return static_cast<MD5_CTX*>(handle); }

}  // namespace

// A shortage of memory here is std::bad_alloc, which verify meets as it
// meets any other.
Md5::Md5() : handle_(new MD5_CTX) { MD5_Init(Context(handle_)); }

Md5::~Md5() { delete Context(handle_); }

void Md5::Update(const void* bytes, size_t n) {
  if (n != 0) MD5_Update(Context(handle_), bytes, n);
}

Md5Digest Md5::Final() {
  Md5Digest out{};
  MD5_Final(out.data(), Context(handle_));
  return out;
}
