// packed_digits.cpp: digit-level routines on packedDecimal bodies: add,
// subtract and compare magnitudes, signed compare, decimal shift, the
// multiply of the digit windows, the Linea record conversion, and the
// conversion to and from binary integers used by the long division.
//
// The routines work on the 31 digits as one 128-bit word (digit_word.h):
// compare, shift and the zero test for any nibbles; add and subtract as
// packed sums, multiply and the conversions in binary, when every nibble
// is a decimal digit. A body with a nibble above 9 (outside the layout)
// takes the digit-wise path below instead, which carries such nibbles as
// ordinary numbers (digit % 10, carry digit / 10); both paths give the
// same digits for valid bodies. Every loop runs over positions 1..31 or
// over the 16 digit bytes, so no body can make a routine index outside
// the record.
#include "digit_word.h"
#include "packed_decimal.h"

namespace scaledmath {

namespace {
constexpr uint8_t productEntry(int a, int b) {
  return uint8_t(((a * b) / 10) << 4 | ((a * b) % 10));
}
}  // namespace

constexpr uint8_t DigitProductTable[256] = {
#define ROW(a) productEntry(a, 0), productEntry(a, 1), productEntry(a, 2), productEntry(a, 3), \
               productEntry(a, 4), productEntry(a, 5), productEntry(a, 6), productEntry(a, 7), \
               productEntry(a, 8), productEntry(a, 9), 0, 0, 0, 0, 0, 0
    ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), ROW(8), ROW(9)};
// Rows 10 to 15 (a digit above 9) are zero-filled.
#undef ROW
static_assert(DigitProductTable[9 * 16 + 9] == 0x81, "9 x 9 packs as 0x81");
static_assert(DigitProductTable[7 * 16 + 10] == 0 && DigitProductTable[12 * 16 + 3] == 0,
              "digits above 9 give 0");

constexpr uint8_t PackedPair[100] = {
#define TENS(t) t * 16, t * 16 + 1, t * 16 + 2, t * 16 + 3, t * 16 + 4, t * 16 + 5, t * 16 + 6, \
                t * 16 + 7, t * 16 + 8, t * 16 + 9
    TENS(0), TENS(1), TENS(2), TENS(3), TENS(4), TENS(5), TENS(6), TENS(7), TENS(8), TENS(9)};
#undef TENS
static_assert(PackedPair[99] == 0x99 && PackedPair[40] == 0x40, "two digits per byte");

constexpr uint16_t PackedTriple[1000] = {
#define UNITS(h, t) h * 256 + t * 16, h * 256 + t * 16 + 1, h * 256 + t * 16 + 2, h * 256 + t * 16 + 3, \
                    h * 256 + t * 16 + 4, h * 256 + t * 16 + 5, h * 256 + t * 16 + 6, h * 256 + t * 16 + 7, \
                    h * 256 + t * 16 + 8, h * 256 + t * 16 + 9
#define HUNDRED(h) UNITS(h, 0), UNITS(h, 1), UNITS(h, 2), UNITS(h, 3), UNITS(h, 4), UNITS(h, 5), \
                   UNITS(h, 6), UNITS(h, 7), UNITS(h, 8), UNITS(h, 9)
    HUNDRED(0), HUNDRED(1), HUNDRED(2), HUNDRED(3), HUNDRED(4),
    HUNDRED(5), HUNDRED(6), HUNDRED(7), HUNDRED(8), HUNDRED(9)};
#undef HUNDRED
#undef UNITS
static_assert(PackedTriple[999] == 0x999 && PackedTriple[407] == 0x407, "three digits in 12 bits");

namespace {
struct QuadTable {
  uint16_t v[10000];
};
constexpr QuadTable makeQuads() {
  QuadTable t{};
  for (int i = 0; i < 10000; ++i)
    t.v[i] = uint16_t((i / 1000) << 12 | (i / 100 % 10) << 8 | (i / 10 % 10) << 4 | i % 10);
  return t;
}
constexpr QuadTable Quads = makeQuads();
static_assert(Quads.v[9999] == 0x9999 && Quads.v[4071] == 0x4071, "four digits in 16 bits");
}  // namespace

const uint16_t (&PackedQuad)[10000] = Quads.v;

// The multiply windows (15 and 14 digits) keep every product below 10^29,
// inside 128 bits; no product needs the digit-wise path for its size.
static_assert(u128(Pow10[15]) * Pow10[14] < pow10Wide(31), "window product fits 31 digits");

bool isZeroMagnitude(const PackedDecimal& p) { return digitWord(p) == 0; }

namespace {

// The add and subtract walk the digit bytes from byte 15 (position 1 in its
// high nibble, the sign below it) up to byte 0; byte b < 15 holds position
// 2 * (15 - b) in its low nibble and the next one in its high nibble.
int addDigitwise(PackedDecimal& target, const PackedDecimal& source) {
  uint8_t* t = target.digits;
  const uint8_t* s = source.digits;
  int precision = target.precision;
  int sum = (t[15] >> 4) + (s[15] >> 4);
  int carry = sum / 10;
  t[15] = uint8_t((sum % 10) << 4 | (t[15] & 0xF));
  bool raise = precision == 1 && carry != 0;
  for (int b = 14; b >= 0; --b) {
    int pos = 2 * (15 - b);
    sum = (t[b] & 0xF) + (s[b] & 0xF) + carry;
    carry = sum / 10;
    int low = sum % 10;
    if (pos == precision && carry != 0) raise = true;
    sum = (t[b] >> 4) + (s[b] >> 4) + carry;
    carry = sum / 10;
    if (pos + 1 == precision && carry != 0) raise = true;
    t[b] = uint8_t((sum % 10) << 4 | low);
  }
  if (raise) target.precision = uint8_t(precision + 1);
  return carry != 0 ? 1 : 0;
}

// One digit of a subtraction: the difference (0..9) and the borrow out;
// digits above 9 in a broken body can need a borrow of more than one.
inline int subtractDigit(int a, int b, int& borrow) {
  int d = a - b - borrow;
  borrow = d < 0 ? (9 - d) / 10 : 0;
  return (d + 10 * borrow) % 10;
}

int subtractDigitwise(PackedDecimal& target, const PackedDecimal& source) {
  uint8_t* t = target.digits;
  const uint8_t* s = source.digits;
  int borrow = 0;
  int d = subtractDigit(t[15] >> 4, s[15] >> 4, borrow);
  t[15] = uint8_t(d << 4 | (t[15] & 0xF));
  for (int b = 14; b >= 0; --b) {
    int low = subtractDigit(t[b] & 0xF, s[b] & 0xF, borrow);
    int high = subtractDigit(t[b] >> 4, s[b] >> 4, borrow);
    t[b] = uint8_t(high << 4 | low);
  }
  return borrow != 0 ? 1 : 0;
}

void multiplyDigitwise(PackedDecimal& product, const PackedDecimal& multiplicand,
                       const PackedDecimal& multiplier) {
  // Column sums; the highest column written is 14 + 15 = 29, and carries
  // are resolved once at the end.
  int column[DigitCapacity + 2] = {};
  int row[16];
  for (int j = 1; j <= 15; ++j) row[j] = digitAt(multiplicand, j) * 16;
  for (int i = 1; i <= 14; ++i) {
    int m = digitAt(multiplier, i);
    if (m == 0) continue;
    for (int j = 1; j <= 15; ++j) {
      uint8_t t = DigitProductTable[row[j] + m];
      column[i + j - 1] += t & 0xF;
      column[i + j] += t >> 4;
    }
  }
  int carry = 0;
  for (int pos = 1; pos <= DigitCapacity; ++pos) {
    int s = column[pos] + carry;
    setDigitAt(product, pos, s % 10);
    carry = s / 10;
  }
}

// Positions 19..31 and 1..18 as two 64-bit halves (no 128-bit division).
unsigned __int128 toBinaryDigitwise(const PackedDecimal& p) {
  uint64_t high = 0, low = 0;
  for (int pos = DigitCapacity; pos > 18; --pos) high = high * 10 + unsigned(digitAt(p, pos));
  for (int pos = 18; pos >= 1; --pos) low = low * 10 + unsigned(digitAt(p, pos));
  return (unsigned __int128)high * 1000000000000000000ull + low;
}

}  // namespace

int packedAddMagnitude(PackedDecimal& target, const PackedDecimal& source) {
  u128 a = digitWord(target), b = digitWord(source);
  if (!validDigits(a) || !validDigits(b)) return addDigitwise(target, source);
  u128 sum = packedSum(a, b);
  // The precision rises when the low `precision` positions carry out.
  int k = target.precision;
  if (k >= 1 && k <= DigitCapacity) {
    bool carried = ((a | b) >> (4 * k)) == 0
                       ? (sum >> (4 * k)) != 0
                       : (packedSum(lowPositions(a, k), lowPositions(b, k)) >> (4 * k)) != 0;
    if (carried) target.precision = uint8_t(k + 1);
  }
  setDigitWord(target, sum);
  return (sum >> (4 * DigitCapacity)) != 0 ? 1 : 0;
}

int packedSubtractMagnitude(PackedDecimal& target, const PackedDecimal& source) {
  u128 a = digitWord(target), b = digitWord(source);
  if (!validDigits(a) || !validDigits(b)) return subtractDigitwise(target, source);
  setDigitWord(target, packedDifference(a, b));
  return a < b ? 1 : 0;
}

int packedCompareMagnitude(const PackedDecimal& first, const PackedDecimal& second) {
  u128 a = digitWord(first), b = digitWord(second);
  return a == b ? 0 : a > b ? 1 : 2;
}

int packedCompare(const PackedDecimal& first, const PackedDecimal& second) {
  u128 a = digitWord(first), b = digitWord(second);
  // A zero of either sign sorts as zero, so only nonzero values are negative.
  bool firstNegative = isNegative(first) && a != 0;
  bool secondNegative = isNegative(second) && b != 0;
  if (firstNegative != secondNegative) return firstNegative ? 2 : 1;
  if (a == b) return 0;
  return (a > b) != firstNegative ? 1 : 2;
}

void packedShiftLeft(PackedDecimal& p, int d) {
  if (d <= 0) return;
  setDigitWord(p, d >= DigitCapacity ? 0 : digitWord(p) << (4 * d));
  p.scale = uint8_t(p.scale + d);
  p.precision = uint8_t(p.precision + d);
}

void packedMultiplyDigits(PackedDecimal& product, const PackedDecimal& multiplicand,
                          const PackedDecimal& multiplier) {
  u128 a = digitWord(multiplicand), b = digitWord(multiplier);
  if (!validDigits(a) || !validDigits(b)) return multiplyDigitwise(product, multiplicand, multiplier);
  setDigitWord(product, packedProduct(uint64_t(lowPositions(a, 15)), uint64_t(lowPositions(b, 14))));
}

void lineaToPacked(const uint16_t words[12], PackedDecimal& out) {
  uint8_t b[16];
  for (int k = 0; k < 8; ++k) {
    unsigned g = words[4 + k] % 10000u;
    b[2 * k] = uint8_t((g / 1000) << 4 | (g / 100) % 10);
    b[2 * k + 1] = uint8_t(((g / 10) % 10) << 4 | g % 10);
  }
  // Dropping the most significant of the 32 digits frees the sign nibble.
  for (int i = 0; i < 15; ++i) b[i] = uint8_t(b[i] << 4 | b[i + 1] >> 4);
  b[15] = uint8_t(b[15] << 4);
  for (int i = 0; i < 16; ++i) out.digits[i] = b[i];
  setSign(out, int16_t(words[1]) <= 0);
  out.scale = uint8_t(words[3] & 0xFF);
  out.precision = uint8_t(words[2] & 0xFF);
}

unsigned __int128 packedToBinary(const PackedDecimal& p) {
  u128 d = digitWord(p);
  return validDigits(d) ? wordToBinary(d) : toBinaryDigitwise(p);
}

void binaryToPacked(unsigned __int128 v, PackedDecimal& p) { setDigitWord(p, binaryToWord(v)); }

int decimalDigitCount(unsigned __int128 v) { return digitCount128(v); }

}  // namespace scaledmath
