// digit_word.h: the 31 digits of a packedDecimal as one 128-bit word, and
// the word-wide operations the digit routines use on it.
//
// The digit word D holds the digit nibbles as they lie in bytes 0..15
// (read as one big-endian 128-bit number) without the sign nibble: position
// k (1..31) is nibble k - 1 of D. Unsigned order of digit words is the
// order of the digits read from position 31 down (for valid digits, the
// numeric order), a shift of D by 4d bits is a shift by d positions, and
// D == 0 is a zero magnitude, whatever nibbles a body holds. The packed
// add and subtract (carries of 6 per nibble) and the conversions to and
// from binary need every nibble at most 9 (`validDigits`); the routines
// take their digit-wise path for any other body.
#pragma once
#include <stdint.h>
#include <string.h>

#include "packed_decimal.h"

namespace scaledmath {

using u128 = unsigned __int128;

constexpr u128 fill128(uint64_t nibbleHigh, uint64_t nibbleLow, int nibbles) {
  u128 v = 0;
  for (int i = 0; i < nibbles; ++i) v = v << 4 | (i < 16 ? nibbleLow : nibbleHigh);
  return v;
}
constexpr u128 nibbles(uint64_t n, int count) { return fill128(n, n, count); }

constexpr u128 DigitMask = nibbles(0xF, 31);  // positions 1..31
constexpr u128 Sixes = nibbles(6, 31);
constexpr u128 CarryBits = nibbles(1, 31) << 4;  // bit 4k: the carry out of position k

inline uint64_t loadBig64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline void storeBig64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  memcpy(p, &v, 8);
}

inline u128 digitWord(const PackedDecimal& p) {
  u128 n = u128(loadBig64(p.digits)) << 64 | loadBig64(p.digits + 8);
  return n >> 4;
}
// Writes D (positions 1..31; bits above are dropped) keeping the sign nibble.
inline void setDigitWord(PackedDecimal& p, u128 d) {
  u128 n = (d & DigitMask) << 4 | (p.digits[15] & 0xF);
  storeBig64(p.digits, uint64_t(n >> 64));
  storeBig64(p.digits + 8, uint64_t(n));
}

// Every nibble at most 9: a nibble above 9 has bit 3 and bit 2 or bit 1
// (tested on each 64-bit half: the shifts stay inside each nibble).
inline uint64_t nibblesAbove9(uint64_t x) { return x & (x << 1 | x << 2) & 0x8888888888888888ull; }
inline bool validDigits(u128 d) {
  return (nibblesAbove9(uint64_t(d >> 64)) | nibblesAbove9(uint64_t(d))) == 0;
}

// The positions 1..k of D (k 0..31).
inline u128 lowPositions(u128 d, int k) {
  return k >= 32 ? d : d & ((u128(1) << (4 * k)) - 1);
}

// Packed sum of valid digit words; the carry out of position 31 lands in
// bit 124.
inline u128 packedSum(u128 a, u128 b) {
  u128 t1 = a + Sixes;
  u128 t2 = t1 + b;
  u128 noCarry = ~(t2 ^ t1 ^ b) & CarryBits;
  return t2 - (noCarry >> 2 | noCarry >> 3);
}
// Packed difference a - b of valid digit words, modulo 10^31 (bits above
// 123 are garbage when b > a).
inline u128 packedDifference(u128 a, u128 b) {
  u128 r = a - b;
  u128 borrowed = (a ^ b ^ r) & CarryBits;
  return (r - (borrowed >> 2 | borrowed >> 3)) & DigitMask;
}

// The same on 64-bit digit words (16 positions), for operands of at most
// 15 digits, whose sum still fits.
inline uint64_t packedSum64(uint64_t a, uint64_t b) {
  uint64_t t1 = a + 0x0666666666666666ull;
  uint64_t t2 = t1 + b;
  uint64_t noCarry = ~(t2 ^ t1 ^ b) & 0x1111111111111110ull;
  return t2 - (noCarry >> 2 | noCarry >> 3);
}
inline uint64_t packedDifference64(uint64_t a, uint64_t b) {
  uint64_t r = a - b;
  uint64_t borrowed = (a ^ b ^ r) & 0x1111111111111110ull;
  return r - (borrowed >> 2 | borrowed >> 3);
}

constexpr uint64_t Pow10[20] = {1ull,
                                10ull,
                                100ull,
                                1000ull,
                                10000ull,
                                100000ull,
                                1000000ull,
                                10000000ull,
                                100000000ull,
                                1000000000ull,
                                10000000000ull,
                                100000000000ull,
                                1000000000000ull,
                                10000000000000ull,
                                100000000000000ull,
                                1000000000000000ull,
                                10000000000000000ull,
                                100000000000000000ull,
                                1000000000000000000ull,
                                10000000000000000000ull};

// 16 valid packed digits (the low 64 bits of a digit word) as binary.
inline uint64_t packedToBinary64(uint64_t x) {
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) * 10 + (x & 0x0F0F0F0F0F0F0F0Full);
  x = ((x >> 8) & 0x00FF00FF00FF00FFull) * 100 + (x & 0x00FF00FF00FF00FFull);
  x = ((x >> 16) & 0x0000FFFF0000FFFFull) * 10000 + (x & 0x0000FFFF0000FFFFull);
  return (x >> 32) * 100000000ull + (x & 0xFFFFFFFFull);
}
// All 31 valid digits as binary (below 10^31).
inline u128 wordToBinary(u128 d) {
  return u128(packedToBinary64(uint64_t(d >> 64))) * Pow10[16] + packedToBinary64(uint64_t(d));
}

// The packed byte of 0..99 (two digits per byte).
extern const uint8_t PackedPair[100];
// The three packed digits of 0..999 in the low 12 bits.
extern const uint16_t PackedTriple[1000];
// The four packed digits of 0..9999.
extern const uint16_t (&PackedQuad)[10000];

// v below 10^8 as 8 packed digits: v / 10^6 as a fixed-point fraction
// with 54 fraction bits (the multiplier is 2^54 / 10^6 rounded up; its
// error stays below 10^-6 for every v below 10^8, so every digit is exact:
// checked for all of them). The integer part is the top pair; each
// multiplication of the fraction by 1000 brings the next three digits.
// (Fewer steps than dividing by 10^4 and 100; splitting digits in the lanes
// of a word measured slower than the table lookups.)
inline uint32_t binaryToPacked32(uint32_t v) {
  constexpr uint64_t Fraction = (uint64_t(1) << 54) - 1;
  uint64_t y = uint64_t(v) * 18014398510u;
  uint32_t digits = PackedPair[y >> 54];
  for (int triple = 0; triple < 2; ++triple) {
    y = (y & Fraction) * 1000;
    digits = digits << 12 | PackedTriple[y >> 54];
  }
  return digits;
}
// a * b as two 64-bit halves: the high one answered, the low one in *low.
// (As one instruction on x86-64: written as a u128 product, the compiler
// ties up more registers around the halves.)
inline uint64_t multiplyWide(uint64_t a, uint64_t b, uint64_t* low) {
#if defined(__x86_64__)
  uint64_t high;
  __asm__("mulq %3" : "=a"(*low), "=d"(high) : "a"(a), "rm"(b) : "cc");
  return high;
#else
  u128 p = u128(a) * b;
  *low = uint64_t(p);
  return uint64_t(p >> 64);
#endif
}
// A SmallInteger n at scale 0 as it lies in a body: bytes 8..15 (the ten
// digits at most, sign nibble last; bytes 0..7 are 0) as one word to store,
// and scale 0 with the precision (the digit count, 1 for 0) as the 16-bit
// word of bytes 16..17.
struct SmallDecimal {
  uint64_t low;
  uint16_t tail;
};
inline SmallDecimal smallDecimal(int32_t n) {
  uint32_t magnitude = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
  // At most 10 digits: magnitude / 10^8 as a 64-bit fixed-point fraction
  // (the multiplier is 2^64 / 10^8 rounded up; its error stays below 10^-8
  // for magnitudes up to 2^30, so every digit is exact: checked for all of
  // them). The integer part is the top pair (at most 10); each
  // multiplication of the fraction by 10^4 brings the next four into the
  // high word.
  uint64_t fraction;
  uint64_t digits = PackedPair[multiplyWide(magnitude, 184467440738u, &fraction)];
  for (int quad = 0; quad < 2; ++quad)
    digits = digits << 16 | PackedQuad[multiplyWide(fraction, 10000, &fraction)];
  // The digit count is the position of the top nonzero nibble (1 for 0).
  int precision = (67 - __builtin_clzll(digits | 1)) >> 2;
  return {__builtin_bswap64(digits << 4 | (SignPositive + (uint32_t(n) >> 31))),
          uint16_t(precision << 8)};
}

// v below 10^16 as 16 packed digits.
inline uint64_t binaryToPacked64(uint64_t v) {
  return uint64_t(binaryToPacked32(uint32_t(v / 100000000))) << 32 |
         binaryToPacked32(uint32_t(v % 100000000));
}
// v below 10^31 as a digit word: one division by 10^16 (a single 128-by-64
// bit divide: the quotient stays below 10^15), then two halves.
inline u128 binaryToWord(u128 v) {
  uint64_t high, low;
#if defined(__x86_64__)
  uint64_t hi = uint64_t(v >> 64), lo = uint64_t(v);
  __asm__("divq %4" : "=a"(high), "=d"(low) : "a"(lo), "d"(hi), "r"(Pow10[16]));
#else
  high = uint64_t(v / Pow10[16]);
  low = uint64_t(v % Pow10[16]);
#endif
  return u128(binaryToPacked64(high)) << 64 | binaryToPacked64(low);
}

// 8 valid packed digits as binary.
inline uint32_t packedToBinary32(uint32_t x) {
  x = ((x >> 4) & 0x0F0F0F0Fu) * 10 + (x & 0x0F0F0F0Fu);
  x = ((x >> 8) & 0x00FF00FFu) * 100 + (x & 0x00FF00FFu);
  return (x >> 16) * 10000 + (x & 0xFFFFu);
}

// The product of two packed digit windows of at most 16 valid digits each
// whose product stays below 10^31, as a digit word. Each factor is taken
// as two halves of eight digits, so that every partial product and carry
// fits 64 bits and every division is by a constant (no 128-bit divide):
// a * b = hh * 10^16 + (hl + lh) * 10^8 + ll.
inline u128 packedProduct(uint64_t a, uint64_t b) {
  uint64_t a1 = packedToBinary32(uint32_t(a >> 32)), a0 = packedToBinary32(uint32_t(a));
  uint64_t b1 = packedToBinary32(uint32_t(b >> 32)), b0 = packedToBinary32(uint32_t(b));
  uint64_t low = a0 * b0;
  uint64_t middle = a1 * b0 + a0 * b1 + low / 100000000;
  uint64_t high = a1 * b1 + middle / 100000000;
  return u128(binaryToPacked64(high)) << 64 |
         (uint64_t(binaryToPacked32(uint32_t(middle % 100000000))) << 32 |
          binaryToPacked32(uint32_t(low % 100000000)));
}

// Decimal digits of v (1 for 0), from its bit length (v | 1 has the digit
// count of v, and of 1 for 0).
inline int digitCount64(uint64_t v) {
  v |= 1;
  int t = ((64 - __builtin_clzll(v)) * 1233) >> 12;
  return t + (v >= Pow10[t]);
}

constexpr u128 pow10Wide(int n) {
  u128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}
// 10^20 .. 10^38 (the powers a 128-bit value can need beyond Pow10).
constexpr u128 Pow10Wide[19] = {
    pow10Wide(20), pow10Wide(21), pow10Wide(22), pow10Wide(23), pow10Wide(24),
    pow10Wide(25), pow10Wide(26), pow10Wide(27), pow10Wide(28), pow10Wide(29),
    pow10Wide(30), pow10Wide(31), pow10Wide(32), pow10Wide(33), pow10Wide(34),
    pow10Wide(35), pow10Wide(36), pow10Wide(37), pow10Wide(38)};

inline int digitCount128(u128 v) {
  uint64_t high = uint64_t(v >> 64);
  if (high == 0) return digitCount64(uint64_t(v));
  int t = ((128 - __builtin_clzll(high)) * 1233) >> 12;  // 19..38
  u128 p = t < 20 ? u128(Pow10[t]) : Pow10Wide[t - 20];
  return t + (v >= p);
}

}  // namespace scaledmath
