// Md5 through Windows' own CNG (bcrypt.dll): part of the system, so the
// tool ships no library for it. The hash's state is the system's to
// allocate (Windows 7 on).
#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

#include "tools/md5/stream_md5.h"

namespace {

// The algorithm provider, opened once; it lives as long as the process.
BCRYPT_ALG_HANDLE Md5Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE p = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&p, BCRYPT_MD5_ALGORITHM, nullptr, 0))) std::abort();
    return p;
  }();
  return provider;
}

BCRYPT_HASH_HANDLE Hash(void* handle) { return static_cast<BCRYPT_HASH_HANDLE>(handle); }

}  // namespace

Md5::Md5() : handle_(nullptr) {
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(Md5Provider(), &h, nullptr, 0, nullptr, 0, 0))) std::abort();
  handle_ = h;
}

Md5::~Md5() { BCryptDestroyHash(Hash(handle_)); }

void Md5::Update(const void* bytes, size_t n) {
  // A count is 32 bits wide: a larger run goes in parts.
  const UCHAR* at = static_cast<const UCHAR*>(bytes);
  while (n != 0) {
    const ULONG part = n > (ULONG{1} << 30) ? (ULONG{1} << 30) : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(BCryptHashData(Hash(handle_), const_cast<UCHAR*>(at), part, 0))) std::abort();
    at += part;
    n -= part;
  }
}

Md5Digest Md5::Final() {
  Md5Digest out{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(Hash(handle_), out.data(), static_cast<ULONG>(out.size()), 0))) std::abort();
  return out;
}
