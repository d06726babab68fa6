// packed_digits.cpp: digit-level routines on packedDecimal bodies: add,
// subtract and compare magnitudes, signed compare, decimal shift, the
// schoolbook multiply through the digit-product table, the Linea record
// conversion, and the conversion to and from binary integers used by the
// long division.
//
// Every loop runs over positions 1..31 or over the 16 digit bytes, so a
// body that breaks the layout (digits above 9, odd sign nibbles, huge
// precision) cannot make a routine index outside the record. Digit values
// above 9 are carried as ordinary numbers (digit % 10, carry digit / 10).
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

bool isZeroMagnitude(const PackedDecimal& p) {
  for (int i = 0; i < 15; ++i)
    if (p.digits[i] != 0) return false;
  return (p.digits[15] & 0xF0) == 0;
}

// The add and subtract walk the digit bytes from byte 15 (position 1 in its
// high nibble, the sign below it) up to byte 0; byte b < 15 holds position
// 2 * (15 - b) in its low nibble and the next one in its high nibble.
int packedAddMagnitude(PackedDecimal& target, const PackedDecimal& source) {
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

namespace {
// One digit of a subtraction: the difference (0..9) and the borrow out;
// digits above 9 in a broken body can need a borrow of more than one.
inline int subtractDigit(int a, int b, int& borrow) {
  int d = a - b - borrow;
  borrow = d < 0 ? (9 - d) / 10 : 0;
  return (d + 10 * borrow) % 10;
}
}  // namespace

int packedSubtractMagnitude(PackedDecimal& target, const PackedDecimal& source) {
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

int packedCompareMagnitude(const PackedDecimal& first, const PackedDecimal& second) {
  for (int pos = DigitCapacity; pos >= 1; --pos) {
    int a = digitAt(first, pos), b = digitAt(second, pos);
    if (a != b) return a > b ? 1 : 2;
  }
  return 0;
}

int packedCompare(const PackedDecimal& first, const PackedDecimal& second) {
  // A zero of either sign sorts as zero, so only nonzero values are negative.
  bool firstNegative = isNegative(first) && !isZeroMagnitude(first);
  bool secondNegative = isNegative(second) && !isZeroMagnitude(second);
  if (firstNegative != secondNegative) return firstNegative ? 2 : 1;
  int m = packedCompareMagnitude(first, second);
  if (m == 0 || !firstNegative) return m;
  return m == 1 ? 2 : 1;
}

void packedShiftLeft(PackedDecimal& p, int d) {
  if (d <= 0) return;
  for (int pos = DigitCapacity; pos >= 1; --pos)
    setDigitAt(p, pos, pos > d ? digitAt(p, pos - d) : 0);
  p.scale = uint8_t(p.scale + d);
  p.precision = uint8_t(p.precision + d);
}

void packedMultiplyDigits(PackedDecimal& product, const PackedDecimal& multiplicand,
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

// Both conversions work in two 64-bit halves (positions 1..18 and 19..31)
// so that no step needs a 128-bit division.
unsigned __int128 packedToBinary(const PackedDecimal& p) {
  uint64_t high = 0, low = 0;
  for (int pos = DigitCapacity; pos > 18; --pos) high = high * 10 + unsigned(digitAt(p, pos));
  for (int pos = 18; pos >= 1; --pos) low = low * 10 + unsigned(digitAt(p, pos));
  return (unsigned __int128)high * 1000000000000000000ull + low;
}

void binaryToPacked(unsigned __int128 v, PackedDecimal& p) {
  uint64_t low = uint64_t(v % 1000000000000000000ull);
  uint64_t high = uint64_t(v / 1000000000000000000ull);
  for (int pos = 1; pos <= 18; ++pos, low /= 10) setDigitAt(p, pos, int(low % 10));
  for (int pos = 19; pos <= DigitCapacity; ++pos, high /= 10) setDigitAt(p, pos, int(high % 10));
}

int decimalDigitCount(unsigned __int128 v) {
  int n = 1;
  unsigned __int128 limit = 10;
  while (n < 39 && v >= limit) {
    limit *= 10;
    ++n;
  }
  return n;
}

}  // namespace scaledmath
