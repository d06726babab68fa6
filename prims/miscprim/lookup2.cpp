// lookup2.cpp: lookup2 over a byte string: 12-byte blocks read as three
// little-endian words, then the length and the 0..11 trailing bytes (the
// low byte of c is reserved for the length, so bytes 8..10 go in from bit 8).
#include "lookup2.h"

#include "common/bytes.h"

namespace miscprim {

uint32_t lookup2Hash(const uint8_t* k, size_t length, uint32_t initial) {
  uint32_t a = GoldenRatio, b = GoldenRatio, c = initial;
  size_t left = length;
  while (left >= 12) {
    a += kov::readLe32(k);
    b += kov::readLe32(k + 4);
    c += kov::readLe32(k + 8);
    lookup2Mix(a, b, c);
    k += 12;
    left -= 12;
  }
  c += uint32_t(length);
  switch (left) {
    case 11: c += uint32_t(k[10]) << 24; [[fallthrough]];
    case 10: c += uint32_t(k[9]) << 16; [[fallthrough]];
    case 9: c += uint32_t(k[8]) << 8; [[fallthrough]];
    case 8: b += uint32_t(k[7]) << 24; [[fallthrough]];
    case 7: b += uint32_t(k[6]) << 16; [[fallthrough]];
    case 6: b += uint32_t(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t(k[3]) << 24; [[fallthrough]];
    case 3: a += uint32_t(k[2]) << 16; [[fallthrough]];
    case 2: a += uint32_t(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; [[fallthrough]];
    default: break;
  }
  lookup2Mix(a, b, c);
  return c;
}

}  // namespace miscprim
