// packed_decimal.h: the 18-byte packedDecimal body of a scaled-decimal
// object and the digit routines that work on it.
//
// Layout: bytes 0..15 hold 31 BCD digits, most significant first, two per
// byte (high nibble first); the low nibble of byte 15 is the sign (0xC
// positive, 0xD negative). Byte 16 is the scale (digits after the decimal
// point), byte 17 the precision (digit positions counted as in use).
// Positions are counted from the units digit: position 1 is the high nibble
// of byte 15, position 31 the high nibble of byte 0.
//
// Invariants of the routines: they never index outside the 16 digit bytes,
// whatever the scale, precision or nibbles of the input (bodies that break
// the layout give unspecified digits, never a fault); every result they
// write carries a 0xC or 0xD sign nibble.
#pragma once
#include <stdint.h>
#include <string.h>

namespace scaledmath {

struct PackedDecimal {
  uint8_t digits[16];
  uint8_t scale;
  uint8_t precision;
};
static_assert(sizeof(PackedDecimal) == 18, "packedDecimal is 18 bytes");

// Copies a record in the pieces the operations write it in (two 8-byte
// words, then scale and precision as one 16-bit word), so that each load
// is served by one of the stores just made instead of waiting for them.
inline void copyNumber(void* to, const PackedDecimal& from) {
  uint64_t high, low;
  uint16_t tail;
  memcpy(&high, from.digits, 8);
  memcpy(&low, from.digits + 8, 8);
  memcpy(&tail, &from.scale, 2);
  // Keeps the compiler from merging the two words into one 16-byte load,
  // which no 8-byte store can serve.
  __asm__("" : "+r"(high), "+r"(low));
  uint8_t* p = static_cast<uint8_t*>(to);
  memcpy(p, &high, 8);
  memcpy(p + 8, &low, 8);
  memcpy(p + 16, &tail, 2);
}

constexpr int DigitCapacity = 31;
constexpr uint8_t SignPositive = 0xC;
constexpr uint8_t SignNegative = 0xD;

// Digit at position 1..31 (callers keep the position in range).
inline int digitAt(const PackedDecimal& p, int position) {
  uint8_t b = p.digits[15 - position / 2];
  return (position & 1) ? b >> 4 : b & 0xF;
}
inline void setDigitAt(PackedDecimal& p, int position, int digit) {
  uint8_t& b = p.digits[15 - position / 2];
  if (position & 1)
    b = uint8_t((b & 0x0F) | (digit << 4));
  else
    b = uint8_t((b & 0xF0) | (digit & 0xF));
}
// Only 0xD counts as negative; any other nibble reads as positive.
inline bool isNegative(const PackedDecimal& p) { return (p.digits[15] & 0xF) == SignNegative; }
inline void setSign(PackedDecimal& p, bool negative) {
  p.digits[15] = uint8_t((p.digits[15] & 0xF0) | (negative ? SignNegative : SignPositive));
}
// All 31 digits zero (either sign).
bool isZeroMagnitude(const PackedDecimal& p);

// target := target + source (digits only). Answers the carry out of
// position 31 (0 or 1); raises target.precision by one when a carry leaves
// the target's precision position.
int packedAddMagnitude(PackedDecimal& target, const PackedDecimal& source);
// target := target - source (digits only). Answers the borrow out of
// position 31.
int packedSubtractMagnitude(PackedDecimal& target, const PackedDecimal& source);
// Digits only: 0 equal, 1 first greater, 2 first less.
int packedCompareMagnitude(const PackedDecimal& first, const PackedDecimal& second);
// Numeric order of two values of the same scale: 0 equal (zeros of either
// sign are equal), 1 first greater, 2 first less.
int packedCompare(const PackedDecimal& first, const PackedDecimal& second);
// Digits times 10^d (digits pushed out above position 31 are lost; the
// caller checks capacity first); d is added to scale and precision.
void packedShiftLeft(PackedDecimal& p, int d);
// product := multiplicand x multiplier over the lowest 15 digits of the
// multiplicand and the lowest 14 of the multiplier; product's digit bytes
// must come in zeroed (sign, scale and precision are the caller's).
void packedMultiplyDigits(PackedDecimal& product, const PackedDecimal& multiplicand,
                          const PackedDecimal& multiplier);
// The Linea record (12 16-bit words, machine order) as a packed decimal.
void lineaToPacked(const uint16_t words[12], PackedDecimal& out);

// Digits as a binary integer (31 digits fit in 104 bits) and back.
unsigned __int128 packedToBinary(const PackedDecimal& p);
// Writes v (below 10^31) into positions 1..31; sign, scale and precision
// untouched.
void binaryToPacked(unsigned __int128 v, PackedDecimal& p);
// Number of decimal digits of v (1 for 0).
int decimalDigitCount(unsigned __int128 v);

// The packed two-digit product of a and b at index a * 16 + b (0 where a
// digit is above 9).
extern const uint8_t DigitProductTable[256];

}  // namespace scaledmath
