// lookup2.h: the lookup2 hash (1996 public-domain algorithm) on which the
// hash primitives rest. All arithmetic is modulo 2^32, shifts are logical.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace miscprim {

constexpr uint32_t GoldenRatio = 0x9E3779B9u;

inline void lookup2Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

// The full 32-bit hash of `length` bytes with an initial value.
uint32_t lookup2Hash(const uint8_t* bytes, size_t length, uint32_t initial);

}  // namespace miscprim
