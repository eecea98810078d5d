// The one reader of raw stream bytes.
//
// Fields are assembled byte by byte, little-endian, whatever the byte order of
// the machine; no struct is ever laid over stream bytes. The reader is bounded:
// a read past the end yields 0 and leaves ok() false, so a caller that checks
// ok() once after a run of reads never uses a byte it does not have.
#ifndef APE_BYTE_READER_H
#define APE_BYTE_READER_H

#include <cstddef>
#include <cstdint>

// The 32-bit little-endian value at |in[0..3]|, for bytes known to be there
// (a packet prefix, a host record); stream bytes go through the reader below.
inline uint32_t LoadU32LE(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

// Writes |v| little-endian into |out[0..3]|.
inline void StoreU32LE(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}

inline void StoreU16LE(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}

class ByteReader {
 public:
  // |bytes| is borrowed, not owned, and must outlive the reader.
  ByteReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  [[nodiscard]] uint8_t U8() { return Has(1) ? bytes_[at_++] : Fail(); }

  [[nodiscard]] uint16_t U16() {
    if (!Has(2)) return Fail();
    const uint16_t v = static_cast<uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
    at_ += 2;
    return v;
  }

  [[nodiscard]] int16_t S16() { return static_cast<int16_t>(U16()); }

  [[nodiscard]] uint32_t U32() {
    if (!Has(4)) return Fail();
    const uint32_t v = LoadU32LE(bytes_ + at_);
    at_ += 4;
    return v;
  }

  void Skip(size_t n) {
    if (Has(n)) {
      at_ += n;
    } else {
      Fail();
    }
  }

  [[nodiscard]] bool ok() const { return ok_; }

 private:
  bool Has(size_t n) const { return ok_ && n <= size_ - at_; }
  uint8_t Fail() {
    ok_ = false;
    return 0;
  }

  const uint8_t* bytes_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

#endif  // APE_BYTE_READER_H
