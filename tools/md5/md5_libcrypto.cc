// Md5 through OpenSSL's libcrypto (EVP), the fastest MD5 on Linux: its
// assembly runs at the speed of `openssl speed -evp md5`.
#include <openssl/evp.h>

#include <cstdlib>

#include "tools/md5/stream_md5.h"

namespace {

// The digest's implementation, fetched once from the default provider
// rather than looked up again for every file.
const EVP_MD* Md5Method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* m = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (m == nullptr) std::abort();
    return m;
  }();
  return method;
}

EVP_MD_CTX* Context(void* handle) { return static_cast<EVP_MD_CTX*>(handle); }

}  // namespace

Md5::Md5() : handle_(EVP_MD_CTX_new()) {
  if (handle_ == nullptr || EVP_DigestInit_ex(Context(handle_), Md5Method(), nullptr) != 1) std::abort();
}

Md5::~Md5() { EVP_MD_CTX_free(Context(handle_)); }

void Md5::Update(const void* bytes, size_t n) {
  if (n != 0 && EVP_DigestUpdate(Context(handle_), bytes, n) != 1) std::abort();
}

Md5Digest Md5::Final() {
  Md5Digest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(Context(handle_), out.data(), &length) != 1 || length != out.size()) std::abort();
  return out;
}
