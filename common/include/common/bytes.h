// Byte-order readers and writers for fixed-layout records (wire formats,
// file headers, swap streams). They work on unaligned byte pointers and
// give the same bytes whatever the host's order.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace kov {

inline uint16_t readBe16(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return uint16_t((b[0] << 8) | b[1]);
}
inline uint32_t readBe32(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
inline uint64_t readBe64(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return (uint64_t(readBe32(b)) << 32) | readBe32(b + 4);
}
inline uint16_t readLe16(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t readLe32(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t readLe64(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return uint64_t(readLe32(b)) | (uint64_t(readLe32(b + 4)) << 32);
}

inline void writeBe16(void* p, uint16_t v) {
  auto b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 8); b[1] = uint8_t(v);
}
// On a little-endian host one store of the swapped word: written as four
// byte stores, the compiler keeps them apart for a word whose bytes it
// partly knows.
inline void writeBe32(void* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
  } else {
    auto b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v >> 24); b[1] = uint8_t(v >> 16); b[2] = uint8_t(v >> 8); b[3] = uint8_t(v);
  }
}
inline void writeBe64(void* p, uint64_t v) {
  auto b = static_cast<uint8_t*>(p);
  writeBe32(b, uint32_t(v >> 32)); writeBe32(b + 4, uint32_t(v));
}
inline void writeLe16(void* p, uint16_t v) {
  auto b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v); b[1] = uint8_t(v >> 8);
}
inline void writeLe32(void* p, uint32_t v) {
  auto b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v); b[1] = uint8_t(v >> 8); b[2] = uint8_t(v >> 16); b[3] = uint8_t(v >> 24);
}
inline void writeLe64(void* p, uint64_t v) {
  auto b = static_cast<uint8_t*>(p);
  writeLe32(b, uint32_t(v)); writeLe32(b + 4, uint32_t(v >> 32));
}

}  // namespace kov
